// The page-level "browser." methods: reading a page (snapshot, text, screenshot, console) and
// acting on its elements. Every failure is a structured control error whose data carries
// "kind" equal to the code.

#include "browser_page.h"

#include <velmora/base/text/base64.h>
#include <velmora/base/try.h>
#include <velmora/browser/automation.h>
#include <velmora/browser/page.h>
#include <velmora/control_runtime/util.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/json/decode.h>
#include <velmora/webview/async_wait.h>
#include <velmora/webview/error.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

namespace velmora::control_runtime::browser_page {

namespace vb = velmora::browser;
namespace page = velmora::browser::page;
using Error = vb::BrowserAutomationError;

namespace {

// Stamps the code into `data` under "kind", replacing a "kind" the caller may have put there, so
// the top-level code and the data agree in each error built here. Without a `data` argument the
// error still carries an object holding just "kind".
ControlError make_error(std::string code, std::string message, Value data = Value::object())
{
    // Copies `code` before the return statement moves it away; swapping the two would leave "kind"
    // with a moved-from string.
    data["kind"] = code;
    return ControlError { std::move(code), std::move(message), OptionalValue(std::move(data)) };
}

// For mistakes in the call itself, such as missing or contradictory arguments, as opposed to
// failures of the page or the tab.
ControlError usage_error(std::string message) { return make_error("usage", std::move(message)); }

// Element-target fields read beside a record's own fields.
struct TargetFields {
    // All three are kept exactly as sent; which combinations form a target is decided later by
    // `ElementTarget::from_parts`, not while decoding.
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::uint64_t> index;
};

// Declared ahead of its definition because `required_target` below builds on it.
std::expected<std::optional<page::ElementTarget>, ControlError> optional_target(TargetFields const& fields);

// Keeps two failures apart: fields that do not form a target return the error from
// `optional_target`, while no target at all becomes a usage error telling the caller what to pass.
std::expected<page::ElementTarget, ControlError> required_target(TargetFields const& fields)
{
    auto target = VELMORA_TRY(optional_target(fields));
    if (!target)
        return std::unexpected(usage_error("pass a ref (from a snapshot) or a selector"));
    return std::move(*target);
}

// Limits left out stay unset rather than getting a default here, so `page::snapshot` receives the
// absence itself.
struct SnapshotArgs {
    std::string tab_id;
    std::optional<std::string> format;
    std::optional<std::uint32_t> max_nodes;
    std::optional<std::uint32_t> max_chars;
    std::optional<std::string> since;
    bool full = false;
    bool control = false;
    bool bind = false;
    TargetFields target;
};
// Reads from the caller's own record, so `ref`, `selector` and `index` sit at the top level of the
// params beside `tab_id`, not in a nested object. It has to run before the caller's `finish()`,
// whose result is what the decoder returns.
void read_target(json::RecordReader& record, TargetFields& out)
{
    record.optional("ref", out.ref);
    record.optional("selector", out.selector);
    record.optional("index", out.index);
}
json::Result decode(Value const& value, SnapshotArgs& out)
{
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, "struct Args"));
    json::RecordReader record(value, "struct Args");
    record.required("tab_id", out.tab_id);
    record.optional("format", out.format);
    record.optional("max_nodes", out.max_nodes);
    record.optional("max_chars", out.max_chars);
    record.optional("since", out.since);
    record.defaulted("full", out.full);
    record.defaulted("control", out.control);
    record.defaulted("bind", out.bind);
    read_target(record, out.target);
    return record.finish();
}

// `all` and `max_chars` are independent; both can be sent on in the same call.
struct TextArgs {
    std::string tab_id;
    std::optional<std::uint32_t> max_chars;
    bool all = false;
    TargetFields target;
};
json::Result decode(Value const& value, TextArgs& out)
{
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, "struct Args"));
    json::RecordReader record(value, "struct Args");
    record.required("tab_id", out.tab_id);
    record.optional("max_chars", out.max_chars);
    record.defaulted("all", out.all);
    read_target(record, out.target);
    return record.finish();
}

