// The sidebar's entries dragged with the real pointer, moved through the X server's test
// extension: a group below the others, a tile into another place of the grid. The line shows the
// slot while the entry is over the list, the drop reorders, and a drop on the entry's own place
// moves nothing; an entry that also drags to another target (a group header to the main area's
// edge) still reaches it, and a drag of another kind over the list (an aside's tab) reaches the
// sidebar around it.

#include "gtk/shell/views/sidebar_drag.h"

#include <velmora/ui/shell/sidebar_model.h>

#include <velmora/testing/x_pointer.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

ScreenPoint on_screen(GtkWidget* widget, int x, int y) { return *velmora::testing::on_screen(widget, x, y); }

// A list of named buttons the reorder drags, rebuilt in its order after each move as the
// sidebar renders its list again.
struct DraggedList {
    GtkWidget* container = nullptr;
    std::vector<std::string> order;
    std::vector<GtkWidget*> buttons;
    std::unique_ptr<gtk::SidebarReorder> reorder;
    bool grid = false;

    void render()
    {
        for (auto* button : buttons)
            gtk_widget_destroy(button);
        buttons.clear();
        std::vector<gtk::SidebarReorder::Entry> entries;
        for (std::size_t i = 0; i < order.size(); ++i) {
            GtkWidget* button = gtk_button_new_with_label(order[i].c_str());
            gtk_widget_set_size_request(button, grid ? 36 : 160, 36);
            if (grid)
                gtk_fixed_put(GTK_FIXED(container), button, int(7 + 41 * (i % 4)), int(6 + 41 * (i / 4)));
            else
                gtk_box_pack_start(GTK_BOX(container), button, FALSE, FALSE, 0);
            gtk_widget_show(button);
            buttons.push_back(button);
            entries.push_back({ button, button, nullptr });
        }
        reorder->set_entries(std::move(entries));
    }
};

class SidebarDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        std::string why;
        pointer = XPointer::of_default_display(XPointer::Settle::pump_main_loop, &why);
        if (!pointer)
            GTEST_SKIP() << why;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
    }
    void TearDown() override
    {
        if (window)
            gtk_widget_destroy(window);
    }

    void make(DraggedList& list, std::vector<std::string> order, bool grid)
    {
        list.grid = grid;
        list.order = std::move(order);
        list.container = grid ? gtk_fixed_new() : gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_widget_set_size_request(list.container, 180, 200);
        list.reorder = std::make_unique<gtk::SidebarReorder>(list.container, "dev.velmora.test-reorder",
            grid ? gtk::SidebarReorder::Layout::grid : gtk::SidebarReorder::Layout::column,
            [&list](std::size_t from, std::size_t slot) {
                ++list_moves;
                auto const index = shell::sidebar_drop_index(from, slot, list.order.size());
                if (!index)
                    return;
                auto const moved = list.order[from];
                list.order.erase(list.order.begin() + std::ptrdiff_t(from));
                list.order.insert(list.order.begin() + std::ptrdiff_t(*index), moved);
                list.render();
            });
        gtk_container_add(GTK_CONTAINER(window), list.container);
        list.render();
        gtk_widget_show_all(window);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(list.buttons.back()); }, std::chrono::seconds(10)));
        spin_for(std::chrono::milliseconds(200));
    }

    // A list rendered again lays its new entries out before they are pointed at.
    static void settle(DraggedList const& list)
    {
        ASSERT_TRUE(spin_until([&] {
            return std::ranges::all_of(list.buttons, [](GtkWidget* button) {
                return gtk_widget_get_mapped(button) && gtk_widget_get_allocated_height(button) >= 36;
            });
        }, std::chrono::seconds(10)));
        spin_for(std::chrono::milliseconds(100));
    }

    // Presses on the widget's middle, moves in steps to the point and lets go there once the line
    // marks the slot expected (the list hears the motions a little later than they are made);
    // `seen` is the slot it marked just before the release.
    void drag(GtkWidget* from, ScreenPoint to, std::size_t expected, std::optional<std::size_t>& seen, DraggedList const& list)
    {
        auto const grip = on_screen(from, gtk_widget_get_allocated_width(from) / 2, gtk_widget_get_allocated_height(from) / 2);
        pointer->move_to(grip);
        pointer->press();
        spin_for(std::chrono::milliseconds(20));
        for (int step = 1; step <= 12; ++step)
            pointer->move_to(ScreenPoint { grip.x + (to.x - grip.x) * step / 12, grip.y + (to.y - grip.y) * step / 12 });
        spin_until([&] { return list.reorder->drop_slot() == expected; }, std::chrono::seconds(5));
        seen = list.reorder->drop_slot();
        pointer->release();
    }

    std::optional<XPointer> pointer;
    GtkWidget* window = nullptr;
    static inline int list_moves = 0;
};

