// Terminal panes in a window: a pane whose canvas holds the focus is closed without the toolkit
// complaining about what it leaves behind.

#include "terminal_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

using namespace velmora::ui;

namespace {

bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

int complaints = 0;

void count_complaint(gchar const*, GLogLevelFlags, gchar const*, gpointer) { ++complaints; }

}

TEST(TerminalPanes, ClosingTheFocusedPaneLeavesNothingBehind)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    {
        gtk::TerminalWorkspaceView workspace("close-test", terminal::Presentation::main);
        gtk_container_add(GTK_CONTAINER(window), workspace.widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(workspace.model().split_active_pane(terminal::SplitDirection::right));
        auto const active = *workspace.model().active_tab()->activePaneID;
        // The window holds the keyboard focus, as a person's window does.
        GdkEvent* focus_in = gdk_event_new(GDK_FOCUS_CHANGE);
        focus_in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        focus_in->focus_change.send_event = TRUE;
        focus_in->focus_change.in = TRUE;
        gtk_widget_send_focus_change(window, focus_in);
        gdk_event_free(focus_in);
        workspace.focus_active_terminal();
        ASSERT_TRUE(spin_until([&] {
            auto* focus = gtk_window_get_focus(GTK_WINDOW(window));
            return focus && std::string(gtk_widget_get_name(focus)) == "velmora-terminal-canvas";
        }, std::chrono::seconds(10)));

        unsigned const handlers[] = {
            g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), count_complaint, nullptr),
            g_log_set_handler("GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), count_complaint, nullptr),
        };
        complaints = 0;
        workspace.model().close_pane(active);
        EXPECT_EQ(workspace.model().pane_count(), 1u);
        g_log_remove_handler("Gtk", handlers[0]);
        g_log_remove_handler("GLib-GObject", handlers[1]);
        EXPECT_EQ(complaints, 0);
    }
    gtk_widget_destroy(window);
}
