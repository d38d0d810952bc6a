// The chrome the shell window keeps in step with its mini-apps: the batched host chrome sync,
// the navigation bar, an embedding host's top accessory and the window buttons.

#include "shell_window.h"

#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/navigation_toolbar.h"

#include <velmora/ui/shell/host_chrome_sync.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmora::ui::gtk {

void GtkNyAppShell::schedule_host_chrome_sync(std::string const& app_id, bool tab_bar_changed)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    m_chrome_sync->schedule(app_id, tab_bar_changed);
}

void GtkNyAppShell::flush_host_chrome_sync(std::vector<std::pair<std::string, bool>> const& batch)
{
    for (auto const& [app_id, tab_bar_changed] : batch) {
        // Every group that lists the mini-app's pages shows them anew, its tab's and those of the
        // managed items that show its content; the other groups keep their widgets.
        std::vector<std::string> listing;
        if (tab_bar_changed && m_sidebar_mains)
            std::ranges::copy_if(m_sidebar_model.groups_showing(app_id), std::back_inserter(listing),
                [&](std::string const& id) { return m_group_widgets.contains(id); });
        if (!listing.empty()) {
            // The core's tab bar says which page is selected now.
            if (m_sidebar_page_choice && std::ranges::find(listing, m_sidebar_page_choice->first) != listing.end())
                m_sidebar_page_choice.reset();
            m_stale_groups.insert(listing.begin(), listing.end());
            render_sidebar();
        }
        if (tab_bar_changed) {
            refresh_navigation_bar(app_id);
            if (auto aside = m_asides.find(app_id); aside != m_asides.end())
                aside->second.tab_bar->refresh();
        }
        if (!browser_tab_active() && attached_main_app_id() == app_id)
            select_sidebar_nyapp(app_id, app_id);
        if (tab_bar_changed)
            reconcile_sidebar_auto_hide();
        // Answered after the chrome was redrawn.
        if (tab_bar_changed && m_tab_bar_waiters)
            m_tab_bar_waiters->complete(app_id);
    }
}

void GtkNyAppShell::refresh_navigation_bar(std::string const& app_id)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // A mini-app in an aside has its own bar there; the main area's toolbar is not its.
    if (auto aside = m_asides.find(app_id); aside != m_asides.end()) {
        auto const& controller = aside->second.controller;
        controller->update_navigation_bar(app_id, controller->current_path());
        return;
    }
    if (attached_main_app_id() != app_id)
        return;
    auto controller = m_main_view_controller ? m_main_view_controller(app_id) : nullptr;
    if (!controller)
        return;
    controller->update_navigation_bar(app_id, controller->current_path());
    if (m_toolbar)
        m_toolbar->refresh_current_state();
    apply_toolbar_mode();
    // A toolbar that came or went changes the content's height in the same pass.
    gtk_widget_queue_resize(m_overlay->widget());
}

void GtkNyAppShell::set_top_accessory(void* view, double height)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // The host's views are taken out, not destroyed: the host may show them again.
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_top_accessory));
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(GTK_CONTAINER(m_top_accessory), GTK_WIDGET(child->data));
    g_list_free(children);
    if (view && height > 0) {
        gtk_box_pack_start(GTK_BOX(m_top_accessory), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_widget_show(GTK_WIDGET(view));
        gtk_widget_set_size_request(m_top_accessory, -1, int(height));
        gtk_widget_show(m_top_accessory);
    } else {
        gtk_widget_set_size_request(m_top_accessory, -1, 0);
        gtk_widget_hide(m_top_accessory);
    }
    gtk_widget_queue_resize(m_overlay->widget());
}

void GtkNyAppShell::set_traffic_lights_visible(bool visible)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    if (!m_window)
        return;
    GtkWidget* titlebar = gtk_window_get_titlebar(m_window);
    if (titlebar && GTK_IS_HEADER_BAR(titlebar))
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titlebar), visible);
    else
        gtk_window_set_decorated(m_window, visible);
    // The window's buttons sit in the header bar above the sidebar, never over its controls,
    // so the sidebar's control row stays where it is; its state is redrawn all the same.
    apply_sidebar_state();
    debug(std::string("setTrafficLightsVisible visible=") + (visible ? "true" : "false"));
}

}
