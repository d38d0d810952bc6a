#pragma once

// The entry points through which the core's opens and navigations reach the mini-app window:
// opening a mini-app in the main area (opening the window when there is none), navigating
// inside an open one, and the page refresh indicator. The browser-tab entries answer "not
// available": this build has no browser window. Main thread only.

#include <velmora/ui/nyapp/pages/page_view_controller.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velmora::ui::nyapp {

// The window that shows mini-app pages.
class MiniAppWindowHost {
public:
    virtual ~MiniAppWindowHost() = default;
    virtual bool has_window() const = 0;
    // Creates the window when there is none; false when none can be made.
    virtual bool open_window() = 0;
    // Makes the window key and brings it to the front.
    virtual void present() = 0;
    // Makes the app's page area the one shown and answers what draws it.
    virtual std::shared_ptr<PageContainer> show_app(std::string const& app_id) = 0;
    // Redraws the title and navigation buttons from the shared navigation bar state.
    virtual void refresh_navigation_bar() = 0;
};

class NyAppEntryPoints : public MainAreaPresenter, public std::enable_shared_from_this<NyAppEntryPoints> {
public:
    NyAppEntryPoints(PageViewController::Services services, std::shared_ptr<MiniAppWindowHost> window);

    void handle_open_nyapp(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, std::uint64_t session_id) override;
    void handle_regular_navigation(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation) override;
    void refresh_navigation_bar(std::string const& app_id) override;

    // Browser tabs belong to the browser window, which this build does not have.
    bool present_internal_browser_tab(std::string const& tab_id);
    bool prepare_internal_browser_tab_for_input(std::string const& tab_id);
    // The core asked to start or stop the refresh of a page that no page web view shows: logged.
    bool start_pull_down_refresh(std::string const& app_id, std::string const& webtag);
    bool stop_pull_down_refresh(std::string const& app_id, std::string const& webtag);

    // The main-area page view controller of the app, created (for its session) when missing.
    std::shared_ptr<PageViewController> ensure_view_controller(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id);
    std::shared_ptr<PageViewController> view_controller(std::string const& app_id) const;
    // The app whose page the window shows, when one is shown.
    std::optional<std::string> const& active_app() const { return m_active_app; }
    // Drops the app's page view controller (its session closed).
    void forget(std::string const& app_id);
    // Gives up the app's page view controller for an aside: its current page path and page
    // instance id, and the controller no longer belongs to the main area; none when the main
    // area has no controller of the app. The page web view stays with the core's page instance
    // and moves with the page.
    struct Detached {
        std::string path;
        std::optional<std::string> page_instance_id;
    };
    std::optional<Detached> detach(std::string const& app_id);
    // Told each time the main area starts showing another mini-app's page.
    void set_main_shown_handler(std::function<void(std::string const& app_id)> handler) { m_on_main_shown = std::move(handler); }
    // When the shell window is the main window: whether a shell is active, and opening one
    // (which brings an active one to the front). An open of a mini-app in the main area then
    // needs an active shell, opened first when there is none, rather than the window.
    struct ShellWindow {
        std::function<bool()> active;
        std::function<void()> open;
    };
    void set_shell_window(ShellWindow shell) { m_shell = std::move(shell); }
    // While held, an open shows the page in the window without bringing the window up: the
    // launch shows the main window itself once the shell built around it has given it its
    // frame and chrome, and a window brought up before that showed at another size first.
    void hold_presentation(bool held) { m_presentation_held = held; }

private:
    PageViewController::Services m_services;
    std::shared_ptr<MiniAppWindowHost> m_window;
    std::map<std::string, std::shared_ptr<PageViewController>> m_controllers;
    std::optional<std::string> m_active_app;
    std::function<void(std::string const&)> m_on_main_shown;
    ShellWindow m_shell;
    bool m_presentation_held = false;
};

// Back in the main-area page from the keyboard: when the shared navigation bar shows a back
// button and an app is shown, sends it the navigation click "back"; whether it was sent.
bool navigate_main_back_from_keyboard(NyAppCorePort& core, NavigationBarStateManager const& bar,
    std::optional<std::string> const& active_app);

}
