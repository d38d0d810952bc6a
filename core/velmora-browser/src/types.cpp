#include <velmora/browser/types.h>

#include <velmora/base/try.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::browser {

json::Value to_json(BrowserTabInfo const& info)
{
    json::Value out = json::Value::object();
    out["tab_id"] = info.tab_id;
    out["path"] = info.path;
    out["session_id"] = info.session_id;
    if (info.current_url)
        out["current_url"] = *info.current_url;
    if (info.title)
        out["title"] = *info.title;
    out["can_go_back"] = info.can_go_back;
    out["can_go_forward"] = info.can_go_forward;
    out["instance"] = info.instance;
    return out;
}

json::Result decode(json::Value const& value, BrowserRect& out)
{
    json::RecordReader record(value, "struct BrowserRect");
    record.required("left", out.left);
    record.required("top", out.top);
    record.required("width", out.width);
    record.required("height", out.height);
    record.required("right", out.right);
    record.required("bottom", out.bottom);
    record.required("center_x", out.center_x);
    record.required("center_y", out.center_y);
    record.required("viewport_width", out.viewport_width);
    record.required("viewport_height", out.viewport_height);
    return record.finish();
}

json::Value to_json(BrowserRect const& rect)
{
    json::Value out = json::Value::object();
    out["left"] = rect.left;
    out["top"] = rect.top;
    out["width"] = rect.width;
    out["height"] = rect.height;
    out["right"] = rect.right;
    out["bottom"] = rect.bottom;
    out["center_x"] = rect.center_x;
    out["center_y"] = rect.center_y;
    out["viewport_width"] = rect.viewport_width;
    out["viewport_height"] = rect.viewport_height;
    return out;
}

json::Result decode(json::Value const& value, BrowserElementInfo& out)
{
    json::RecordReader record(value, "struct BrowserElementInfo");
    record.required("exists", out.exists);
    record.required("visible", out.visible);
    record.required("enabled", out.enabled);
    record.required("editable", out.editable);
    record.optional("text", out.text);
    record.defaulted("text_truncated", out.text_truncated);
    record.optional("value", out.value);
    record.defaulted("value_truncated", out.value_truncated);
    record.optional("rect", out.rect);
    record.defaulted("unchecked", out.unchecked);
    record.optional("unchecked_note", out.unchecked_note);
    return record.finish();
}

json::Value to_json(BrowserElementInfo const& element)
{
    json::Value out = json::Value::object();
    out["exists"] = element.exists;
    out["visible"] = element.visible;
    out["enabled"] = element.enabled;
    out["editable"] = element.editable;
    if (element.text)
        out["text"] = *element.text;
    if (element.text_truncated)
        out["text_truncated"] = true;
    if (element.value)
        out["value"] = *element.value;
    if (element.value_truncated)
        out["value_truncated"] = true;
    if (element.rect)
        out["rect"] = to_json(*element.rect);
    if (element.unchecked > 0) {
        out["unchecked"] = element.unchecked;
        if (element.unchecked_note)
            out["unchecked_note"] = *element.unchecked_note;
    }
    return out;
}

json::Result decode(json::Value const& value, BrowserWaitCondition& out)
{
    using Kind = BrowserWaitCondition::Kind;
    json::TaggedReader choice(value, "kind", "internally tagged enum BrowserWaitCondition");
    auto tag = choice.tag({ "loaded", "selector_exists", "selector_visible", "selector_hidden", "selector_editable",
        "js_true", "url_equals", "url_contains", "navigation" });
    VELMORA_TRY_VOID(tag);
    out = BrowserWaitCondition {};
    out.kind = static_cast<Kind>(*tag);
    auto fields = choice.fields("struct variant BrowserWaitCondition");
    switch (out.kind) {
    case Kind::Loaded:
        break;
    case Kind::SelectorExists:
    case Kind::SelectorVisible:
    case Kind::SelectorHidden:
    case Kind::SelectorEditable:
        fields.required("selector", out.selector);
        break;
    case Kind::JsTrue:
        fields.required("js", out.js);
        break;
    case Kind::UrlEquals:
        fields.required("url", out.url);
        break;
    case Kind::UrlContains:
        fields.required("text", out.text);
        break;
    case Kind::Navigation:
        fields.optional("initial_url", out.initial_url);
        fields.defaulted("wait_until_complete", out.wait_until_complete);
        break;
    }
    return fields.finish();
}

json::Value to_json(BrowserWaitResult const& result)
{
    json::Value out = json::Value::object();
    out["elapsed_ms"] = result.elapsed_ms;
    if (result.current_url)
        out["current_url"] = *result.current_url;
    if (result.element)
        out["element"] = to_json(*result.element);
    if (result.value)
        out["value"] = *result.value;
    return out;
}

BrowserAutomationError BrowserAutomationError::tab_not_found(std::string tab_id)
{
    return { Kind::TabNotFound, std::move(tab_id) };
}
BrowserAutomationError BrowserAutomationError::webview_not_found(std::string tab_id)
{
    return { Kind::WebViewNotFound, std::move(tab_id) };
}
BrowserAutomationError BrowserAutomationError::app(BrowserError error)
{
    BrowserAutomationError out(Kind::App, error.to_string());
    out.m_app = std::move(error);
    return out;
}
BrowserAutomationError BrowserAutomationError::script(webview::WebViewScriptError const& error)
{
    return { Kind::Script, error.display() };
}
BrowserAutomationError BrowserAutomationError::input(webview::WebViewInputError const& error)
{
    return { Kind::Input, error.display() };
}
BrowserAutomationError BrowserAutomationError::webview(webview::WebViewError const& error)
{
    return { Kind::WebView, error.display() };
}
BrowserAutomationError BrowserAutomationError::native_input_host_missing() { return { Kind::NativeInputHostMissing, {} }; }
BrowserAutomationError BrowserAutomationError::native_input(std::string text)
{
    return { Kind::NativeInput, std::move(text) };
}
BrowserAutomationError BrowserAutomationError::timeout(std::uint64_t milliseconds, std::string description)
{
    BrowserAutomationError out(Kind::Timeout, std::move(description));
    out.m_milliseconds = milliseconds;
    return out;
}
BrowserAutomationError BrowserAutomationError::action(std::string kind, std::string message, json::Value details)
{
    BrowserAutomationError out(Kind::Action, std::move(message));
    out.m_action_kind = std::move(kind);
    if (details.is_object())
        out.m_details = std::move(details);
    return out;
}

std::string BrowserAutomationError::to_string() const
{
    switch (m_kind) {
    case Kind::TabNotFound:
        return fmt::format("browser tab not found: {}", m_detail);
    case Kind::WebViewNotFound:
        return fmt::format("browser tab webview not found: {}", m_detail);
    case Kind::App:
    case Kind::Script:
    case Kind::Input:
    case Kind::WebView:
        return m_detail;
    case Kind::NativeInputHostMissing:
        return "native input host is not registered";
    case Kind::NativeInput:
        return fmt::format("native input error: {}", m_detail);
    case Kind::Timeout:
        return fmt::format("timed out after {}ms waiting for {}", m_milliseconds, m_detail);
    case Kind::Action:
        return fmt::format("{}: {}", m_action_kind, m_detail);
    }
    return m_detail;
}

}
