#include <velmora/ui/workspace/animation.h>

#include <gtest/gtest.h>

#include <limits>

using velmora::ui::workspace::timing_progress;
using velmora::ui::workspace::TimingFunction;
using velmora::ui::workspace::Tween;

TEST(Animation, EachTimingCurveRunsFromItsStartToItsEndAlongItsShape)
{
    // Reference heights of the ease-in-ease-out curve (control points (0.42, 0), (0.58, 1)),
    // computed apart from the code by bisection of the curve's parameter.
    struct Case {
        TimingFunction timing;
        double t;
        double progress;
    };
    Case const cases[] = {
        { TimingFunction::ease_in_ease_out, -0.5, 0 },
        { TimingFunction::ease_in_ease_out, 0, 0 },
        { TimingFunction::ease_in_ease_out, 0.1, 0.0197225 },
        { TimingFunction::ease_in_ease_out, 0.25, 0.1291619 },
        { TimingFunction::ease_in_ease_out, 0.5, 0.5 },
        { TimingFunction::ease_in_ease_out, 0.75, 0.8708381 },
        { TimingFunction::ease_in_ease_out, 0.9, 0.9802775 },
        { TimingFunction::ease_in_ease_out, 1, 1 },
        { TimingFunction::ease_in_ease_out, 3, 1 },
        { TimingFunction::ease_in_ease_out, std::numeric_limits<double>::quiet_NaN(), 0 },
        { TimingFunction::ease_out, 0, 0 },
        { TimingFunction::ease_out, 0.25, 0.4375 },
        { TimingFunction::ease_out, 0.5, 0.75 },
        { TimingFunction::ease_out, 1, 1 },
        { TimingFunction::ease_in, 0, 0 },
        { TimingFunction::ease_in, 0.25, 0.0625 },
        { TimingFunction::ease_in, 0.5, 0.25 },
        { TimingFunction::ease_in, 1, 1 },
    };
    for (auto const& c : cases)
        EXPECT_NEAR(timing_progress(c.timing, c.t), c.progress, 1e-5) << static_cast<int>(c.timing) << " at " << c.t;

    // Slow at both ends: the middle gains more than either end, and the curve never turns back.
    double previous = 0;
    for (int i = 1; i <= 100; ++i) {
        double const now = timing_progress(TimingFunction::ease_in_ease_out, i / 100.0);
        EXPECT_GE(now, previous) << i;
        previous = now;
    }
}

TEST(Animation, ATweenMovesFromItsValueToItsTargetOverItsDurationAndStaysThere)
{
    // The sidebar growing from its rail to 260 points in 0.2 s, started at 10 s.
    Tween const grow { 56, 260, 10, 0.2, TimingFunction::ease_in_ease_out };
    struct Case {
        double now;
        double value;
        bool finished;
    };
    Case const cases[] = {
        { 9.5, 56, false }, // before its start it has not moved
        { 10, 56, false },
        { 10.05, 56 + 204 * 0.1291619, false },
        { 10.1, 158, false },
        { 10.15, 56 + 204 * 0.8708381, false },
        { 10.2, 260, true },
        { 12, 260, true },
    };
    for (auto const& c : cases) {
        EXPECT_NEAR(grow.value_at(c.now), c.value, 1e-3) << c.now;
        EXPECT_EQ(grow.finished(c.now), c.finished) << c.now;
    }
    // Shrinking runs the same curve downward; no duration is there at once.
    Tween const hide { 260, 0, 0, 0.25, TimingFunction::ease_in_ease_out };
    EXPECT_NEAR(hide.value_at(0.125), 130, 1e-3);
    Tween const at_once { 56, 260, 10, 0, TimingFunction::ease_in_ease_out };
    EXPECT_TRUE(at_once.finished(10));
    EXPECT_EQ(at_once.value_at(10), 260);
}
