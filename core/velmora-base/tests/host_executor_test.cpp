#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/host_threads.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/threads/thread.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::base;
using namespace std::chrono_literals;

TEST(HostExecutor, WorkerCountIsTheProcessorCountCappedAtFour)
{
    EXPECT_EQ(host_worker_count(12), 4u);
    EXPECT_EQ(host_worker_count(2), 2u);
    EXPECT_EQ(host_worker_count(0), 1u) << "unknown count";
}

TEST(HostExecutor, RunsTasksOnNamedWorkersAndSurvivesFailingTasks)
{
    auto executor = HostExecutor::create({ .worker_threads = 2 });
    ASSERT_TRUE(executor);
    EXPECT_EQ((*executor)->worker_count(), 2u);

    std::promise<std::string> reported;
    set_task_failure_reporter([&](std::string const& text) { reported.set_value(text); });
    (*executor)->spawn([] { throw std::runtime_error("boom"); });
    auto report = reported.get_future();
    ASSERT_EQ(report.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(report.get(), "task failed: boom");
    set_task_failure_reporter(nullptr);

    std::promise<std::string> name;
    (*executor)->spawn([&] { name.set_value(current_thread_name()); });
    auto seen = name.get_future();
    ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(seen.get(), "velmora");

    std::promise<void> fired;
    asio::steady_timer timer((*executor)->context(), 1ms);
    timer.async_wait([&](std::error_code) { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

TEST(HostExecutor, BlockingJobsDoNotHoldUpEachOther)
{
    auto executor = *HostExecutor::create({ .worker_threads = 1, .blocking_threads = 4 });
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> second_ran;
    executor->spawn_blocking([released] { released.wait_for(10s); });
    executor->spawn_blocking([&] { second_ran.set_value(); });
    EXPECT_EQ(second_ran.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
}

// A deferred task waits on a timer, not on a thread: more of them than there are workers
// leave the workers free, each runs once its time has come, and a shutdown drops those whose
// time has not.
TEST(HostExecutor, DeferredTasksHoldNoThreadAndEndWithTheExecutor)
{
    auto executor = *HostExecutor::create({ .worker_threads = 1 });
    std::atomic<int> late { 0 };
    for (int index = 0; index < 4; ++index)
        executor->spawn_after(1h, [&] { ++late; });
    std::promise<void> deferred;
    auto const start = std::chrono::steady_clock::now();
    executor->spawn_after(50ms, [&] { deferred.set_value(); });
    std::promise<void> immediate;
    executor->spawn([&] { immediate.set_value(); });
    EXPECT_EQ(immediate.get_future().wait_for(5s), std::future_status::ready);
    ASSERT_EQ(deferred.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    executor->shutdown();
    EXPECT_EQ(late.load(), 0);
}

// A scheduled task taken back never runs and lets go of what it captured at once; one whose
// time has come runs once; a cancel while it runs returns only when it has ended, so what the
// task reads may go right after; and the task may drop its own handle.
TEST(HostExecutor, ScheduledTasksAreTakenBackByTheirHandle)
{
    auto executor = *HostExecutor::create({ .worker_threads = 2 });
    std::atomic<int> ran { 0 };
    auto captured = std::make_shared<int>(0);
    {
        auto cancelled = executor->schedule_after(1h, [&, captured] { ++ran; });
        auto dropped = executor->schedule_after(1h, [&, captured] { ++ran; });
        EXPECT_TRUE(cancelled.pending());
        cancelled.cancel();
        EXPECT_FALSE(cancelled.pending());
    }
    EXPECT_EQ(captured.use_count(), 1) << "the cancelled tasks still hold their captures";
    // Its time come after the cancel, a task does not run.
    auto [taken_back, late] = make_cancellable([&] { ++ran; });
    taken_back.cancel();
    late();

    std::promise<void> fired;
    auto due = executor->schedule_after(1ms, [&] { ++ran; fired.set_value(); });
    ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran.load(), 1) << "a cancelled task ran, or the due one did not";
    EXPECT_FALSE(due.pending());

    std::promise<void> started;
    std::atomic<bool> finished { false };
    auto slow = executor->schedule_after(0ms, [&] {
        started.set_value();
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
    slow.cancel();
    EXPECT_TRUE(finished.load()) << "cancel returned while the task was still running";

    std::promise<void> self_dropped;
    auto own = std::make_shared<TaskHandle>();
    auto [handle, task] = make_cancellable([own, &self_dropped]() mutable {
        own->cancel();
        self_dropped.set_value();
    });
    *own = std::move(handle);
    executor->spawn(std::move(task));
    EXPECT_EQ(self_dropped.get_future().wait_for(5s), std::future_status::ready);
}

TEST(HostExecutor, DroppedFromItsOwnTaskDoesNotDeadlock)
{
    auto executor = *HostExecutor::create({ .worker_threads = 1 });
    std::promise<void> done;
    auto* raw = executor.get();
    // The executor goes only once this thread's spawn has returned: the call still reads the
    // executor after the task is queued, and a worker may run the task at once.
    std::promise<void> posted;
    auto queued = posted.get_future().share();
    raw->spawn([holder = std::move(executor), &done, queued]() mutable {
        queued.wait_for(5s);
        holder.reset();
        done.set_value();
    });
    posted.set_value();
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

namespace {

// The order three tasks ran in, shared with them: the last one may still be leaving
// `set_value` and its lock when the test thread wakes and returns.
struct ThreeTasks {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> all_ran;

    void ran(int n)
    {
        std::lock_guard lock(mutex);
        order.push_back(n);
        if (order.size() == 3)
            all_ran.set_value();
    }
};

}

// The process-wide executor and early queue are one-shot state: one test covers them in order.
TEST(HostExecutor, EarlyTasksWaitForStartUpThenRunInOrder)
{
    VELMORA_NEEDS_OWN_PROCESS("the host executor is installed once per process and stays, and the early queue "
                              "starts once; this test checks both from before start-up");
    auto shared = std::make_shared<ThreeTasks>();
    auto record = [shared](int n) { return [shared, n] { shared->ran(n); }; };
    auto installed = *HostExecutor::create({ .worker_threads = 1 });
    spawn_host_task(record(1));
    spawn_host_task(record(2));
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_TRUE(shared->order.empty()) << "queued until start-up starts them";
    }
    EXPECT_TRUE(install_host_executor(installed));
    EXPECT_FALSE(install_host_executor(*HostExecutor::create({ .worker_threads = 1 }))) << "first one is kept";
    EXPECT_EQ(host_executor(), installed);
    start_early_tasks();
    spawn_host_task(record(3));
    ASSERT_EQ(shared->all_ran.get_future().wait_for(5s), std::future_status::ready);
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->order, (std::vector<int> { 1, 2, 3 }));
}

TEST(HostExecutor, WorkAfterTheFirstPageWaitsForItThenRuns)
{
    VELMORA_NEEDS_OWN_PROCESS("the queue of work after the first page starts once per process");
    auto shared = std::make_shared<ThreeTasks>();
    auto record = [shared](int n) { return [shared, n] { shared->ran(n); }; };
    start_early_tasks();
    spawn_after_first_page(record(1));
    spawn_after_first_page(record(2));
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_TRUE(shared->order.empty()) << "queued until the first page is ready";
    }
    start_after_first_page_tasks();
    start_after_first_page_tasks();
    spawn_after_first_page(record(3));
    ASSERT_EQ(shared->all_ran.get_future().wait_for(5s), std::future_status::ready);
    std::lock_guard lock(shared->mutex);
    std::sort(shared->order.begin(), shared->order.end());
    EXPECT_EQ(shared->order, (std::vector<int> { 1, 2, 3 }));
}

namespace {

// The exit of a process whose host executor is still running a task when it begins. The task
// waits for the exit to begin, then keeps its worker until the object a slot holds has gone or
// the executor is shutting down; the object's destructor records whether the task had ended.
// The object is made after the executor, as start-up makes the manager after the executor.
std::atomic<bool> g_exit_began { false };
std::atomic<bool> g_task_ended { false };
std::atomic<bool> g_slot_value_gone { false };
std::atomic<bool> g_task_ended_before_slot_value { false };

struct SlotValue {
    ~SlotValue()
    {
        g_task_ended_before_slot_value = g_task_ended.load();
        g_slot_value_gone = true;
    }
};

[[noreturn]] void exit_while_a_task_runs()
{
    std::atexit([] { std::_Exit(g_task_ended_before_slot_value ? 0 : 1); });
    auto executor = host_executor();
    static SetOnce<std::shared_ptr<SlotValue>> slot;
    slot.set(std::make_shared<SlotValue>());
    std::promise<void> started;
    auto& context = executor->context();
    executor->spawn([&context, &started] {
        started.set_value();
        while (!g_exit_began)
            std::this_thread::yield();
        while (!g_slot_value_gone && !context.stopped())
            std::this_thread::yield();
        g_task_ended = true;
    });
    started.get_future().wait();
    executor.reset();
    std::atexit([] { g_exit_began = true; });
    std::exit(0);
}

}

TEST(HostExecutorDeathTest, ItsThreadsEndBeforeTheSlotsTheirTasksReadAreDestroyedAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_task_runs(), testing::ExitedWithCode(0), "");
}

namespace {

// A blocking task of the process-wide executor waits ten minutes, with the shutdown token, for
// a signal no one gives. The exit's shutdown must end the wait before it joins the task; an
// alarm ends the child if it does not, so that the test fails instead of hanging.
[[noreturn]] void shut_down_while_a_task_waits_with_the_token()
{
    ::alarm(60);
    auto executor = host_executor();
    std::promise<void> started;
    executor->spawn_blocking([&started] {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        started.set_value();
        never.wait_for(lock, host_shutdown_token(), 10min, [] { return false; });
    });
    started.get_future().wait();
    EXPECT_FALSE(host_shutdown_token().stop_requested());
    executor.reset();
    shut_host_executor_down();
    std::_Exit(host_shutdown_token().stop_requested() ? 0 : 1);
}

}

TEST(HostExecutorDeathTest, ItsShutdownEndsTheWaitsOfTasksThatWaitWithItsToken)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shut_down_while_a_task_waits_with_the_token(), testing::ExitedWithCode(0), "");
}

namespace {

// The same wait on a companion executor, and a pause in a polling loop: the host's shutdown
// ends both and then joins the companion's threads.
[[noreturn]] void shut_down_while_a_companion_task_waits()
{
    ::alarm(60);
    auto companion = *HostExecutor::create({ .worker_threads = 1, .thread_name = "companion", .blocking_threads = 2 });
    end_with_host_executor(companion);
    std::atomic<int> ended { 0 };
    std::promise<void> started;
    std::promise<void> pausing;
    companion->spawn_blocking([&] {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        started.set_value();
        never.wait_for(lock, host_shutdown_token(), 10min, [] { return false; });
        ++ended;
    });
    companion->spawn_blocking([&] {
        pausing.set_value();
        if (!pause_unless_host_shuts_down(10min))
            ++ended;
    });
    started.get_future().wait();
    pausing.get_future().wait();
    shut_host_executor_down();
    std::_Exit(ended.load() == 2 ? 0 : 1);
}

}

TEST(HostExecutorDeathTest, ItsShutdownEndsTheWaitsOfACompanionExecutorThenJoinsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shut_down_while_a_companion_task_waits(), testing::ExitedWithCode(0), "");
}

namespace {

// Two long-running threads of the host, one waiting with the shutdown token and one that has
// ended already: the shutdown ends the wait and joins both before it returns, while the
// executor still runs the task the waiting thread hands it on its way out; from then on no
// thread starts.
[[noreturn]] void shut_down_while_a_host_thread_waits()
{
    ::alarm(60);
    std::atomic<int> ended { 0 };
    std::atomic<bool> handed_on { false };
    std::promise<void> waiting;
    bool const started = spawn_host_thread({ .name = "host-thread" }, [&] {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        waiting.set_value();
        never.wait_for(lock, host_shutdown_token(), 10min, [] { return false; });
        std::promise<void> ran;
        host_executor()->spawn([&] {
            handed_on = true;
            ran.set_value();
        });
        ran.get_future().wait();
        ++ended;
    });
    bool const quick = spawn_host_thread({ .name = "host-thread" }, [&] { ++ended; });
    waiting.get_future().wait();
    shut_host_executor_down();
    bool const joined = ended.load() == 2 && handed_on.load() && host_thread_count() == 0;
    bool const refused = !spawn_host_thread({ .name = "host-thread" }, [] { std::_Exit(3); });
    std::_Exit(started && quick && joined && refused ? 0 : 1);
}

}

TEST(HostExecutorDeathTest, ItsShutdownEndsAndJoinsTheHostsLongRunningThreads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shut_down_while_a_host_thread_waits(), testing::ExitedWithCode(0), "");
}