// `timeout_ms` bounds only the wait for an element to become ready. The wait for the picture
// itself is fixed in `screenshot`, and viewport and full-page captures do not use this field.
struct ScreenshotArgs {
    std::string tab_id;
    bool full_page = false;
    bool annotate = false;
    std::optional<std::uint64_t> timeout_ms;
    TargetFields target;
};
json::Result decode(Value const& value, ScreenshotArgs& out)
{
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, "struct Args"));
    json::RecordReader record(value, "struct Args");
    record.required("tab_id", out.tab_id);
    record.defaulted("full_page", out.full_page);
    record.defaulted("annotate", out.annotate);
    record.optional("timeout_ms", out.timeout_ms);
    read_target(record, out.target);
    return record.finish();
}

// Treats an explicit null like an empty list, so `"levels": null` decodes where a plain vector
// decode would be handed a null. Anything else goes through the ordinary decoder. `decode_files`
// shares this behaviour.
json::Result decode_levels(Value const& value, std::vector<std::string>& out)
{
    if (value.is_null()) {
        out.clear();
        return {};
    }
    return json::decode(value, out);
}

struct ConsoleListArgs {
    std::string tab_id;
    std::optional<std::uint64_t> since;
    std::vector<std::string> levels;
};
json::Result decode(Value const& value, ConsoleListArgs& out)
{
    json::RecordReader record(value, "struct Args");
    record.required("tab_id", out.tab_id);
    record.optional("since", out.since);
    record.defaulted("levels", out.levels, decode_levels);
    return record.finish();
}

struct ConsoleClearArgs {
    std::string tab_id;
};
json::Result decode(Value const& value, ConsoleClearArgs& out)
{
    json::RecordReader record(value, "struct Args");
    record.required("tab_id", out.tab_id);
    return record.finish();
}

// Just the spellings are passed, nothing that ties them to enumerators, so their order has to
// follow the order of `page::AfterAction`. Reordering either side alone would change what a
// request means.
json::Result decode_after(Value const& value, page::AfterAction& out)
{
    return json::decode_enum(value, out, { "none", "diff", "full" });
}
// The same ordering rule applies here, with the enumerators of `page::PointerButton`.
json::Result decode_button(Value const& value, page::PointerButton& out)
{
    return json::decode_enum(value, out, { "left", "right", "middle" });
}
json::Result decode_files(Value const& value, std::vector<std::string>& out) { return decode_levels(value, out); }

// One record serves every action. Decoding demands only `tab_id`; `act` then checks what the
// particular method needs, and a field that has no bearing on it, such as `key` on a click, is
// simply not used.
struct ActionArgs {
    std::string tab_id;
    TargetFields target;
    std::optional<std::uint64_t> timeout_ms;
    page::AfterAction snapshot = page::AfterAction::None;
    bool wait_navigation = false;
    bool complete = false;
    page::PointerButton button = page::PointerButton::Left;
    std::optional<std::uint32_t> click_count;
    std::optional<std::string> text;
    bool clear = false;
    std::optional<std::string> key;
    std::optional<page::ElementTarget> to;
    std::vector<page::OptionChoice> options;
    std::vector<std::string> files;
    // Free-form and passed through undecoded. `act` hands it both to the check made before the
    // action and to the action's own options.
    Value expect;
};
json::Result decode(Value const& value, ActionArgs& out)
{
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, "struct ActionArgs"));
    json::RecordReader record(value, "struct ActionArgs");
    record.required("tab_id", out.tab_id);
    read_target(record, out.target);
    record.optional("timeout_ms", out.timeout_ms);
    record.defaulted("snapshot", out.snapshot, decode_after);
    record.defaulted("wait_navigation", out.wait_navigation);
    record.defaulted("complete", out.complete);
    record.defaulted("button", out.button, decode_button);
    record.optional("click_count", out.click_count);
    // Either key fills the same field, so fill and type both accept `text` or `value`.
    record.optional({ "text", "value" }, out.text);
    record.defaulted("clear", out.clear);
    record.optional("key", out.key);
    // Unlike the main target, the drag destination is a nested object and decodes straight into an
    // `ElementTarget`, without passing through `TargetFields`.
    record.optional("to", out.to);
    record.defaulted("options", out.options);
    record.defaulted("files", out.files, decode_files);
    record.defaulted("expect", out.expect);
    return record.finish();
}

