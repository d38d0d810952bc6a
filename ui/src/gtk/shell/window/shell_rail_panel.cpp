// The rail's page panel: the pages of a tab group, shown beside the collapsed rail when its
// button is hovered or pressed, until the pointer has left both for a moment.

#include "shell_window.h"

#include "gtk/shell/views/control_session_indicator.h"
#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/sidebar_action_views.h"
#include "gtk/shell/views/sidebar_drag.h"
#include "gtk/shell/views/sidebar_toast.h"
#include "gtk/shell/views/update_notice_views.h"
#include "gtk/browser/docked_browser.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/desktop/services/desktop_settings.h"
#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/navigation_toolbar.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/app_events.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/log/plain.h>
#include <velmora/shell/window_state.h>
#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/tab_manager.h>
#include <velmora/ui/shell/host_chrome_sync.h>
#include <velmora/ui/shell/sidebar_peek.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

// Called for a rail header with the widget the panel is placed against. It records the hover
// first, then leaves early if the panel must stay shut, is already up, or has no pages to list.
// Otherwise it builds a new popup and stores it with its id. At most one panel exists, since the
// previous one is closed before another is built.
void GtkNyAppShell::show_rail_page_panel(std::string const& id, std::string const& app_id, std::string const& label, GtkWidget* anchor)
{
    // Set ahead of every early return, because the row click below and rail_header_left compare
    // against it even when no panel opened.
    m_rail_header_hovered = id;
    // A page was just picked from this header's panel. The panel stays shut until rail_header_left
    // clears the mark, or it would reopen under a pointer that never moved off the header.
    if (m_rail_panel_chosen == id)
        return;
    // Has to precede the return below: a pointer coming back from the panel to its own header
    // within the delay keeps the panel that was about to close.
    m_rail_dismiss.cancel();
    if (m_rail_panel && m_rail_panel_key == id)
        return;
    // Closed before the pages are known, so a header without pages does not leave another group's
    // panel standing.
    close_rail_page_panel();
    // The pages of a tab bar the mini-app shows; without any the header's tooltip is enough.
    std::vector<bridge::TabBarItem> pages;
    std::int32_t selected = -1;
    if (auto bar = bridge::get_tab_bar(app_id); bar && bar->items_count > 0 && !bar->is_api_hidden) {
        selected = bar->selected_index;
        // An index that yields no item is skipped, so a place in the list can differ from the
        // tab's number. With items 0 and 2 but no 1, the list holds two pages; that is why the
        // rows go by page.index.
        for (std::int32_t index = 0; index < bar->items_count; ++index)
            if (auto page = bridge::get_tab_bar_item(app_id, index))
                pages.push_back(*page);
    }
    // An unmapped anchor has no place on screen to put the panel beside.
    if (pages.empty() || !gtk_widget_get_mapped(anchor))
        return;
    auto const info = bridge::get_nyapp_info(app_id);
    GtkWidget* panel = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_set_name(panel, "velmora-rail-page-panel");
    gtk_window_set_transient_for(GTK_WINDOW(panel), m_window);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(panel), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_widget_set_size_request(panel, 188, -1);
    gtk_style_context_add_class(gtk_widget_get_style_context(panel), "velmora-rail-page-panel");
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    gtk_container_set_border_width(GTK_CONTAINER(rows), 6);
    GtkWidget* title = gtk_label_new((info.app_name.empty() ? label : info.app_name).c_str());
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "dim-label");
    gtk_box_pack_start(GTK_BOX(rows), title, FALSE, FALSE, 2);
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    for (auto const& page : pages) {
        GtkWidget* row = gtk_button_new_with_label(page.text.c_str());
        gtk_widget_set_name(row, fmt::format("velmora-rail-page-{}-{}", id, page.index).c_str());
        gtk_button_set_relief(GTK_BUTTON(row), GTK_RELIEF_NONE);
        if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(row)); text && GTK_IS_LABEL(text))
            gtk_label_set_xalign(GTK_LABEL(text), 0);
        if (page.index == selected)
            gtk_style_context_add_class(gtk_widget_get_style_context(row), "velmora-active");
        shell_widgets::on_clicked(row, weak, [id, app_id, tab = page.index](GtkNyAppShell& shell) {
            shell.close_rail_page_panel();
            // Marked only while the header still counts as hovered. Otherwise no leave would be
            // due to clear the mark, and the header's next hover would show nothing.
            if (shell.m_rail_header_hovered == id)
                shell.m_rail_panel_chosen = id;
            shell.mark_group_page(id, tab);
            shell.activate_sidebar_row(id);
            if (shell.on_page_selected)
                shell.on_page_selected(app_id, tab);
        });
        gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(panel), rows);
    // The panel stays while the pointer is in it and goes a moment after it left.
    gtk_widget_add_events(panel, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    // Both crossing handlers share this one pointer. The leave connection alone carries the
    // deleter, so it is freed once; a deleter on both would free it twice.
    auto* holder = new std::weak_ptr<GtkNyAppShell>(weak);
    g_signal_connect(panel, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer data) -> gboolean {
        if (auto shell = static_cast<std::weak_ptr<GtkNyAppShell>*>(data)->lock()) {
            shell->m_rail_panel_hovered = true;
            shell->m_rail_dismiss.cancel();
        }
        return FALSE;
    }), holder);
    g_signal_connect_data(panel, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        // The pointer went into a child window, such as a row's button, and is still inside the
        // panel.
        if (event->detail == GDK_NOTIFY_INFERIOR)
            return FALSE;
        if (auto shell = static_cast<std::weak_ptr<GtkNyAppShell>*>(data)->lock()) {
            shell->m_rail_panel_hovered = false;
            shell->schedule_rail_panel_dismiss();
        }
        return FALSE;
    }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkNyAppShell>*>(data); }, GConnectFlags(0));
    // Beside the rail, level with the header it belongs to.
    int x = 0, y = 0;
    if (GdkWindow* window = gtk_widget_get_window(anchor))
        gdk_window_get_origin(window, &x, &y);
    GtkAllocation box {};
    gtk_widget_get_allocation(anchor, &box);
    // A widget without its own window reports its parent's, so its offset in that window is added.
    // With an origin of (100, 50) and an allocation at (4, 120), 32 wide, the anchor is at (104,
    // 170) and the panel goes to (142, 170).
    if (!gtk_widget_get_has_window(anchor)) {
        x += box.x;
        y += box.y;
    }
    gtk_window_move(GTK_WINDOW(panel), x + box.width + 6, y);
    gtk_widget_show_all(panel);
    m_rail_panel = panel;
    m_rail_panel_key = id;
    m_rail_panel_hovered = false;
}

