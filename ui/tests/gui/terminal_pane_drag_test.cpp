// A pane dragged by its grip onto another pane with the real pointer, moved through the X
// server's test extension: the drop takes the half nearest the pointer, the tree moves the pane
// there, and the highlight goes with the drop.

#include "gtk/terminal/terminal_view.h"

#include <velmora/testing/x_pointer.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

using namespace velmora::ui;
using velmora::testing::ScreenPoint;
using velmora::testing::spin_for;
using velmora::testing::XPointer;

namespace {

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

}

TEST(TerminalPaneDrag, APaneDraggedByItsGripOntoTheLowerHalfOfAnotherGoesBelowIt)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    std::string why;
    auto const pointer = XPointer::of_default_display(XPointer::Settle::pump_main_loop, &why);
    if (!pointer)
        GTEST_SKIP() << why;
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 400);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    {
        gtk::TerminalWorkspaceView workspace("drag-test", terminal::Presentation::main);
        gtk_container_add(GTK_CONTAINER(window), workspace.widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(workspace.model().split_active_pane(terminal::SplitDirection::right));
        ASSERT_TRUE(spin_until([&] { return nth_named(window, "velmora-terminal-pane", 1) != nullptr; }, std::chrono::seconds(10)));
        // The panes show before the split has laid them out: until then the first pane keeps a
        // stub of a size with its grip off to the side, and a slow GL driver draws frames long
        // enough to hold the layout back past any fixed pause. The grip is found once each pane
        // has its half of the 800-point window.
        ASSERT_TRUE(spin_until([&] {
            auto* left = nth_named(window, "velmora-terminal-pane", 0);
            auto* right = nth_named(window, "velmora-terminal-pane", 1);
            return left && right && gtk_widget_get_allocated_width(left) > 300 && gtk_widget_get_allocated_width(right) > 300;
        }, std::chrono::seconds(10)));
        spin_for(std::chrono::milliseconds(200));
        auto const& tab = workspace.model().tabs().front();
        auto const first = tab.root->children[0]->pane, second = tab.root->children[1]->pane;

        // The grip shows while the pointer is over its pane.
        pointer->move_to(*velmora::testing::centre_on_screen(nth_named(window, "velmora-terminal-pane", 0)));
        ASSERT_TRUE(spin_until([&] { return nth_named(window, "velmora-terminal-pane-drag-handle", 0) != nullptr; }, std::chrono::seconds(5)))
            << "the pane under the pointer shows its grip";
        EXPECT_EQ(nth_named(window, "velmora-terminal-pane-drag-handle", 1), nullptr) << "only the pane under the pointer shows its grip";
        auto* handle = nth_named(window, "velmora-terminal-pane-drag-handle", 0);
        auto* target = nth_named(window, "velmora-terminal-pane", 1);
        ASSERT_TRUE(handle && target);
        auto const grip = *velmora::testing::centre_on_screen(handle);
        pointer->move_to(grip);
        pointer->press();
        spin_for(std::chrono::milliseconds(20));
        // Along to the second pane's lower part, where its lower half is offered.
        int const tw = gtk_widget_get_allocated_width(target), th = gtk_widget_get_allocated_height(target);
        auto const drop = *velmora::testing::on_screen(target, tw / 2, th - th / 8);
        for (int step = 1; step <= 12; ++step)
            pointer->move_to(ScreenPoint { grip.x + (drop.x - grip.x) * step / 12, grip.y + (drop.y - grip.y) * step / 12 });
        EXPECT_TRUE(spin_until([&] { return nth_named(window, "velmora-terminal-drop-overlay", 0) != nullptr; }, std::chrono::seconds(5)))
            << "the target shows where the pane would go";
        pointer->release();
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
