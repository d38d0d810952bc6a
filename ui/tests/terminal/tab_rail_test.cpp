// The tab rail's rules without its widgets: when a change of the tabs makes new tab views, how
// an inline rename starts and ends, and how wide the tabs are.

#include <velmora/ui/terminal/tab_rail.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;

namespace {

std::vector<TabRailItem> const RAIL_TABS { { "A", "build", std::nullopt, true }, { "B", "", std::nullopt, false } };

}

TEST(TerminalTabRail, AChangeOfTheTabsRebuildsUnlessARenameGoesOn)
{
    struct Case {
        char const* name;
        std::optional<std::string> editing;
        std::vector<TabRailItem> next;
        TabRailChange change;
        std::optional<std::string> editing_after;
    };
    auto subtitled = RAIL_TABS;
    subtitled[1].subtitle = "vim";
    auto reactivated = RAIL_TABS;
    reactivated[0].active = false;
    reactivated[1].active = true;
    std::vector<Case> const cases {
        { "the same tabs", std::nullopt, RAIL_TABS, {}, std::nullopt },
        { "only a subtitle changed", std::nullopt, subtitled, { true, false, true }, std::nullopt },
        { "another active tab", std::nullopt, reactivated, { true, false, true }, std::nullopt },
        { "a change while the edited tab stays", "B", reactivated, { true, false, false }, "B" },
        { "the edited tab is gone", "B", { RAIL_TABS[0] }, { true, true, true }, std::nullopt },
        { "the same tabs while renaming", "A", RAIL_TABS, {}, "A" },
    };
    for (auto const& c : cases) {
        TabRailState state;
        state.set_items(RAIL_TABS);
        if (c.editing) {
            ASSERT_TRUE(state.begin_editing(*c.editing));
        }
        EXPECT_EQ(state.set_items(c.next), c.change) << c.name;
        EXPECT_EQ(state.editing_id(), c.editing_after) << c.name;
    }
}

TEST(TerminalTabRail, ARenameCommitsItsTrimmedTitleOnceOrCancels)
{
    struct Case {
        std::string text;
        std::optional<TabRailState::Commit> commit;
    };
    std::vector<Case> const cases {
        { " build \n", TabRailState::Commit { "B", "build" } },
        { "tests", TabRailState::Commit { "B", "tests" } },
        { "  \t\n", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases) {
        TabRailState state;
        state.set_items(RAIL_TABS);
        auto item = state.begin_editing("B");
        ASSERT_TRUE(item);
        // An empty title starts the rename from the one the tab shows.
        EXPECT_EQ(tab_rail_title(*item), "terminal");
        EXPECT_EQ(state.commit(c.text), c.commit) << c.text;
        EXPECT_FALSE(state.editing_id());
        // The editor losing the focus afterwards commits nothing more.
        EXPECT_EQ(state.commit(c.text), std::nullopt);
    }
    TabRailState state;
    state.set_items(RAIL_TABS);
    EXPECT_FALSE(state.begin_editing("C"));
    EXPECT_FALSE(state.editing_id());
    EXPECT_FALSE(state.cancel());
    // A rename moves to the other tab when asked for it; Escape ends it without a title.
    ASSERT_TRUE(state.begin_editing("A"));
    ASSERT_TRUE(state.begin_editing("B"));
    EXPECT_EQ(state.editing_id(), "B");
    EXPECT_TRUE(state.cancel());
    EXPECT_EQ(state.commit("late"), std::nullopt);
}

TEST(TerminalTabRail, TabsPreferTheirWidthAndGiveWayTowardTheMinimum)
{
    struct Case {
        double available;
        std::size_t count;
        double width;
    };
    std::vector<Case> const cases {
        { 1000, 1, 188 },
        { 1000, 5, 188 },
        { 1000, 6, 166 },
        { 1000, 8, 125 },
        { 1000, 20, 122 },
        { 0, 3, 122 },
        { 500, 0, 188 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(tab_rail_tab_width(c.available, c.count), c.width) << c.available << " " << c.count;
}
