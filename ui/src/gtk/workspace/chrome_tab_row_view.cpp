/*
 * Wraps a tab's widget in a windowless event box and paints the tab's shape beneath it.
 * chrome_tab_row_new hangs a heap-allocated Row on the box as object data, and the draw and
 * crossing handlers look it up there instead of being passed it. A crossing changes the hover
 * state, queues a repaint and then tells the owner. The next draw puts that hover state into a
 * copy of the tab's state, asks the shell for the list of shapes at the present size and paints
 * them in list order.
 */
#include "chrome_tab_row_view.h"
#include "gtk/desktop/services/desktop_settings.h"

#include <velmora/ui/app_ui/host_theme.h>

#include <cmath>
#include <numbers>

namespace velmora::ui::gtk {

namespace {

constexpr char const* ROW_KEY = "velmora-chrome-tab-row";

// Belongs to the event box: g_object_set_data_full is given a deleter, so the record goes when the
// box is finalised or the key is overwritten. Handlers therefore take it from row_of and do not
// keep the pointer.
struct Row {
    shell::ChromeTabRowState state;
    shell::ChromeTabRowHover hover;
    std::function<void(bool)> on_hover_changed;
};

Row* row_of(GtkWidget* widget) { return static_cast<Row*>(g_object_get_data(G_OBJECT(widget), ROW_KEY)); }

// Looks in three places in turn: the host theme, the GTK theme's named colour, and a mid grey that
// stays in place when the lookup finds no such name. The separator's values are the starting ones,
// so its case has nothing to set.
GdkRGBA role_colour(GtkWidget* widget, shell::ChromeTabRowRole role)
{
    using app_ui::NyAppHostThemeRole;
    NyAppHostThemeRole theme_role = NyAppHostThemeRole::separator;
    char const* fallback = "borders";
    switch (role) {
    case shell::ChromeTabRowRole::selectionBackground:
        theme_role = NyAppHostThemeRole::selectionBackground;
        fallback = "theme_selected_bg_color";
        break;
    case shell::ChromeTabRowRole::foreground:
        theme_role = NyAppHostThemeRole::foreground;
        fallback = "theme_fg_color";
        break;
    case shell::ChromeTabRowRole::surfaceBackground:
        theme_role = NyAppHostThemeRole::surfaceBackground;
        fallback = "theme_base_color";
        break;
    case shell::ChromeTabRowRole::separator:
        break;
    }
    if (auto colour = app_ui::host_theme::resolve(theme_role, app_ui::host_theme::config(), desktop::prefers_dark()))
        return { colour->r, colour->g, colour->b, colour->a };
    GdkRGBA colour { 0.5, 0.5, 0.5, 1 };
    gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), fallback, &colour);
    return colour;
}

void set_source(cairo_t* cr, GdkRGBA colour, double alpha) { cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha * alpha); }

