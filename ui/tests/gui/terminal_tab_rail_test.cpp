// The terminal tab rail in a window, driven with the real pointer where the toolkit's own
// click counting matters: tabs at their widths, a press that selects, a double-click that
// renames in place, the keys that commit or cancel a rename, hover and the zoom button's look.

#include "gtk/terminal/terminal_tab_rail.h"
#include "terminal_gui.h"

#include <velmora/testing/x_pointer.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

using namespace velmora::ui;
using terminal::TabRailItem;
using terminal::gui_testing::focus_window;
using terminal::gui_testing::type_key;
using velmora::testing::spin_for;
using velmora::testing::XPointer;

namespace {

std::vector<GtkWidget*> named(GtkWidget* root, std::string const& name) { return terminal::gui_testing::shown_named(root, name); }

bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

// Whether the toolkit has given the widget its place: a widget just made or shown keeps its
// first, empty allocation until the window's next layout, which a loaded machine runs late.
bool laid_out(GtkWidget* widget)
{
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return gtk_widget_get_mapped(widget) && allocation.width > 1;
}

std::string title_of(GtkWidget* tab)
{
    auto labels = named(tab, "velmora-terminal-tab-title");
    return labels.empty() ? std::string("(hidden)") : gtk_label_get_text(GTK_LABEL(labels.front()));
}

std::string tooltip_of(GtkWidget* widget)
{
    gchar* text = gtk_widget_get_tooltip_text(widget);
    std::string const copy = text ? text : "";
    g_free(text);
    return copy;
}

std::vector<TabRailItem> items_with_active(std::vector<TabRailItem> items, std::string const& active)
{
    for (auto& item : items)
        item.active = item.id == active;
    return items;
}

}