TEST_F(SidebarDrag, AGroupDraggedBelowTheLastGoesToTheEndAndOneDroppedOnItsOwnPlaceStays)
{
    DraggedList list;
    make(list, { "home", "a", "b" }, false);
    std::optional<std::size_t> seen;
    auto* last = list.buttons[2];
    drag(list.buttons[0], on_screen(last, 80, gtk_widget_get_allocated_height(last) - 4), 3, seen, list);
    EXPECT_EQ(seen, std::optional<std::size_t>(3)) << "the line marks the slot after the last group";
    ASSERT_TRUE(spin_until([&] { return list.order.front() == "a"; }, std::chrono::seconds(10)));
    EXPECT_EQ(list.order, (std::vector<std::string> { "a", "b", "home" }));
    EXPECT_FALSE(list.reorder->drop_slot()) << "the line goes with the drop";
    settle(list);

    // Dropped on the upper half of the one below it, the group is where it was.
    int const before = list_moves;
    auto* below = list.buttons[1];
    drag(list.buttons[0], on_screen(below, 80, 6), 1, seen, list);
    EXPECT_EQ(seen, std::optional<std::size_t>(1));
    ASSERT_TRUE(spin_until([&] { return list_moves > before; }, std::chrono::seconds(10)));
    EXPECT_EQ(list.order, (std::vector<std::string> { "a", "b", "home" }));
}

TEST_F(SidebarDrag, ATileDraggedOntoTheLeftOfAnotherTakesItsPlaceInTheGrid)
{
    DraggedList list;
    make(list, { "p0", "p1", "p2", "p3", "p4" }, true);
    std::optional<std::size_t> seen;
    // The fifth tile, alone in the second row, onto the left half of the second.
    auto* second = list.buttons[1];
    drag(list.buttons[4], on_screen(second, 8, 18), 1, seen, list);
    EXPECT_EQ(seen, std::optional<std::size_t>(1));
    ASSERT_TRUE(spin_until([&] { return list.order[1] == "p4"; }, std::chrono::seconds(10)));
    EXPECT_EQ(list.order, (std::vector<std::string> { "p0", "p4", "p1", "p2", "p3" }));
}

}

namespace {

// A drop area that takes another drag the entries offer too, as the main area's edge takes a
// group header's mini-app: what it received.
struct OtherTarget {
    GtkWidget* area = nullptr;
    std::string received;
};

}

TEST_F(SidebarDrag, AnEntryThatAlsoDragsElsewhereGoesThereWhenDroppedOutsideTheList)
{
    static GtkTargetEntry const other[] = { { const_cast<gchar*>("dev.velmora.test-other"), GTK_TARGET_SAME_APP, 0 } };
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window), row);
    DraggedList list;
    list.order = { "home", "a" };
    list.container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_size_request(list.container, 180, 200);
    list.reorder = std::make_unique<gtk::SidebarReorder>(list.container, "dev.velmora.test-reorder", gtk::SidebarReorder::Layout::column,
        [](std::size_t, std::size_t) { ++list_moves; });
    gtk_box_pack_start(GTK_BOX(row), list.container, FALSE, FALSE, 0);
    OtherTarget target;
    target.area = gtk_event_box_new();
    gtk_widget_set_size_request(target.area, 200, 200);
    gtk_drag_dest_set(target.area, GTK_DEST_DEFAULT_ALL, other, 1, GDK_ACTION_MOVE);
    g_signal_connect(target.area, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer shown) {
            auto const* bytes = gtk_selection_data_get_data(data);
            int const length = gtk_selection_data_get_length(data);
            static_cast<OtherTarget*>(shown)->received = bytes && length > 0 ? std::string(reinterpret_cast<char const*>(bytes), std::size_t(length)) : "";
        }),
        &target);
    gtk_box_pack_start(GTK_BOX(row), target.area, FALSE, FALSE, 0);
    // The first entry carries the other drag before the reorder adds its own, as a group's
    // header does.
    GtkWidget* first = gtk_button_new_with_label("home");
    gtk_widget_set_size_request(first, 160, 36);
    gtk_drag_source_set(first, GDK_BUTTON1_MASK, other, 1, GDK_ACTION_MOVE);
    g_signal_connect(first, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        gtk_selection_data_set(data, gdk_atom_intern_static_string("dev.velmora.test-other"), 8, reinterpret_cast<guchar const*>("home"), 4);
    }), nullptr);
    GtkWidget* second = gtk_button_new_with_label("a");
    gtk_widget_set_size_request(second, 160, 36);
    for (auto* button : { first, second })
        gtk_box_pack_start(GTK_BOX(list.container), button, FALSE, FALSE, 0);
    list.buttons = { first, second };
    list.reorder->set_entries({ { first, first, nullptr }, { second, second, nullptr } });
    gtk_widget_show_all(window);
    settle(list);

    int const before = list_moves;
    auto const grip = on_screen(first, 80, 18);
    pointer->move_to(grip);
    pointer->press();
    spin_for(std::chrono::milliseconds(20));
    // Over the list first, where the line shows, then out to the other area.
    auto const inside = on_screen(second, 80, 30);
    auto const outside = on_screen(target.area, 100, 100);
    for (int step = 1; step <= 6; ++step)
        pointer->move_to(ScreenPoint { grip.x + (inside.x - grip.x) * step / 6, grip.y + (inside.y - grip.y) * step / 6 });
    EXPECT_TRUE(spin_until([&] { return list.reorder->drop_slot() == std::optional<std::size_t>(2); }, std::chrono::seconds(5)));
    for (int step = 1; step <= 8; ++step)
        pointer->move_to(ScreenPoint { inside.x + (outside.x - inside.x) * step / 8, inside.y + (outside.y - inside.y) * step / 8 });
    EXPECT_TRUE(spin_until([&] { return !list.reorder->drop_slot(); }, std::chrono::seconds(5))) << "the line goes when the drag leaves";
    pointer->release();
    EXPECT_TRUE(spin_until([&] { return target.received == "home"; }, std::chrono::seconds(10))) << target.received;
    spin_for(std::chrono::milliseconds(100));
    EXPECT_EQ(list_moves, before) << "the list moves nothing";
}

