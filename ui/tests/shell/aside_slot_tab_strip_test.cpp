#include <velmora/ui/shell/aside_slot_tab_strip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::ui::shell::aside_slot_tab_controls;
using velmora::ui::shell::aside_slot_tab_fit;
using velmora::ui::shell::AsideSlotTabFit;
using velmora::ui::shell::layout_aside_slot_tabs;

namespace {

std::vector<std::string> tabs(std::size_t count)
{
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(std::string("t").append(std::to_string(i)));
    return ids;
}

}

TEST(AsideSlotTabStrip, TabsThatDoNotFitGoToTheOverflowMenuAndTheActiveTabStaysInSight)
{
    struct Case {
        std::size_t count;
        std::optional<std::string> active;
        double available;
        std::vector<std::size_t> visible;
        std::vector<std::string> overflow;
        double width;
    };
    std::vector<Case> const cases {
        // Six tabs in 150 points, the fifth active: the first two and the fifth show.
        { 6, "t4", 150, { 0, 1, 4 }, { "t2", "t3", "t5" }, 124.0 / 3 },
        // A natural width of exactly 36 fits; a little less does not.
        { 3, std::nullopt, 100, { 0, 1, 2 }, {}, 36 },
        { 3, std::nullopt, 99.7, { 0 }, { "t1", "t2" }, 65.7 },
        // No room at all: one tab, the active one, 36 points wide.
        { 4, "t3", 0, { 3 }, { "t0", "t1", "t2" }, 36 },
        // A single tab never overflows.
        { 1, "t0", 20, { 0 }, {}, 36 },
        // Roomy strips share the room up to 200 points a tab.
        { 2, std::nullopt, 1000, { 0, 1 }, {}, 200 },
        { 2, std::nullopt, 300, { 0, 1 }, {}, 152 },
        // An active id of no tab takes no tab out of the overflow.
        { 6, "gone", 150, { 0, 1, 2 }, { "t3", "t4", "t5" }, 124.0 / 3 },
    };
    for (auto const& c : cases) {
        auto layout = layout_aside_slot_tabs(tabs(c.count), c.active, c.available);
        SCOPED_TRACE(std::to_string(c.count) + " tabs in " + std::to_string(c.available));
        EXPECT_EQ(layout.visible, c.visible);
        EXPECT_EQ(layout.overflow_ids, c.overflow);
        EXPECT_NEAR(layout.tab_width, c.width, 1e-9);
        EXPECT_EQ(layout.overflow_x.has_value(), !c.overflow.empty());
    }
}

TEST(AsideSlotTabStrip, TabsOverlapFromTheLeadingInsetAndTheOverflowButtonFollowsTheLast)
{
    auto layout = layout_aside_slot_tabs(tabs(6), "t4", 150);
    ASSERT_EQ(layout.x.size(), 3u);
    EXPECT_DOUBLE_EQ(layout.x[0], 8);
    EXPECT_NEAR(layout.x[1], 8 + 124.0 / 3 - 4, 1e-9);
    EXPECT_NEAR(layout.x[2], 8 + 2 * (124.0 / 3 - 4), 1e-9);
    ASSERT_TRUE(layout.overflow_x);
    EXPECT_NEAR(*layout.overflow_x, 126, 1e-9);
    EXPECT_EQ(layout.fit, AsideSlotTabFit::icon);
}

TEST(AsideSlotTabStrip, ATabShowsWhatItsWidthAllows)
{
    EXPECT_EQ(aside_slot_tab_fit(110), AsideSlotTabFit::full);
    EXPECT_EQ(aside_slot_tab_fit(109.9), AsideSlotTabFit::compact);
    EXPECT_EQ(aside_slot_tab_fit(64), AsideSlotTabFit::compact);
    EXPECT_EQ(aside_slot_tab_fit(63.9), AsideSlotTabFit::icon);

    struct Case {
        double width;
        bool selected, hovered, header, menu;
        bool title, menu_button, menu_seen, close;
    };
    std::vector<Case> const cases {
        { 150, false, false, false, true, true, true, false, true },
        { 150, false, true, false, true, true, true, true, true },
        { 150, false, false, true, true, true, true, true, true },
        { 150, false, false, false, false, true, false, false, true },
        { 90, false, false, false, true, true, false, false, false },
        { 90, false, true, false, true, true, false, false, true },
        // A selected compact tab too narrow for its title beside the close button.
        { 86, true, false, false, true, false, false, false, true },
        { 87, true, false, false, true, true, false, false, true },
        // Icon tabs: hovering does not reveal the close button, and it must fit.
        { 60, false, true, false, true, false, false, false, false },
        { 53, true, false, false, true, false, false, false, false },
        { 54, true, false, false, true, false, false, false, true },
    };
    for (auto const& c : cases) {
        auto controls = aside_slot_tab_controls(aside_slot_tab_fit(c.width), c.width, c.selected, c.hovered, c.header, c.menu);
        SCOPED_TRACE(std::to_string(c.width));
        EXPECT_EQ(controls.title_shown, c.title);
        EXPECT_EQ(controls.menu_button_shown, c.menu_button);
        EXPECT_EQ(controls.menu_button_seen, c.menu_seen);
        EXPECT_EQ(controls.close_shown, c.close);
    }
}