// Decodes the params of any method into its own record and turns a decode failure into a usage
// error that names the method.
template<class Args>
std::expected<Args, ControlError> parse(std::string_view method, OptionalValue const& params)
{
    // Absent and null params both become an empty object. A call to `browser.text` with no params
    // therefore fails on the missing `tab_id`, with a message starting "invalid args for
    // browser.text:", instead of needing a separate case.
    auto args = params && !params->is_null() ? json::decode_as<Args>(*params) : json::decode_as<Args>(Value::object());
    if (!args)
        return std::unexpected(usage_error(fmt::format("invalid args for {}: {}", method, args.error().text())));
    return std::move(*args);
}

// Has three outcomes: an error when the parts cannot form a target, an empty optional when none
// was given, or the target. The error goes through `control_error`, so its code follows the kind
// of the underlying error.
std::expected<std::optional<page::ElementTarget>, ControlError> optional_target(TargetFields const& fields)
{
    auto target = page::ElementTarget::from_parts(fields.ref, fields.selector, fields.index);
    if (!target)
        return std::unexpected(control_error(std::move(target).error()));
    return std::move(*target);
}

// Turns the id from the request into the resolved one. Callers use the returned id from here on,
// both for page calls and in the response, so the two cannot name different tabs. Failure gives
// the same code and reason that `control_error` gives for a tab that has gone.
std::expected<std::string, ControlError> tab(std::string const& tab_id)
{
    auto resolved = browser::resolve_tab_id(tab_id);
    if (!resolved) {
        Value data = Value::object();
        data["reason"] = "tab_not_found";
        return std::unexpected(make_error("not_found", failure_text(resolved.error()), std::move(data)));
    }
    return std::move(*resolved);
}

// Finishes a page call that returns a value: errors are translated, and an object gets the
// resolved id, replacing any `tab_id` the page call put there. A value that is not an object is
// returned as it is.
std::expected<Value, ControlError> with_tab_id(vb::automation::Result<Value> result, std::string const& tab_id)
{
    if (!result)
        return std::unexpected(control_error(std::move(result).error()));
    if (result->is_object())
        (*result)["tab_id"] = tab_id;
    return std::move(*result);
}

// Fields are layered by priority. `ok`, `action` and `tab_id` overwrite whatever `base` holds,
// while navigation fields only fill gaps. If the navigation result also had an `ok`, the true set
// here would stay. A `base` that is not an object is dropped in favour of an empty one.
Value action_response(std::string_view action, std::string const& tab_id, Value base, std::optional<vb::BrowserWaitResult> const& navigation)
{
    Value out = base.is_object() ? std::move(base) : Value::object();
    out["ok"] = true;
    out["action"] = std::string(action);
    out["tab_id"] = tab_id;
    if (navigation) {
        auto extra = vb::to_json(*navigation);
        for (auto const& [key, value] : extra.items())
            if (!out.contains(key))
                out[key] = value;
    }
    return out;
}

// Reads a number out of a page's answer without failing: a value that is not an object, a missing
// key and an entry that is not a number all give 0. Callers that cannot work with 0 must test for
// it, as the full-page capture does.
double number_or_zero(Value const& object, std::string_view key)
{
    if (object.is_object() && object.contains(std::string(key)) && object[std::string(key)].is_number())
        return object[std::string(key)].get<double>();
    return 0;
}