TEST_F(SidebarDrag, AnotherDragOverTheListReachesTheSidebarAroundIt)
{
    // As an aside's tab dropped on the sidebar's groups goes to the sidebar, which promotes it.
    static GtkTargetEntry const aside[] = { { const_cast<gchar*>("dev.velmora.test-aside"), GTK_TARGET_SAME_APP, 0 } };
    OtherTarget sidebar;
    sidebar.area = gtk_event_box_new();
    gtk_drag_dest_set(sidebar.area, GTK_DEST_DEFAULT_ALL, aside, 1, GDK_ACTION_MOVE);
    g_signal_connect(sidebar.area, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer shown) {
            auto const* bytes = gtk_selection_data_get_data(data);
            int const length = gtk_selection_data_get_length(data);
            static_cast<OtherTarget*>(shown)->received = bytes && length > 0 ? std::string(reinterpret_cast<char const*>(bytes), std::size_t(length)) : "";
        }),
        &sidebar);
    gtk_container_add(GTK_CONTAINER(window), sidebar.area);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    gtk_container_add(GTK_CONTAINER(sidebar.area), column);
    DraggedList list;
    list.order = { "home", "a" };
    list.container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    list.reorder = std::make_unique<gtk::SidebarReorder>(list.container, "dev.velmora.test-reorder", gtk::SidebarReorder::Layout::column,
        [](std::size_t, std::size_t) { ++list_moves; });
    gtk_box_pack_start(GTK_BOX(column), list.container, FALSE, FALSE, 0);
    list.render();
    GtkWidget* tab = gtk_button_new_with_label("aside tab");
    gtk_widget_set_size_request(tab, 160, 36);
    gtk_drag_source_set(tab, GDK_BUTTON1_MASK, aside, 1, GDK_ACTION_MOVE);
    g_signal_connect(tab, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        gtk_selection_data_set(data, gdk_atom_intern_static_string("dev.velmora.test-aside"), 8, reinterpret_cast<guchar const*>("tab"), 3);
    }), nullptr);
    gtk_box_pack_start(GTK_BOX(column), tab, FALSE, FALSE, 0);
    gtk_widget_show_all(window);
    settle(list);

    int const before = list_moves;
    auto const grip = on_screen(tab, 80, 18);
    auto const over = on_screen(list.buttons[0], 80, 10);
    pointer->move_to(grip);
    pointer->press();
    spin_for(std::chrono::milliseconds(20));
    for (int step = 1; step <= 12; ++step)
        pointer->move_to(ScreenPoint { grip.x + (over.x - grip.x) * step / 12, grip.y + (over.y - grip.y) * step / 12 });
    spin_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(list.reorder->drop_slot()) << "the list shows no line for a drag of another kind";
    pointer->release();
    EXPECT_TRUE(spin_until([&] { return sidebar.received == "tab"; }, std::chrono::seconds(10))) << sidebar.received;
    spin_for(std::chrono::milliseconds(100));
    EXPECT_EQ(list_moves, before);
}
