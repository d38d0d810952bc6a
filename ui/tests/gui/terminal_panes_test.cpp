// Terminal panes in a window: a pane whose canvas holds the focus is closed without the toolkit
// complaining about what it leaves behind, and the workspace's watch over the window's presses
// and keys steers keys whose focus strayed from the terminal to its active pane.

#include "gtk/terminal/terminal_view.h"
#include "terminal_gui.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

using namespace velmora::ui;
namespace terminal_gui = terminal::gui_testing;

namespace {

bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

// A primary press at the centre of a widget.
void press(GtkWidget* widget)
{
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    // Coordinates of the event's window, which for a windowless widget is its parent's.
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    event->button.x = gtk_widget_get_has_window(widget) ? allocation.width / 2.0 : allocation.x + allocation.width / 2.0;
    event->button.y = gtk_widget_get_has_window(widget) ? allocation.height / 2.0 : allocation.y + allocation.height / 2.0;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_main_do_event(event);
    event->type = GDK_BUTTON_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

GtkWidget* find_named(GtkWidget* root, std::string const& name)
{
    if (name == gtk_widget_get_name(root))
        return root;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        auto* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (auto* child = children; child && !found; child = child->next)
            found = find_named(GTK_WIDGET(child->data), name);
        g_list_free(children);
    }
    return found;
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
        terminal_gui::focus_window(window);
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

TEST(TerminalPanes, KeysGoWhereTheFocusIsAndOnlyAFocusLostToNothingComesBackToTheActivePane)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto* entry = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    {
        gtk::TerminalWorkspaceView workspace("keys-test", terminal::Presentation::main);
        gtk_box_pack_start(GTK_BOX(box), workspace.widget(), TRUE, TRUE, 0);
        gtk_widget_show_all(window);
        terminal_gui::focus_window(window);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(workspace.widget()) != FALSE; }, std::chrono::seconds(10)));
        auto* bar = find_named(workspace.widget(), "velmora-terminal-search-bar");
        auto* canvas = find_named(workspace.widget(), "velmora-terminal-canvas");
        ASSERT_TRUE(bar);
        ASSERT_TRUE(canvas);
        // Focusing the terminal arms the workspace; the focus going on to a field of the window
        // takes the keys with it, even without a press.
        workspace.focus_active_terminal();
        gtk_widget_grab_focus(entry);
        terminal_gui::type_key(window, GDK_KEY_a);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "a") << "the field has the focus";
        terminal_gui::type_key(window, GDK_KEY_F, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        EXPECT_FALSE(gtk_widget_get_visible(bar)) << "the pane took a key the field had the focus for";

        // A press in the pane arms the workspace again; a focus then lost to nothing comes back
        // to the pane with the key.
        press(canvas);
        gtk_window_set_focus(GTK_WINDOW(window), nullptr);
        terminal_gui::type_key(window, GDK_KEY_F, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        EXPECT_TRUE(gtk_widget_get_visible(bar)) << "the pane's find shortcut ran";
        EXPECT_TRUE(gtk_widget_is_ancestor(gtk_window_get_focus(GTK_WINDOW(window)), workspace.widget()));
    }
    gtk_widget_destroy(window);
}
