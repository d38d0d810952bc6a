/*
 * Looks up one GDK monitor and formats its geometry, returning an empty string if none is found.
 */
#include "display_screen.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

std::string display_main_screen()
{
    // Unlike gtk_init, this reports failure instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr))
        return {};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // GDK may know no primary monitor, as on Wayland; the first one then stands in.
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return {};
    GdkRectangle frame {};
    gdk_monitor_get_geometry(monitor, &frame);
    return fmt::format("{}x{}@{}", frame.width, frame.height, gdk_monitor_get_scale_factor(monitor));
}
