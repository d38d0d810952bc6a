#pragma once

// The user-interface side's bookkeeping of running mini-apps: which session each app has here,
// the current app and page, and the three operations that carry out the core's opens,
// navigations and closes by handing the page to whatever presents mini-apps in the main area.

#include <velmora/ui/nyapp/core_port.h>
#include <velmora/ui/nyapp/values.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::nyapp {

// Names of the chrome notifications, each posted with an app id.
inline constexpr std::string_view TAB_BAR_DATA_CHANGED = "TabBarDataChanged";
inline constexpr std::string_view NAV_BAR_DATA_CHANGED = "NavBarDataChanged";
inline constexpr std::string_view SIDEBAR_NEEDS_REFRESH = "SidebarNeedsRefresh";

// What shows mini-app pages in the main area (the mini-app window's entry points).
class MainAreaPresenter {
public:
    virtual ~MainAreaPresenter() = default;
    virtual void handle_open_nyapp(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, std::uint64_t session_id)
        = 0;
    virtual void handle_regular_navigation(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
        = 0;
    // Redraws the app's navigation bar where it is shown.
    virtual void refresh_navigation_bar(std::string const& app_id) = 0;
};

// Process-wide notifications with an app id as object, delivered at once on the main thread.
class NotificationCenter {
public:
    using Handler = std::function<void(std::string const& app_id)>;
    std::size_t observe(std::string_view name, Handler handler);
    void remove(std::size_t token);
    void post(std::string_view name, std::string const& app_id);

    static NotificationCenter& shared();

private:
    struct Entry {
        std::string name;
        Handler handler;
    };
    std::map<std::size_t, Entry> m_entries;
    std::size_t m_next = 1;
};

class NyAppCore {
public:
    explicit NyAppCore(std::shared_ptr<NyAppCorePort> port);

    NyAppCorePort& port() { return *m_port; }
    std::shared_ptr<NyAppCorePort> const& shared_port() const { return m_port; }

    void set_presenter(std::weak_ptr<MainAreaPresenter> presenter) { m_presenter = std::move(presenter); }

    // Has the core create the page instance, records the session and shows the page; the page
    // instance id, or none when nothing was opened (the reason is logged).
    std::optional<std::string> execute_open_nyapp(std::string const& app_id, std::string const& path,
        std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id,
        std::optional<std::string> const& page_instance_id);
    bool execute_navigation(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation);
    void execute_close_nyapp(std::string const& app_id, std::uint64_t session_id);

    std::optional<std::string> home_nyapp_id() const { return m_home_nyapp_id; }
    void set_home_nyapp_id(std::optional<std::string> id) { m_home_nyapp_id = std::move(id); }

    std::optional<std::uint64_t> session_id_for(std::string const& app_id) const;
    void store_session(std::string const& app_id, std::uint64_t session_id);

    void set_current_app(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id);
    void set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id);
    std::optional<std::string> const& current_app_id() const { return m_current_app; }
    std::string const& current_path() const { return m_current_path; }
    std::optional<std::string> const& current_page_instance_id() const { return m_current_page_instance; }

    void log_error(std::string_view tag, std::string_view message) { m_port->forward_host_log(LOG_ERROR, tag, message); }

private:
    std::shared_ptr<NyAppCorePort> m_port;
    std::weak_ptr<MainAreaPresenter> m_presenter;
    std::optional<std::string> m_home_nyapp_id;
    std::map<std::string, std::uint64_t, std::less<>> m_sessions;
    std::optional<std::string> m_current_app;
    std::string m_current_path;
    std::optional<std::string> m_current_page_instance;
};

}
