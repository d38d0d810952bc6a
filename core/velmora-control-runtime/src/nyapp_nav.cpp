#include "args.h"
#include "devtool.h"

#include <velmora/base/try.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/nyapp/pages/page_host.h>

#include <fmt/format.h>

namespace velmora::control_runtime::nyapp_nav {

namespace {

using devtool::NyAppDevPageInfo;
using velmora::nyapp::pages::NavigationKind;

struct PageNavArgs {
    std::optional<std::string> appid;
    std::string page;
    std::optional<Value> query;
};

json::Result decode(Value const& value, PageNavArgs& out)
{
    json::RecordReader record(value, "struct PageNavArgs");
    record.optional("appid", out.appid);
    record.required("page", out.page);
    record.optional("query", out.query);
    return record.finish();
}

struct BackArgs {
    std::optional<std::string> appid;
    std::optional<std::uint32_t> delta;
};

json::Result decode(Value const& value, BackArgs& out)
{
    json::RecordReader record(value, "struct BackArgs");
    record.optional("appid", out.appid);
    record.optional("delta", out.delta);
    return record.finish();
}

CommandResult page_result(std::expected<NyAppDevPageInfo, ControlError> page)
{
    return VELMORA_TRY(std::move(page)).to_json();
}

CommandResult forward(std::string_view method, OptionalValue const& params, NavigationKind kind)
{
    auto args = VELMORA_TRY(parse_args<PageNavArgs>(method, params));
    return page_result(run_async<NyAppDevPageInfo>(
        [&] { return devtool::nyapp_dev_nav_with_kind(args.appid, args.page, args.query, kind); }));
}

}

HandlerOutcome handle_nyapp_nav_command(std::string_view method, OptionalValue params)
{
    if (method == "nyapp.nav.to")
        return forward(method, params, NavigationKind::NavigateTo);
    if (method == "nyapp.nav.redirect")
        return forward(method, params, NavigationKind::RedirectTo);
    if (method == "nyapp.nav.switch_tab")
        return forward(method, params, NavigationKind::SwitchTab);
    if (method == "nyapp.nav.relaunch")
        return forward(method, params, NavigationKind::ReLaunch);
    if (method == "nyapp.nav.back")
        return page_result(devtool::nav_back(method, params));
    return CommandResult(std::unexpected(command_failure(fmt::format("unknown nyapp nav handler: {}", method))));
}

}

namespace velmora::control_runtime::devtool {

std::expected<NyAppDevPageInfo, ControlError> nav_back(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<nyapp_nav::BackArgs>(method, params));
    return run_async<NyAppDevPageInfo>([&] { return nyapp_dev_nav_back(args.appid, args.delta.value_or(1)); });
}

}
