/*
 * Ties button clicks to shell work and empties containers. The click data holds the shell weakly,
 * so a button never keeps the shell alive.
 */
#include "shell_widgets.h"

namespace velmora::ui::gtk::shell_widgets {

void on_clicked(GtkWidget* button, std::weak_ptr<GtkNyAppShell> shell, std::function<void(GtkNyAppShell&)> work)
{
    struct Click {
        std::weak_ptr<GtkNyAppShell> shell;
        std::function<void(GtkNyAppShell&)> work;
    };
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto const& click = *static_cast<Click*>(data);
        if (auto live = click.shell.lock())
            click.work(*live);
    }),
        new Click { std::move(shell), std::move(work) }, [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
        GConnectFlags(0));
}

void clear_children(GtkWidget* container)
{
    // The list is a copy, so destroying children while walking it is fine; g_list_free frees just
    // the list.
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
}

}
