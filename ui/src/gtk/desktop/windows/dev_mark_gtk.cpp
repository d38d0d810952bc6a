// The development-service mark drawn in the application's windows: painted over the window's
// content, after everything else, in its bottom-right corner. Being paint only, it follows the
// window wherever it moves or grows, lets every click through to what lies beneath and goes
// with the window.

#include "gtk/common/widgets/cairo_shapes.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/ui/desktop/dev_mark.h>
#include <velmora/ui/gtk/desktop/dev_mark.h>

#include <velmora/log/plain.h>

#include <gtk/gtk.h>

#include <cmath>
#include <string>

namespace velmora::ui {

namespace {

constexpr char const* MARK_KEY = "velmora-dev-mark";

bool qualifies(GtkWindow* window)
{
    GtkAllocation size {};
    gtk_widget_get_allocation(GTK_WIDGET(window), &size);
    return hosts_dev_mark({
        .has_parent = gtk_window_get_transient_for(window) != nullptr,
        .visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE,
        .normal_level = gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL
            && gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL,
        .is_mark = false,
        .width = size.width,
        .height = size.height,
        .titled_or_resizable = gtk_window_get_decorated(window) || gtk_window_get_resizable(window),
    });
}

gboolean draw_mark(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto const& text = *static_cast<std::string const*>(data);
    // The window's content, without the room a client-side frame keeps for its shadow.
    GtkAllocation area {};
    if (auto* child = gtk_bin_get_child(GTK_BIN(widget)))
        gtk_widget_get_allocation(child, &area);
    else
        area = { 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) };

    auto const layout = gtk::GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, text.c_str()));
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    int text_width = 0, text_height = 0;
    pango_layout_get_pixel_size(layout.get(), &text_width, &text_height);

    double const width = text_width + DEV_MARK_TEXT_X + DEV_MARK_TRAILING;
    double const x = area.x + area.width - width - DEV_MARK_INSET;
    double const y = area.y + area.height - DEV_MARK_HEIGHT - DEV_MARK_INSET;
    cairo_save(cr);
    gtk::rounded_rectangle(cr, x, y, width, DEV_MARK_HEIGHT, 10);
    cairo_set_source_rgb(cr, ((DEV_MARK_COLOUR >> 16) & 0xff) / 255.0, ((DEV_MARK_COLOUR >> 8) & 0xff) / 255.0,
        (DEV_MARK_COLOUR & 0xff) / 255.0);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, x + 11, y + 11, 3, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, x + DEV_MARK_TEXT_X, y + (DEV_MARK_HEIGHT - text_height) / 2.0);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
    return FALSE;
}

// Gives the window its chip once it qualifies; the text is the one current at that moment.
void attach(GtkWindow* window)
{
    if (g_object_get_data(G_OBJECT(window), MARK_KEY) || !qualifies(window))
        return;
    auto text = dev_mark_text();
    if (!text)
        return;
    auto* kept = new std::string(std::move(*text));
    g_object_set_data_full(G_OBJECT(window), MARK_KEY, kept, [](gpointer data) { delete static_cast<std::string*>(data); });
    g_signal_connect_after(window, "draw", G_CALLBACK(draw_mark), kept);
    gtk_widget_queue_draw(GTK_WIDGET(window));
    VELMORA_LOG_INFO("Velmora.DevMark", "dev service mark shown");
}

// A window shown later, or one that has grown to a size that carries the chip, gets it then.
gboolean on_window_change(GSignalInvocationHint*, guint count, GValue const* values, gpointer)
{
    if (count > 0)
        if (auto* instance = g_value_get_object(&values[0]); instance && GTK_IS_WINDOW(instance))
            attach(GTK_WINDOW(instance));
    return TRUE;
}

}

void show_dev_service_mark()
{
    static bool watching = false;
    if (watching || !dev_mark_text())
        return;
    watching = true;
    for (auto const* signal : { "map", "configure-event" })
        g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, on_window_change, nullptr, nullptr);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        attach(GTK_WINDOW(item->data));
    g_list_free(windows);
}

}
