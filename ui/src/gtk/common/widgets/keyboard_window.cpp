/*
 * Presents the window twice, right after it is shown and again from its map handler, with the
 * focus taken in between.
 */
#include "keyboard_window.h"

namespace velmora::ui::gtk {

void show_with_keyboard(GtkWidget* window, GtkWidget* focused)
{
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) {
        gtk_window_present(GTK_WINDOW(self));
        return FALSE;
    }), nullptr);
    gtk_widget_show(window);
    if (focused)
        gtk_widget_grab_focus(focused);
    gtk_window_present(GTK_WINDOW(window));
}

}
