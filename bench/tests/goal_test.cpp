#include "bench_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace velmora::bench;

// Each verdict reads the figure it prints, in its goal's direction.
TEST(BenchGoal, VerdictFollowsThePrintedFigureInTheGoalsDirection)
{
    struct Case {
        double value;
        Goal goal;
        char const* line;
    };
    Case const cases[] {
        // A speed-up goal: 1.15x faster than tar is short of 1.2x faster.
        { 1.15, at_least(1.2), "1.15x (goal >= 1.2x: NOT met)" },
        { 1.25, at_least(1.2), "1.25x (goal >= 1.2x: met)" },
        { 0.59, at_least(0.7), "0.59x (goal >= 0.7x: NOT met)" },
        // A time ratio goal: a slower side is over it.
        { 1.32, at_most(1.15), "1.32x (goal <= 1.15x: NOT met)" },
        { 1.08, at_most(1.15), "1.08x (goal <= 1.15x: met)" },
        // Judged as printed: "1.20x" never sits beside a verdict taken from 1.197 or 1.204.
        { 1.197, at_least(1.2), "1.20x (goal >= 1.2x: met)" },
        { 1.204, at_most(1.2), "1.20x (goal <= 1.2x: met)" },
        { 1.206, at_most(1.2), "1.21x (goal <= 1.2x: NOT met)" },
        // A figure with a unit of its own.
        { 3.28, at_most(3, " ms"), "3.28 ms (goal <= 3 ms: NOT met)" },
        // A failed measurement meets no goal, whichever its direction.
        { std::nan(""), at_most(1.3), "nanx (goal <= 1.3x: NOT met)" },
        { INFINITY, at_least(0.5), "infx (goal >= 0.5x: NOT met)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(judged(c.value, c.goal), c.line) << c.value;
}

// A goal every round must meet is judged on the round furthest from it.
TEST(BenchGoal, EveryRoundIsJudgedOnTheWorstRound)
{
    std::vector<double> const rounds { 2.7, 3.3, 2.9 };
    EXPECT_EQ(worst(rounds, at_most(3, " ms")), 3.3);
    EXPECT_EQ(worst(rounds, at_least(2.8)), 2.7);
    EXPECT_FALSE(at_most(3).met_by(worst({}, at_most(3))));
}

}
