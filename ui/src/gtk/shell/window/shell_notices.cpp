// The shell window's notices over its content: the update callout and card, the control
// session indicator.

#include "shell_window.h"

#include "gtk/shell/views/control_session_indicator.h"
#include "gtk/shell/views/update_notice_views.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/bridge/app_events.h>

#include <utility>

namespace velmora::ui::gtk {

using workspace::Rect;

namespace {

void send_app_event(bridge::AppUiEventType event)
{
    (void)bridge::on_app_event(static_cast<std::int32_t>(event), "");
}

// The update callout sits 6 points above the sidebar's footer while the sidebar is on screen
// (above its bottom while the footer has nothing to show), else 54 points above the bottom of
// the window's content.
void place_update_callout(GtkWidget* callout, GtkWidget* footer)
{
    auto* content = gtk_widget_get_parent(callout);
    auto* sidebar = footer ? gtk_widget_get_parent(footer) : nullptr;
    int bottom = 54, x = 0, top = 0;
    if (content && footer && gtk_widget_get_mapped(footer) && gtk_widget_translate_coordinates(footer, content, 0, 0, &x, &top))
        bottom = gtk_widget_get_allocated_height(content) - top + 6;
    else if (content && sidebar && gtk_widget_get_mapped(sidebar)
        && gtk_widget_translate_coordinates(sidebar, content, 0, gtk_widget_get_allocated_height(sidebar), &x, &top))
        bottom = gtk_widget_get_allocated_height(content) - top + 6;
    if (gtk_widget_get_margin_bottom(callout) != bottom)
        gtk_widget_set_margin_bottom(callout, bottom);
}

// The footer moves with the sidebar's contents, the window's height and the sidebar coming and
// going; the callout follows on the next idle turn, not inside the layout pass that moved it.
void schedule_update_callout_placement(GtkWidget* footer, gpointer callout)
{
    run_later([callout = GObjectWeak<GtkWidget>(GTK_WIDGET(callout)), footer = GObjectWeak<GtkWidget>(footer)] {
        auto shown = callout.lock();
        auto below = footer.lock();
        if (shown)
            place_update_callout(shown.get(), below.get());
    }, G_PRIORITY_DEFAULT_IDLE);
}

void follow_sidebar_footer(GtkWidget* callout, GtkWidget* footer)
{
    g_signal_connect_object(footer, "map", G_CALLBACK(schedule_update_callout_placement), callout, G_CONNECT_AFTER);
    g_signal_connect_object(footer, "unmap", G_CALLBACK(schedule_update_callout_placement), callout, G_CONNECT_AFTER);
    // The sidebar coming and going moves it too while the footer has nothing to show.
    if (auto* sidebar = gtk_widget_get_parent(footer)) {
        auto place = +[](GtkWidget* sidebar, gpointer callout) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(sidebar));
            GtkWidget* footer = nullptr;
            for (GList* child = children; child && !footer; child = child->next)
                if (std::string_view(gtk_widget_get_name(GTK_WIDGET(child->data))) == "velmora-sidebar-footer-actions")
                    footer = GTK_WIDGET(child->data);
            g_list_free(children);
            if (footer)
                schedule_update_callout_placement(footer, callout);
        };
        g_signal_connect_object(sidebar, "map", G_CALLBACK(place), callout, G_CONNECT_AFTER);
        g_signal_connect_object(sidebar, "unmap", G_CALLBACK(place), callout, G_CONNECT_AFTER);
    }
    g_signal_connect_object(footer, "size-allocate", G_CALLBACK(+[](GtkWidget* footer, GdkRectangle*, gpointer callout) {
        schedule_update_callout_placement(footer, callout);
    }), callout, G_CONNECT_AFTER);
}

}

void GtkNyAppShell::present_update_ready_callout(std::string const& app_name, shell::UpdateCalloutState state)
{
    if (!m_window)
        return;
    if (m_update_callout)
        gtk_widget_destroy(m_update_callout);
    GtkWidget* callout = make_update_callout(app_name, state, [weak = weak_from_this(), state] {
        auto shell = weak.lock();
        if (!shell)
            return;
        switch (shell::update_callout_click(state)) {
        case shell::UpdateCalloutClick::install:
            send_app_event(bridge::AppUiEventType::UpdateInstallClick);
            break;
        case shell::UpdateCalloutClick::openCard:
            shell->present_update_ready_card(shell->pending_update_info);
            break;
        case shell::UpdateCalloutClick::restart:
            send_app_event(bridge::AppUiEventType::UpdateRestartClick);
            break;
        }
    });
    gtk_widget_set_halign(callout, GTK_ALIGN_START);
    gtk_widget_set_valign(callout, GTK_ALIGN_END);
    gtk_widget_set_margin_start(callout, 12);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay->widget()), callout);
    place_update_callout(callout, m_sidebar_footer);
    if (m_sidebar_footer)
        follow_sidebar_footer(callout, m_sidebar_footer);
    gtk_widget_show_all(callout);
    m_update_callout = callout;
    debug("presentUpdateReadyCallout appName=" + app_name);
}

void GtkNyAppShell::present_control_session_indicator()
{
    if (m_control_session_indicator || !m_window)
        return;
    auto indicator = std::make_unique<ControlSessionIndicator>([] { send_app_event(bridge::AppUiEventType::ControlSessionStopClick); });
    // Around the main area's card, the workspace's content.
    if (indicator->show(m_window, m_overlay ? m_overlay->content_card() : nullptr))
        m_control_session_indicator = std::move(indicator);
}

void GtkNyAppShell::dismiss_control_session_indicator() { m_control_session_indicator.reset(); }

void GtkNyAppShell::present_update_ready_card(shell::UpdateReadyInfo const& info)
{
    if (m_update_card)
        gtk_widget_destroy(m_update_card);
    // The restart choice asks the core to apply the staged update (or open the store); Later
    // does nothing more than close the card.
    m_update_card = make_update_card(
        info, m_window, [] { send_app_event(bridge::AppUiEventType::UpdateRestartClick); },
        [] { });
}

}
