/*
 * Checks the model behind the tab bar of an aside: how items get their titles, when the bar is
 * shown, when its buttons have to be rebuilt, and what a click sends. The tests put a bar and its
 * items into a fake core, call `refresh` so that the model reads them, and then ask the model. A
 * click only sends an event to the core; the model's selection changes with a later refresh.
 */
#include "nyapp/fake_core.h"

#include <velmora/ui/nyapp/chrome/aside_tab_bar.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::aside_tab_bar_test {
using velmora::bridge::TabBar;
using velmora::bridge::TabBarItem;
using velmora::ui::nyapp::testing::FakeCore;

namespace {

TabBarItem tab_item(std::int32_t index, std::string text, std::string path = "pages/a/index", std::string icon = "")
{
    TabBarItem made;
    made.index = index;
    made.text = std::move(text);
    made.page_path = std::move(path);
    made.icon_path = std::move(icon);
    return made;
}

// The count is given apart from the items themselves, so a test can let a bar claim more items
// than the core answers for.
TabBar aside_bar(std::int32_t count, bool visible, std::int32_t selected)
{
    TabBar made;
    made.items_count = count;
    made.is_visible = visible;
    made.selected_index = selected;
    return made;
}

}

TEST(AsideTabBar, ItemsWithoutTextAreNamedAfterTheirPage)
{
    struct Case {
        std::string path;
        std::int32_t index;
        std::string title;
    };
    // A last part named index gives way to the folder before it, an ending from the first dot on
    // is dropped, and runs of dashes or underscores become one space: `pages/a--b__c/index` gives
    // `A b c`. When no usable name is left, the title is the index plus one, so `pages/index` at
    // index 3 is `Tab 4`.
    Case const cases[] = {
        { "pages/user-profile/index", 0, "User profile" },
        { "pages/settings/index.html", 0, "Settings" },
        { "pages/order_list.html", 0, "Order list" },
        { "pages/a--b__c/index", 0, "A b c" },
        { "index", 0, "Tab 1" },
        { "pages/index", 3, "Tab 4" },
        { "", 1, "Tab 2" },
        { "/shop/cart.v2.html", 0, "Cart" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(aside_tab_display_title(tab_item(c.index, "", c.path)), c.title) << c.path;
    // An item's own text wins over its path.
    EXPECT_EQ(aside_tab_display_title(tab_item(0, "Home", "pages/user-profile/index")), "Home");
}

TEST(AsideTabBar, TheBarShowsOnlyAVisibleTabBarOfAtLeastTwoItems)
{
    auto core = std::make_shared<FakeCore>();
    AsideTabBarModel model(core, "app.a");
    struct Case {
        std::optional<TabBar> bar;
        std::vector<TabBarItem> items;
        bool shown;
    };
    Case const cases[] = {
        { aside_bar(2, true, 0), { tab_item(0, "A"), tab_item(1, "B") }, true },
        { aside_bar(1, true, 0), { tab_item(0, "A") }, false },
        { aside_bar(2, false, 0), { tab_item(0, "A"), tab_item(1, "B") }, false },
        // Positions the core answers with nothing do not count.
        { aside_bar(3, true, 0), { tab_item(0, "A") }, false },
        { std::nullopt, {}, false },
    };
    for (auto const& c : cases) {
        // The model is reused from case to case, so the old bar is removed first; otherwise the
        // case without a bar would see the one before it.
        core->tab_bars.clear();
        if (c.bar)
            core->tab_bars["app.a"] = *c.bar;
        core->tab_items["app.a"] = c.items;
        model.refresh();
        EXPECT_EQ(model.shown(), c.shown) << c.items.size();
        EXPECT_EQ(model.height(), c.shown ? 28 : 0);
    }
    // This rests on the last case having no bar: the selection and items of earlier cases must not
    // linger.
    EXPECT_EQ(model.selected_index(), -1);
    EXPECT_TRUE(model.items().empty());
}

TEST(AsideTabBar, OnlyIndexesTextsOrIconsRebuildAndTintsFollowTheStyledMask)
{
    auto core = std::make_shared<FakeCore>();
    AsideTabBarModel model(core, "app.a");
    auto config = aside_bar(2, true, 1);
    config.color = 0xFF112233;
    config.selected_color = 0xFF445566;
    // Both colours are set, but the mask decides which one counts: 2 lets only the selected colour
    // through, and 1, further down, only the colour of the other items.
    config.styled_mask = 2;
    core->tab_bars["app.a"] = config;
    core->tab_items["app.a"] = { tab_item(0, "A"), tab_item(1, "B") };
    EXPECT_TRUE(model.refresh());
    EXPECT_EQ(model.item_tint(), std::nullopt);
    EXPECT_EQ(model.selected_tint(), 0xFF445566u);

    // A badge, a red dot or a new selection only: the same buttons.
    core->tab_items["app.a"][0].badge = "3";
    core->tab_items["app.a"][1].has_red_dot = true;
    core->tab_bars["app.a"].selected_index = 0;
    core->tab_bars["app.a"].styled_mask = 1;
    EXPECT_FALSE(model.refresh());
    EXPECT_EQ(model.selected_index(), 0);
    EXPECT_EQ(model.item_tint(), 0xFF112233u);
    EXPECT_EQ(model.selected_tint(), std::nullopt);

    // The plus signs turn the lambdas into plain function pointers, giving the list a single type.
    // The changes pile up on the second item, and the second refresh, answering false, shows that
    // the first one stored the new state.
    for (auto change : { +[](TabBarItem& changed) { changed.text = "B2"; }, +[](TabBarItem& changed) { changed.icon_path = "/i.png"; },
             +[](TabBarItem& changed) { changed.index = 5; } }) {
        change(core->tab_items["app.a"][1]);
        EXPECT_TRUE(model.refresh());
        EXPECT_FALSE(model.refresh());
    }
}

TEST(AsideTabBar, AClickOnAnotherItemGoesToTheCoreAndTheSelectedOneSendsNothing)
{
    auto core = std::make_shared<FakeCore>();
    AsideTabBarModel model(core, "app.a");
    core->tab_bars["app.a"] = aside_bar(3, true, 1);
    core->tab_items["app.a"] = { tab_item(0, "A"), tab_item(1, "B"), tab_item(2, "C") };
    model.refresh();
    // Drops whatever the refresh logged, so the comparison below sees only what the clicks sent.
    core->calls.clear();
    EXPECT_FALSE(model.click(1));
    EXPECT_TRUE(model.click(2));
    EXPECT_EQ(core->calls, (std::vector<std::string> { "event app.a 0 2" }));
    // The bar waits for the core to switch the page.
    EXPECT_EQ(model.selected_index(), 1);

    // Compact covers widths below 240, except that 0 does not count as narrow.
    EXPECT_FALSE(AsideTabBarModel::compact(0));
    EXPECT_TRUE(AsideTabBarModel::compact(239));
    EXPECT_FALSE(AsideTabBarModel::compact(240));
}

}
