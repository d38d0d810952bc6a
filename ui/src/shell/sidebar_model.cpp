#include <velmora/ui/shell/sidebar_model.h>

#include <velmora/ui/shell/shell_persistence.h>

#include <algorithm>
#include <set>

namespace velmora::ui::shell {

void SidebarModel::update_for_tabs(std::vector<SidebarTabInput> const& tabs, std::optional<std::string> const& active_app_id)
{
    m_nyapp_groups.clear();
    for (auto const& tab : tabs)
        m_nyapp_groups.push_back({ tab.app_id, tab.aside_surface_id, std::nullopt, std::nullopt, true, true });
    rebuild_app_groups();
    if (active_app_id)
        m_selection = SidebarSelection::app(*active_app_id);
}

void SidebarModel::update_managed_main_items(std::vector<SidebarManagedInput> const& items, std::optional<std::string> const& active_id)
{
    m_managed_main_groups.clear();
    for (auto const& item : items)
        m_managed_main_groups.push_back(
            { item.id, std::nullopt, item.label, item.content_app_id, item.shows_nyapp_tab_bar, item.closable });
    rebuild_app_groups();
    if (active_id)
        m_selection = SidebarSelection::app(*active_id);
}

void SidebarModel::update_browser_items(std::vector<SidebarBrowserTab> tabs, std::optional<std::string> const& active_id)
{
    m_browser_tabs = std::move(tabs);
    if (active_id)
        m_selection = SidebarSelection::browser(*active_id);
    else if (m_selection.kind == SidebarSelection::Kind::browser)
        m_selection = SidebarSelection::none();
}

void SidebarModel::rebuild_app_groups()
{
    std::set<std::string> tab_apps;
    for (auto const& group : m_nyapp_groups)
        tab_apps.insert(group.app_id);
    m_app_groups = m_nyapp_groups;
    for (auto const& group : m_managed_main_groups)
        if (!tab_apps.contains(group.app_id))
            m_app_groups.push_back(group);
}

std::vector<app_ui::MainAreaRow> SidebarModel::main_area_rows() const
{
    std::vector<app_ui::MainAreaRow> rows;
    for (auto const& group : m_app_groups)
        if (group.managed())
            rows.push_back({ group.app_id, group.closable });
    for (auto const& tab : m_browser_tabs)
        rows.push_back({ tab.id, true });
    return rows;
}

std::optional<std::string> SidebarModel::selected_main_area_row_id() const
{
    switch (m_selection.kind) {
    case SidebarSelection::Kind::app:
        for (auto const& group : m_app_groups)
            if (group.app_id == m_selection.id && group.managed())
                return group.app_id;
        return std::nullopt;
    case SidebarSelection::Kind::browser:
        return m_selection.id;
    case SidebarSelection::Kind::none:
        break;
    }
    return std::nullopt;
}

double sidebar_rows_height(std::size_t rows)
{
    return SIDEBAR_ROW_HEIGHT * double(rows) + 2 + double(rows > 0 ? rows - 1 : 0);
}

SidebarGroupExpansion::SidebarGroupExpansion(std::string effective_app_id)
    : m_app_id(std::move(effective_app_id))
{
}

void SidebarGroupExpansion::apply_rows(std::size_t rows, bool tab_bar_visible)
{
    m_rows = rows;
    if (m_rows > 0 && m_pending_reveal)
        reveal();
    if (m_tab_bar_visible != tab_bar_visible) {
        m_tab_bar_visible = tab_bar_visible;
        if (m_rows > 0) {
            if (!tab_bar_visible && m_expanded)
                m_expanded = false;
            else if (tab_bar_visible && m_active)
                m_expanded = NyAppShellPersistence::group_collapsed(m_app_id) != true;
        }
    }
    if (!m_restored && m_rows > 0) {
        m_restored = true;
        if (auto saved = NyAppShellPersistence::group_collapsed(m_app_id); saved && *saved == m_expanded)
            toggle(false);
    }
}

void SidebarGroupExpansion::set_active(bool active)
{
    bool const was_active = m_active;
    bool const tab_bar_shown = m_tab_bar_visible.value_or(true);
    if (!active || !tab_bar_shown) {
        m_pending_reveal = false;
        if (m_expanded)
            m_expanded = false;
    } else if (!was_active) {
        ++m_activations;
        reveal();
    }
    m_active = active;
}

void SidebarGroupExpansion::reveal()
{
    if (m_tab_bar_visible == false)
        return;
    if (m_rows == 0) {
        m_pending_reveal = true;
        return;
    }
    m_pending_reveal = false;
    // The first time a group is selected after it was made, the collapse the user left it in
    // last run holds: otherwise no saved collapse would ever be seen, the group shown at launch
    // being revealed at once.
    bool const saved_collapsed = NyAppShellPersistence::group_collapsed(m_app_id) == true;
    if (m_activations <= 1 && saved_collapsed) {
        m_expanded = false;
        return;
    }
    if (saved_collapsed)
        NyAppShellPersistence::set_group_collapsed(false, m_app_id);
    m_expanded = true;
}

bool SidebarGroupExpansion::header_clicked()
{
    if (!m_active || m_rows == 0)
        return false;
    toggle(true);
    return true;
}

void SidebarGroupExpansion::toggle(bool persist)
{
    m_expanded = !m_expanded;
    if (persist)
        NyAppShellPersistence::set_group_collapsed(!m_expanded, m_app_id);
}

SidebarListPlan plan_sidebar_list(double pin_grid_end, std::vector<double> const& group_heights)
{
    SidebarListPlan plan;
    double y = pin_grid_end;
    for (double height : group_heights) {
        plan.group_tops.push_back(y);
        y += height + SIDEBAR_GROUP_SPACING;
    }
    plan.browser_top = y;
    return plan;
}

}
