// The navigation toolbar on GTK: it draws a page's navigation bar state, follows the shared
// state of the main area or only what its owner applies, reports its presses, and keeps one
// button per host action, which a refresh with the same items leaves under the real pointer.

#include "nyapp/fake_core.h"
#include "gtk/nyapp/navigation_toolbar.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/x_pointer.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>

#include <gtest/gtest.h>

#include <chrono>

namespace velmora::ui::nyapp {
namespace {

// Builds the state of a page that shows its bar; fields not named here keep their defaults.
bridge::NavigationBarState page(std::string title, bool back, bool home, bool refresh)
{
    bridge::NavigationBarState state;
    state.show_navbar = true;
    state.title_text = std::move(title);
    state.show_back_button = back;
    state.show_home_button = home;
    state.show_refresh_button = refresh;
    return state;
}

class NavigationToolbarGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // Widgets here need no place on the screen, because these tests press buttons by calling
        // GTK. The test with the real pointer opens a window of its own.
        window = gtk_offscreen_window_new();
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_widget_show_all(window);
    }
    void TearDown() override { gtk_widget_destroy(window); }

    // Packed after the window's show_all has run, so whether the toolbar is visible is its own
    // decision and not the fixture's.
    void place(gtk::GtkNavigationToolbar& toolbar) { gtk_box_pack_start(GTK_BOX(box), toolbar.widget(), FALSE, FALSE, 0); }

    // Reads the button's own flags, not those of its parents, so a button can count as shown
    // inside a toolbar that is hidden.
    static bool shown(GtkWidget* button) { return gtk_widget_get_visible(button) && gtk_widget_get_sensitive(button); }

    // Depth-first search that includes the root; null when no widget has the name.
    static GtkWidget* named(GtkWidget* root, char const* name)
    {
        if (std::string(gtk_widget_get_name(root)) == name)
            return root;
        if (!GTK_IS_CONTAINER(root))
            return nullptr;
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* child = children; child && !found; child = child->next)
            found = named(GTK_WIDGET(child->data), name);
        g_list_free(children);
        return found;
    }

    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
};

TEST_F(NavigationToolbarGui, AnOwnedToolbarDrawsWhatItIsGivenAndReportsItsPresses)
{
    // Without a shared state manager the toolbar draws only what apply() hands it.
    gtk::GtkNavigationToolbar toolbar(nullptr);
    place(toolbar);
    std::vector<std::string> pressed;
    toolbar.on_navigation_action = [&](std::string const& action) { pressed.push_back(action); };
    EXPECT_FALSE(gtk_widget_get_visible(toolbar.widget())) << "no page: collapsed";

    toolbar.apply(page("Orders", true, true, true));
    EXPECT_TRUE(gtk_widget_get_visible(toolbar.widget()));
    EXPECT_EQ(toolbar.title(), "Orders");
    auto* back = named(toolbar.widget(), "velmora-back");
    auto* home = named(toolbar.widget(), "velmora-home");
    auto* refresh = named(toolbar.widget(), "velmora-refresh");
    // All three buttons exist whatever the page asks for; the state only shows or hides them. The
    // pointers therefore stay good for the second page below.
    ASSERT_TRUE(back && home && refresh);
    EXPECT_TRUE(shown(back));
    EXPECT_FALSE(shown(home)) << "back wins the shared slot";
    EXPECT_TRUE(shown(refresh));
    gtk_button_clicked(GTK_BUTTON(back));
    gtk_button_clicked(GTK_BUTTON(refresh));

    // Each apply() replaces the whole state, so back and refresh go away without being switched
    // off one by one.
    toolbar.apply(page("Home", false, true, false));
    EXPECT_TRUE(shown(home));
    EXPECT_FALSE(shown(back));
    gtk_button_clicked(GTK_BUTTON(home));
    EXPECT_EQ(pressed, (std::vector<std::string> { "back", "refresh", "home" }));

    toolbar.force_hide(true);
    EXPECT_FALSE(gtk_widget_get_visible(toolbar.widget()));
    // Lifting the forced hide brings the page's bar back without another apply(), so the toolbar
    // has to keep its state while hidden.
    toolbar.force_hide(false);
    EXPECT_TRUE(gtk_widget_get_visible(toolbar.widget()));
    toolbar.apply(std::nullopt);
    EXPECT_EQ(toolbar.title(), "");
    EXPECT_FALSE(gtk_widget_get_visible(toolbar.widget()));
}

