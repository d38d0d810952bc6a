/*
 * Turns the state and size of one tab row into the shapes to paint, with colours named by role. A
 * header row gets nothing; other rows are drawn either as a separate chip or as a tab that joins
 * the content below it. In both styles the active state wins over hover, and hover wins over the
 * separator, so a row yields at most one paint.
 */
#include <velmora/ui/shell/chrome_tab_row.h>

#include <algorithm>

namespace velmora::ui::shell {

namespace {

using Paint = ChromeTabRowPaint;

constexpr double FOOT = 7;
constexpr double CORNER = 6;

Paint separator(double x, double y, double px, double height)
{
    Paint paint;
    paint.shape = Paint::Shape::rect;
    paint.rect = { x, y, px, std::max(height, 0.0) };
    paint.role = ChromeTabRowRole::separator;
    paint.alpha = 0.5;
    return paint;
}

Paint rounded(workspace::Rect rect, ChromeTabRowRole role, double alpha)
{
    Paint paint;
    paint.shape = Paint::Shape::roundedRect;
    paint.rect = rect;
    paint.radius = CORNER;
    paint.role = role;
    paint.alpha = alpha;
    return paint;
}

std::vector<Paint> chip(ChromeTabRowState const& state, double width, double height, double px)
{
    // A row of 100 by 30 gives a chip at (3.5, 2) of 93 by 26; the clamps keep a tiny row from
    // giving a negative size.
    workspace::Rect const chip { FOOT / 2, 2, std::max(width - FOOT, 0.0), std::max(height - 4, 0.0) };
    if (state.is_active_tab)
        return { rounded(chip, ChromeTabRowRole::selectionBackground, 1) };
    if (state.is_hovered)
        return { rounded(chip, ChromeTabRowRole::foreground, 0.06) };
    if (state.suppress_trailing_separator)
        return {};
    // With a height of 30 the line starts at y 8 and is 14 long, centred on the chip and flush
    // with the row's right edge.
    return { separator(width - px, chip.y + CORNER, px, chip.height - 12) };
}

std::vector<Paint> bridged(ChromeTabRowState const& state, double width, double height, double px)
{
    double const w = width;
    if (state.is_active_tab) {
        double const y0 = height + px; // one pixel below the foot, so the tab merges into the content
        Paint outline;
        outline.shape = Paint::Shape::tabOutline;
        outline.role = ChromeTabRowRole::surfaceBackground;
        outline.start = { 0, y0 };
        using Segment = PathSegment;
        // Runs from the left foot up the side at x = 7, along the top at y = 3, and down the
        // mirrored right side. With a width of 100 the top edge spans x 13 to 87.
        outline.path = {
            Segment::cubic({ 3.5, y0 }, { 7, y0 - 3.5 }, { 7, y0 - 7 }),
            Segment::line({ 7, 9 }),
            Segment::cubic({ 7, 6 }, { 10, 3 }, { 13, 3 }),
            Segment::line({ w - 13, 3 }),
            Segment::cubic({ w - 10, 3 }, { w - 7, 6 }, { w - 7, 9 }),
            Segment::line({ w - 7, y0 - 7 }),
            Segment::cubic({ w - 7, y0 - 3.5 }, { w - 3.5, y0 }, { w, y0 }),
        };
        outline.stroke_role = ChromeTabRowRole::separator;
        outline.stroke_alpha = 0.3;
        outline.line_width = px;
        return { outline };
    }
    if (state.is_hovered)
        return { rounded({ 3.5, 4, std::max(w - 7, 0.0), std::max(height - 4, 0.0) }, ChromeTabRowRole::foreground, 0.08) };
    if (state.suppress_trailing_separator)
        return {};
    // A height of 30 gives a line from y 11 to y 22.
    return { separator(w - px, 11, px, height - 19) };
}

}

std::vector<ChromeTabRowPaint> chrome_tab_row_paints(ChromeTabRowState const& state, double width, double height, double px)
{
    if (state.is_header)
        return {};
    return state.bridges_into_content ? bridged(state, width, height, px) : chip(state, width, height, px);
}

double chrome_tab_row_pixel_width(std::optional<double> window_scale, std::optional<double> screen_scale)
{
    // The window's own scale wins over the screen's. With neither, the result is the pixel of a
    // double-density display; the lower bound of 1 rules out a division by zero.
    auto scale = window_scale ? window_scale : screen_scale;
    if (!scale)
        return 0.5;
    return 1 / std::max(*scale, 1.0);
}

}
