/*
 * Checks what the chrome tab row decides to paint, without drawing anything. A state, a width, a
 * height and a pixel width go into `chrome_tab_row_paints`, and the returned list is compared with
 * exact geometry, role and alpha. The active bridged state has its own test because it yields a
 * path rather than a rectangle. The last test covers the pixel width calculation and the hover
 * tracker, whose calls depend on their order.
 */
#include <velmora/ui/shell/chrome_tab_row.h>

#include <gtest/gtest.h>

using namespace velmora::ui::shell;
using Shape = ChromeTabRowPaint::Shape;
using velmora::ui::workspace::Rect;

namespace {

// The third flag is fixed at false here; the "header" case sets it by hand and expects no paint
// even though active and hovered are also true.
ChromeTabRowState state(bool active, bool hovered, bool suppress, bool bridged)
{
    return { active, hovered, false, suppress, bridged };
}

}

TEST(ChromeTabRow, EachStyleAndStatePaintsItsOneShape)
{
    struct Case {
        char const* name;
        ChromeTabRowState state;
        double width;
        double height;
        std::optional<Shape> shape; // none: nothing painted
        Rect rect;
        ChromeTabRowRole role;
        double alpha;
    };
    // Sets both the separator's width and its left edge: 120 - 0.5 = 119.5, flush with the right
    // side of the row.
    auto const px = 0.5;
    // Chip fills are inset 3.5 at each side and 2 at top and bottom, so 120 x 30 gives 113 x 26.
    // Sizes must not go negative: the narrow chip would be 5 - 7 = -2 wide and is expected to be
    // 0.
    Case const cases[] = {
        { "active chip", state(true, true, false, false), 120, 30, Shape::roundedRect, { 3.5, 2, 113, 26 }, ChromeTabRowRole::selectionBackground, 1 },
        { "hovered chip", state(false, true, false, false), 120, 30, Shape::roundedRect, { 3.5, 2, 113, 26 }, ChromeTabRowRole::foreground, 0.06 },
        { "chip separator", state(false, false, false, false), 120, 30, Shape::rect, { 119.5, 8, 0.5, 14 }, ChromeTabRowRole::separator, 0.5 },
        { "short chip separator", state(false, false, false, false), 120, 16, Shape::rect, { 119.5, 8, 0.5, 0 }, ChromeTabRowRole::separator, 0.5 },
        { "narrow chip", state(false, true, false, false), 5, 30, Shape::roundedRect, { 3.5, 2, 0, 26 }, ChromeTabRowRole::foreground, 0.06 },
        { "suppressed chip", state(false, false, true, false), 120, 30, std::nullopt, {}, {}, 0 },
        { "hovered tab", state(false, true, false, true), 120, 30, Shape::roundedRect, { 3.5, 4, 113, 26 }, ChromeTabRowRole::foreground, 0.08 },
        { "tab separator", state(false, false, false, true), 120, 30, Shape::rect, { 119.5, 11, 0.5, 11 }, ChromeTabRowRole::separator, 0.5 },
        { "short tab separator", state(false, false, false, true), 120, 19, Shape::rect, { 119.5, 11, 0.5, 0 }, ChromeTabRowRole::separator, 0.5 },
        { "suppressed tab", state(false, false, true, true), 120, 30, std::nullopt, {}, {}, 0 },
        { "header", { true, true, true, false, true }, 120, 30, std::nullopt, {}, {}, 0 },
    };
    for (auto const& c : cases) {
        auto paints = chrome_tab_row_paints(c.state, c.width, c.height, px);
        if (!c.shape) {
            EXPECT_TRUE(paints.empty()) << c.name;
            continue;
        }
        // Fatal on mismatch, since indexing an empty list below would be undefined.
        ASSERT_EQ(paints.size(), 1u) << c.name;
        EXPECT_EQ(paints[0].shape, *c.shape) << c.name;
        EXPECT_EQ(paints[0].rect, c.rect) << c.name;
        EXPECT_EQ(paints[0].role, c.role) << c.name;
        EXPECT_EQ(paints[0].alpha, c.alpha) << c.name;
    }
}

TEST(ChromeTabRow, TheActiveBridgedTabIsAnOutlineWhoseFeetReachOnePixelBelowTheRow)
{
    // Hovering the active tab adds no hover fill.
    auto paints = chrome_tab_row_paints(state(true, true, false, true), 100, 30, 0.5);
    ASSERT_EQ(paints.size(), 1u);
    auto const& outline = paints[0];
    EXPECT_EQ(outline.shape, Shape::tabOutline);
    EXPECT_EQ(outline.role, ChromeTabRowRole::surfaceBackground);
    EXPECT_EQ(outline.start, (PathPoint { 0, 30.5 }));
    // Runs from the left foot to the right one, mirrored about x = 50, with sides at 7 and 93 and
    // no segment back to the start.
    std::vector<PathSegment> const path {
        PathSegment::cubic({ 3.5, 30.5 }, { 7, 27 }, { 7, 23.5 }),
        PathSegment::line({ 7, 9 }),
        PathSegment::cubic({ 7, 6 }, { 10, 3 }, { 13, 3 }),
        PathSegment::line({ 87, 3 }),
        PathSegment::cubic({ 90, 3 }, { 93, 6 }, { 93, 9 }),
        PathSegment::line({ 93, 23.5 }),
        PathSegment::cubic({ 93, 27 }, { 96.5, 30.5 }, { 100, 30.5 }),
    };
    EXPECT_EQ(outline.path, path);
    EXPECT_EQ(outline.stroke_role, ChromeTabRowRole::separator);
    EXPECT_EQ(outline.stroke_alpha, 0.3);
    EXPECT_EQ(outline.line_width, 0.5);
}

TEST(ChromeTabRow, HairlinesAreOneDevicePixelAndHoverIsToldOnlyOfChanges)
{
    // The first scale wins when present: 1 / 2 = 0.5, whereas the second would give 1.
    EXPECT_EQ(chrome_tab_row_pixel_width(2, 1), 0.5);
    EXPECT_EQ(chrome_tab_row_pixel_width(std::nullopt, 2), 0.5);
    EXPECT_EQ(chrome_tab_row_pixel_width(std::nullopt, std::nullopt), 0.5);
    // A scale below one is capped at width 1 instead of 1 / 0.5 = 2.
    EXPECT_EQ(chrome_tab_row_pixel_width(0.5, std::nullopt), 1);

    // One tracker serves all the calls, so each result depends on the one before: a repeated enter
    // or exit returns false.
    ChromeTabRowHover hover;
    EXPECT_TRUE(hover.entered());
    EXPECT_FALSE(hover.entered());
    EXPECT_TRUE(hover.hovered());
    EXPECT_TRUE(hover.exited());
    EXPECT_FALSE(hover.exited());
}
