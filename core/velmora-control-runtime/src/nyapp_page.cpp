#include "args.h"
#include "devtool.h"

#include <velmora/base/text/base64.h>
#include <velmora/base/try.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/control_runtime/util.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/routes/page_automation.h>

#include <fmt/format.h>

namespace velmora::control_runtime::nyapp_page {

namespace {

using devtool::NyAppDevPageInfo;
using devtool::NyAppDevPageWaitState;

struct PageTargetArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
};

json::Result decode(Value const& value, PageTargetArgs& out)
{
    json::RecordReader record(value, "struct PageTargetArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    return record.finish();
}

struct SelectorActionArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::optional<std::size_t> index;
};

json::Result decode(Value const& value, SelectorActionArgs& out)
{
    json::RecordReader record(value, "struct SelectorActionArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.required("selector", out.selector);
    record.optional("index", out.index, json::decode_usize);
    return record.finish();
}

struct TextActionArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::string text;
    std::optional<std::size_t> index;
};

json::Result decode(Value const& value, TextActionArgs& out)
{
    json::RecordReader record(value, "struct TextActionArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.required("selector", out.selector);
    record.required("text", out.text);
    record.optional("index", out.index, json::decode_usize);
    return record.finish();
}

struct QueryArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::optional<std::size_t> index;
    bool all = false;
    bool full = false;
    std::optional<std::size_t> max_text;
};

json::Result decode(Value const& value, QueryArgs& out)
{
    json::RecordReader record(value, "struct QueryArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.required("selector", out.selector);
    record.optional("index", out.index, json::decode_usize);
    record.defaulted("all", out.all);
    record.defaulted("full", out.full);
    record.optional("max_text", out.max_text, json::decode_usize);
    return record.finish();
}

struct EvalArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string js;
    std::optional<std::uint64_t> timeout_ms;
};

json::Result decode(Value const& value, EvalArgs& out)
{
    json::RecordReader record(value, "struct EvalArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.required("js", out.js);
    record.optional("timeout_ms", out.timeout_ms);
    return record.finish();
}

struct PressArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string key;
    std::optional<std::string> selector;
    std::optional<std::size_t> index;
};

json::Result decode(Value const& value, PressArgs& out)
{
    json::RecordReader record(value, "struct PressArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.required("key", out.key);
    record.optional("selector", out.selector);
    record.optional("index", out.index, json::decode_usize);
    return record.finish();
}

struct ScrollArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    double dx = 0;
    double dy = 0;
};

json::Result decode(Value const& value, ScrollArgs& out)
{
    json::RecordReader record(value, "struct ScrollArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.defaulted("dx", out.dx);
    record.defaulted("dy", out.dy);
    return record.finish();
}

struct WaitArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::optional<std::string> selector;
    std::optional<std::size_t> index;
    std::optional<NyAppDevPageWaitState> state;
    std::optional<std::uint64_t> timeout_ms;
};

json::Result decode(Value const& value, WaitArgs& out)
{
    json::RecordReader record(value, "struct WaitArgs");
    record.optional("appid", out.appid);
    record.optional("page", out.page);
    record.optional("selector", out.selector);
    record.optional("index", out.index, json::decode_usize);
    record.optional("state", out.state);
    record.optional("timeout_ms", out.timeout_ms);
    return record.finish();
}

struct AppArgs {
    std::optional<std::string> appid;
};

json::Result decode(Value const& value, AppArgs& out)
{
    json::RecordReader record(value, "struct AppArgs");
    record.optional("appid", out.appid);
    return record.finish();
}

constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 5000;
constexpr std::size_t DEFAULT_QUERY_TEXT = 4096;

Value page_action_response(std::string_view action, NyAppDevPageInfo const& page)
{
    Value out = Value::object();
    out["ok"] = true;
    out["action"] = action;
    out["page"] = page.to_json();
    return out;
}

template<class T>
CommandResult run(std::function<Step<T>()> step, std::function<Value(T)> shape)
{
    auto outcome = VELMORA_TRY(run_async<T>(std::move(step)));
    return shape(std::move(outcome));
}

CommandResult current(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<PageTargetArgs>(method, params));
    auto app = VELMORA_TRY(command_outcome(velmora::nyapp::resolve_nyapp(args.appid.value_or("current"))));
    auto page = VELMORA_TRY(command_outcome(velmora::nyapp::resolve_page(*app, std::nullopt)));
    return devtool::dev_page_info(*app, *page.page, page.name).to_json();
}

