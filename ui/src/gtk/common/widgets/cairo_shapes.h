#pragma once

// Shapes the toolkit's own drawing does not offer, drawn the one way every view here draws them.

#include <cairo.h>

#include <algorithm>
#include <numbers>

namespace velmora::ui::gtk {

// A closed path of the rectangle with its corners rounded by `radius`, which is held to half the
// shorter side.
inline void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    double const r = std::max(0.0, std::min({ radius, width / 2, height / 2 }));
    double const pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + width - r, y + height - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + height - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

}
