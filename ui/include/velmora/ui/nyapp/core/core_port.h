#pragma once

// The core as the mini-app layer reaches it: each function is one core export (or, where the
// core has none yet, the nearest it has). The layer calls only this interface, so its models
// run against a recording double in tests and against the real exports in the application.
// Main thread only.

#include <velmora/bridge/chrome_exports.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::nyapp {

struct PageBinding {
    std::string page_instance_id;
    std::string path;
    std::uintptr_t webview = 0; // the core's native id of the page's web view; 0 for none
    bool operator==(PageBinding const&) const = default;
};

struct CreatedPageInstance {
    bool ok = false;
    std::string page_instance_id;
    std::string app_id;
    std::string resolved_path;
    std::string query;
    std::string error;
};

struct CurrentNyApp {
    std::string app_id;
    std::string path;
    std::string page_instance_id;
    std::uint64_t session_id = 0;
};

// The kinds of a page-chrome event sent to a mini-app.
enum class NyAppUiEvent : std::int32_t { TabBarClick = 0, CapsuleClick = 1, NavigationClick = 2, BackPress = 3, PullDownRefresh = 4 };

// Log levels of the core's log, as forward_host_log takes them.
inline constexpr std::int32_t LOG_ERROR = 4;
inline constexpr std::int32_t LOG_INFO = 2;

class NyAppCorePort {
public:
    virtual ~NyAppCorePort() = default;

    virtual std::uint64_t get_nyapp_session_id(std::string_view app_id) = 0;
    // Creates (or finds) the page instance of a session being opened.
    virtual CreatedPageInstance create_page_instance_for_open(std::string_view app_id, std::string_view path,
        std::uint64_t session_id, std::int32_t open_kind, std::string_view page_instance_id)
        = 0;
    virtual bool on_nyapp_closed(std::string_view app_id, std::uint64_t session_id) = 0;
    virtual CurrentNyApp get_current_nyapp() = 0;
    virtual std::optional<std::string> home_app_id() = 0;

    virtual PageBinding page_binding(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id) = 0;
    virtual PageBinding page_binding_for_webtag(std::string_view app_id, std::string_view webtag) = 0;
    virtual std::uintptr_t find_webview_by_page_instance_id(std::string_view page_instance_id) = 0;
    virtual std::string page_webtag(std::string_view page_instance_id) = 0;
    virtual bool await_page_webview(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id,
        std::uint64_t callback_id)
        = 0;
    virtual bool notify_page_instance_mounted(std::string_view page_instance_id) = 0;
    virtual bool notify_page_instance_visible(std::string_view page_instance_id) = 0;
    virtual bool notify_page_instance_hidden(std::string_view page_instance_id, std::string_view reason) = 0;

    virtual bridge::NavigationBarState get_navigation_bar_state(std::string_view app_id, std::string_view path) = 0;
    virtual bool on_nyapp_event(std::string_view app_id, NyAppUiEvent kind, std::string_view payload) = 0;
    virtual std::optional<bridge::TabBar> get_tab_bar(std::string_view app_id) = 0;
    // The item at a position among the tabs this host shows.
    virtual std::optional<bridge::TabBarItem> get_tab_bar_item(std::string_view app_id, std::int32_t position) = 0;
    virtual bool is_pull_down_refresh_enabled(std::string_view app_id, std::string_view path) = 0;
    // A file of the running mini-app as "file://{path}"; none when it may not reach it.
    virtual std::optional<std::string> resolve_ny_uri(std::string_view app_id, std::string_view uri) = 0;
    virtual bool on_page_show(std::string_view app_id, std::string_view path) = 0;
    virtual bool set_surface_viewport(std::string_view app_id, double width, double height) = 0;
    virtual std::string page_background_color(bool dark) = 0;
    virtual std::string refresh_indicator_color(bool dark) = 0;
    // The page of a browser tab in the built-in browser mini-app, and that mini-app's id.
    virtual PageBinding browser_tab_binding(std::string_view tab_id) = 0;
    virtual std::string builtin_browser_app_id() = 0;

    virtual void on_callback(std::uint64_t callback_id, bool ok, std::string_view text) = 0;
    virtual void on_host_appearance_changed() = 0;
    virtual void on_host_locale_changed(std::string_view locale) = 0;

    // One line of the user-interface layer in the core's log, with an empty app id and path.
    virtual void forward_host_log(std::int32_t level, std::string_view tag, std::string_view message) = 0;
};

// The real core exports.
std::shared_ptr<NyAppCorePort> bridge_core_port();

}
