#pragma once

#include <gtk/gtk.h>

#include <algorithm>

namespace velmora::ui::gtk {

// Paints a toast's plate over its whole window, whatever the theme gives a pop-up window. With
// a compositor the plate is translucent with round corners on a window that has an alpha
// channel; without one nothing would blend what the window leaves transparent with what lies
// below (the server shows it black), so the plate fills the window, opaque, as the translucent
// plate looks over a light window.
inline void draw_toast_plate(GtkWidget* window, cairo_t* cr, double corner_radius, double alpha)
{
    double const width = gtk_widget_get_allocated_width(window);
    double const height = gtk_widget_get_allocated_height(window);
    auto* screen = gtk_widget_get_screen(window);
    if (gtk_widget_get_visual(window) == gdk_screen_get_rgba_visual(screen) && gdk_screen_is_composited(screen)) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        double const radius = std::min({ corner_radius, width / 2, height / 2 });
        cairo_new_sub_path(cr);
        cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, 0);
        cairo_arc(cr, width - radius, height - radius, radius, 0, G_PI / 2);
        cairo_arc(cr, radius, height - radius, radius, G_PI / 2, G_PI);
        cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, alpha);
        cairo_fill(cr);
    } else {
        double const shade = 1 - alpha;
        cairo_set_source_rgb(cr, shade, shade, shade);
        cairo_paint(cr);
    }
}

}
