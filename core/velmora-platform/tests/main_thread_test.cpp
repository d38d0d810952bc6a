#include <velmora/platform/main_thread.h>
#include <velmora/testing/own_process.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace velmora::platform;

namespace {

// Iterates the default context on the calling thread until the predicate holds or the deadline
// passes; returns whether it came true.
template<typename Predicate>
bool pump_until(Predicate predicate, std::chrono::milliseconds deadline = 5s)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(g_main_context_default(), FALSE))
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

}

TEST(MainThread, PostedJobRunsOnTheThreadThatPumpsTheLoop)
{
    mark_main_thread();
    EXPECT_TRUE(is_main_thread());
    std::atomic<bool> ran_on_main { false };
    std::atomic<bool> ran { false };
    std::thread worker([&] {
        EXPECT_FALSE(is_main_thread());
        post_to_main([&] {
            ran_on_main = is_main_thread();
            ran = true;
        });
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return ran.load(); }));
    EXPECT_TRUE(ran_on_main);
}

// Jobs that keep coming (each one posts the next) take turns with what the web engine hands to
// the main thread at its own priority: its messages from its processes.
TEST(MainThread, AStreamOfJobsLetsTheWebEnginesOwnMainThreadWorkRun)
{
    mark_main_thread();
    auto streaming = std::make_shared<bool>(true);
    auto running = std::make_shared<bool>(true);
    std::function<void()> next;
    next = [&next, streaming, running] {
        if (*streaming)
            post_to_main(next);
        else
            *running = false;
    };
    post_to_main(next);
    bool ran = false;
    GSource* engine = g_idle_source_new();
    g_source_set_priority(engine, G_PRIORITY_HIGH_IDLE);
    g_source_set_callback(engine, [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &ran, nullptr);
    g_source_attach(engine, g_main_context_default());
    EXPECT_TRUE(pump_until([&] { return ran; }, 60s));
    if (!ran)
        g_source_destroy(engine);
    g_source_unref(engine);
    *streaming = false;
    ASSERT_TRUE(pump_until([&] { return !*running; }));
}

TEST(MainThread, PostFromTheMainThreadIsQueuedNotInline)
{
    mark_main_thread();
    bool ran = false;
    post_to_main([&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(pump_until([&] { return ran; }));
}

TEST(MainThread, DispatchOnTheMainThreadRunsInline)
{
    mark_main_thread();
    bool ran = false;
    dispatch_on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThread, RunAndWaitOnTheMainThreadRunsInlineWithoutDeadlock)
{
    mark_main_thread();
    bool ran = false;
    auto result = run_on_main_and_wait([&] { ran = true; }, 10ms);
    EXPECT_TRUE(result);
    EXPECT_TRUE(ran);
}

TEST(MainThread, RunAndWaitFromAWorkerReturnsOnceTheMainThreadRanTheJob)
{
    mark_main_thread();
    std::atomic<bool> finished { false };
    std::atomic<bool> ok { false };
    std::atomic<int> value { 0 };
    std::thread worker([&] {
        auto result = run_on_main_and_wait([&] { value = 42; }, 5s);
        ok = result.has_value();
        finished = true;
    });
    ASSERT_TRUE(pump_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, 42);
}

TEST(MainThread, RunAndWaitTimesOutAndTheLateJobStillRunsSafely)
{
    mark_main_thread();
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::optional<std::expected<void, PlatformError>> result;
    // Nobody pumps the loop while the worker waits, so the deadline passes.
    std::thread worker([&] { result = run_on_main_and_wait([counter] { ++*counter; }, 20ms); });
    worker.join();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), PlatformError::Kind::Platform);
    // The job owns its state, so running it after the caller gave up is harmless.
    ASSERT_TRUE(pump_until([&] { return counter->load() == 1; }));
}

// A job that must not run late: given up before the main loop took it, it never runs; begun in
// time, it is waited for to its end although that comes after the deadline.
TEST(MainThread, RunInTimeNeverRunsAJobItGaveUpOnAndWaitsForOneBegun)
{
    mark_main_thread();
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::optional<std::expected<void, PlatformError>> result;
    std::thread([&] { result = run_on_main_in_time([counter] { ++*counter; }, 20ms); }).join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // Jobs run in the order posted: once a later one ran, the one given up on was passed over.
    auto marker = std::make_shared<std::atomic<bool>>(false);
    std::thread later([marker] { (void)run_on_main_in_time([marker] { *marker = true; }, 5s); });
    ASSERT_TRUE(pump_until([&] { return marker->load(); }));
    later.join();
    EXPECT_EQ(counter->load(), 0) << "a job given up on ran late";

    std::atomic<bool> answered { false };
    std::optional<std::expected<void, PlatformError>> slow;
    std::thread waiter([&] {
        slow = run_on_main_in_time([counter] { std::this_thread::sleep_for(1200ms); ++*counter; }, 1s);
        answered = true;
    });
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    waiter.join();
    ASSERT_TRUE(slow);
    EXPECT_TRUE(*slow);
    EXPECT_EQ(counter->load(), 1);
}

// Once the main loop has ended nothing runs posted jobs: a waiter already waiting gives up, and
// a later one is refused at once, long before its deadline.
TEST(MainThread, RunAndWaitGivesUpOnceTheMainLoopHasEnded)
{
    VELMORA_NEEDS_OWN_PROCESS("the main loop ends once per process and for good; every later wait for the main "
                              "thread in the process is refused");
    mark_main_thread();
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> waiting { false };
    std::optional<std::expected<void, PlatformError>> early;
    std::thread waiter([&] {
        waiting = true;
        early = run_on_main_and_wait([counter] { ++*counter; }, 10min);
    });
    while (!waiting)
        std::this_thread::sleep_for(1ms);
    end_main_loop();
    waiter.join();
    ASSERT_TRUE(early);
    ASSERT_FALSE(*early);
    EXPECT_EQ(early->error().text(), "the main loop has ended");

    std::optional<std::expected<void, PlatformError>> late;
    std::thread([&] { late = run_on_main_and_wait([counter] { ++*counter; }, 10min); }).join();
    ASSERT_TRUE(late);
    ASSERT_FALSE(*late);
    EXPECT_EQ(late->error().text(), "the main loop has ended");
    // On the main thread itself the job still runs inline.
    EXPECT_TRUE(run_on_main_and_wait([counter] { ++*counter; }, 10min));
    EXPECT_EQ(counter->load(), 1);
}

// A delayed job asked from a worker waits its delay and runs where the loop is pumped, and jobs
// run in the order they fall due. Asked in the reverse order of their delays, half a second
// apart, they fall due in the order of the delays, unless the worker is held between two asks
// for longer than that: on a loaded machine it was, and the jobs then fall due, and run, in
// another order. Each job falls due between the moment before its ask plus its delay and the
// moment after it plus its delay; every two jobs whose spans do not meet run in that order.
TEST(MainThread, DelayedJobsRunOnTheMainThreadOnceTheirDelayHasPassed)
{
    mark_main_thread();
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::chrono::milliseconds delay;
        Clock::time_point asked_from {}, asked_by {}, ran {};
        bool ran_on_main = false;
    };
    std::vector<Job> jobs { { 1000ms }, { 500ms }, { 0ms } };
    std::vector<std::size_t> order;
    std::thread worker([&] {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            jobs[i].asked_from = Clock::now();
            post_to_main_after(jobs[i].delay, [&, i] {
                jobs[i].ran = Clock::now();
                jobs[i].ran_on_main = is_main_thread();
                order.push_back(i);
            });
            jobs[i].asked_by = Clock::now();
        }
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == jobs.size(); }, 60s));
    auto const place = [&](std::size_t job) { return std::ranges::find(order, job) - order.begin(); };
    int ordered = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_GE(jobs[i].ran, jobs[i].asked_from + jobs[i].delay) << "job " << i << " ran before its delay";
        EXPECT_TRUE(jobs[i].ran_on_main) << "job " << i;
        for (std::size_t j = 0; j < jobs.size(); ++j)
            if (jobs[i].asked_by + jobs[i].delay < jobs[j].asked_from + jobs[j].delay) {
                ++ordered;
                EXPECT_LT(place(i), place(j)) << "job " << i << " fell due before job " << j;
            }
    }
    std::cout << ordered << " of 3 pairs certainly due apart\n";
}