TEST(TerminalTabRailView, TabsSelectRenameInPlaceAndFollowThePointer)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    std::string why;
    auto const found_pointer = XPointer::of_default_display(XPointer::Settle::pump_main_loop, &why);
    if (!found_pointer)
        GTEST_SKIP() << why;
    auto const& pointer = *found_pointer;
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    {
        gtk::TerminalTabRailView rail;
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(box), rail.widget(), FALSE, FALSE, 0);
        auto* elsewhere = gtk_entry_new();
        gtk_box_pack_start(GTK_BOX(box), elsewhere, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        std::vector<std::string> calls;
        std::vector<TabRailItem> const tabs { { "A", "build", std::nullopt, true }, { "B", "", std::nullopt, false } };
        // As the workspace does: a selected tab becomes the active one.
        rail.on_select = [&](std::string const& id) {
            calls.push_back("select " + id);
            rail.set_items(items_with_active(tabs, id));
        };
        rail.on_rename_request = [&](std::string const& id) {
            calls.push_back("rename " + id);
            rail.begin_editing(id);
        };
        rail.on_close = [&](std::string const& id) { calls.push_back("close " + id); };
        rail.on_new_tab = [&] { calls.push_back("new"); };
        rail.on_commit_title = [&](std::string const& id, std::string const& title) { calls.push_back("commit " + id + " " + title); };
        gtk_widget_show_all(window);
        focus_window(window);

        // A new rail shows no tabs and no add button.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(rail.widget()); }));
        EXPECT_TRUE(named(window, "velmora-terminal-new-tab").empty());
        rail.set_items(tabs);
        ASSERT_TRUE(spin_until([&] { return named(window, "velmora-terminal-tab").size() == 1; }));
        auto* active = named(window, "velmora-terminal-tab-active").front();
        auto* other = named(window, "velmora-terminal-tab").front();
        ASSERT_TRUE(spin_until([&] { return laid_out(active) && laid_out(other); }));
        EXPECT_EQ(gtk_widget_get_allocated_height(rail.widget()), 34);
        EXPECT_EQ(gtk_widget_get_allocated_width(active), 188);
        EXPECT_EQ(gtk_widget_get_allocated_width(other), 188);
        EXPECT_EQ(title_of(active), "build");
        EXPECT_EQ(title_of(other), "terminal");
        ASSERT_EQ(named(window, "velmora-terminal-new-tab").size(), 1u);

        // Hover brightens an inactive tab's close button; leaving dims it again.
        auto* other_close = named(other, "velmora-terminal-tab-close").front();
        // The toolkit keeps opacity in 256 steps.
        auto dimmed = [&] { return std::abs(gtk_widget_get_opacity(other_close) - 0.48) < 0.01; };
        EXPECT_TRUE(dimmed());
        pointer.move_to(other, 40, 15);
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_opacity(other_close) == 1.0; }));
        pointer.move_to(elsewhere, 5, 5);
        EXPECT_TRUE(spin_until(dimmed));

        // A double-click selects with its first press and asks for a rename with its second; the
        // rename starts from the title the tab shows, all of it selected, over the tab.
        pointer.click(other, 1, 2);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "select B");
        EXPECT_EQ(calls.back(), "rename B");
        EXPECT_EQ(std::ranges::count(calls, std::string("rename B")), 1);
        ASSERT_TRUE(spin_until([&] { return !named(window, "velmora-terminal-tab-title-entry").empty(); }));
        auto* entry = named(window, "velmora-terminal-tab-title-entry").front();
        ASSERT_TRUE(spin_until([&] { return laid_out(entry); }));
        EXPECT_EQ(rail.editing_id(), "B");
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "terminal");
        int start = -1, end = -1;
        EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 8);
        EXPECT_TRUE(gtk_widget_has_focus(entry));
        EXPECT_EQ(title_of(named(window, "velmora-terminal-tab-active").front()), "(hidden)");
        int tab_x = 0, tab_y = 0, editor_x = 0, editor_y = 0;
        auto* renamed = named(window, "velmora-terminal-tab-active").front();
        gtk_widget_translate_coordinates(renamed, rail.widget(), 0, 0, &tab_x, &tab_y);
        gtk_widget_translate_coordinates(entry, rail.widget(), 0, 0, &editor_x, &editor_y);
        EXPECT_EQ(editor_x, tab_x + 14);
        EXPECT_EQ(editor_y, tab_y + gtk_widget_get_allocated_height(renamed) / 2 - 9);
        EXPECT_EQ(gtk_widget_get_allocated_width(entry), 188 - 42);
        EXPECT_EQ(gtk_widget_get_allocated_height(entry), 18);

        // Escape cancels without a title.
        calls.clear();
        type_key(window, GDK_KEY_Escape);
        EXPECT_FALSE(rail.editing_id());
        EXPECT_TRUE(named(window, "velmora-terminal-tab-title-entry").empty());
        EXPECT_TRUE(calls.empty());

        // Return commits the trimmed title once, though the editor loses the focus after it.
        struct Commit {
            guint key;
            char const* text;
            std::vector<std::string> calls;
        };
        Commit const commits[] = {
            { GDK_KEY_Return, "  tests  ", { "commit B tests" } },
            { GDK_KEY_KP_Enter, "logs", { "commit B logs" } },
            { GDK_KEY_Tab, "top", { "commit B top" } },
            { GDK_KEY_Return, "   ", {} },
        };
        for (auto const& commit : commits) {
            calls.clear();
            rail.begin_editing("B");
            spin_for(std::chrono::milliseconds(30));
            ASSERT_TRUE(gtk_widget_has_focus(entry));
            gtk_entry_set_text(GTK_ENTRY(entry), commit.text);
            type_key(window, commit.key);
            gtk_widget_grab_focus(elsewhere);
            spin_for(std::chrono::milliseconds(30));
            EXPECT_EQ(calls, commit.calls) << commit.text;
            EXPECT_FALSE(rail.editing_id());
        }
        // The rail keeps the committed title until the owner's items come back.
        EXPECT_EQ(title_of(named(window, "velmora-terminal-tab-active").front()), "top");

        // While renaming, a change that keeps the edited tab leaves the views alone; one that
        // drops it ends the rename without a call.
        calls.clear();
        rail.begin_editing("A");
        auto with_third = items_with_active(tabs, "B");
        with_third.push_back({ "C", "c", std::nullopt, false });
        rail.set_items(with_third);
        EXPECT_EQ(rail.editing_id(), "A");
        EXPECT_EQ(named(window, "velmora-terminal-tab").size(), 1u);
        rail.set_items({ with_third[1], with_third[2] });
        EXPECT_FALSE(rail.editing_id());
        spin_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(named(window, "velmora-terminal-tab-title-entry").empty());
        EXPECT_EQ(named(window, "velmora-terminal-tab").size(), 1u);
        EXPECT_TRUE(calls.empty());

        // A secondary press does nothing and opens no menu.
        pointer.click(named(window, "velmora-terminal-tab").front(), 3);
        EXPECT_TRUE(calls.empty());
        GList* toplevels = gtk_window_list_toplevels();
        for (auto* item = toplevels; item; item = item->next)
            EXPECT_FALSE(GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(item->data))) && gtk_widget_get_visible(GTK_WIDGET(item->data)));
        g_list_free(toplevels);

        // The close button and the add button.
        pointer.click(named(named(window, "velmora-terminal-tab").front(), "velmora-terminal-tab-close").front());
        pointer.click(named(window, "velmora-terminal-new-tab").front());
        EXPECT_EQ(calls, (std::vector<std::string> { "close C", "new" }));

        // Many tabs give way toward their narrowest width.
        std::vector<TabRailItem> many;
        for (int i = 0; i < 10; ++i)
            many.push_back({ "T" + std::to_string(i), "t", std::nullopt, i == 0 });
        rail.set_items(many);
        EXPECT_TRUE(spin_until([&] {
            auto shown = named(window, "velmora-terminal-tab");
            return shown.size() == 9 && gtk_widget_get_allocated_width(shown.front()) == 122;
        }));
        std::vector<TabRailItem> const five(many.begin(), many.begin() + 5);
        rail.set_items(five);
        EXPECT_TRUE(spin_until([&] {
            auto shown = named(window, "velmora-terminal-tab");
            if (shown.size() != 4)
                return false;
            int const width = gtk_widget_get_allocated_width(shown.front());
            return width > 122 && width < 188;
        }));
        // A title of 200 characters is cut short: its tab keeps the width the rail gives.
        rail.set_items({ { "L", std::string(200, 'x'), std::nullopt, true }, { "S", "short", std::nullopt, false } });
        auto long_tab_width = [&] {
            auto shown = named(window, "velmora-terminal-tab-active");
            return shown.size() == 1 ? gtk_widget_get_allocated_width(shown.front()) : -1;
        };
        EXPECT_TRUE(spin_until([&] { return long_tab_width() == 188; })) << long_tab_width();

        // The zoom button names what it does next.
        auto* zoom = named(window, "velmora-terminal-zoom-surface").front();
        EXPECT_EQ(tooltip_of(zoom), "Zoom Terminal to Full Window");
        rail.set_zoomed(true);
        EXPECT_EQ(tooltip_of(zoom), "Restore Terminal Size");
        rail.set_shows_surface_zoom_control(false);
        EXPECT_TRUE(named(window, "velmora-terminal-zoom-surface").empty());
    }
    gtk_widget_destroy(window);
}