// The boxes and labels of an annotated capture, in the palette's colours taken in turn.
std::vector<webview::ScreenshotMark> marks_to_draw(Value const& answer)
{
    static constexpr std::uint32_t PALETTE[] = { 0xe6194b, 0x3cb44b, 0x4363d8, 0xf58231, 0x911eb4, 0x008080, 0x9a6324, 0x800000,
        0x000075, 0xf032e6 };
    std::vector<webview::ScreenshotMark> out;
    // A missing list reads as empty and one of the wrong type is ignored, so an odd answer yields
    // a picture with no marks rather than an error.
    auto const entries = answer.value("marks", Value::array());
    if (!entries.is_array())
        return out;
    for (auto const& entry : entries) {
        if (!entry.is_object())
            continue;
        auto const box = entry.value("box", Value::object());
        auto const ref = entry.value("ref", Value());
        webview::ScreenshotMark mark;
        mark.x = number_or_zero(box, "x");
        mark.y = number_or_zero(box, "y");
        mark.width = number_or_zero(box, "width");
        mark.height = number_or_zero(box, "height");
        // A mark without a string ref keeps its box and gets an empty label.
        mark.label = ref.is_string() ? ref.get<std::string>() : std::string();
        // Uses the count of marks accepted so far, so it must come before the `push_back`, and
        // skipped entries use up no colour. With ten colours, the first mark takes index 0 and the
        // eleventh (10 % 10) takes index 0 again.
        mark.rgb = PALETTE[out.size() % std::size(PALETTE)];
        out.push_back(std::move(mark));
    }
    return out;
}