void rounded_rect(cairo_t* cr, velmora::ui::workspace::Rect const& rect, double radius)
{
    // Limits the radius so that opposite corners do not overlap: a 20 by 10 rectangle with radius
    // 8 gets min(8, 10, 5) = 5. A radius of zero or less becomes a plain rectangle.
    double r = std::min({ radius, rect.width / 2, rect.height / 2 });
    if (r <= 0) {
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        return;
    }
    using std::numbers::pi;
    // Without a new sub-path cairo would join the first arc to whatever current point an earlier
    // path left behind.
    cairo_new_sub_path(cr);
    cairo_arc(cr, rect.max_x() - r, rect.y + r, r, -pi / 2, 0);
    cairo_arc(cr, rect.max_x() - r, rect.max_y() - r, r, 0, pi / 2);
    cairo_arc(cr, rect.x + r, rect.max_y() - r, r, pi / 2, pi);
    cairo_arc(cr, rect.x + r, rect.y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer)
{
    auto* row = row_of(widget);
    if (!row)
        return FALSE;
    // Works on a copy, so the hover flag set for this paint does not go into the stored state.
    auto state = row->state;
    state.is_hovered = row->hover.hovered();
    GdkWindow* window = gtk_widget_get_window(widget);
    // A widget that has no GdkWindow yet has no scale factor to give, and an empty optional says
    // so.
    auto px = shell::chrome_tab_row_pixel_width(window ? std::optional<double>(gdk_window_get_scale_factor(window)) : std::nullopt, std::nullopt);
    double width = gtk_widget_get_allocated_width(widget);
    double height = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    for (auto const& paint : shell::chrome_tab_row_paints(state, width, height, px)) {
        using Shape = shell::ChromeTabRowPaint::Shape;
        set_source(cr, role_colour(widget, paint.role), paint.alpha);
        switch (paint.shape) {
        case Shape::rect:
            cairo_rectangle(cr, paint.rect.x, paint.rect.y, paint.rect.width, paint.rect.height);
            cairo_fill(cr);
            break;
        case Shape::roundedRect:
            rounded_rect(cr, paint.rect, paint.radius);
            cairo_fill(cr);
            break;
        case Shape::tabOutline:
            cairo_move_to(cr, paint.start.x, paint.start.y);
            for (auto const& segment : paint.path) {
                if (segment.curve)
                    cairo_curve_to(cr, segment.control1.x, segment.control1.y, segment.control2.x, segment.control2.y,
                        segment.end.x, segment.end.y);
                else
                    cairo_line_to(cr, segment.end.x, segment.end.y);
            }
            cairo_close_path(cr);
            // The path is kept after the fill because the stroke below runs along the same
            // outline.
            cairo_fill_preserve(cr);
            set_source(cr, role_colour(widget, paint.stroke_role), paint.stroke_alpha);
            cairo_set_line_width(cr, paint.line_width);
            cairo_stroke(cr);
            break;
        }
    }
    // Puts back the colour and line width changed above, so that they do not carry over into the
    // child's drawing on the same context.
    cairo_restore(cr);
    // The tab's own content paints on top.
    return FALSE;
}

gboolean on_crossing(GtkWidget* widget, GdkEventCrossing* event, gpointer)
{
    auto* row = row_of(widget);
    // Crossings into and out of the row's own children are not the pointer leaving the row.
    if (!row || event->detail == GDK_NOTIFY_INFERIOR)
        return FALSE;
    bool changed = event->type == GDK_ENTER_NOTIFY ? row->hover.entered() : row->hover.exited();
    // A crossing for which the hover tracker answers false causes neither a repaint nor a
    // callback.
    if (changed) {
        gtk_widget_queue_draw(widget);
        if (row->on_hover_changed)
            row->on_hover_changed(row->hover.hovered());
    }
    return FALSE;
}

}

// Takes over the callback and returns the box with its floating reference, which the container it
// is added to sinks. A null child gives an empty row that still paints and tracks the pointer.
GtkWidget* chrome_tab_row_new(GtkWidget* child, shell::ChromeTabRowState state, std::function<void(bool)> on_hover_changed)
{
    GtkWidget* row = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(row), FALSE);
    // Keeps the box's input window below the child's, so that buttons inside the tab receive their
    // own clicks.
    gtk_event_box_set_above_child(GTK_EVENT_BOX(row), FALSE);
    gtk_widget_add_events(row, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_app_paintable(row, TRUE);
    g_object_set_data_full(G_OBJECT(row), ROW_KEY, new Row { state, {}, std::move(on_hover_changed) },
        +[](gpointer data) { delete static_cast<Row*>(data); });
    g_signal_connect(row, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(row, "enter-notify-event", G_CALLBACK(on_crossing), nullptr);
    g_signal_connect(row, "leave-notify-event", G_CALLBACK(on_crossing), nullptr);
    // The colours are resolved at each paint: a new look only needs a repaint.
    g_signal_connect(row, "style-updated", G_CALLBACK(+[](GtkWidget* widget, gpointer) { gtk_widget_queue_draw(widget); }), nullptr);
    if (child)
        gtk_container_add(GTK_CONTAINER(row), child);
    return row;
}

}
