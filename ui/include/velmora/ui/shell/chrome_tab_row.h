#pragma once

// The background of one tab in the shell's tab strips: what it paints for its state and size.
// The bridged style (the default) gives the active tab the outline of a classic tab whose feet
// flare into the content below; the chip style draws every tab as a rounded chip inside the
// strip. Inactive tabs carry a thin separator at their trailing edge. Coordinates grow downward
// from the row's top left, in points. Toolkit-neutral.

#include <velmora/ui/workspace/workspace_manager.h>

#include <optional>
#include <utility>
#include <vector>

namespace velmora::ui::shell {

struct ChromeTabRowState {
    bool is_active_tab = false;
    bool is_hovered = false;
    bool is_header = false; // a header paints nothing
    bool suppress_trailing_separator = false;
    bool bridges_into_content = true; // bridged style; chip style when false
    bool operator==(ChromeTabRowState const&) const = default;
};

// The theme roles the row paints with.
enum class ChromeTabRowRole { selectionBackground, foreground, separator, surfaceBackground };

struct PathPoint {
    double x = 0;
    double y = 0;
    bool operator==(PathPoint const&) const = default;
};

// One segment of the active tab's outline from the previous end point: a straight line, or a
// cubic curve through its two control points.
struct PathSegment {
    bool curve = false;
    PathPoint control1;
    PathPoint control2;
    PathPoint end;
    bool operator==(PathSegment const&) const = default;

    static PathSegment line(PathPoint end) { return { false, {}, {}, end }; }
    static PathSegment cubic(PathPoint control1, PathPoint control2, PathPoint end) { return { true, control1, control2, end }; }
};

struct ChromeTabRowPaint {
    enum class Shape {
        roundedRect, // `rect` with `radius`
        rect,
        // The tab outline: from `start` along `path` (a foot, the side, a corner, the top, a
        // corner, the side and a foot) and closed; filled with `role`, then stroked with
        // `stroke_role` at `stroke_alpha`, `line_width` wide.
        tabOutline,
    };
    Shape shape = Shape::rect;
    workspace::Rect rect;
    double radius = 0;
    ChromeTabRowRole role = ChromeTabRowRole::separator;
    double alpha = 1;
    PathPoint start;
    std::vector<PathSegment> path;
    ChromeTabRowRole stroke_role = ChromeTabRowRole::separator;
    double stroke_alpha = 0;
    double line_width = 0;
    bool operator==(ChromeTabRowPaint const&) const = default;
};

// What the row paints, back to front, for a row `width` x `height` on a display whose hairline
// is `px` points wide.
std::vector<ChromeTabRowPaint> chrome_tab_row_paints(ChromeTabRowState const& state, double width, double height, double px);

// One device pixel in points: 1 / the scale of the row's window, else of the main screen, at
// least 1; 0.5 when there is neither.
double chrome_tab_row_pixel_width(std::optional<double> window_scale, std::optional<double> screen_scale);

// The row's own hover state, told only of changes.
class ChromeTabRowHover {
public:
    // Whether the state changed (and the row must repaint and tell its owner).
    bool entered() { return !std::exchange(m_hovered, true); }
    bool exited() { return std::exchange(m_hovered, false); }
    bool hovered() const { return m_hovered; }

private:
    bool m_hovered = false;
};

}
