/*
 * Drives an EventLoop from the test thread: each test creates its own loop, queues tasks or
 * timers, then turns the loop and checks what ran and in which order. Callbacks capture test
 * locals by reference, so those locals must outlive the queued work. Where a test waits for a
 * condition it asserts the result of run_for, so a condition that does not come true within five
 * seconds shows as a failure.
 */
#include <velmora/script/engine/event_loop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmora::script {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, RunsTasksPostedFromOtherThreadsInPostingOrderOnItsOwnThread)
{
    auto loop = EventLoop::create();
    std::vector<int> order;
    std::vector<bool> on_owner;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            loop->post([&, i] {
                order.push_back(i);
                on_owner.push_back(loop->is_owner_thread());
            });
    });
    // Joining first means all three tasks are queued before the loop turns. The poster only posts;
    // the unlocked vectors are written by the tasks, on this thread.
    poster.join();
    ASSERT_TRUE(loop->run_for([&] { return order.size() == 3; }, 5s));
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(on_owner, (std::vector<bool> { true, true, true }));
}

TEST(EventLoop, FiresTimersByDueTimeAndTiesInAdditionOrder)
{
    auto loop = EventLoop::create();
    std::string fired;
    // Added first but due last, so the expected order cannot come from addition order alone.
    loop->add_timer(30ms, [&] { fired += "c"; });
    loop->add_timer(0ms, [&] { fired += "a"; });
    loop->add_timer(0ms, [&] { fired += "b"; });
    auto cancelled = loop->add_timer(10ms, [&] { fired += "x"; });
    EXPECT_NE(cancelled, 0u);
    EXPECT_TRUE(loop->cancel_timer(cancelled));
    EXPECT_FALSE(loop->cancel_timer(cancelled));
    // Had the cancel not worked, "x" would fall due at 10 ms, before "c" at 30 ms, and the string
    // would reach three characters as "abx".
    ASSERT_TRUE(loop->run_for([&] { return fired.size() == 3; }, 5s));
    EXPECT_EQ(fired, "abc");
}

TEST(EventLoop, RunUntilIdleLeavesTimersReArmedWhileItRuns)
{
    auto loop = EventLoop::create();
    int runs = 0;
    // The function captures itself by reference in order to re-arm, so the variable must stay in
    // scope while the loop turns.
    std::function<void()> again = [&] {
        ++runs;
        loop->add_timer(0ms, again);
    };
    loop->add_timer(0ms, again);
    std::this_thread::sleep_for(1ms); // the timer is due
    loop->run_until_idle();
    // The second timer has no delay either; were it taken up in the same call, run_until_idle
    // would never return.
    EXPECT_EQ(runs, 1);
}

TEST(EventLoop, ATaskGoesOnWithItsOwnStepsOnlyWhileNothingElseIsReady)
{
    auto loop = EventLoop::create();
    std::vector<std::string> seen;
    loop->set_before_task([&] { seen.push_back("before"); });
    loop->set_after_task([&] { seen.push_back("after"); });
    std::vector<bool> ready;
    loop->post([&] {
        ready.push_back(loop->nothing_else_ready());
        loop->next_step();
        // A timer not due yet waits its turn; one that is due, or a queued task, comes first.
        auto later = loop->add_timer(1h, [] { });
        ready.push_back(loop->nothing_else_ready());
        loop->cancel_timer(later);
        loop->add_timer(0ms, [] { });
        ready.push_back(loop->nothing_else_ready());
        loop->post([] { });
        ready.push_back(loop->nothing_else_ready());
    });
    loop->run_until_idle();
    // In order: nothing waiting, only the one-hour timer waiting, a zero-delay timer due, and that
    // timer together with a posted task.
    EXPECT_EQ(ready, (std::vector<bool> { true, true, false, false }));
    // The step counts as a task of its own for the hooks; the timer and the posted task follow.
    seen.resize(4);
    EXPECT_EQ(seen, (std::vector<std::string> { "before", "after", "before", "after" }));
}

TEST(EventLoop, QuitFromAnotherThreadEndsRun)
{
    auto loop = EventLoop::create();
    std::atomic<bool> ran { false };
    std::thread other([&] {
        loop->post([&] { ran = true; });
        loop->quit();
    });
    // The quit may arrive before run starts, and run must still return.
    loop->run();
    other.join();
    // The quit may overtake the posted task; this turn picks up a task left in the queue, so
    // quitting must not discard it.
    loop->run_until_idle();
    EXPECT_TRUE(ran);
}

TEST(EventLoop, AnIdleSpinEndsForPostsTimersAndQuitAsTheyCome)
{
    auto loop = EventLoop::create();
    // A window far longer than the test: only the events themselves can end a spin.
    loop->set_idle_spin(std::chrono::seconds(30));
    int idles = 0;
    loop->set_idle([&] { ++idles; });

    bool fired = false;
    loop->add_timer(20ms, [&] { fired = true; });
    ASSERT_TRUE(loop->run_for([&] { return fired; }, 5s)) << "the spin ends when a timer falls due";

    std::atomic<bool> ran { false };
    std::thread poster([&] {
        // The pause gives the loop time to go idle, so that the post arrives during the spin.
        std::this_thread::sleep_for(20ms);
        loop->post([&] { ran = true; });
    });
    ASSERT_TRUE(loop->run_for([&] { return ran.load(); }, 5s)) << "a post from another thread ends the spin";
    poster.join();

    std::thread quitter([&] {
        std::this_thread::sleep_for(20ms);
        loop->quit();
    });
    auto const start = EventLoop::Clock::now();
    loop->run();
    quitter.join();
    // Five seconds is well under the 30-second window, so a pass cannot come from the window
    // running out.
    EXPECT_LT(EventLoop::Clock::now() - start, 5s) << "a quit ends the spin";
    // At least one idle report for each of the three waits: timer, post and quit.
    EXPECT_GE(idles, 3) << "the loop reports going idle before it watches";
}

TEST(EventLoop, ClosedLoopRefusesPostsAndDropsQueuedWork)
{
    auto loop = EventLoop::create();
    bool ran = false;
    auto witness = std::make_shared<int>(0);
    loop->post([&ran, witness] { ran = true; });
    loop->add_timer(0ms, [&ran] { ran = true; });
    loop->close();
    // The count was 2 while the queued task held its copy.
    EXPECT_EQ(witness.use_count(), 1); // the queued task and what it captured are gone
    EXPECT_FALSE(loop->post([&] { ran = true; }));
    loop->run_until_idle();
    EXPECT_FALSE(ran);
}

}
}
