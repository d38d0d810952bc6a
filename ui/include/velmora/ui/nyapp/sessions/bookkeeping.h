#pragma once

// The user interface's book of mini-app sessions: the core calls and views it works through, and
// the signals it posts.

#include <velmora/ui/desktop/host_services.h>
#include <velmora/ui/runtime.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui {

// Posted on the facade's signal bus with the app id as its object after a navigation.
inline constexpr std::string_view SIDEBAR_NEEDS_REFRESH = "SidebarNeedsRefresh";
// Posted by the tab bar and navigation bar code when the core changes them.
inline constexpr std::string_view TAB_BAR_DATA_CHANGED = "TabBarDataChanged";
inline constexpr std::string_view NAV_BAR_DATA_CHANGED = "NavBarDataChanged";

// How a page change is animated.
enum class NyAppAnimation { None, Push, Pop, Fade };
// "none", "push", "pop", "fade".
std::string_view animation_name(NyAppAnimation animation);

// An opened URL's target by its raw value; none for a value outside 0 to 3.
std::optional<OpenUrlTarget> open_url_target_from_raw(std::int32_t raw);

// What an embedder's hook did with an opened URL: took it (and whether it was accepted), or
// left it to the default routing.
struct OpenUrlHandlerResult {
    std::optional<bool> handled;

    static OpenUrlHandlerResult use_default() { return {}; }
    static OpenUrlHandlerResult accepted(bool accepted) { return { accepted }; }
    bool operator==(OpenUrlHandlerResult const&) const = default;
};
using OpenUrlHandler = std::function<OpenUrlHandlerResult(
    std::string const& owner_app_id, std::uint64_t owner_session_id, std::string const& url, OpenUrlTarget target)>;

// The core's answer when asked for the page instance of an open.
struct PageInstanceForOpen {
    bool ok = false;
    std::string page_instance_id;
    std::string app_id;
    std::string path; // the resolved path; empty counts as a refusal
    std::string query;
    std::string error;
};

// The core calls the bookkeeping makes. Unset members behave as a core that refuses: no page
// instance, no close, no session.
struct NyAppCoreCalls {
    std::function<PageInstanceForOpen(std::string const& app_id, std::string const& path, std::uint64_t session_id,
        std::int32_t presentation, std::string const& initial_page_instance_id)>
        create_page_instance_for_open;
    std::function<bool(std::string const& app_id, std::uint64_t session_id)> on_nyapp_closed;
    std::function<void(std::int32_t level, std::string const& tag, std::string const& app_id, std::string const& path,
        std::string const& message)>
        forward_host_log;
    std::function<std::uint64_t(std::string const& app_id)> nyapp_session_id;
};

// The core's exports as far as they exist (the close, the session, the host log); the page
// instance of an open is left unset for the caller to provide.
NyAppCoreCalls core_calls();

// The views that carry out what the bookkeeping decides. Unset members are absent views.
struct NyAppViews {
    // The page web view of an app, session and page instance, as a native handle; 0 when none.
    std::function<std::uintptr_t(
        std::string const& app_id, std::uint64_t session_id, std::optional<std::string> const& page_instance_id)>
        page_web_view;
    // The mini-app page host takes an open.
    std::function<void(std::string const& app_id, std::string const& path, std::string const& page_instance_id,
        std::uint64_t session_id)>
        open_in_page_host;
    // The declared user-interface runtime, while one is active, offered a panel open; true when
    // it took it.
    std::function<bool(std::string const& app_id, std::string const& path, std::string const& page_instance_id,
        std::uint64_t session_id, std::string const& panel_id)>
        open_panel;
    // The page host's regular navigation.
    std::function<void(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation)>
        regular_navigation;
    // The active shell, when there is one, refreshes the navigation bar of the app's view.
    std::function<void(std::string const& app_id, std::string const& path)> update_shell_navbar;
};

// The user interface's memory of which mini-app is in front and which session each mini-app
// has, and the open, navigation and close it carries out for the core. Main thread only.
class NyAppCore {
public:
    static NyAppCore& shared();

