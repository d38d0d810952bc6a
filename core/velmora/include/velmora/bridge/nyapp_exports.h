#pragma once

// The exports that answer about running mini-apps and their page instances, and the host
// events that concern one mini-app. A mini-app that is not running never fails an export: each
// gives its neutral answer (false, 0, empty texts).

#include <velmora/bridge/hooks.h>
#include <velmora/bridge/json_text.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp::app_display {
struct NyAppIcon;
}

namespace velmora::bridge {

struct CurrentNyApp {
    std::string appid;
    std::string path;
    std::string page_instance_id; // only while the app's current session is the one reported
    std::uint64_t session_id = 0;
    bool operator==(CurrentNyApp const&) const = default;
};

// The mini-app on top of the app stack, its current page and session; empty when none.
CurrentNyApp get_current_nyapp();
// The running mini-app's current session; 0 when it is not running.
std::uint64_t get_nyapp_session_id(std::string_view app_id);
// Whether that (non-zero) session is the one closing for a restart.
bool is_nyapp_restart_closing(std::string_view app_id, std::uint64_t session_id);
// Asks the running mini-app to push its navigation bar and tab bar again; false when not running.
bool sync_nyapp_host_ui(std::string_view app_id);

// Host events of one mini-app.
void on_app_show(std::string_view app_id);
void on_app_hide(std::string_view app_id);
void on_user_capture_screen(std::string_view app_id);
// Publishes "DeviceOrientationChange" {"value": word} when the session is the app's current one
// (not 0) and the word is exactly "portrait" or "landscape"; whether it was published.
bool on_device_orientation_changed(std::string_view app_id, std::uint64_t session_id, std::string_view orientation);
// A key as the logic's "KeyDown" and "KeyUp" listeners get it: {"key", "keyCode", "shiftKey",
// "ctrlKey", "altKey", "metaKey"}.
struct NyAppKeyEvent {
    std::string key; // the web's key name
    std::uint32_t key_code = 0;
    bool shift_key = false;
    bool ctrl_key = false;
    bool alt_key = false;
    bool meta_key = false;
    bool operator==(NyAppKeyEvent const&) const = default;
};
// A key pressed (down) or let go of while the mini-app's page had the keyboard: publishes "KeyDown"
// or "KeyUp" with the key when that (current, non-zero) session's logic has a listener of the
// kind; whether it was published.
bool on_nyapp_key_event(std::string_view app_id, std::uint64_t session_id, bool down, NyAppKeyEvent const& key);
// A user-interface event of the running mini-app's chrome (a `NyAppUiEventType` number: tab
// bar tap, capsule button or more-actions choice, navigation button, back press, pull-down
// refresh) with its payload, handed to the app's event handler; whether it was handled. False
// when the app is not running or the number names no event.
bool on_nyapp_event(std::string_view app_id, std::int32_t event_type, std::string_view payload);
// Finalises the close of that (current, non-zero) session after the user interface closed it;
// false when the app is not running or the session does not match.
bool on_nyapp_closed(std::string_view app_id, std::uint64_t session_id);
// Refreshes every running mini-app that follows the system appearance.
void on_host_appearance_changed();
// A page of the running mini-app became visible. `path` is the page path, optionally followed
// by "?query" and by "#" and the page instance id; the instance wins over the path. The page
// gets its show event and becomes the active one, and the mini-app's chrome is pushed again.
// A page that is gone is logged and dropped.
void on_page_show(std::string_view app_id, std::string_view path);
// The user interface closed a surface: the running mini-app forgets it, then the logic's
// handles of that surface hear the close with the reason; whether any of them were registered.
bool on_surface_closed(std::string_view app_id, std::string_view surface_id, std::string_view reason);

// The page instance a mini-app session opens with. A refusal has ok false, appid the given
// id and error one of "invalid session_id" (session 0), "nyapp not found", "stale session",
// "restart closing session", or the mini-app's own error text.
struct CreatePageInstanceResult {
    bool ok = false;
    std::string page_instance_id;
    std::string appid;
    std::string resolved_path;
    std::string query;
    std::string error;
    bool operator==(CreatePageInstanceResult const&) const = default;
};
// The open kind is the user interface's number for the page's presentation: 1 a panel, 3 an
// overlay, anything else (0 included) a window.
CreatePageInstanceResult create_page_instance_for_open(std::string_view app_id, std::string_view path,
    std::uint64_t session_id, std::int32_t open_kind, std::string_view owner_page_instance_id);

// Page instances, named by their id (trimmed).
bool notify_page_instance_mounted(std::string_view page_instance_id);
bool notify_page_instance_visible(std::string_view page_instance_id);
bool notify_page_instance_hidden(std::string_view page_instance_id, std::string_view reason);
bool dispose_page_instance(std::string_view page_instance_id, std::string_view reason);
// The native handle of the page's web view; 0 for a blank id, no such page or no web view.
std::uintptr_t find_webview_by_page_instance_id(std::string_view page_instance_id);
// The binding of the current page (empty id) or of the page with that id, when the session is
// the app's current one (not 0); the empty binding otherwise.
PageBindingResult page_binding(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id);
PageBindingResult page_binding_for_webtag(std::string_view app_id, std::string_view webtag);
// The page's web view tag; empty when no page has that id.
std::string page_webtag(std::string_view page_instance_id);
// True when the page's web view is live now (the callback is then not used). Otherwise false,
// and the user interface hears page_webview_ready(callback_id, ready) exactly once: at once
// with false for a page instance id that names no page of the running app, later otherwise.
bool await_page_webview(
    std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id, std::uint64_t callback_id);

struct NyAppInfo {
    std::string app_name;
    std::string version;
    std::string release_type;
    std::string cache_dir;
    bool operator==(NyAppInfo const&) const = default;
};
// The name is the display name the registry's side gives (the app's own display choice, the
// registry record, the running manifest), else the running app's manifest name; the other
// three are the running app's, empty when it is not running. `display_name` is the
// process-wide display query unless a caller brings its own.
using DisplayNameLookup = std::function<std::optional<std::string>(std::string const& app_id)>;
NyAppInfo get_nyapp_info(std::string_view app_id);
NyAppInfo get_nyapp_info(std::string_view app_id, DisplayNameLookup const& display_name);

// The icon the user interface shows for a mini-app: a file path (empty when there is none)
// and whether it stands for the product itself (the Home app) rather than for the mini-app.
struct NyAppDisplayIcon {
    std::string path;
    bool product = false;
    bool operator==(NyAppDisplayIcon const&) const = default;
};
NyAppDisplayIcon get_nyapp_display_icon(std::string_view app_id);
NyAppDisplayIcon to_display_icon(nyapp::app_display::NyAppIcon const& icon);

// The orientation a page of a running mini-app asks for: 1 portrait, 2 landscape, 3 portrait
// turned by 180 degrees, 4 landscape turned by 180 degrees, 0 none (follow the device) or not
// running.
std::int32_t get_page_orientation(std::string_view app_id, std::string_view path);

// Starts the Home mini-app's logic service and dispatches its launch; false, with the error
// "Failed to launch home control Logic: {}" logged, when no Home mini-app is configured or it is
// not running ("home nyapp '{}' is not ready") or either step fails.
bool launch_home_control_logic();

// A location the user interface may load for a mini-app resource: an http(s) URI unchanged
// (trimmed), else the path the running mini-app may access as "file://{path}"; none for a blank
// URI, a mini-app that is not running or a path it may not access.
std::optional<std::string> resolve_ny_uri(std::string_view app_id, std::string_view uri);

// The running mini-app's network rules for an http(s) address its media opens (the rules its
// own requests meet: its host grant, public addresses only). The check may be asked on any
// thread, and may look the host up; it admits nothing once the app is gone, or when it was not
// running. An admitted address comes with the addresses its host was looked up at, the only
// ones its fetch may connect to.
std::function<std::optional<std::vector<std::string>>(std::string const& url)> nyapp_network_rule(std::string_view app_id);

struct ResolvePageTargetResult {
    bool ok = false;
    std::string path; // the page's address; empty unless ok
    std::string error;
    bool operator==(ResolvePageTargetResult const&) const = default;
};
// The address a page of the running mini-app would open at, without opening it: "nyapp not
// found: {id}" when it is not running, "invalid page query: {reason}" for a member whose value
// is not JSON; a blank path means the initial route.
ResolvePageTargetResult resolve_nyapp_page_target(std::string_view app_id, std::string_view path, PageQuery const& query);

// Capability bits: 1 the build has the browser shell, 2 notifications are configured, 4 the
// build's second feature flag, 8 the build has the proxy.
std::uint32_t get_app_capabilities();
// The current display language tag; empty before the display language is known.
std::string get_display_language();
// The configured page background colour ("#RRGGBB") for the scheme; empty when none.
std::string page_background_color(bool dark);
// The configured accent colour, else the muted foreground colour, for the scheme; empty when none.
std::string refresh_indicator_color(bool dark);
// One declared panel: its position ("left", "right", "top", "bottom") and what it shows, a
// mini-app's page or the terminal.
struct PanelConfigItem {
    struct Content {
        bool terminal = false;
        std::string app_id; // empty when none
        std::optional<std::string> path;
        std::optional<std::string> page;
        std::optional<JsonText> query; // the mini-app's own value, never null
        bool operator==(Content const&) const = default;
    };
    std::string id;
    std::string label;
    std::string icon;
    std::string position;
    Content content;
    bool operator==(PanelConfigItem const&) const = default;
};
struct PanelsConfig {
    std::vector<PanelConfigItem> items; // in configuration order
    bool operator==(PanelsConfig const&) const = default;
};
// The panels section of the configuration; none when it is not configured.
std::optional<PanelsConfig> get_panels_config();

}