// A job posted for when the loop is idle waits for every job already ready, even those posted
// after it, and for the work they post in turn.
TEST(MainThread, AJobForWhenTheLoopIsIdleRunsAfterEveryReadyOne)
{
    mark_main_thread();
    std::vector<int> order;
    std::thread worker([&] {
        post_to_main_when_idle([&] { order.push_back(3); });
        post_to_main([&] {
            order.push_back(1);
            post_to_main([&] { order.push_back(2); });
        });
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

// A job posted ahead runs before the jobs that were ready before it, the engine's among them.
TEST(MainThread, AJobPostedAheadRunsBeforeTheReadyOnes)
{
    mark_main_thread();
    std::vector<int> order;
    std::thread worker([&] {
        post_to_main([&] { order.push_back(2); });
        post_to_main_when_idle([&] { order.push_back(3); });
        post_to_main_ahead([&] { order.push_back(1); });
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

// A descriptor's watch runs its job in the turns the descriptor has something to read, and in no
// other: idle, it runs nothing however often the loop turns, and once dropped nothing at all.
TEST(MainThread, AnFdWatchRunsOnlyWhenItsDescriptorHasSomethingToRead)
{
    mark_main_thread();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    int runs = 0;
    auto const turn_idle = [] {
        for (int turn = 0; turn < 20; ++turn)
            g_main_context_iteration(g_main_context_default(), FALSE);
    };
    {
        FdWatch watch(fds[0], [&] {
            ++runs;
            char bytes[16];
            while (::read(fds[0], bytes, sizeof bytes) > 0) { }
        });
        turn_idle();
        EXPECT_EQ(runs, 0) << "run with nothing to read";
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        ASSERT_TRUE(pump_until([&] { return runs == 1; }));
        turn_idle();
        EXPECT_EQ(runs, 1) << "run again once all was read";
        ASSERT_EQ(::write(fds[1], "y", 1), 1);
        ASSERT_TRUE(pump_until([&] { return runs == 2; }));
    }
    ASSERT_EQ(::write(fds[1], "z", 1), 1);
    turn_idle();
    EXPECT_EQ(runs, 2) << "run after the watch was dropped";
    ::close(fds[0]);
    ::close(fds[1]);
}
