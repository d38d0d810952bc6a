// An activator's float placed below its button on a 1280 x 1000 visible area that starts 24
// points down (a top bar above it).

#include <velmora/ui/app_ui/window_position.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::ui::app_ui;

TEST(WindowPosition, AFloatHangsBelowItsButtonInsideTheVisibleArea)
{
    ScreenRect const area { 0, 24, 1280, 1000 };
    struct Case {
        std::string what;
        ScreenRect button;
        std::pair<double, double> size;
        std::optional<ScreenRect> area;
        ScreenRect frame;
    };
    std::vector<Case> const cases {
        { "centred 6 points below", { 600, 0, 24, 24 }, { 360, 420 }, area, { 432, 30, 360, 420 } },
        { "a half point rounds away from zero", { 600, 0, 25, 24.5 }, { 360, 420 }, area, { 433, 31, 360, 420 } },
        { "held off the right edge", { 1250, 0, 24, 24 }, { 360, 420 }, area, { 912, 30, 360, 420 } },
        { "held off the left edge", { 10, 0, 24, 24 }, { 360, 420 }, area, { 8, 30, 360, 420 } },
        // Too large: shrunk to the area less 16 points, then placed inside the margins.
        { "shrunk to the area", { 600, 0, 24, 24 }, { 2000, 1200 }, area, { 8, 30, 1264, 984 } },
        // Too low for the space under the button: the bottom margin wins over the gap.
        { "kept above the bottom margin", { 600, 900, 24, 24 }, { 360, 420 }, area, { 432, 596, 360, 420 } },
        { "without a screen, as it falls", { 1250, 0, 24, 24 }, { 360, 420 }, std::nullopt, { 1082, 30, 360, 420 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(position_below_button(c.button, c.size, c.area), c.frame) << c.what;
}
