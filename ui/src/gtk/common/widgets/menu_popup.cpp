/*
 * Ties a menu's life to one showing: the popup call connects the closing handler before the menu
 * opens, and that handler queues the destroy behind the chosen item's own activate.
 */
#include "menu_popup.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

namespace velmora::ui::gtk {

void destroy_menu_once_closed(GtkWidget* menu)
{
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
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

GtkWidget* menu_item_with_action(std::string const& title, std::function<void()> handler)
{
    auto* item = gtk_menu_item_new_with_label(title.c_str());
    // The connection owns this heap copy: its destroy notify deletes it when the handler goes, at
    // the latest with the item, so the handler may run any number of times before that.
    auto* kept = new std::function<void()>(std::move(handler));
    g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto const& fire = *static_cast<std::function<void()>*>(data);
        if (fire)
            fire();
    }), kept, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    return item;
}

}