// Picks one of three scopes: an element, the full page or the viewport. Each branch takes its
// capture into `png` and records its own facts in `metadata`; the shared tail then checks the
// picture and builds the response.
std::expected<Value, ControlError> screenshot(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse<ScreenshotArgs>(method, params));
    auto tab_id = VELMORA_TRY(tab(args.tab_id));
    auto target = VELMORA_TRY(optional_target(args.target));
    if (target && args.full_page)
        return std::unexpected(usage_error("pass either an element or full_page"));
    auto view = vb::automation::browser_tab_webview(tab_id);
    if (!view)
        return std::unexpected(control_error(std::move(view).error()));
    Value metadata = Value::object();
    // Empty means that no picture arrived in time. Once filled it holds either the bytes or the
    // webview's own error, and the two checks after the branches report these cases differently.
    std::optional<webview::PngResult> png;
    // Waits inside the lambda, so `png` is settled when it returns. On a timeout `png` stays
    // empty, and nothing is reported until the check after the branches.
    auto capture = [&](webview::Async<webview::PngResult> pending) {
        if (webview::wait_for_main_thread(pending, std::chrono::seconds(30)) == base::OneShotStatus::Ready)
            png = pending.take();
    };
    if (target) {
        // Refused before the probe, so a contradictory request does not scroll the page.
        if (args.annotate)
            return std::unexpected(usage_error("annotated screenshots cover the viewport; drop the element"));
        // Runs before the measurements because it can scroll, which would make an earlier box or
        // scroll offset out of date.
        auto probe = page::wait_actionable(browser::wait_timeout(args.timeout_ms), tab_id, *target, page::Check::ScrollTo);
        if (!probe)
            return std::unexpected(control_error(std::move(probe).error()));
        Value box_args = Value::object();
        // Measures by the ref the probe returned rather than by the caller's target, so a selector
        // is not resolved a second time and cannot land on another element.
        box_args["target"] = page::ElementTarget::by_ref(probe->ref).to_json();
        auto box = page::page_call(tab_id, "element_box", box_args);
        if (!box)
            return std::unexpected(control_error(std::move(box).error()));
        auto metrics = page::page_call(tab_id, "metrics", Value::object());
        if (!metrics)
            return std::unexpected(control_error(std::move(metrics).error()));
        // Two boxes come back. The `document` one, together with the scroll offsets, defines the
        // region to capture; `rect` is only reported to the caller.
        auto const document = box->value("document", Value::object());
        webview::ScreenshotRegion region;
        region.kind = webview::ScreenshotRegion::Kind::Rect;
        region.x = number_or_zero(document, "x");
        region.y = number_or_zero(document, "y");
        region.width = number_or_zero(document, "width");
        region.height = number_or_zero(document, "height");
        region.scroll_x = number_or_zero(*metrics, "scroll_x");
        region.scroll_y = number_or_zero(*metrics, "scroll_y");
        capture((*view)->take_screenshot_region(region));
        metadata["scope"] = "element";
        metadata["ref"] = probe->ref;
        metadata["rect"] = box->value("rect", Value(nullptr));
        // Compares sizes, not positions: an element 1200 high in a viewport 800 high counts as
        // clipped, one 300 high does not if its width fits too.
        metadata["clipped"] = region.height > number_or_zero(*metrics, "viewport_height")
            || region.width > number_or_zero(*metrics, "viewport_width");
    } else if (args.full_page) {
        if (args.annotate)
            return std::unexpected(usage_error("annotated screenshots cover the viewport; drop full_page"));
        auto metrics = page::page_call(tab_id, "metrics", Value::object());
        if (!metrics)
            return std::unexpected(control_error(std::move(metrics).error()));
        auto const width = number_or_zero(*metrics, "width");
        auto const height = number_or_zero(*metrics, "height");
        // Missing or non-numeric sizes were read as 0, so they end here as well instead of asking
        // for an empty picture.
        if (width <= 0 || height <= 0)
            return std::unexpected(control_error(page::action_error("failed", "the page has no size")));
        webview::ScreenshotRegion region;
        region.kind = webview::ScreenshotRegion::Kind::FullPage;
        region.width = width;
        // Only the height is capped. A page 20000 high is captured to 16384, while `page` in the
        // response still says 20000, which lets the caller see that the bottom is missing.
        region.height = std::min(height, 16384.0);
        capture((*view)->take_screenshot_region(region));
        metadata["scope"] = "full_page";
        metadata["page"] = Value { { "width", width }, { "height", height } };
    } else {
        metadata["scope"] = "viewport";
        if (!args.annotate)
            capture((*view)->take_screenshot());
        else {
            // The page only reports where its elements are; the marks are drawn onto the
            // picture. Put into the page, they would be the page's to watch (a change it
            // answers inside a call that counts as a person's gesture) and to restyle or hide.
            auto marks = page::page_call(tab_id, "marks", Value::object());
            if (!marks)
                return std::unexpected(control_error(std::move(marks).error()));
            capture((*view)->take_marked_screenshot(marks_to_draw(*marks), std::nullopt, false));
            // Copied as the page gave it, so it can include entries that `marks_to_draw` passed
            // over.
            if (marks->contains("marks"))
                metadata["marks"] = (*marks)["marks"];
            if (marks->contains("truncated"))
                metadata["marks_truncated"] = (*marks)["truncated"];
            if (marks->contains("viewport"))
                metadata["viewport"] = (*marks)["viewport"];
        }
    }
    if (!png)
        return std::unexpected(control_error(Error::webview(webview::WebViewError::generic("the screenshot did not arrive"))));
    if (!*png)
        return std::unexpected(control_error(Error::webview(png->error())));
    auto const& bytes = **png;
    Value out = Value::object();
    out["tab_id"] = tab_id;
    // Copies only what the chosen branch recorded, so fields of the other scopes are absent from
    // the response rather than null.
    for (auto key : { "scope", "marks", "marks_truncated", "viewport", "page", "ref", "rect", "clipped" })
        if (metadata.contains(key))
            out[key] = metadata[key];
    out["target"] = "browser";
    out["kind"] = "screenshot";
    out["coordinate_space"] = "css_pixels";
    out["format"] = "png";
    // Read from the picture itself, so these need not equal the CSS sizes in `rect` or `page`.
    // Both are left out if the dimensions cannot be read.
    if (auto size = png_dimensions(bytes)) {
        out["width"] = size->first;
        out["height"] = size->second;
    }
    // Counts the raw PNG bytes, not the encoded text, which is about a third longer: 300 bytes
    // become 400 base64 characters.
    out["size_bytes"] = bytes.size();
    out["image"] = Value { { "mime", "image/png" }, { "encoding", "base64" },
        { "data", base::base64_encode(bytes, base::Base64Alphabet::standard, true) } };
    return out;
}

