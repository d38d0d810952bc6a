/*
 * Checks the sidebar's layout arithmetic and item comparison by calling free functions with plain
 * values, with no window or runtime involved. Most tests are tables of inputs and exact results,
 * so changing a size or gap means changing the numbers here too. The footer tests build on each
 * other: cells are first split into rows, then given frames, and the row count gives the footer's
 * height.
 */
#include <velmora/ui/app_ui/sidebar_action_layout.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

namespace {

// The label repeats the id, so two items made here differ only in id and generation unless a test
// changes more.
NyAppUIActionItem item(std::string id, std::uint64_t generation = 1)
{
    NyAppUIActionItem made;
    made.id = std::move(id);
    made.label = made.id;
    made.generation = generation;
    return made;
}

SidebarFooterCell icon() { return {}; }
// The flag marks a cell that shows a value, with the width it asks for; a default cell is an icon.
SidebarFooterCell value(double width) { return { true, width }; }

}

TEST(SidebarActionLayout, ListsThatDifferOnlyInGenerationsAreTheSame)
{
    auto valued = item("jobs");
    valued.value = "3";
    auto other_value = valued;
    other_value.value = "4";
    struct Case {
        std::vector<NyAppUIActionItem> a, b;
        bool same;
    };
    // Order and value count, so a swapped pair or "3" against "4" is a difference; generations 1
    // and 7 are not.
    Case const cases[] = {
        { { item("find", 1), item("jobs", 1) }, { item("find", 7), item("jobs", 9) }, true },
        { { item("find") }, { item("find"), item("jobs") }, false },
        { { item("find"), item("jobs") }, { item("jobs"), item("find") }, false },
        { { valued }, { other_value }, false },
        { {}, {}, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(same_sidebar_action_items(c.a, c.b), c.same) << c.a.size() << " vs " << c.b.size();
}

TEST(SidebarActionLayout, TheTooltipAddsAValueOtherThanTheLabel)
{
    EXPECT_EQ(sidebar_action_tooltip("Jobs", std::nullopt), "Jobs");
    EXPECT_EQ(sidebar_action_tooltip("Jobs", "Jobs"), "Jobs");
    auto const joined = sidebar_action_tooltip("Jobs", "3");
    EXPECT_TRUE(joined.starts_with("Jobs")) << joined;
    EXPECT_TRUE(joined.ends_with("3")) << joined;
    // The separator's text is left open, but there must be one: the result has to be longer than
    // the five characters of "Jobs3".
    EXPECT_GT(joined.size(), std::string("Jobs3").size()) << joined;
}

TEST(SidebarActionLayout, SymbolsSvgFilesAndPathsWithoutExtensionAreTintedMasks)
{
    struct Case {
        char const* path;
        bool tinted;
    };
    // The extension is compared without regard to case, and an empty path counts as one without
    // extension.
    Case const cases[] = {
        { "SF:gearshape", true },
        { "/icons/a.svg", true },
        { "/icons/a.SVG", true },
        { "/icons/a", true },
        { "", true },
        { "/icons/a.png", false },
        { "AppIcon.png", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sidebar_action_icon_is_template(c.path), c.tinted) << c.path;
}

TEST(SidebarActionLayout, TheHeaderShowsTheButtonsThatFitBesideTheHideButton)
{
    struct Case {
        double width, clearance;
        std::size_t fitting;
    };
    // With a clearance of 56, a width of 114 leaves 58 and fits one button, while 57.9 fits none.
    // A width below the clearance must give 0 and not wrap round, as the count is unsigned.
    Case const cases[] = {
        { 240, 61, 5 },
        { 240, 56, 5 },
        { 148, 56, 2 },
        { 100, 56, 0 },
        // Exactly one button's room, and a little less.
        { 56 + 34 + 24, 56, 1 },
        { 56 + 34 + 23.9, 56, 0 },
        { 0, 56, 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sidebar_header_buttons_fitting(c.width, c.clearance), c.fitting) << c.width << " " << c.clearance;
}

TEST(SidebarActionLayout, FooterCellsFlowInRowsThatAValueCellEnds)
{
    using Rows = std::vector<SidebarFooterRow>;
    struct Case {
        char const* what;
        std::vector<SidebarFooterCell> cells;
        double width;
        Rows rows;
    };
    std::vector<SidebarFooterCell> ten(10, icon());
    // Icons are 34 wide and 2 apart, so five take 178 of 200 and a sixth would need 214. After one
    // icon, a value cell of 180 would reach 216, yet it stays in the row. At a width of 20 a row
    // still takes one icon, so the flow always moves on.
    Case const cases[] = {
        { "five icons to a 200-point row", ten, 200, { { 0, 5 }, { 5, 10 } } },
        { "a value cell after one icon stays squeezed", { icon(), value(180) }, 200, { { 0, 2 } } },
        { "after two icons it moves on", { icon(), icon(), value(180) }, 200, { { 0, 2 }, { 2, 3 } } },
        { "a value cell ends its row", { icon(), value(60), icon() }, 200, { { 0, 2 }, { 2, 3 } } },
        { "a narrow flow puts each icon alone", { icon(), icon(), icon() }, 20, { { 0, 1 }, { 1, 2 }, { 2, 3 } } },
        { "nothing", {}, 200, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sidebar_footer_rows(c.cells, c.width), c.rows) << c.what;
}

TEST(SidebarActionLayout, AValueCellStretchesToItsRowsEndAndRowsAreFourApart)
{
    auto const frames = sidebar_footer_frames({ icon(), value(80), icon(), icon() }, 180);
    // The value cell starts at 36 and gets the remaining 144 of 180, not the 80 it asked for. The
    // next row starts at 34 + 4 = 38.
    std::vector<SidebarFooterFrame> const expected {
        { 0, 0, 34, 34 },
        { 36, 0, 144, 34 },
        { 0, 38, 34, 34 },
        { 36, 38, 34, 34 },
    };
    // The smaller of text and sample is rounded up and 42 added: 10.2 gives 11 + 42 = 53, and 90
    // is capped at 30.5, giving 31 + 42 = 73.
    EXPECT_EQ(frames, expected);
    // The value cell's width: its text up to the sample's, with the icon and its insets.
    EXPECT_EQ(sidebar_footer_value_cell_width(10.2, 30), 53);
    EXPECT_EQ(sidebar_footer_value_cell_width(90, 30.5), 73);
}

TEST(SidebarActionLayout, TheFooterGrowsToFiveRowsAndTheRailFooterToFiveButtons)
{
    struct Case {
        std::size_t count;
        double footer, rail;
    };
    // Each row adds 38. The footer is 38 a row plus 9 and the rail plus 7, so two give 85 and 83.
    // Zero rows take no height at all, and eight are held at the five-row height.
    Case const cases[] = {
        { 0, 0, 0 },
        { 1, 47, 45 },
        { 2, 85, 83 },
        { 3, 123, 121 },
        { 4, 161, 159 },
        { 5, 199, 197 },
        { 8, 199, 197 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(sidebar_footer_height(c.count), c.footer) << c.count;
        EXPECT_EQ(sidebar_rail_footer_height(c.count), c.rail) << c.count;
    }
}
