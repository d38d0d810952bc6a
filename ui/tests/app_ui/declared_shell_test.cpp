/*
 * Runs plan_managed_window over a table of window presentations and compares each whole plan with
 * the expected one. A presentation goes in with its title, optional size, flags and role, and the
 * plan comes out with bounds, level and panel behaviour. The cases stand alone, so their order
 * does not matter.
 */
#include <velmora/ui/app_ui/declared_shell.h>

#include <gtest/gtest.h>

using velmora::ui::app_ui::ManagedWindowPlan;
using velmora::ui::app_ui::ManagedWindowPresentation;
using velmora::ui::app_ui::plan_managed_window;

TEST(ManagedWindowPlan, AResizableMainIsBoundedBelowAFixedSizeIsBothBoundsAndAFloatFloats)
{
    using Level = ManagedWindowPlan::Level;
    using Size = std::pair<double, double>;
    // The presentation is filled by position and the plan by field name. A plan field left out
    // keeps its default, so the comparison also catches a value set where none is expected, such
    // as bounds on the aside.
    struct Case {
        char const* name;
        ManagedWindowPresentation presentation;
        ManagedWindowPlan plan;
    };
    // The minimum of a resizable main is taken per side as the smaller of the given side and 480:
    // 300 x 900 gives 300 x 480, and no size gives 480 x 480.
    std::vector<Case> const cases {
        { "a resizable main without a size: 480 x 480 at least, no maximum",
            { "Brevon", std::nullopt, true, "main", true },
            { .title = "Brevon", .resizable = true, .minimum_size = Size { 480, 480 }, .unbounded_maximum = true } },
        { "a resizable main smaller than 480 keeps its own side as the minimum",
            { "", Size { 300, 900 }, true, "main", true },
            { .content_size = Size { 300, 900 }, .resizable = true, .minimum_size = Size { 300, 480 }, .unbounded_maximum = true } },
        { "a fixed main is bounded by its size both ways",
            { "", Size { 800, 600 }, false, "main", false },
            { .content_size = Size { 800, 600 }, .minimum_size = Size { 800, 600 }, .maximum_size = Size { 800, 600 },
                .traffic_lights_hidden = true } },
        { "a resizable aside is sized but fixed, with no bounds",
            { "", Size { 400, 300 }, true, "aside", true },
            { .content_size = Size { 400, 300 } } },
        { "a float floats, moves by its background and is transient",
            { "Notes", Size { 320, 240 }, false, "float", false },
            { .title = "Notes", .uses_panel_presentation = true, .content_size = Size { 320, 240 }, .minimum_size = Size { 320, 240 },
                .maximum_size = Size { 320, 240 }, .traffic_lights_hidden = true, .level = Level::floating,
                .movable_by_background = true, .transient = true } },
        { "a resizable float without a size is fixed and unbounded",
            { "", std::nullopt, true, "float", true },
            { .uses_panel_presentation = true, .level = Level::floating, .movable_by_background = true, .transient = true } },
    };
    // The case name is streamed into the failure, since the loop gives every case the same source
    // position.
    for (auto const& c : cases)
        EXPECT_EQ(plan_managed_window(c.presentation), c.plan) << c.name;
}