// Runs every method that `handle` does not answer itself. Arguments, tab, target and per-method
// fields are all checked before `page::perform`, so a call rejected for one of them has not
// touched the page.
std::expected<Value, ControlError> act(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse<ActionArgs>(method, params));
    auto tab_id = VELMORA_TRY(tab(args.tab_id));
    // Relies on the method starting with "browser.": "browser.click" gives "click". A name shorter
    // than those eight characters would make `substr` throw.
    auto const name = method.substr(std::string_view("browser.").size());
    std::optional<page::ElementTarget> target;
    // A key press may go without a target; the other actions need one. This chain also turns away
    // unknown names, though only after the arguments and the tab have been accepted.
    if (method == "browser.press") {
        auto optional = VELMORA_TRY(optional_target(args.target));
        target = std::move(optional);
    } else if (method == "browser.click" || method == "browser.hover" || method == "browser.drag" || method == "browser.fill"
        || method == "browser.type" || method == "browser.scroll_to" || method == "browser.select_option"
        || method == "browser.check" || method == "browser.uncheck" || method == "browser.set_input_files") {
        auto required = VELMORA_TRY(required_target(args.target));
        target = std::move(required);
    } else
        return std::unexpected(usage_error(fmt::format("unknown browser handler: {}", method)));

    // Each `*target` below is valid because the chain above filled it for all methods but press,
    // which passes the optional on whole. The last branch has no test of its own: it is reached
    // only by `browser.set_input_files`. A new method added above but not here would be carried
    // out as a file selection.
    page::PageAction action;
    if (method == "browser.click")
        action = page::Click { *target, args.click_count.value_or(1), args.button };
    else if (method == "browser.hover")
        action = page::Hover { *target };
    else if (method == "browser.drag") {
        if (!args.to)
            return std::unexpected(usage_error("drag needs to: { ref } or { selector }"));
        action = page::Drag { *target, *args.to };
    } else if (method == "browser.fill") {
        // Only a missing text is refused. An empty string passes, so fill can be asked to write
        // nothing into a field.
        if (!args.text)
            return std::unexpected(usage_error("fill needs text"));
        action = page::Fill { *target, *args.text };
    } else if (method == "browser.type") {
        if (!args.text)
            return std::unexpected(usage_error("type needs text"));
        action = page::Type { *target, *args.text, args.clear };
    } else if (method == "browser.press") {
        if (!args.key)
            return std::unexpected(usage_error("press needs key"));
        action = page::Press { target, *args.key };
    } else if (method == "browser.scroll_to")
        action = page::ScrollTo { *target };
    else if (method == "browser.select_option")
        action = page::SelectOptions { *target, args.options };
    else if (method == "browser.check" || method == "browser.uncheck")
        action = page::SetChecked { *target, method == "browser.check" };
    else
        action = page::SetInputFiles { *target, args.files };

    // Comes after the argument checks and right before the action. If it returns a value, the call
    // ends as "stale" and the action is not performed.
    if (auto elsewhere = browser::approved_elsewhere(tab_id, args.expect))
        return std::unexpected(make_error("stale", std::move(elsewhere->message)));
    page::ActionOptions options { browser::wait_timeout(args.timeout_ms), args.snapshot, args.expect };
    std::optional<page::NavigationWait> navigation;
    // `complete` counts only together with `wait_navigation`; sent alone it has no effect.
    if (args.wait_navigation)
        navigation = page::NavigationWait { args.complete };
    auto outcome = page::perform(tab_id, action, options, navigation);
    if (!outcome)
        return std::unexpected(control_error(std::move(outcome).error()));
    return action_response(name, tab_id, std::move(outcome->result), outcome->navigation);
}

}

