/*
 * Shows a menu beside a widget and destroys it once it has closed.
 */
#include "menu_popup.h"

#include "gobject_ptr.h"
#include "main_loop.h"

namespace velmora::ui::gtk {

void destroy_menu_once_closed(GtkWidget* menu)
{
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
        // GTK may emit "deactivate" before the chosen item's "activate", so destruction waits for
        // an idle turn; the captured reference keeps the menu alive until then.
        run_later([menu = GObjectPtr<GtkMenuShell>::ref(shell)] { gtk_widget_destroy(GTK_WIDGET(menu.get())); }, G_PRIORITY_DEFAULT_IDLE);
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