TEST(HostExecutor, ShutdownJoinsItsThreadsAndDropsLaterTasks)
{
    auto executor = *HostExecutor::create({ .worker_threads = 2 });
    std::promise<void> ran;
    executor->spawn([&] { ran.set_value(); });
    ran.get_future().wait();
    executor->shutdown();
    EXPECT_EQ(executor->worker_count(), 0u);
    bool late = false;
    executor->spawn([&] { late = true; });
    executor->spawn_blocking([&] { late = true; });
    executor->shutdown();
    EXPECT_FALSE(late);
}

namespace {

// A child forked from a process whose executor runs (as a D-Bus test daemon forks its watcher)
// ends with exit(), which runs the exit handlers it inherited. It has none of the parent's
// threads, so the executor's shutdown must not run there: the child must end at once.
#if defined(__SANITIZE_ADDRESS__)
pid_t g_forking_parent = 0;
#endif

[[noreturn]] void fork_a_child_that_exits_while_the_executor_runs()
{
    ::alarm(60);
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker's exit check in a forked child waits for its allocator's lock, which a
    // thread of the parent may have held at the fork: the child would hang in the tool, not in
    // our exit handler. Registered before the executor, this handler runs after the executor's
    // and ends the child there, before the leak check.
    g_forking_parent = ::getpid();
    std::atexit([] {
        if (::getpid() != g_forking_parent)
            std::_Exit(0);
    });
#endif
    auto executor = host_executor();
    std::promise<void> started;
    executor->spawn_blocking([&started] {
        started.set_value();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, host_shutdown_token(), [] { return false; });
    });
    started.get_future().wait();
    pid_t const child = ::fork();
    if (child == 0)
        std::exit(0);
    int status = 0;
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
        // Its own exit status is not the point (a leak checker reports the parent's threads'
        // objects as lost in the child): it ended by itself, and soon.
        if (::waitpid(child, &status, WNOHANG) == child)
            std::_Exit(WIFEXITED(status) ? 0 : 2);
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    std::_Exit(1);
}

}

