/*
 * Centres a window below a button, shrinks it to the visible area less its margins and then moves
 * it inside; without an area, nothing is limited.
 */
#include <velmora/ui/app_ui/window_position.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::app_ui {

namespace {

constexpr double GAP = 6;
constexpr double MARGIN = 8;

}

ScreenRect position_below_button(
    ScreenRect const& button, std::pair<double, double> content_size, std::optional<ScreenRect> const& visible_area)
{
    auto [width, height] = content_size;
    if (visible_area) {
        // The floor of 1 keeps the limit positive when the area is no wider than its two margins,
        // 16 in all.
        double const max_width = std::max(1.0, visible_area->width - 2 * MARGIN);
        double const max_height = std::max(1.0, visible_area->height - 2 * MARGIN);
        if (width > max_width || height > max_height) {
            width = std::min(width, max_width);
            height = std::min(height, max_height);
        }
    }
    double const button_bottom = button.y + button.height;
    // std::round takes halves away from zero.
    double x = std::round(button.x + button.width * 0.5 - width * 0.5);
    double y = std::round(button_bottom + GAP);
    if (visible_area) {
        x = std::max(x, visible_area->x + MARGIN);
        x = std::min(visible_area->x + visible_area->width - width - MARGIN, x);
        // Restores the gap where rounding cut it: a button bottom of 20.3 needs 26.3, not 26.
        y = std::max(button_bottom + GAP, y);
        // Comes last, so fitting the bottom edge wins over the gap and the window may cover the
        // button.
        y = std::min(y, visible_area->y + visible_area->height - height - MARGIN);
    }
    return { x, y, width, height };
}

}
