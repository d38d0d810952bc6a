#pragma once

// Page scripts of the layer as pure text builders: the user scripts installed in every page,
// the input helper and its invocations, the input fall-back scripts, and the load-error page.

#include <velmora/json/value.h>
#include <velmora/webview/error.h>
#include <velmora/webview/events.h>
#include <velmora/webview/traits.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview {

namespace user_scripts {
std::string_view console_forwarder();
std::string_view bfcache_notice();
std::string_view file_input_hint();
std::string_view page_console_recorder();
std::string_view input_helper_installer();
std::string_view desktop_class_and_style();
// Which document of a browser tab asks with a dialog: the page world's part of every frame, and
// the part in the browser's own script world that tells the browser.
std::string_view dialog_speaker_page();
std::string_view dialog_speaker_world();
// In a browser's world of a tab's top document: the word that the document was first painted.
std::string_view first_paint_world();
}

namespace input_scripts {
// "(() => { <installer> return <expression>; })()".
std::string build_helper_invocation(std::string_view expression);
std::expected<std::string, WebViewInputError> query_box_script(std::string_view selector, std::optional<std::int64_t> index);
std::expected<std::string, WebViewInputError> focus_script(std::string_view selector, std::optional<std::int64_t> index);
std::string animation_frames_script(int frames);
std::string edit_command_body(std::string_view command, std::string_view value);
double scroll_delta(double centre, double extent);

// The script fall-backs (one expression each).
std::expected<std::string, WebViewInputError> click_via_js(std::string_view selector, std::int64_t index, bool force);
std::expected<std::string, WebViewInputError> type_via_js(std::string_view selector, std::int64_t index,
    std::string_view text, bool replace);
std::expected<std::string, WebViewInputError> press_via_js(std::string_view key, std::optional<std::string_view> selector,
    std::int64_t index);
std::string scroll_via_js(std::optional<std::pair<double, double>> point, double dx, double dy);
std::expected<std::string, WebViewInputError> scroll_to_via_js(std::string_view selector, std::int64_t index);
// The key value the press fall-back dispatches.
std::string script_key_value(std::string_view key);
// Turns a fall-back script's answer into the operation's result.
std::expected<void, WebViewInputError> js_action_result(json::Value const& answer);

// Native key of `press` on the main path: the platform key value and its characters.
struct NativeKey {
    unsigned keyval = 0;
    std::string characters;
};
std::optional<NativeKey> native_key(std::string_view key);

struct HelperElement {
    bool ok = false;
    std::optional<std::string> error;
    std::uint64_t count = 0;
    std::uint64_t index = 0;
    double center_x = 0, center_y = 0, viewport_width = 0, viewport_height = 0;
    bool visible = false;
    bool editable = false;
};
std::expected<HelperElement, std::string> parse_helper_element(std::string_view text);
}

// The HTML shown in place of a page that failed to load.
struct LoadErrorPage {
    std::string title = "Couldn't load this page";
    std::string message = "Check your connection and try again.";
    std::string button = "Retry";
    std::string retry_url;
};
std::string html_text(std::string_view text);
std::string render_load_error_page(LoadErrorPage const& page);

// Maps an engine failure to a normalised result: none means a cancellation.
std::optional<LoadErrorKind> load_error_kind_from_message(std::string_view message, bool& cancelled);

}