TEST_F(NavigationToolbarGui, HostActionsAreReplacedNotAddedAndKeepACollapsedToolbarOpen)
{
    gtk::GtkNavigationToolbar toolbar(nullptr);
    place(toolbar);
    std::vector<std::string> pressed;
    toolbar.on_host_action = [&](std::string const& id) { pressed.push_back(id); };
    // The second icon names a file that does not exist; its button must still be made, carry its
    // tooltip and report its id.
    std::vector<NyAppUIActionItem> const items { { "share", "Share", std::nullopt },
        { "pin", "Pin", std::string("/no/such/icon.png") } };
    toolbar.update_host_actions(items);
    // The same two items again must leave two buttons, not four.
    toolbar.update_host_actions(items);
    ASSERT_EQ(toolbar.host_action_buttons().size(), 2u);
    EXPECT_TRUE(gtk_widget_get_visible(toolbar.widget())) << "actions alone keep the toolbar";
    EXPECT_EQ(toolbar.look().height, 38);
    gchar* tooltip = gtk_widget_get_tooltip_text(toolbar.host_action_buttons()[1]);
    EXPECT_STREQ(tooltip, "Pin");
    g_free(tooltip);
    gtk_button_clicked(GTK_BUTTON(toolbar.host_action_buttons()[1]));
    EXPECT_EQ(pressed, std::vector<std::string> { "pin" });
    // With no page and no actions left, nothing keeps the toolbar open.
    toolbar.update_host_actions({});
    EXPECT_FALSE(gtk_widget_get_visible(toolbar.widget()));
}

// The owner refreshes the actions on every change of the layout, mostly with the same items: a
// click a person began on a button before such a refresh still performs its action.
TEST_F(NavigationToolbarGui, AClickBegunBeforeTheActionsAreRefreshedWithTheSameItemsPerformsItsAction)
{
    std::string why;
    // Real presses need a pointer on the display. Where there is none the test is skipped with the
    // reason given in `why`.
    auto const pointer = velmora::testing::XPointer::of_default_display(velmora::testing::XPointer::Settle::pump_main_loop, &why);
    if (!pointer)
        GTEST_SKIP() << why;
    // The pointer can reach only a window that is on the screen, so the fixture's offscreen one
    // will not do here.
    auto* own_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(own_window), 600, 200);
    gtk_window_move(GTK_WINDOW(own_window), 0, 0);
    auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(own_window), column);
    gtk::GtkNavigationToolbar toolbar(nullptr);
    gtk_box_pack_start(GTK_BOX(column), toolbar.widget(), FALSE, FALSE, 0);
    std::vector<std::string> pressed;
    toolbar.on_host_action = [&](std::string const& id) { pressed.push_back(id); };
    std::vector<NyAppUIActionItem> const items { { "share", "Share", std::nullopt } };
    toolbar.update_host_actions(items);
    gtk_widget_show_all(own_window);

    GtkWidget* button = nullptr;
    ASSERT_TRUE(velmora::testing::pump_until([&] {
        // Looked up anew on each turn until the button is mapped and has a position on the screen,
        // the things hover() depends on.
        button = named(own_window, "velmora-host-action-share");
        return button && gtk_widget_get_mapped(button) && velmora::testing::centre_on_screen(button);
    }, std::chrono::seconds(10)));
    // The layout settles before the pointer comes to rest on the button.
    velmora::testing::spin_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(pointer->hover(button));
    pointer->press();
    // Falls between press and release on purpose. GTK reports a click only when the button that
    // took the press also gets the release, so a button rebuilt here would lose it.
    toolbar.update_host_actions(items);
    pointer->release();
    EXPECT_TRUE(velmora::testing::pump_until([&] { return !pressed.empty(); }, std::chrono::seconds(60)))
        << "the click was lost with its button";
    EXPECT_EQ(pressed, std::vector<std::string> { "share" });

    // Changed items are shown anew.
    toolbar.update_host_actions({ { "share", "Share with", std::nullopt } });
    ASSERT_EQ(toolbar.host_action_buttons().size(), 1u);
    gchar* tooltip = gtk_widget_get_tooltip_text(toolbar.host_action_buttons()[0]);
    EXPECT_STREQ(tooltip, "Share with");
    g_free(tooltip);
    // The fixture knows nothing of this window, so the test destroys it, while the toolbar object
    // still exists.
    gtk_widget_destroy(own_window);
}

TEST_F(NavigationToolbarGui, ASharedToolbarFollowsTheMainAreasPageAndAsTitleBarKeepsTheWindowTitle)
{
    auto core = std::make_shared<testing::FakeCore>();
    NavigationBarStateManager shared(core);
    auto* own_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    {
        // The inner scope makes the toolbar go before the shared manager it follows.
        gtk::GtkNavigationToolbar toolbar(&shared);
        toolbar.use_as_title_bar(GTK_WINDOW(own_window), "Brevon");
        EXPECT_EQ(toolbar.title(), "Brevon");
        // update_state() is given only an id and a path, and the bar's content comes from the
        // core, so the fake's answer has to be in place before the call.
        core->bar = page("Cart", true, false, false);
        shared.update_state("a", "/cart");
        EXPECT_EQ(toolbar.title(), "Cart");
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(own_window)), "Brevon")
            << "the page's title is drawn in the bar; the window keeps its name on the desktop";
        EXPECT_TRUE(shown(named(toolbar.widget(), "velmora-back")));
        // An empty path means no page. The fake core still holds the "Cart" bar, yet the toolbar
        // must fall back to the window's title.
        shared.update_state("a", "");
        EXPECT_EQ(toolbar.title(), "Brevon") << "without a page the title bar shows the window's title";
        // An ordinary toolbar collapses without a page; one serving as the title bar has to stay.
        EXPECT_TRUE(gtk_widget_get_visible(toolbar.widget()));
        gtk_widget_destroy(own_window);
    }
}

}
}
