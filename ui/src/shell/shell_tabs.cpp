/*
 * Shows the page of the tab the user turns to and keeps the sidebar's tab list in step with the
 * tab manager. connect wires the manager's two callbacks: a changed tab leads to switch_to_tab, a
 * changed list to tabs_changed. Apps shown by a managed main surface are held in maps that filter
 * the list and redirect the selected row to the surface.
 */
#include <velmora/ui/shell/shell_tabs.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::ui::shell {

ShellTabs::ShellTabs(ShellTabPorts ports)
    : m_ports(std::move(ports))
{
}

void ShellTabs::connect(nyapp::NyAppTabManager& tabs)
{
    m_tabs = &tabs;
    // The object must already be owned by a shared_ptr, or this is empty and both callbacks do
    // nothing. The manager itself is held by plain pointer and must outlive later calls here.
    std::weak_ptr<ShellTabs> weak = weak_from_this();
    tabs.on_tab_changed = [weak](nyapp::NyAppTab const& tab) {
        if (auto live = weak.lock())
            live->switch_to_tab(tab.app_id);
    };
    tabs.on_tabs_changed = [weak, &tabs](std::vector<nyapp::NyAppTab> const& list) {
        if (auto live = weak.lock())
            live->tabs_changed(list, tabs.active_tab());
    };
    // Tabs the window had before the shell came are listed at once.
    tabs_changed(tabs.tabs(), tabs.active_tab());
}

void ShellTabs::switch_to_tab(std::string const& app_id)
{
    auto session = m_ports.resolved_session ? m_ports.resolved_session(app_id) : std::nullopt;
    if (!session || *session == 0) {
        if (m_ports.log_core_error)
            m_ports.log_core_error("switchToTab missing session for " + app_id);
        return;
    }
    // An unset port reads as a page not yet held, so the core is asked for one.
    bool const existed = m_ports.has_main_controller && m_ports.has_main_controller(app_id);
    if (existed) {
        // A page the main area already holds is shown as it is: no new page from the core.
        if (m_ports.show_main)
            m_ports.show_main(app_id, *session, std::nullopt);
    } else {
        auto existing = m_ports.existing_page ? m_ports.existing_page(app_id) : ShellPageRef {};
        auto page = m_ports.create_page_instance ? m_ports.create_page_instance(app_id, existing.path, *session)
                                                 : ShellTabPage { .error = "the core cannot create page instances" };
        if (!page.ok || page.resolved_path.empty()) {
            if (m_ports.log_info)
                m_ports.log_info(fmt::format("switchToTab rejected by core for {} error={}", app_id, page.error));
            return;
        }
        // The core's current page of the app, resolved to the same path, keeps its instance.
        ShellPageRef shown = !existing.path.empty() && existing.path == page.resolved_path
            ? existing
            : ShellPageRef { page.resolved_path, page.page_instance_id.empty() ? std::nullopt : std::optional(page.page_instance_id) };
        if (m_ports.show_main)
            m_ports.show_main(app_id, *session, shown);
        if (m_ports.set_current_path)
            m_ports.set_current_path(shown);
    }
    auto managed = managed_main_surface_of(app_id);
    // For an app "a" in surface "s" the row selected below is "s", and main activation is left
    // out.
    if (!managed) {
        if (m_ports.request_main_activation)
            m_ports.request_main_activation(app_id);
        if (m_ports.set_active_main)
            m_ports.set_active_main(app_id);
    }
    if (m_ports.select_sidebar_row)
        m_ports.select_sidebar_row(managed.value_or(app_id));
}

void ShellTabs::tabs_changed(std::vector<nyapp::NyAppTab> const& tabs, std::optional<nyapp::NyAppTab> const& active) const
{
    if (!m_ports.update_sidebar_tabs)
        return;
    // A mini-app a managed main surface shows is listed by that surface, not as a tab.
    std::vector<nyapp::NyAppTab> listed;
    std::ranges::copy_if(tabs, std::back_inserter(listed), [&](nyapp::NyAppTab const& tab) { return !m_surface_by_app.contains(tab.app_id); });
    // The active tab is filtered as the list is, or it would name a tab that the sidebar was not
    // given.
    auto shown_active = active && !m_surface_by_app.contains(active->app_id) ? active : std::nullopt;
    m_ports.update_sidebar_tabs(listed, shown_active);
}

void ShellTabs::set_managed_main_surfaces(std::vector<std::pair<std::string, std::optional<std::string>>> const& surfaces)
{
    // The new list replaces the old one whole. A surface with no app enters m_managed_ids alone.
    // If two surfaces name one app, the later wins in m_surface_by_app, while m_app_by_surface
    // keeps both.
    m_managed_ids.clear();
    m_surface_by_app.clear();
    m_app_by_surface.clear();
    for (auto const& [surface, app] : surfaces) {
        m_managed_ids.insert(surface);
        if (!app)
            continue;
        m_surface_by_app[*app] = surface;
        m_app_by_surface[surface] = *app;
    }
    // The filter depends on the maps just rebuilt, so the list is sent again even though no tab
    // changed.
    if (m_tabs)
        tabs_changed(m_tabs->tabs(), m_tabs->active_tab());
}

std::optional<std::string> ShellTabs::managed_main_surface_of(std::string const& app_id) const
{
    auto found = m_surface_by_app.find(app_id);
    return found == m_surface_by_app.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> ShellTabs::managed_main_app_of(std::string const& surface_id) const
{
    // Empty both for an unknown surface and for one that shows no app.
    auto found = m_app_by_surface.find(surface_id);
    return found == m_app_by_surface.end() ? std::nullopt : std::optional(found->second);
}

}
