// The runner front's views: a tab bar made from a record with its selection set quietly and its
// taps reported, and menu items that run their closure each time they are chosen.

#include "nyapp/fake_core.h"
#include "gtk/nyapp/nyapp_context.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/nyapp/tab_bar_view.h"

#include <velmora/ui/gtk/app_ui/surfaces.h>

#include <velmora/ui/gtk/app/runner_views.h>
#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::ui {
namespace {

TEST(RunnerViewsGui, ATabBarFromARecordReportsTapsButNotItsFirstSelection)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto core = std::make_shared<nyapp::testing::FakeCore>();
    bridge::TabBar config;
    config.is_visible = true;
    config.items_count = 2;
    config.selected_index = 1;
    for (auto const* text : { "One", "Two" }) {
        bridge::TabBarItem item;
        item.index = std::int32_t(core->tab_items["app.runner"].size());
        item.text = text;
        item.page_path = std::string("pages/") + text;
        core->tab_items["app.runner"].push_back(item);
    }
    std::vector<std::pair<std::int32_t, std::string>> chosen;
    auto view = runner::make_tab_bar_view(config, "app.runner", [&](std::int32_t index, std::string const& path) {
        chosen.emplace_back(index, path);
    }, core);
    ASSERT_TRUE(view);
    EXPECT_TRUE(GTK_IS_WIDGET(runner::tab_bar_widget(*view)));
    EXPECT_TRUE(chosen.empty()) << "the record's selection is set without a report";
    ASSERT_EQ(view->tab_buttons().size(), 2u);
    gtk_button_clicked(GTK_BUTTON(view->tab_buttons()[0]));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, 0);
}

TEST(RunnerViewsGui, AMenuActionItemRunsItsClosureEachTimeItIsChosen)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    int fired = 0;
    auto* item = runner::menu_action_item_new("Reload", [&] { ++fired; });
    g_object_ref_sink(item);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "Reload");
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_EQ(fired, 2);
    gtk_widget_destroy(item);
    g_object_unref(item);
}

TEST(RunnerViewsGui, AMiniAppsPageTakesTheHostsContainerOverAndAnyOtherWebViewJoinsItsOwn)
{
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto children = [](GtkWidget* container) {
        std::vector<GtkWidget*> found;
        GList* list = gtk_container_get_children(GTK_CONTAINER(container));
        for (GList* item = list; item; item = item->next)
            found.push_back(GTK_WIDGET(item->data));
        g_list_free(list);
        return found;
    };
    auto web_view = [] { return nyapp::gtk::wrap_web_view(WEBKIT_WEB_VIEW(webkit_web_view_new()), 0); };

    // A page left from before gives way to the mini-app's page, and the container becomes the
    // anchor of the host's surfaces until it goes.
    auto* host = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    auto earlier = web_view();
    auto page = web_view();
    auto* earlier_widget = runner::web_view_widget(*earlier);
    gtk_box_pack_start(GTK_BOX(host), earlier_widget, TRUE, TRUE, 0);
    runner::attach_nyapp(page, host);
    // The page fills the container, inside the page area's furniture (its pull-to-refresh).
    EXPECT_EQ(children(host).size(), 1u);
    EXPECT_TRUE(gtk_widget_is_ancestor(runner::web_view_widget(*page), host));
    EXPECT_EQ(gtk_widget_get_parent(earlier_widget), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(runner::web_view_widget(*page)));
    EXPECT_EQ(host_anchor_view(), host);

    // Any other web view joins what its container holds; the anchor stays.
    auto* side = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    auto first = web_view();
    auto second = web_view();
    runner::attach(first, side);
    runner::attach(second, side);
    EXPECT_EQ(children(side).size(), 2u);
    EXPECT_EQ(host_anchor_view(), host);

    gtk_widget_destroy(host);
    g_object_unref(host);
    EXPECT_EQ(host_anchor_view(), nullptr);
    gtk_widget_destroy(side);
    g_object_unref(side);
}

// What an embedding host does with the mini-app window's tabs and tab bars: it closes a tab and
// learns which app is in front, tells the core that it drew an app's tab bar (its waiting
// updates are answered at once, not at the one-second time-out), and says where the mobile
// refresh's spinner starts below a container's top.
TEST(RunnerViewsGui, AnEmbeddingHostClosesTabsAnswersTabBarUpdatesAndInsetsTheRefresh)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto& context = nyapp::nyapp_context();
    context.tabs.add_tab("app.first", std::nullopt, true);
    context.tabs.add_tab("app.second", std::nullopt, true);
    EXPECT_EQ(runner::remove_shell_tab("app.second"), "app.first");
    EXPECT_FALSE(nyapp::has_window_tab("app.second"));
    EXPECT_EQ(runner::remove_shell_tab("app.first"), std::nullopt);
    EXPECT_FALSE(nyapp::has_window_tab("app.first"));

    context.tab_bar_waiters->add("app.runner", 41);
    context.tab_bar_waiters->add("app.runner", 42);
    context.tab_bar_waiters->add("app.other", 43);
    runner::update_applied("app.runner");
    EXPECT_EQ(context.tab_bar_waiters->pending("app.runner"), 0u);
    EXPECT_EQ(context.tab_bar_waiters->pending("app.other"), 1u);

    auto* container = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    runner::set_top_inset_provider([container](GtkWidget* asked) { return asked == container ? 28.0 : 0.0; });
    EXPECT_EQ(nyapp::mobile_top_inset(container), 28);
    runner::set_top_inset_provider(nullptr);
    EXPECT_EQ(nyapp::mobile_top_inset(container), 0);
    g_object_unref(container);
}

}
}
