#pragma once

// The shell window's side of the mini-app tabs: it follows the tab manager's active tab into
// the main area (showing the mini-app's page, asking the core for one when the main area has
// none, and telling the layout and the core which mini-app is the active main) and hands the
// sidebar the tabs that are not shown by a main surface the declared user interface manages.
// Main thread only.

#include <velmora/ui/nyapp/sessions/tab_manager.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui::shell {

// The core's answer when asked for a page to open a mini-app with; accepted only when `ok` and
// the resolved path is not empty.
struct ShellTabPage {
    bool ok = false;
    std::string resolved_path;
    std::string page_instance_id;
    std::string error;
};

// A page of a mini-app: its path and, when known, its page instance.
struct ShellPageRef {
    std::string path;
    std::optional<std::string> page_instance_id;
    bool operator==(ShellPageRef const&) const = default;
};

// What switching tabs needs of the main area, the core, the layout and the sidebar. Unset
// members do nothing (or answer none).
struct ShellTabPorts {
    // The session under which the shell shows the app (the shell's record, the bookkeeping's,
    // the core's); none for 0.
    std::function<std::optional<std::uint64_t>(std::string const& app_id)> resolved_session;
    std::function<bool(std::string const& app_id)> has_main_controller;
    // The core's current page when the current mini-app is this one; an empty path otherwise.
    std::function<ShellPageRef(std::string const& app_id)> existing_page;
    std::function<ShellTabPage(std::string const& app_id, std::string const& path, std::uint64_t session_id)>
        create_page_instance;
    // Shows the app's main page view controller under the session: the one the main area holds
    // when `page` is none, else a new one for that page.
    std::function<void(std::string const& app_id, std::uint64_t session_id, std::optional<ShellPageRef> const& page)> show_main;
    std::function<void(ShellPageRef const& page)> set_current_path;
    // The layout reconciler activates the mini-app in the main area without raising the window.
    std::function<void(std::string const& app_id)> request_main_activation;
    std::function<void(std::string const& app_id)> set_active_main;
    // Selects the sidebar's row of the app (or of the managed main surface showing it).
    std::function<void(std::string const& row_id)> select_sidebar_row;
    std::function<void(std::vector<nyapp::NyAppTab> const& tabs, std::optional<nyapp::NyAppTab> const& active)>
        update_sidebar_tabs;
    std::function<void(std::string const& line)> log_info;
    // Errors the core should see in its log.
    std::function<void(std::string const& line)> log_core_error;
};

class ShellTabs : public std::enable_shared_from_this<ShellTabs> {
public:
    explicit ShellTabs(ShellTabPorts ports);

    // From now on the tab manager's active tab is the main area's mini-app, and its list goes to
    // the sidebar, starting with the tabs it has now. The manager outlives the shell; its
    // callbacks hold this weakly.
    void connect(nyapp::NyAppTabManager& tabs);

    void switch_to_tab(std::string const& app_id);
    void tabs_changed(std::vector<nyapp::NyAppTab> const& tabs, std::optional<nyapp::NyAppTab> const& active) const;

    // The main surfaces the declared user interface manages, in order, with the mini-app each
    // shows; a later surface of the same mini-app wins. The sidebar gets the tabs again.
    void set_managed_main_surfaces(std::vector<std::pair<std::string, std::optional<std::string>>> const& surfaces);
    std::optional<std::string> managed_main_surface_of(std::string const& app_id) const;
    std::optional<std::string> managed_main_app_of(std::string const& surface_id) const;
    bool is_managed_main_surface(std::string const& surface_id) const { return m_managed_ids.contains(surface_id); }

private:
    ShellTabPorts m_ports;
    nyapp::NyAppTabManager* m_tabs = nullptr;
    std::set<std::string> m_managed_ids;
    std::map<std::string, std::string> m_surface_by_app;
    std::map<std::string, std::string> m_app_by_surface;
};

}
