/*
 * Exercises the handles that run_later_cancellable, run_after and run_every give for work queued
 * on the GLib main loop. Callbacks only count or set flags in locals, and nothing runs until a
 * test turns the loop through pump_until or drain. Tests that expect a callback wait on its flag
 * with a generous limit, while those that expect none drain for a short span and then check the
 * count.
 */
#include "gtk/common/core/main_loop.h"

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

#include <chrono>

namespace velmora::ui::gtk {
namespace {

using velmora::testing::pump_until;

// Runs every job the loop has ready now, and those a later turn brings within `span`.
void drain(std::chrono::milliseconds span = std::chrono::milliseconds(50))
{
    // The condition is never true, so the pump lasts the whole span and its false result carries
    // no news.
    pump_until([] { return false; }, span);
}

TEST(MainLoop, ACancelledOrDroppedRunNeverRuns)
{
    int runs = 0;
    auto cancelled = run_later_cancellable([&] { ++runs; }, G_PRIORITY_DEFAULT_IDLE);
    EXPECT_TRUE(cancelled.pending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());
    {
        auto dropped = run_later_cancellable([&] { ++runs; });
    }
    LaterRun replaced = run_later_cancellable([&] { ++runs; });
    // Assigning an empty handle must withdraw the run the old one held, just as leaving the scope
    // did above.
    replaced = LaterRun();
    drain();
    EXPECT_EQ(runs, 0);
}

TEST(MainLoop, ARunIsNoLongerPendingWhileItRunsAndMayQueueTheNext)
{
    LaterRun held;
    int runs = 0;
    // Starts true so that the later false can only have been written by the callback.
    bool pending_inside = true;
    held = run_later_cancellable([&] {
        ++runs;
        // Read before the handle is reassigned below; afterwards it would tell of the successor
        // instead.
        pending_inside = held.pending();
        if (runs == 1)
            held = run_later_cancellable([&] { ++runs; }, G_PRIORITY_DEFAULT_IDLE);
    }, G_PRIORITY_DEFAULT_IDLE);
    ASSERT_TRUE(pump_until([&] { return runs == 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(pending_inside);
    EXPECT_FALSE(held.pending());
    held.cancel();
    drain();
    EXPECT_EQ(runs, 2);
}

TEST(MainLoop, ADelayedRunWaitsItsDelay)
{
    bool ran = false;
    // Taken before the run is queued, so the measured wait cannot come out shorter than the delay.
    auto const start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited {};
    run_later(std::chrono::milliseconds(30), [&] {
        ran = true;
        waited = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(pump_until([&] { return ran; }, std::chrono::seconds(60)));
    EXPECT_GE(waited, std::chrono::milliseconds(30));
}

TEST(MainLoop, ACancelledDroppedOrReplacedDelayedRunNeverRuns)
{
    int runs = 0;
    auto cancelled = run_after(std::chrono::milliseconds(10), [&] { ++runs; });
    EXPECT_TRUE(cancelled.pending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());
    {
        auto dropped = run_after(std::chrono::milliseconds(10), [&] { ++runs; });
    }
    auto replaced = run_after(std::chrono::milliseconds(10), [&] { ++runs; });
    bool kept = false;
    // The successor waits 20 ms against the 10 ms of the run it replaces, so once `kept` is set
    // the replaced run's time has passed too.
    replaced = run_after(std::chrono::milliseconds(20), [&] { kept = true; });
    ASSERT_TRUE(pump_until([&] { return kept; }, std::chrono::seconds(60)));
    EXPECT_FALSE(replaced.pending());
    drain();
    EXPECT_EQ(runs, 0);
}

TEST(MainLoop, ADelayedRunWaitsItsDelayAndMayQueueItsSuccessor)
{
    LaterRun held;
    int runs = 0;
    bool pending_inside = true;
    auto const start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited {};
    held = run_after(std::chrono::milliseconds(30), [&] {
        ++runs;
        waited = std::chrono::steady_clock::now() - start;
        pending_inside = held.pending();
        held = run_after(std::chrono::milliseconds(10), [&] { ++runs; });
    });
    ASSERT_TRUE(pump_until([&] { return runs == 2; }, std::chrono::seconds(60)));
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_FALSE(pending_inside);
    EXPECT_FALSE(held.pending());
}

TEST(MainLoop, TicksRepeatUntilTheyAnswerFalseOrTheHandleGoes)
{
    struct Case {
        char const* name;
        int stop_after; // the tick answering false, 0 for never
        bool drop_after_three;
    };
    for (auto const& c : { Case { "answers false", 3, false }, Case { "dropped", 0, true } }) {
        SCOPED_TRACE(c.name);
        int ticks = 0;
        LaterRun held;
        held = run_every(std::chrono::milliseconds(5), [&] {
            ++ticks;
            if (c.drop_after_three && ticks == 3) {
                // The callback drops its own handle while running and still answers true, so only
                // the lost handle can end the ticks.
                held = LaterRun();
                return true;
            }
            // With stop_after 3, ticks 1 and 2 answer true and tick 3 false. With 0 the answer
            // stays true, as the count is already 1 at the first tick.
            return ticks != c.stop_after;
        });
        EXPECT_TRUE(held.pending());
        ASSERT_TRUE(pump_until([&] { return ticks >= 3; }, std::chrono::seconds(60)));
        // The 50 ms drain spans about ten periods of 5 ms, enough for a wrong fourth tick to show.
        drain();
        EXPECT_EQ(ticks, 3);
        EXPECT_FALSE(held.pending());
    }
}

}
}
