#pragma once

// The browser's value types that cross component boundaries as JSON or as results: the tab
// summary, page elements and their rectangles, the wait condition and result of automation,
// and the automation error. JSON keys are snake_case; optional fields noted as omitted are left
// out when absent (never null).

#include <velmora/browser/error.h>
#include <velmora/json/decode.h>
#include <velmora/json/value.h>
#include <velmora/webview/error.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velmora::browser {

struct BrowserTabInfo {
    std::string tab_id;
    std::string path;
    std::uint64_t session_id = 0;
    std::optional<std::string> current_url;
    std::optional<std::string> title;
    bool can_go_back = false;
    bool can_go_forward = false;
    // Which opening of the tab this is: a tab closed and opened again under its id is another.
    std::uint64_t instance = 0;
    friend bool operator==(BrowserTabInfo const&, BrowserTabInfo const&) = default;
};
json::Value to_json(BrowserTabInfo const& info);

struct BrowserRect {
    double left = 0, top = 0, width = 0, height = 0, right = 0, bottom = 0;
    double center_x = 0, center_y = 0, viewport_width = 0, viewport_height = 0;
    friend bool operator==(BrowserRect const&, BrowserRect const&) = default;
};
json::Result decode(json::Value const& value, BrowserRect& out);
json::Value to_json(BrowserRect const& rect);

struct BrowserElementInfo {
    bool exists = false;
    bool visible = false;
    bool enabled = false;
    bool editable = false;
    std::optional<std::string> text;
    bool text_truncated = false;
    std::optional<std::string> value;
    bool value_truncated = false;
    std::optional<BrowserRect> rect;
    // Words of the element's text that no picture of the page judged, left out of `text`, and
    // what to do to have them read.
    std::uint64_t unchecked = 0;
    std::optional<std::string> unchecked_note;
    friend bool operator==(BrowserElementInfo const&, BrowserElementInfo const&) = default;
};
json::Result decode(json::Value const& value, BrowserElementInfo& out);
json::Value to_json(BrowserElementInfo const& element);

struct BrowserWaitCondition {
    enum class Kind : unsigned char {
        Loaded,
        SelectorExists,
        SelectorVisible,
        SelectorHidden,
        SelectorEditable,
        JsTrue,
        UrlEquals,
        UrlContains,
        Navigation,
    };
    Kind kind = Kind::Loaded;
    std::string selector;                   // the selector kinds
    std::string js;                         // JsTrue
    std::string url;                        // UrlEquals
    std::string text;                       // UrlContains
    std::optional<std::string> initial_url; // Navigation
    bool wait_until_complete = false;       // Navigation
    // JsTrue: for an approved script, the opening of the tab its every look goes to (a tab
    // closed and opened again under its id ends the wait "stale"); never read from a request.
    std::optional<std::uint64_t> opening;
    friend bool operator==(BrowserWaitCondition const&, BrowserWaitCondition const&) = default;
};
json::Result decode(json::Value const& value, BrowserWaitCondition& out);

struct BrowserWaitResult {
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> current_url;
    std::optional<BrowserElementInfo> element;
    std::optional<json::Value> value;
};
json::Value to_json(BrowserWaitResult const& result);

// The error of browser automation and of the tab operations.
class BrowserAutomationError {
public:
    enum class Kind : unsigned char {
        TabNotFound,
        WebViewNotFound,
        App,
        Script,
        Input,
        WebView,
        NativeInputHostMissing,
        NativeInput,
        Timeout,
        Action,
    };

    static BrowserAutomationError tab_not_found(std::string tab_id);
    static BrowserAutomationError webview_not_found(std::string tab_id);
    static BrowserAutomationError app(BrowserError error);
    static BrowserAutomationError script(webview::WebViewScriptError const& error);
    static BrowserAutomationError input(webview::WebViewInputError const& error);
    static BrowserAutomationError webview(webview::WebViewError const& error);
    static BrowserAutomationError native_input_host_missing();
    static BrowserAutomationError native_input(std::string text);
    static BrowserAutomationError timeout(std::uint64_t milliseconds, std::string description);
    // A page action error; `details` is kept when it is an object and replaced by an empty one
    // otherwise.
    static BrowserAutomationError action(std::string kind, std::string message, json::Value details = nullptr);

    Kind kind() const { return m_kind; }
    // The carried text: the tab id, the wrapped error's display text, the native input text,
    // the timeout's description or the action's message.
    std::string const& detail() const { return m_detail; }
    std::uint64_t milliseconds() const { return m_milliseconds; }
    std::optional<BrowserError> const& app_error() const { return m_app; }
    // The page action error's kind ("not_found", "covered", ...) and its details object.
    std::string const& action_kind() const { return m_action_kind; }
    json::Value const& action_details() const { return m_details; }
    json::Value& action_details() { return m_details; }
    // Replaces the message of a page action error.
    void set_action_message(std::string message) { m_detail = std::move(message); }
    // "browser tab not found: {}", "native input error: {}", "timed out after {}ms waiting for {}"...
    std::string to_string() const;

private:
    BrowserAutomationError(Kind kind, std::string detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }
    Kind m_kind;
    std::string m_detail;
    std::string m_action_kind;
    json::Value m_details = json::Value::object();
    std::uint64_t m_milliseconds = 0;
    std::optional<BrowserError> m_app;
};

}