CommandResult info(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<PageTargetArgs>(method, params));
    auto page = VELMORA_TRY(devtool::nyapp_dev_page_info(args.appid, args.page));
    return page.to_json();
}

NyAppDevPageInfo unopened(std::string const& appid, velmora::nyapp::NyAppRuntimePageInfo const& entry)
{
    NyAppDevPageInfo record;
    record.appid = appid;
    record.declared = true;
    record.opened = false;
    record.name = entry.name;
    record.path = entry.path;
    record.query = nullptr;
    record.owner = nullptr;
    record.render_state = "unopened";
    return record;
}

CommandResult list(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<AppArgs>(method, params));
    auto app = VELMORA_TRY(devtool::resolve_dev_nyapp(args.appid.value_or("current")));
    auto const runtime = velmora::nyapp::runtime_info(*app, velmora::nyapp::registry_manager().get());
    auto const surfaces = (app)->runtime_surface_info();
    std::vector<NyAppDevPageInfo> records;
    for (auto const& record : velmora::nyapp::page_instance_runtime_info(*app))
        records.push_back(devtool::dev_page_runtime_info(runtime.appid, runtime.page_entries, surfaces, record));
    for (auto const& entry : runtime.page_entries) {
        bool const listed = std::ranges::any_of(
            records, [&](NyAppDevPageInfo const& record) { return devtool::dev_page_paths_match(record.path, entry.path); });
        if (!listed)
            records.push_back(unopened(runtime.appid, entry));
    }
    Value pages = Value::array();
    std::size_t opened = 0;
    for (auto const& record : records) {
        opened += record.opened ? 1 : 0;
        pages.push_back(record.to_json());
    }
    Value out = Value::object();
    out["appid"] = records.empty() ? std::string() : records.front().appid;
    out["pages_count"] = records.size();
    out["opened_pages_count"] = opened;
    out["pages"] = std::move(pages);
    return out;
}

CommandResult wait(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<WaitArgs>(method, params));
    auto const state = args.state.value_or(args.selector ? NyAppDevPageWaitState::Attached : NyAppDevPageWaitState::Ready);
    return run<devtool::NyAppDevPageWaitResult>(
        [&] {
            return devtool::nyapp_dev_page_wait(args.appid, args.page, args.selector, args.index, state,
                args.timeout_ms.value_or(DEFAULT_TIMEOUT_MS));
        },
        [](devtool::NyAppDevPageWaitResult result) { return result.to_json(); });
}

CommandResult eval(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<EvalArgs>(method, params));
    auto const limit = args.timeout_ms.value_or(DEFAULT_TIMEOUT_MS);
    auto const deadline = devtool::deadline_after(limit);
    return run<Value>(
        [&] {
            return devtool::nyapp_dev_page_eval(args.appid, args.page, args.js, deadline,
                fmt::format("nyapp page eval timed out after {}ms", limit));
        },
        [](Value value) { return Value { { "value", std::move(value) } }; });
}

CommandResult query(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<QueryArgs>(method, params));
    auto const limit = args.max_text ? args.max_text : args.full ? std::nullopt : std::optional(DEFAULT_QUERY_TEXT);
    return run<Value>(
        [&] { return devtool::nyapp_dev_page_query(args.appid, args.page, args.selector, args.index, args.all, limit); },
        [](Value value) { return value; });
}