    void set_core_calls(NyAppCoreCalls calls) { m_core = std::move(calls); }
    void set_views(NyAppViews views) { m_views = std::move(views); }
    // The taker of panel opens, leaving the other views as they are.
    void set_open_panel(decltype(NyAppViews::open_panel) open_panel) { m_views.open_panel = std::move(open_panel); }

    // Written once when the runtime started.
    void set_runtime_info(RuntimeInfo const& info);
    std::optional<std::string> const& home_nyapp_id() const { return m_home_nyapp_id; }
    Capabilities capabilities() const { return m_capabilities; }

    std::optional<std::string> const& current_app_id() const { return m_current_app_id; }
    std::string const& current_path() const { return m_current_path; }
    std::uintptr_t current_web_view() const { return m_current_web_view; }
    // The page instance the current web view was looked up for (none: the session's current page).
    std::optional<std::string> const& current_page_instance_id() const { return m_current_page_instance_id; }

    std::optional<std::uint64_t> session_id(std::string const& app_id) const;
    // Records a session; 0 is never a session and is ignored.
    void set_session_id(std::string const& app_id, std::uint64_t session_id);
    void remove_session_id(std::string const& app_id);

    void set_current_app(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id = std::nullopt);
    // Nothing at all happens while no mini-app is current.
    void set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id = std::nullopt);

    // The page instance id used, or none when the open was refused. presentation 1 is a panel.
    std::optional<std::string> execute_open_nyapp(std::string const& app_id, std::string const& path,
        std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id,
        std::optional<std::string> const& page_instance_id = std::nullopt);
    bool execute_navigation(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation);
    void execute_close_nyapp(std::string const& app_id, std::uint64_t session_id);

    // An embedder's hook for URLs a mini-app opens; the core's open-URL callback asks it first.
    void set_open_url_handler(OpenUrlHandler handler) { m_open_url_handler = std::move(handler); }
    OpenUrlHandlerResult handle_open_url(
        std::string const& owner_app_id, std::uint64_t owner_session_id, std::string const& url, std::int32_t target) const;

    bool native_registration_performed = false;

    // Tests only: forgets everything.
    void reset_for_tests();

private:
    void look_up_web_view(std::string const& app_id, std::optional<std::string> const& page_instance_id);
    void forward_error(std::string const& message) const;

    NyAppCoreCalls m_core;
    NyAppViews m_views;
    std::optional<std::string> m_home_nyapp_id;
    Capabilities m_capabilities;
    std::optional<std::string> m_current_app_id;
    std::string m_current_path;
    std::uintptr_t m_current_web_view = 0;
    std::optional<std::string> m_current_page_instance_id;
    std::map<std::string, std::uint64_t> m_app_sessions;
    OpenUrlHandler m_open_url_handler;
};

// Runs the job at once on the main thread, else queues it there and returns.
void dispatch_on_main(std::function<void()> job);

// The thin front that an embedding host uses to reach the bookkeeping.
namespace runner {

// The runner's simpler hook: owner app id, owner session, URL, whether it goes to an aside
// tab; answers whether it accepted the URL. External URLs never reach it.
using SimpleOpenUrlHandler =
    std::function<bool(std::string const& owner_app_id, std::uint64_t owner_session_id, std::string const& url, bool aside)>;
void set_open_url_handler(SimpleOpenUrlHandler handler);

// The recorded session, else the core's current one; none for 0.
std::optional<std::uint64_t> session_id(std::string const& app_id);
std::optional<std::string> current_app_id();
// The current path when a mini-app is current and the path is not empty; "/" otherwise.
std::string current_path();
// Records which mini-app and page the host shows, as the bookkeeping's own set-current calls.
void set_current_app(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id);
void set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id);

// A colour (alpha in the top byte) is transparent when its alpha byte is 0.
constexpr bool is_transparent(std::uint32_t color) { return color < (1u << 24); }

}

}