// Each mark is cleared only if it names this header, so leaving one header does not wipe what
// another has set.
void GtkNyAppShell::rail_header_left(std::string const& id)
{
    if (m_rail_header_hovered == id)
        m_rail_header_hovered.reset();
    if (m_rail_panel_chosen == id)
        m_rail_panel_chosen.reset();
    schedule_rail_panel_dismiss();
}

void GtkNyAppShell::schedule_rail_panel_dismiss()
{
    if (!m_rail_panel)
        return;
    // The delay lets the pointer cross the gap between header and panel. Entering the panel
    // cancels the timer, and the hover flag is read again when it fires.
    m_rail_dismiss = run_after(std::chrono::milliseconds(250), [weak = weak_from_this()] {
        if (auto shell = weak.lock(); shell && !shell->m_rail_panel_hovered)
            shell->close_rail_page_panel();
    });
}

// Also works with no panel up. It leaves the hovered and chosen headers alone, since the row click
// closes the panel first and reads the hovered one afterwards.
void GtkNyAppShell::close_rail_page_panel()
{
    m_rail_dismiss.cancel();
    m_rail_panel_hovered = false;
    m_rail_panel_key.reset();
    // The member is null before the widget is destroyed, so a handler that runs during the
    // destruction finds no panel to dismiss.
    if (m_rail_panel)
        gtk_widget_destroy(std::exchange(m_rail_panel, nullptr));
}

}
