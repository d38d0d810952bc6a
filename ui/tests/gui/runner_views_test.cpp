// The runner front's views: a tab bar made from a record with its selection set quietly and its
// taps reported, and menu items that run their closure each time they are chosen.

#include "nyapp/fake_core.h"
#include "gtk/nyapp/tab_bar_view.h"

#include <velmora/ui/runner_views.h>

#include <gtest/gtest.h>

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

}
}
