#include <velmora/webview/scripts.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include "script_text.h"
#include "webview_scripts.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fmt/format.h>

namespace velmora::webview {

namespace input_scripts {

namespace {

std::string js_string(std::string_view text) { return json::write_compact(json::Value(std::string(text))); }

// Strings reach the page as JSON literals; invalid UTF-8 is refused rather than replaced, so
// the page never acts on a different selector or text than the caller gave.
std::expected<std::string, WebViewInputError> literal(std::string_view text, char const* what)
{
    if (!base::is_valid_utf8(text))
        return std::unexpected(WebViewInputError::platform(std::string(what) + "invalid UTF-8"));
    return js_string(text);
}

std::string index_json(std::optional<std::int64_t> index) { return index ? std::to_string(*index) : "null"; }

// The fixed parts of the input scripts live in script files; only the argument list of each
// call, with the arrow function that binds them, is put together here.
std::string_view match() { return script_text(js::input_match); }
std::string_view scroll_and_focus() { return script_text(js::input_scroll_and_focus); }

}

std::string build_helper_invocation(std::string_view expression)
{
    return fmt::format("(() => {{ {} return {}; }})()", user_scripts::input_helper_installer(), expression);
}

std::expected<std::string, WebViewInputError> query_box_script(std::string_view selector, std::optional<std::int64_t> index)
{
    auto sel = literal(selector, "Invalid selector: ");
    VELMORA_TRY_VOID(sel);
    return "JSON.stringify(" + build_helper_invocation("window.__VelmoraInput.query_box(" + *sel + ", " + index_json(index) + ")") + ")";
}

std::expected<std::string, WebViewInputError> focus_script(std::string_view selector, std::optional<std::int64_t> index)
{
    auto sel = literal(selector, "Invalid selector: ");
    VELMORA_TRY_VOID(sel);
    return "JSON.stringify(" + build_helper_invocation("window.__VelmoraInput.focus(" + *sel + ", " + index_json(index) + ")") + ")";
}

std::string animation_frames_script(int frames)
{
    // A shown page draws its frames, however slowly a loaded machine lets it: input posted before
    // they came would meet the page as it was drawn before the change (a wheel over a page whose
    // new height the view has not taken yet scrolls nothing). The timer only ends the wait of a
    // page that stopped drawing; a hidden page draws no frames at all.
    return fmt::format(
        "await new Promise(function(resolve){{ var done = false; function finish(){{ if (!done) {{ done = true; resolve(); }} }}"
        " var left = {}; function tick(){{ left -= 1; if (left <= 0) finish(); else requestAnimationFrame(tick); }}"
        " requestAnimationFrame(tick); setTimeout(finish, document.visibilityState === 'visible' ? 5000 : 16); }}); return '';",
        frames);
}

std::string edit_command_body(std::string_view command, std::string_view value)
{
    std::string_view name = command;
    if (command == "SelectAll")
        name = "selectAll";
    else if (command == "DeleteBackward")
        name = "delete";
    else if (command == "InsertText")
        name = "insertText";
    return "if (!document.execCommand(" + js_string(name) + ", false, " + js_string(value)
        + ")) { throw new Error('edit command failed'); } return '';";
}

double scroll_delta(double centre, double extent)
{
    if (!std::isfinite(centre) || !std::isfinite(extent) || extent <= 0)
        return 0;
    return std::clamp(centre - extent * 0.5, -900.0, 900.0);
}

std::expected<std::string, WebViewInputError> click_via_js(std::string_view selector, std::int64_t index, bool force)
{
    auto sel = literal(selector, "Invalid selector: ");
    VELMORA_TRY_VOID(sel);
    return fmt::format("((sel, idx, force) => {{ {}\n{} }})({}, {}, {})", match(), script_text(js::input_click), *sel, index,
        force ? "true" : "false");
}

std::expected<std::string, WebViewInputError> type_via_js(std::string_view selector, std::int64_t index,
    std::string_view text, bool replace)
{
    auto sel = literal(selector, "Invalid selector: ");
    VELMORA_TRY_VOID(sel);
    auto txt = literal(text, "Invalid text: ");
    VELMORA_TRY_VOID(txt);
    return fmt::format("((sel, idx, text, replace) => {{ {}\n{}\n{} }})({}, {}, {}, {})", match(), scroll_and_focus(),
        script_text(js::input_type), *sel, index, *txt, replace ? "true" : "false");
}

std::string script_key_value(std::string_view key)
{
    auto lower = base::to_ascii_lower(key);
    static constexpr std::pair<std::string_view, std::string_view> map[] = { { "enter", "Enter" }, { "return", "Enter" },
        { "tab", "Tab" }, { "esc", "Escape" }, { "escape", "Escape" }, { "backspace", "Backspace" },
        { "delete", "Delete" }, { "forwarddelete", "Delete" }, { "space", " " }, { "up", "ArrowUp" },
        { "arrowup", "ArrowUp" }, { "down", "ArrowDown" }, { "arrowdown", "ArrowDown" }, { "left", "ArrowLeft" },
        { "arrowleft", "ArrowLeft" }, { "right", "ArrowRight" }, { "arrowright", "ArrowRight" }, { "home", "Home" },
        { "end", "End" }, { "pageup", "PageUp" }, { "pagedown", "PageDown" } };
    for (auto const& [name, value] : map)
        if (lower == name)
            return std::string(value);
    return std::string(key);
}

std::expected<std::string, WebViewInputError> press_via_js(std::string_view key, std::optional<std::string_view> selector,
    std::int64_t index)
{
    auto k = literal(script_key_value(key), "Invalid key: ");
    VELMORA_TRY_VOID(k);
    std::string sel = "null";
    if (selector) {
        auto s = literal(*selector, "Invalid selector: ");
        VELMORA_TRY_VOID(s);
        sel = *s;
    }
    return fmt::format("((sel, idx, key) => {{ var el;\nif (sel !== null) {{ {}\n{} }} else {{ var d = Document.prototype; "
                       "el = Reflect.apply(Object.getOwnPropertyDescriptor(d, 'activeElement').get, document, []) || "
                       "Reflect.apply(Object.getOwnPropertyDescriptor(d, 'body').get, document, []); }}\n{} }})({}, {}, {})",
        match(), scroll_and_focus(), script_text(js::input_press), sel, index, *k);
}

std::string scroll_via_js(std::optional<std::pair<double, double>> point, double dx, double dy)
{
    auto number = [](double v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("0"); };
    double x = point ? point->first : -1, y = point ? point->second : -1;
    return fmt::format("((px, py, dx, dy) => {{\n{} }})({}, {}, {}, {})", script_text(js::input_scroll), number(x), number(y),
        number(dx), number(dy));
}

std::expected<std::string, WebViewInputError> scroll_to_via_js(std::string_view selector, std::int64_t index)
{
    auto sel = literal(selector, "Invalid selector: ");
    VELMORA_TRY_VOID(sel);
    return fmt::format("((sel, idx) => {{ {}\n{} }})({}, {})", match(), script_text(js::input_scroll_to), *sel, index);
}

std::expected<void, WebViewInputError> js_action_result(json::Value const& answer)
{
    if (answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>())
        return {};
    std::string message = "input action failed";
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
        message = answer["error"].get<std::string>();
    bool const not_interactable = answer.is_object() && answer.contains("interactable")
        && answer["interactable"].is_boolean() && !answer["interactable"].get<bool>();
    if (not_interactable)
        return std::unexpected(WebViewInputError::element_not_interactable(message));
    return std::unexpected(WebViewInputError::element_not_found(message));
}

std::optional<NativeKey> native_key(std::string_view key)
{
    auto name = base::to_ascii_lower(base::trim(key));
    struct Row {
        std::string_view names[2];
        unsigned keyval;
        std::string_view characters;
    };
    // X11 key values.
    static constexpr Row rows[] = {
        { { "enter", "return" }, 0xff0d, "\r" },
        { { "tab", "" }, 0xff09, "\t" },
        { { "space", "" }, 0x0020, " " },
        { { "backspace", "delete" }, 0xff08, "\x7f" },
        { { "escape", "esc" }, 0xff1b, "\x1b" },
        { { "home", "" }, 0xff50, "" },
        { { "pageup", "" }, 0xff55, "" },
        { { "forwarddelete", "" }, 0xffff, "" },
        { { "end", "" }, 0xff57, "" },
        { { "pagedown", "" }, 0xff56, "" },
        { { "arrowleft", "left" }, 0xff51, "" },
        { { "arrowright", "right" }, 0xff53, "" },
        { { "arrowdown", "down" }, 0xff54, "" },
        { { "arrowup", "up" }, 0xff52, "" },
    };
    for (auto const& row : rows)
        if (name == row.names[0] || (!row.names[1].empty() && name == row.names[1]))
            return NativeKey { row.keyval, std::string(row.characters) };
    return std::nullopt;
}

std::expected<HelperElement, std::string> parse_helper_element(std::string_view text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error().text());
    HelperElement out;
    json::RecordReader record(*value, "struct InputHelperElementResult");
    record.required("ok", out.ok);
    record.optional("error", out.error);
    record.defaulted("count", out.count);
    record.defaulted("index", out.index);
    record.defaulted("centerX", out.center_x);
    record.defaulted("centerY", out.center_y);
    record.defaulted("viewportWidth", out.viewport_width);
    record.defaulted("viewportHeight", out.viewport_height);
    record.defaulted("visible", out.visible);
    record.defaulted("editable", out.editable);
    if (auto done = record.finish(); !done)
        return std::unexpected(done.error().text());
    return out;
}

}