// Resolves the page record first and aims the action at that very page instance.
template<class Args>
CommandResult act(std::string_view method, OptionalValue const& params, std::string_view action,
    std::function<Step<std::monostate>(Args const&, std::optional<std::string>, std::optional<std::string>)> make)
{
    auto args = VELMORA_TRY(parse_args<Args>(method, params));
    auto page = VELMORA_TRY(devtool::nyapp_dev_page_info(args.appid, args.page));
    VELMORA_TRY_VOID(run_async<std::monostate>([&] { return make(args, page.appid, page.instance_id); }));
    return page_action_response(action, page);
}

CommandResult screenshot(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<PageTargetArgs>(method, params));
    auto const shot = VELMORA_TRY((run_async<std::pair<std::string, NyAppDevPageInfo>>(
        [&] { return devtool::nyapp_dev_page_screenshot_with_info(args.appid, args.page); })));
    auto const& [png, page] = shot;
    Value out = Value::object();
    out["appid"] = page.appid;
    out["page"] = page.name;
    out["path"] = page.path;
    out["instance_id"] = page.instance_id;
    out["target"] = "page";
    out["kind"] = "screenshot";
    out["coordinate_space"] = "css_pixels";
    out["format"] = "png";
    if (auto size = png_dimensions(png)) {
        out["width"] = size->first;
        out["height"] = size->second;
    }
    out["size_bytes"] = png.size();
    out["image"] = Value { { "mime", "image/png" }, { "encoding", "base64" },
        { "data", base::base64_encode(png, base::Base64Alphabet::standard, true) } };
    return out;
}

}

HandlerOutcome handle_nyapp_page_command_impl(std::string_view method, OptionalValue params)
{
    using O = std::optional<std::string>;
    if (method == "nyapp.page.current")
        return current(method, params);
    if (method == "nyapp.page.list")
        return list(method, params);
    if (method == "nyapp.page.info")
        return info(method, params);
    if (method == "nyapp.page.wait")
        return wait(method, params);
    if (method == "nyapp.page.eval")
        return eval(method, params);
    if (method == "nyapp.page.query")
        return query(method, params);
    if (method == "nyapp.page.click")
        return act<SelectorActionArgs>(method, params, "click", [](SelectorActionArgs const& a, O app, O page) {
            return devtool::nyapp_dev_page_click(app, page, a.selector, a.index);
        });
    if (method == "nyapp.page.type")
        return act<TextActionArgs>(method, params, "type", [](TextActionArgs const& a, O app, O page) {
            return devtool::nyapp_dev_page_type(app, page, a.selector, a.text, a.index);
        });
    if (method == "nyapp.page.fill")
        return act<TextActionArgs>(method, params, "fill", [](TextActionArgs const& a, O app, O page) {
            return devtool::nyapp_dev_page_fill(app, page, a.selector, a.text, a.index);
        });
    if (method == "nyapp.page.press")
        return act<PressArgs>(method, params, "press", [](PressArgs const& a, O app, O page) {
            return devtool::nyapp_dev_page_press(app, page, a.key, a.selector, a.index);
        });
    if (method == "nyapp.page.scroll")
        return act<ScrollArgs>(method, params, "scroll", [](ScrollArgs const& a, O app, O page) {
            return devtool::nyapp_dev_page_scroll(app, page, a.dx, a.dy);
        });
    if (method == "nyapp.page.scroll_to")
        return act<SelectorActionArgs>(method, params, "scroll_to", [](SelectorActionArgs const& a, O app, O page) {
            return devtool::nyapp_dev_page_scroll_to(app, page, a.selector);
        });
    if (method == "nyapp.page.back") {
        auto page = devtool::nav_back(method, params);
        if (!page)
            return CommandResult(std::unexpected(std::move(page).error()));
        return CommandResult(Value { { "ok", true }, { "action", "back" }, { "page", page->to_json() } });
    }
    if (method == "nyapp.page.screenshot")
        return screenshot(method, params);
    return CommandResult(std::unexpected(command_failure(fmt::format("unknown nyapp page handler: {}", method))));
}

}
