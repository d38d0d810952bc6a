/*
 * Routes open and navigation requests for mini apps to one page controller per app id, kept in a
 * map beside the id of the app on show. An open stores the session in the core, then asks the core
 * to navigate. A regular navigation finds or creates the app's controller and hands it the target
 * page; a new controller cannot be made until the core has a session id for the app. Forgetting or
 * detaching an app drops its controller and, if it was on show, the active id too.
 */
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/base/text/strings.h>

namespace velmora::ui::nyapp {

NyAppEntryPoints::NyAppEntryPoints(PageViewController::Services services, std::shared_ptr<MiniAppWindowHost> window)
    : m_services(std::move(services))
    , m_window(std::move(window))
{
}

void NyAppEntryPoints::handle_open_nyapp(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, std::uint64_t session_id)
{
    bool existed = false;
    // Both hooks must be set for the shell to be used; with one of them missing, the window host
    // decides.
    if (m_shell.active && m_shell.open) {
        existed = m_shell.active();
        if (!existed) {
            // No result of open() is read, so active() is asked again, and a shell that did not
            // come up ends the request before any session is stored.
            m_shell.open();
            if (!m_shell.active())
                return;
        }
    } else {
        existed = m_window->has_window();
        if (!existed && !m_window->open_window())
            return;
    }
    m_services.core->store_session(app_id, session_id);
    // A controller kept from an earlier session takes the new id before the navigation runs, or
    // its web view lookups would go on using the old session.
    if (auto controller = view_controller(app_id); controller && controller->session_id() != session_id)
        controller->update_session_id(session_id);
    m_services.core->set_current_app(app_id, path, page_instance_id);
    m_services.core->execute_navigation(app_id, path, page_instance_id, NyAppAnimation::None);
    // A surface opened by this same call is not presented again; one that was already there comes
    // forward unless presentation is held.
    if (existed && !m_presentation_held)
        m_window->present();
}

void NyAppEntryPoints::handle_regular_navigation(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
{
    if (!m_window->has_window())
        return;
    auto controller = ensure_view_controller(app_id, path, page_instance_id);
    if (!controller)
        return;
    controller->navigate(app_id, path, page_instance_id, animation);
}

std::shared_ptr<PageViewController> NyAppEntryPoints::ensure_view_controller(std::string const& app_id,
    std::string const& path, std::optional<std::string> const& page_instance_id)
{
    auto existing = view_controller(app_id);
    if (existing) {
        // On a switch back to this app, load() first shows the page the controller last had. The
        // path and page arguments are not used for an existing controller;
        // handle_regular_navigation passes them on through navigate().
        if (m_active_app != app_id) {
            m_active_app = app_id;
            existing->load(m_window->show_app(app_id));
            if (m_on_main_shown)
                m_on_main_shown(app_id);
        }
        return existing;
    }
    auto session = m_services.core->session_id_for(app_id);
    if (!session)
        return nullptr;
    auto controller = PageViewController::create(m_services, app_id, path, page_instance_id, *session);
    // Stored before load() and the callback run, so that a lookup by app id made from either
    // already finds the controller.
    m_controllers[app_id] = controller;
    m_active_app = app_id;
    controller->load(m_window->show_app(app_id));
    if (m_on_main_shown)
        m_on_main_shown(app_id);
    return controller;
}

std::shared_ptr<PageViewController> NyAppEntryPoints::view_controller(std::string const& app_id) const
{
    auto it = m_controllers.find(app_id);
    return it == m_controllers.end() ? nullptr : it->second;
}

void NyAppEntryPoints::forget(std::string const& app_id)
{
    m_controllers.erase(app_id);
    if (m_active_app == app_id)
        m_active_app.reset();
}

std::optional<NyAppEntryPoints::Detached> NyAppEntryPoints::detach(std::string const& app_id)
{
    auto it = m_controllers.find(app_id);
    if (it == m_controllers.end())
        return std::nullopt;
    auto const& controller = *it->second;
    // The controller is borrowed from the map entry, so the path and page id are copied out, and
    // the fallback lookup made, before the entry is erased.
    Detached detached { controller.current_path(), controller.current_page_instance_id() };
    if (!detached.page_instance_id && m_services.web_views)
        detached.page_instance_id = m_services.web_views->current_page_instance_id(app_id, controller.session_id());
    m_controllers.erase(it);
    if (m_active_app == app_id)
        m_active_app.reset();
    return detached;
}

void NyAppEntryPoints::refresh_navigation_bar(std::string const& app_id)
{
    if (m_active_app == app_id)
        m_window->refresh_navigation_bar();
}

bool NyAppEntryPoints::present_internal_browser_tab(std::string const& tab_id)
{
    auto id = base::trim(tab_id);
    if (id.empty()) {
        m_services.core->log_error("macOSNyApp", "presentInternalBrowserTab invalid tab id: " + tab_id);
        return false;
    }
    m_services.core->log_error("macOSNyApp", "presentInternalBrowserTab: not available in this build (" + std::string(id) + ")");
    return false;
}

bool NyAppEntryPoints::prepare_internal_browser_tab_for_input(std::string const&) { return false; }

bool NyAppEntryPoints::start_pull_down_refresh(std::string const&, std::string const& webtag)
{
    m_services.core->port().forward_host_log(LOG_INFO, "PullToRefresh", "startPullDownRefresh: no page web view shows " + webtag);
    return true;
}

bool NyAppEntryPoints::stop_pull_down_refresh(std::string const&, std::string const& webtag)
{
    m_services.core->port().forward_host_log(LOG_INFO, "PullToRefresh", "stopPullDownRefresh: no page web view shows " + webtag);
    return true;
}

bool navigate_main_back_from_keyboard(NyAppCorePort& core, NavigationBarStateManager const& bar,
    std::optional<std::string> const& active_app)
{
    auto const& state = bar.current_state();
    // True means that a back click was sent to the core, not that a page was left; the core
    // decides what the click does.
    if (!state || !state->show_back_button || !active_app)
        return false;
    core.on_nyapp_event(*active_app, NyAppUiEvent::NavigationClick, "back");
    return true;
}

}
