// A pane dragged by its grip onto another pane with the real pointer, moved through the X
// server's test extension: the drop takes the half nearest the pointer, the tree moves the pane
// there, and the highlight goes with the drop.

#include "gtk/terminal/terminal_view.h"

// GoogleTest first: Xlib's macros (None among them) would break its names.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <functional>

using namespace velmora::ui;

namespace {

void spin_for(std::chrono::milliseconds time)
{
    auto const until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
}

bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

GtkWidget* find_named(GtkWidget* root, std::string const& name, int& index)
{
    if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root) && index-- == 0)
        return root;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        auto* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (auto* child = children; child && !found; child = child->next)
            found = find_named(GTK_WIDGET(child->data), name, index);
        g_list_free(children);
    }
    return found;
}

GtkWidget* nth_named(GtkWidget* root, std::string const& name, int index)
{
    return find_named(root, name, index);
}

// The widget's point on the screen.
std::pair<int, int> on_screen(GtkWidget* widget, int x, int y)
{
    auto* toplevel = gtk_widget_get_toplevel(widget);
    int ox = 0, oy = 0, wx = 0, wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    gtk_widget_translate_coordinates(widget, toplevel, x, y, &wx, &wy);
    return { ox + wx, oy + wy };
}

void move_to(Display* display, std::pair<int, int> point)
{
    XTestFakeMotionEvent(display, -1, point.first, point.second, CurrentTime);
    XFlush(display);
    spin_for(std::chrono::milliseconds(40));
}

}

TEST(TerminalPaneDrag, APaneDraggedByItsGripOntoTheLowerHalfOfAnotherGoesBelowIt)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        GTEST_SKIP() << "the pointer is driven through X";
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        GTEST_SKIP() << "the X server has no test extension";
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 400);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    {
        gtk::TerminalWorkspaceView workspace("drag-test", terminal::Presentation::main);
        gtk_container_add(GTK_CONTAINER(window), workspace.widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(workspace.model().split_active_pane(terminal::SplitDirection::right));
        ASSERT_TRUE(spin_until([&] { return nth_named(window, "velmora-terminal-pane-drag-handle", 1) != nullptr; }, std::chrono::seconds(10)));
        spin_for(std::chrono::milliseconds(200));
        auto const& tab = workspace.model().tabs().front();
        auto const first = tab.root->children[0]->pane, second = tab.root->children[1]->pane;

        auto* handle = nth_named(window, "velmora-terminal-pane-drag-handle", 0);
        auto* target = nth_named(window, "velmora-terminal-pane", 1);
        ASSERT_TRUE(handle && target);
        auto const grip = on_screen(handle, gtk_widget_get_allocated_width(handle) / 2, gtk_widget_get_allocated_height(handle) / 2);
        move_to(display, grip);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        spin_for(std::chrono::milliseconds(60));
        // Along to the second pane's lower part, where its lower half is offered.
        int const tw = gtk_widget_get_allocated_width(target), th = gtk_widget_get_allocated_height(target);
        auto const drop = on_screen(target, tw / 2, th - th / 8);
        for (int step = 1; step <= 12; ++step)
            move_to(display, { grip.first + (drop.first - grip.first) * step / 12, grip.second + (drop.second - grip.second) * step / 12 });
        EXPECT_TRUE(spin_until([&] { return nth_named(window, "velmora-terminal-drop-overlay", 0) != nullptr; }, std::chrono::seconds(5)))
            << "the target shows where the pane would go";
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        ASSERT_TRUE(spin_until([&] {
            auto const& root = workspace.model().tabs().front().root;
            return root && !root->horizontal && root->children.size() == 2;
        }, std::chrono::seconds(10))) << workspace.model().automation_snapshot_json();
        auto const& moved = workspace.model().tabs().front().root;
        EXPECT_EQ(moved->children[0]->pane, second);
        EXPECT_EQ(moved->children[1]->pane, first);
        EXPECT_FALSE(nth_named(window, "velmora-terminal-drop-overlay", 0)) << "the highlight goes with the drop";
    }
    gtk_widget_destroy(window);
}
