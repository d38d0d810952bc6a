/*
 * Shows a menu against an anchor widget and arranges for the menu to be destroyed after it closes,
 * so the caller need not keep it.
 */
#include "menu_popup.h"

namespace velmora::ui::gtk {

void destroy_menu_once_closed(GtkWidget* menu)
{
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
        // GTK closes the menu before it activates the chosen item, so destruction waits for idle.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
        }, g_object_ref(shell), g_object_unref);
    }), nullptr);
}

void pop_up_menu_at_widget(GtkWidget* menu, GtkWidget* anchor, GdkGravity anchor_corner, GdkGravity menu_corner)
{
    gtk_widget_show_all(menu);
    destroy_menu_once_closed(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
    gtk_menu_popup_at_widget(GTK_MENU(menu), anchor, anchor_corner, menu_corner, nullptr);
}

}
