#pragma once

// Where an activator's float hangs: centred 6 points below the activator's button and held
// inside the visible area of the button's screen with an 8-point margin, after shrinking to fit
// that area less 16 points. Screen coordinates in points, y growing downwards. Where the limits
// conflict, the right margin wins over the left and the bottom margin over the button's gap.

#include <velmora/ui/app_ui/surface_presenter.h>

#include <optional>
#include <utility>

namespace velmora::ui::app_ui {

using ScreenRect = SurfaceRect;

// The window's frame for its content size; without a visible area it hangs below the button
// as it is.
ScreenRect position_below_button(
    ScreenRect const& button, std::pair<double, double> content_size, std::optional<ScreenRect> const& visible_area);

}
