// Pop-up menus that last one showing: a choice made in one still runs, and the menu is gone once
// it has closed, also when its owner destroyed it before the idle turn that destroys it.

#include "gtk/common/widgets/menu_popup.h"

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

namespace velmora::ui::gtk {
namespace {

using velmora::testing::pump_until;

class MenuPopupGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        button = gtk_button_new_with_label("More");
        gtk_container_add(GTK_CONTAINER(window), button);
        gtk_widget_show_all(window);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(button); }));
    }
    void TearDown() override { gtk_widget_destroy(window); }

    // A menu of one item that counts its choices, popped up below the button.
    GtkWidget* pop_up(int& chosen)
    {
        GtkWidget* menu = gtk_menu_new();
        item = gtk_menu_item_new_with_label("Restart");
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer count) { ++*static_cast<int*>(count); }),
            &chosen);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&alive));
        alive = menu;
        pop_up_menu_at_widget(menu, button, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST);
        return menu;
    }

    GtkWidget* window = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* item = nullptr;
    // Cleared by GObject when the menu is finalised.
    GtkWidget* alive = nullptr;
};

TEST_F(MenuPopupGui, AChoiceRunsAndTheClosedMenuIsThenDestroyed)
{
    int chosen = 0;
    GtkWidget* menu = pop_up(chosen);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
    // What a click on the item does: the menu closes, then the item is activated.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(pump_until([&] { return alive == nullptr; }));
}

TEST_F(MenuPopupGui, AMenuItsOwnerDestroysBeforeTheIdleTurnIsFinalisedOnceAndSafely)
{
    // A destroy that reached a freed menu would show as a toolkit or type-system complaint.
    static int complaints = 0;
    auto const complain = [](gchar const*, GLogLevelFlags, gchar const*, gpointer) { ++complaints; };
    auto const levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
    guint const gtk_handler = g_log_set_handler("Gtk", levels, complain, nullptr);
    guint const gobject_handler = g_log_set_handler("GLib-GObject", levels, complain, nullptr);

    int chosen = 0;
    GtkWidget* menu = pop_up(chosen);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    // The owner takes the menu away at once (a window closing with it), before the pending
    // destroy has had its turn; that turn must find a live object, and let it go.
    gtk_widget_destroy(menu);
    EXPECT_TRUE(pump_until([&] { return alive == nullptr; }));
    for (int turn = 0; turn < 20; ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(complaints, 0);
    g_log_remove_handler("Gtk", gtk_handler);
    g_log_remove_handler("GLib-GObject", gobject_handler);
}

}
}
