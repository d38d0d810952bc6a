/*
 * Shows one short notice at a time in a popup window of its own, placed over a given widget. The
 * window and its timer live in one shared record; showing a notice first clears that record, and
 * the timer clears it again at the end.
 */
#include "sidebar_toast.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/nyapp/toast_plate.h"

#include <algorithm>

namespace velmora::ui::gtk {

namespace {

constexpr auto SIDEBAR_TOAST_SHOWS = std::chrono::milliseconds(1600);
constexpr double SIDEBAR_TOAST_RADIUS = 14;
constexpr double SIDEBAR_TOAST_ALPHA = 0.78;

// The window is owned here until hide_sidebar_toast destroys it.
struct ShownToast {
    GtkWidget* window = nullptr;
    LaterRun timer;
};

ShownToast& shown_toast()
{
    static ShownToast shown;
    return shown;
}

// Cancelling matters when notices overlap: if a second one comes 1000 ms after the first, the
// first timer would otherwise take it away after only 600 ms.
void hide_sidebar_toast()
{
    auto& shown = shown_toast();
    shown.timer.cancel();
    if (shown.window)
        gtk_widget_destroy(shown.window);
    shown.window = nullptr;
}

gboolean draw_sidebar_toast(GtkWidget* window, cairo_t* cr, gpointer)
{
    draw_toast_plate(window, cr, SIDEBAR_TOAST_RADIUS, SIDEBAR_TOAST_ALPHA);
    // FALSE lets GTK go on to draw the label over the plate.
    return FALSE;
}

}

void show_sidebar_toast(GtkWidget* over, std::string const& text)
{
    // Comes before the check below, so an earlier notice goes even when the new one cannot be
    // shown.
    hide_sidebar_toast();
    GdkWindow* area = over && gtk_widget_get_mapped(over) ? gtk_widget_get_window(over) : nullptr;
    if (!area)
        return;
    auto& shown = shown_toast();
    shown.window = gtk_window_new(GTK_WINDOW_POPUP);
    // The same name as the mini-apps' toasts: what reads one reads this.
    gtk_widget_set_name(shown.window, "velmora-toast");
    gtk_window_set_type_hint(GTK_WINDOW(shown.window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_container_set_border_width(GTK_CONTAINER(shown.window), 8);
    auto* screen = gtk_widget_get_screen(shown.window);
    // The visual must be set before the window is realized by showing it; it gives the plate its
    // translucency.
    if (auto* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen))
        gtk_widget_set_visual(shown.window, visual);
    gtk_widget_set_app_paintable(shown.window, TRUE);
    g_signal_connect(shown.window, "draw", G_CALLBACK(draw_sidebar_toast), nullptr);
    GtkWidget* label = gtk_label_new(text.c_str());
    {
        // The label's style context takes its own reference, so this one may end with the block.
        auto const style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(
            style.get(), "label { color: white; font-weight: 600; font-size: 12pt; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(style.get()),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_container_add(GTK_CONTAINER(shown.window), label);
    if (auto* toplevel = gtk_widget_get_toplevel(over); GTK_IS_WINDOW(toplevel))
        gtk_window_set_transient_for(GTK_WINDOW(shown.window), GTK_WINDOW(toplevel));
    // Shown before it is placed, because the position depends on the window's size.
    gtk_widget_show_all(shown.window);
    int ox = 0, oy = 0, x = 0, y = 0, own_width = 0, own_height = 0;
    gdk_window_get_origin(area, &ox, &oy);
    GtkAllocation allocation;
    gtk_widget_get_allocation(over, &allocation);
    // A widget without a window of its own lies at an offset inside its parent's; one with its own
    // starts at that window's origin.
    if (!gtk_widget_get_has_window(over)) {
        x = allocation.x;
        y = allocation.y;
    }
    gtk_window_get_size(GTK_WINDOW(shown.window), &own_width, &own_height);
    // Over an area 240 by 600, a toast of 140 by 40 is moved 50 right and 536 down. A toast larger
    // than the area starts at its left or top edge.
    gtk_window_move(GTK_WINDOW(shown.window), ox + x + std::max(0, (allocation.width - own_width) / 2),
        oy + y + std::max(0, allocation.height - own_height - 24));
    shown.timer = run_after(SIDEBAR_TOAST_SHOWS, [] { hide_sidebar_toast(); });
}

}
