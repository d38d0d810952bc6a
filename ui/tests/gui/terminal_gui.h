#pragma once

// What the terminal's display tests share: the shown widgets of a name under a window, the
// focus and key events the window system delivers to a window, and waiting for its frames.

#include <velmora/testing/main_loop.h>

#include <gtk/gtk.h>

#include <chrono>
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

// Whether the window drew `frames` whole frames from now within `limit`; the X server has them
// when this answers. A look set up a moment ago may not be on the screen after a fixed pause:
// the first frames of a window that draws through a slow software GL driver come late, and until
// then the screen shows black where the window is.
inline bool frames_drawn(GtkWidget* window, int frames = 2, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    struct Count {
        GtkWidget* window;
        int drawn = 0;
    } count { window };
    auto* clock = gtk_widget_get_frame_clock(window);
    if (!clock)
        return false;
    auto const handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](Count* count) {
        ++count->drawn;
        gtk_widget_queue_draw(count->window);
    }),
        &count);
    gtk_widget_queue_draw(window);
    bool const drawn = velmora::testing::pump_until([&] { return count.drawn >= frames; }, limit);
    g_signal_handler_disconnect(clock, handler);
    gdk_display_sync(gtk_widget_get_display(window));
    return drawn;
}

}
