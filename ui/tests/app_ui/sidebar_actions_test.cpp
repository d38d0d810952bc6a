#include <velmora/ui/app_ui/sidebar_actions.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

TEST(RuntimeSidebarActions, TheCoresListReadsWholeOrNotAtAll)
{
    auto const list = ResolvedRuntimeSidebarAction::read_list(R"([
        {"generation":4,"id":"a","placement":"header","label":"A","iconPath":"/icons/a.png","disabled":false,"extra":1},
        {"generation":4,"id":"b","placement":"footer","label":"B","value":"3","disabled":true}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list,
        (std::vector<ResolvedRuntimeSidebarAction> {
            { 4, "a", "header", "A", std::nullopt, "/icons/a.png", false },
            { 4, "b", "footer", "B", "3", std::nullopt, true },
        }));
    char const* const unreadable[] = {
        R"({"generation":4,"id":"a","placement":"header","label":"A","disabled":false})",
        R"([{"generation":4,"id":"a","placement":"header","label":"A"}])",
        R"([{"generation":-1,"id":"a","placement":"header","label":"A","disabled":false}])",
        R"([{"generation":4,"id":"a","placement":"header","label":"A","disabled":false,"value":3}])",
        R"([{"generation":4,"id":"a","placement":"header","label":"A","disabled":false},1])",
        "not json",
    };
    for (auto const* json : unreadable)
        EXPECT_FALSE(ResolvedRuntimeSidebarAction::read_list(json)) << json;
    EXPECT_EQ(ResolvedRuntimeSidebarAction::read_list("[]"), std::vector<ResolvedRuntimeSidebarAction> {});
}

TEST(RuntimeSidebarActions, EachPlacementShowsItsOwnActionsButNeverTheSettingsId)
{
    std::vector<ResolvedRuntimeSidebarAction> const actions {
        { 2, "a", "header", "A", "9", "/a.png", false },
        { 2, "velmora:static-settings", "header", "S", std::nullopt, std::nullopt, false },
        { 2, "b", "footer", "B", "3", "", true },
        { 2, "c", "side", "C", std::nullopt, std::nullopt, false },
        { 2, "d", "Header", "D", std::nullopt, std::nullopt, false },
    };
    auto header = runtime_sidebar_action_items(actions, "header");
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].id, "a");
    EXPECT_EQ(header[0].icon_url, std::filesystem::path("/a.png"));
    EXPECT_EQ(header[0].value, "9") << "the item keeps it; the header's button shows none";
    auto footer = runtime_sidebar_action_items(actions, "footer");
    ASSERT_EQ(footer.size(), 1u);
    EXPECT_EQ(footer[0].id, "b");
    EXPECT_EQ(footer[0].icon_url, std::nullopt) << "an empty icon path is no icon";
    EXPECT_TRUE(footer[0].disabled);
    EXPECT_TRUE(footer[0].closable);
    EXPECT_EQ(footer[0].generation, 2u);
}

TEST(RuntimeSidebarActions, TheTitlebarStripIsTwentyPointsAButtonTwoApart)
{
    EXPECT_EQ(titlebar_strip_width(0), 0);
    EXPECT_EQ(titlebar_strip_width(1), 20);
    EXPECT_EQ(titlebar_strip_width(3), 64);
}