// Maps the automation layer's errors to the codes callers see. Some cases are told apart by the
// text of the message, so rewording those messages where they are made would quietly turn
// "unsupported" into "failed".
ControlError control_error(Error error)
{
    using Kind = Error::Kind;
    Value data = Value::object();
    switch (error.kind()) {
    // A missing tab and a missing webview look the same to the caller, and match the answer `tab`
    // gives for an id it cannot resolve.
    case Kind::TabNotFound:
    case Kind::WebViewNotFound:
        data["reason"] = "tab_not_found";
        return make_error("not_found", error.to_string(), std::move(data));
    case Kind::Input:
        // Replaces the prefix with a sentence: "Input unsupported: drag" becomes "drag is not
        // supported in this WebView".
        if (error.detail().starts_with("Input unsupported: "))
            return make_error("unsupported",
                error.detail().substr(std::string_view("Input unsupported: ").size()) + " is not supported in this WebView");
        return make_error("failed", error.to_string());
    case Kind::WebView:
        if (error.detail().ends_with(" is not supported on this platform"))
            return make_error("unsupported", error.detail());
        return make_error("failed", error.to_string());
    case Kind::Timeout:
        // Gives the limit as a number too, so a caller need not parse it out of the message.
        data["timed_out"] = true;
        data["timeout_ms"] = error.milliseconds();
        return make_error("timeout", error.to_string(), std::move(data));
    case Kind::Action: {
        auto message = error.detail();
        // Takes the action's own details as the error data. `make_error` then sets "kind" to the
        // action's kind, which is also the code.
        data = error.action_details();
        if (data.contains("covered_by")) {
            // Refers into `data`, so the strings needed from it are copied out before `data` is
            // moved below. A cover with selector "div.modal" and ref "e5" adds " (div.modal, ref
            // e5)" to the message; one with neither adds " (element)".
            auto const& cover = data["covered_by"];
            std::string description = cover.is_object() && cover.contains("selector") && cover["selector"].is_string()
                ? cover["selector"].get<std::string>()
                : "element";
            std::string ref = cover.is_object() && cover.contains("ref") && cover["ref"].is_string()
                ? ", ref " + cover["ref"].get<std::string>()
                : "";
            message += " (" + description + ref + ")";
        }
        return make_error(error.action_kind(), std::move(message), std::move(data));
    }
    // Listed by name instead of under a default, so a compiler that warns about unhandled
    // enumerators will point here when a new kind is added.
    case Kind::App:
    case Kind::Script:
    case Kind::NativeInputHostMissing:
    case Kind::NativeInput:
        break;
    }
    return make_error("failed", error.to_string());
}

// Entry point for the page-level methods. Reads are answered here or in `screenshot`; any other
// name falls through to `act`, which also rejects the unknown ones.
std::expected<Value, ControlError> handle(std::string_view method, OptionalValue params)
{
    // Asked before the params are decoded, so a refusal takes precedence over a usage or tab error
    // and applies to reads and actions alike.
    if (auto refused = browser::own_page_refusal(method, params))
        return std::unexpected(std::move(*refused));
    if (method == "browser.snapshot") {
        auto args = VELMORA_TRY(parse<SnapshotArgs>(method, params));
        auto tab_id = VELMORA_TRY(tab(args.tab_id));
        auto root = VELMORA_TRY(optional_target(args.target));
        // Filled by position, so the order must follow the fields of `page::SnapshotOptions`.
        // Swapping neighbours of the same type, such as the two limits or the three flags, would
        // still compile.
        page::SnapshotOptions options { root, args.format, args.max_nodes, args.max_chars, args.since, args.full, args.control, args.bind };
        return with_tab_id(page::snapshot(tab_id, options), tab_id);
    }
    if (method == "browser.text") {
        auto args = VELMORA_TRY(parse<TextArgs>(method, params));
        auto tab_id = VELMORA_TRY(tab(args.tab_id));
        auto target = VELMORA_TRY(optional_target(args.target));
        Value options = Value::object();
        // Options are sent only when the caller set them, so the page side sees a missing key
        // rather than a null or a false.
        if (target)
            options["target"] = (target)->to_json();
        if (args.max_chars)
            options["max_chars"] = *args.max_chars;
        if (args.all)
            options["all"] = true;
        return with_tab_id(page::painted_call(tab_id, "text", options), tab_id);
    }
    if (method == "browser.screenshot")
        return screenshot(method, params);
    if (method == "browser.console.list") {
        auto args = VELMORA_TRY(parse<ConsoleListArgs>(method, params));
        auto tab_id = VELMORA_TRY(tab(args.tab_id));
        auto out = page::console::to_json(page::console_list(tab_id, args.since, args.levels));
        out["tab_id"] = tab_id;
        return out;
    }
    if (method == "browser.console.clear") {
        auto args = VELMORA_TRY(parse<ConsoleClearArgs>(method, params));
        auto tab_id = VELMORA_TRY(tab(args.tab_id));
        page::console::clear(tab_id);
        // Named by hand because this method does not pass through `act`, which takes the action
        // name from the method. No navigation is involved, so the response is just `ok`, `action`
        // and `tab_id`.
        return action_response("console_clear", tab_id, Value::object(), std::nullopt);
    }
    return act(method, params);
}

}