std::string html_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string render_load_error_page(LoadErrorPage const& page)
{
    std::string url;
    for (char c : html_text(page.retry_url)) {
        if (c == '"')
            url += "&quot;";
        else if (c == '\'')
            url += "&#39;";
        else
            url += c;
    }
    // Every colour is light-dark() of the two, taken from the scheme the page is drawn in (the
    // one its window pins, where it pins one) rather than from the desktop's preference, which
    // drew a pinned page's words in the other scheme. The note's grey and the button's words read
    // at 4.5:1 in either; the padding lies inside the page's full height, which leaves no scroll
    // bar. The button's focus ring is the text's ink, beside the button on the page's ground: the
    // engine's own ring, the desktop's selection colour, read 1.9:1 on the dark ground.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><meta name=\"color-scheme\" content=\"light dark\"><style>"
           "html,body{height:100%;margin:0}body{box-sizing:border-box;display:flex;align-items:center;"
           "justify-content:center;padding:24px;font-family:system-ui,sans-serif;background:light-dark(#f7f8fb,#16181d);"
           "color:light-dark(#1c2233,#e8eaf0)}main{max-width:320px;text-align:center}"
           "h1{font-size:18px;margin:0 0 8px}p{font-size:14px;line-height:1.5;color:light-dark(#646b7f,#9aa2b5);margin:0 0 20px}"
           "button{border:0;border-radius:10px;padding:11px 28px;background:#2b66f5;color:white;font:600 15px "
           "system-ui;cursor:pointer}button:focus-visible{outline:2px solid light-dark(#1c2233,#e8eaf0);outline-offset:2px}"
           "</style></head><body><main><h1>"
        + html_text(page.title) + "</h1><p>" + html_text(page.message) + "</p><button id=\"retry\" data-url=\"" + url
        + "\">" + html_text(page.button)
        + "</button></main><script>const retry=document.getElementById('retry');retry.addEventListener('click',()=>"
          "location.replace(retry.dataset.url));</script></body></html>";
}

std::optional<LoadErrorKind> load_error_kind_from_message(std::string_view message, bool& cancelled)
{
    cancelled = false;
    auto text = base::to_ascii_lower(base::trim(message));
    if (text.empty())
        return LoadErrorKind::Unknown;
    auto has = [&](std::initializer_list<std::string_view> words) {
        for (auto word : words)
            if (text.find(word) != std::string::npos)
                return true;
        return false;
    };
    if (has({ "dns", "host", "name not resolved" }))
        return LoadErrorKind::Dns;
    if (has({ "timeout", "timed out" }))
        return LoadErrorKind::Timeout;
    if (has({ "ssl", "tls", "certificate", "secure connection" }))
        return LoadErrorKind::Security;
    if (has({ "cancel", "aborted" })) {
        cancelled = true;
        return std::nullopt;
    }
    if (has({ "bad url", "invalid url", "malformed", "unsupported scheme" }))
        return LoadErrorKind::InvalidUrl;
    if (has({ "not found", "no such file" }))
        return LoadErrorKind::NotFound;
    if (has({ "network", "offline", "internet", "connect", "connection" }))
        return LoadErrorKind::Network;
    return LoadErrorKind::Unknown;
}

}
