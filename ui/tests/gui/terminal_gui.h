#pragma once

// What the terminal's display tests share: the shown widgets of a name under a window, and the
// focus and key events the window system delivers to a window.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace velmora::ui::terminal::gui_testing {

inline void collect_shown(GtkWidget* root, std::string const& name, std::vector<GtkWidget*>& found)
{
    if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root))
        found.push_back(root);
    if (GTK_IS_CONTAINER(root)) {
        auto* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (auto* child = children; child; child = child->next)
            collect_shown(GTK_WIDGET(child->data), name, found);
        g_list_free(children);
    }
}

// The widgets of that name on screen under `root`, depth first.
inline std::vector<GtkWidget*> shown_named(GtkWidget* root, std::string const& name)
{
    std::vector<GtkWidget*> found;
    collect_shown(root, name, found);
    return found;
}

// The window takes the keyboard focus, as a person's window does.
inline void focus_window(GtkWidget* window)
{
    GdkEvent* focus_in = gdk_event_new(GDK_FOCUS_CHANGE);
    focus_in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    focus_in->focus_change.send_event = TRUE;
    focus_in->focus_change.in = TRUE;
    gtk_widget_send_focus_change(window, focus_in);
    gdk_event_free(focus_in);
}

// A key typed into the window, as the window system delivers it.
inline void type_key(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0))
{
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}
