// The shell window's main area: the mini-app it shows, the tabs that switch it, and the rows of
// the sidebar that stand for it.

#include "shell_window.h"

#include <velmora/ui/nyapp/pages/entry_points.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

std::optional<std::string> GtkNyAppShell::attached_main_app_id() const
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // The mini-app whose page the main area shows; the core's current mini-app until the page
    // host's main area is known.
    if (m_entries)
        return m_entries->active_app();
    return m_pages.core->current_app_id();
}

void GtkNyAppShell::mount_nyapp_main(std::string const& app_id)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    leave_browser();
    show_main_content();
    if (on_main_will_switch && attached_main_app_id() != app_id)
        on_main_will_switch();
    if (m_mount_main)
        m_mount_main(app_id);
}

void GtkNyAppShell::select_sidebar_nyapp(std::string const& app_id, std::string const&)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    debug("selectSidebarNyApp appId=" + app_id);
    if (!is_tab_group(app_id) || m_tab_active_id == app_id)
        return;
    m_tab_active_id = app_id;
    render_sidebar();
}

void GtkNyAppShell::connect_tabs(nyapp::NyAppTabManager& tabs, shell::ShellTabPorts ports)
{
    m_tabs = std::make_shared<shell::ShellTabs>(std::move(ports));
    m_tabs->connect(tabs);
}

std::vector<app_ui::MainAreaRow> GtkNyAppShell::main_area_rows() const
{
    std::vector<app_ui::MainAreaRow> rows;
    // The managed mains in the order the sidebar shows them, then the browser's tabs.
    for (auto const& row : m_sidebar_model.main_area_rows())
        rows.push_back({ row.id, row.closable });
    return rows;
}

void GtkNyAppShell::close_main_area_rows(std::string const& around, bool below)
{
    auto const selected = browser_tab_active() ? m_browser->active_tab_id() : m_main_active_id;
    auto plan = app_ui::main_area_rows_to_close(main_area_rows(), around, below, selected);
    if (!plan)
        return;
    // The browser's tabs among them close through the browser; closing changes the list.
    auto const tabs = m_browser_tab_urls;
    auto const is_tab = [&](std::string const& id) { return std::ranges::any_of(tabs, [&](auto const& tab) { return tab.first == id; }); };
    if (m_browser) {
        for (auto const& id : plan->close)
            if (is_tab(id))
                m_browser->close_tab(id, true);
        if (is_tab(plan->select))
            m_browser->select_tab(plan->select);
    }
    // Each close refreshes the list and its callbacks: the ones taken here finish the work.
    auto callbacks = m_main_callbacks;
    std::set<std::string> managed;
    for (auto const& item : m_main_items)
        managed.insert(item.id);
    debug(fmt::format("closeMainAreaRows around={} below={} closing={}", around, below, plan->close.size()));
    for (auto const& id : plan->close)
        if (managed.contains(id) && callbacks && callbacks->on_close)
            callbacks->on_close(id);
    if (managed.contains(plan->select) && callbacks && callbacks->on_activate)
        callbacks->on_activate(plan->select);
}

}