TEST(HostExecutorDeathTest, AForkedChildEndsWithoutRunningTheParentsShutdown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fork_a_child_that_exits_while_the_executor_runs(), testing::ExitedWithCode(0), "");
}

// A process forked from one whose executor runs (a test bus's watcher, which ends with exit())
// has none of its threads: an executor it lets go of, as its statics go, ends there without
// touching what those threads left mid-way (a wait they were in, a lock they held), where the
// child waited for them for ever, an orphan that held the run's output open.
TEST(HostExecutor, OneLetGoOfInAForkedChildEndsWithoutItsThreads)
{
    auto created = HostExecutor::create({ .worker_threads = 2 });
    ASSERT_TRUE(created);
    auto executor = std::move(*created);
    // Every thread busy at the fork: both workers, and a blocking job in its own thread.
    std::promise<void> busy[3];
    std::atomic<bool> released = false;
    auto const hold = [&](std::promise<void>& started) {
        started.set_value();
        while (!released)
            std::this_thread::sleep_for(1ms);
    };
    executor->spawn([&] { hold(busy[0]); });
    executor->spawn([&] { hold(busy[1]); });
    executor->spawn_blocking([&] { hold(busy[2]); });
    for (auto& started : busy)
        started.get_future().wait();
    pid_t const child = ::fork();
    if (child == 0) {
        executor.reset();
        std::_Exit(0);
    }
    int status = 0;
    bool ended = false;
    for (auto const deadline = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < deadline;)
        if (::waitpid(child, &status, WNOHANG) == child)
            ended = true;
        else
            std::this_thread::sleep_for(10ms);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    released = true;
    EXPECT_TRUE(ended) << "the child ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

namespace velmora::base {
namespace {

// Two hundred jobs of one owner that do not end hold two of the pool's eight threads: a job
// outside the shares and another owner's job both run while all of them are still held, and
// the held owner's jobs run later, each in its turn, once the first ones let go.
TEST(BlockingShares, OneOwnersFloodTakesOnlyItsShareOfThePool)
{
    auto executor = *HostExecutor::create({ .worker_threads = 1, .blocking_threads = 8 });
    BlockingShares shares(2, [executor] { return executor; });
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> inside { 0 };
    std::atomic<int> most_inside { 0 };
    std::atomic<int> finished { 0 };
    constexpr int FLOOD = 200;
    for (int i = 0; i < FLOOD; ++i)
        shares.spawn("app.flood", [&, released] {
            int const now = ++inside;
            int seen = most_inside.load();
            while (now > seen && !most_inside.compare_exchange_weak(seen, now)) { }
            // Bounded, so that a broken share fails the test instead of hanging it.
            released.wait_for(60s);
            --inside;
            ++finished;
        });
    std::promise<void> outside_ran;
    std::promise<void> other_ran;
    executor->spawn_blocking([&] { outside_ran.set_value(); });
    shares.spawn("app.other", [&] { other_ran.set_value(); });
    EXPECT_EQ(outside_ran.get_future().wait_for(30s), std::future_status::ready) << "the browser's own work waited";
    EXPECT_EQ(other_ran.get_future().wait_for(30s), std::future_status::ready) << "another app's work waited";
    EXPECT_EQ(finished.load(), 0) << "answered before any of the flood ended";
    EXPECT_LE(most_inside.load(), 2);
    EXPECT_EQ(shares.running("app.flood"), 2u);
    EXPECT_EQ(shares.waiting("app.flood"), std::size_t(FLOOD - 2));
    release.set_value();
    for (int spin = 0; spin < 6000 && finished.load() < FLOOD; ++spin)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished.load(), FLOOD);
    EXPECT_LE(most_inside.load(), 2);
    EXPECT_EQ(shares.running("app.flood"), 0u);
}

}
}
