/*
 * Tests record delivery through LogManager: the bounded history, the sink, and the channel behind
 * subscribe. Each test creates its own manager instead of using the process-wide one, so history
 * and subscribers start empty. Records are dispatched synchronously, which lets a test check the
 * results as soon as dispatch returns or the dispatching threads are joined.
 */
#include <velmora/log/log_manager.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velmora::log {
namespace {

using namespace std::chrono_literals;
using Received = base::Broadcast<LogMessage>::Received;

// The level is set afterwards because make takes none. The Info default keeps a record out of the
// history unless a test asks for more.
LogMessage record(std::string message, LogLevel level = LogLevel::Info)
{
    auto r = LogMessage::make(LogTag::Native, std::move(message));
    r.level = level;
    return r;
}

// A lag or empty result becomes marker text, so a failed comparison prints it instead of std::get
// throwing.
std::string message_of(Received const& received)
{
    auto const* r = std::get_if<LogMessage>(&received);
    return r ? r->message : "<no record>";
}

// Fills the ring exactly, then adds three records that must not take a slot. The last warning
// overwrites slot 0 and moves the head to 1, so reading from the head gives w1 first and the
// newest last.
TEST(LogManager, HistoryKeepsTheNewestWarningsAndErrorsInOrder)
{
    auto manager = LogManager::create(nullptr);
    for (std::size_t i = 0; i < LogManager::HISTORY_LIMIT; ++i)
        manager->dispatch(record(std::string("w").append(std::to_string(i)), i % 2 ? LogLevel::Error : LogLevel::Warn));
    manager->dispatch(record("info", LogLevel::Info));
    manager->dispatch(record("debug", LogLevel::Debug));
    manager->dispatch(record("trace", LogLevel::Trace));
    manager->dispatch(record("newest", LogLevel::Warn));

    auto const history = manager->history();
    ASSERT_EQ(history.size(), LogManager::HISTORY_LIMIT);
    EXPECT_EQ(history.front().message, "w1"); // w0 made room for the newest
    EXPECT_EQ(history.back().message, "newest");
    // Stops one short because the last entry is "newest"; index 0 holds w1, hence the offset.
    for (std::size_t i = 0; i + 1 < history.size(); ++i)
        ASSERT_EQ(history[i].message, std::string("w").append(std::to_string(i + 1)));
}

TEST(LogManager, InfoAndLowerNeverEnterTheHistory)
{
    auto manager = LogManager::create(nullptr);
    for (auto level : { LogLevel::Trace, LogLevel::Debug, LogLevel::Info })
        manager->dispatch(record("quiet", level));
    EXPECT_TRUE(manager->history().empty());
}

// The sink has no level filter, so even Trace arrives, though only warnings and errors are
// remembered.
TEST(LogManager, EveryRecordReachesTheSink)
{
    std::vector<std::string> seen;
    auto manager = LogManager::create([&](LogMessage const& r) { seen.push_back(r.message); });
    manager->dispatch(record("a", LogLevel::Trace));
    manager->dispatch(record("b", LogLevel::Error));
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b" }));
}

TEST(LogManager, RecordFromInsideTheSinkIsDroppedButAnotherThreadsIsDispatched)
{
    std::mutex mutex;
    std::vector<std::string> seen;
    // Declared before it is assigned so that the sink can capture it by reference; the sink first
    // runs after the assignment.
    std::unique_ptr<LogManager> manager;
    manager = LogManager::create([&](LogMessage const& r) {
        {
            // Released before the nested dispatch: the other thread's sink call needs this mutex,
            // and joining that thread while holding it would deadlock.
            std::lock_guard lock(mutex);
            seen.push_back(r.message);
        }
        // Without this stop, the other thread's record would start a further thread in turn,
        // without end.
        if (r.message != "outer")
            return;
        // An Error would enter the history if it got past the guard, so its absence there shows
        // that the drop comes before everything else.
        manager->dispatch(record("same thread", LogLevel::Error));
        // The sink runs with no lock of the manager held, so another thread gets through.
        std::thread([&] { manager->dispatch(record("other thread", LogLevel::Error)); }).join();
    });

    manager->dispatch(record("outer"));
    manager->dispatch(record("after")); // the guard is cleared once dispatch returns

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string> { "outer", "other thread", "after" }));
    // "outer" and "after" are Info and never remembered, which leaves just the other thread's
    // Error.
    auto const history = manager->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].message, "other thread");
}

TEST(LogManager, RecordsSentWithNoSubscriberAreNotSeenByALaterOne)
{
    auto manager = LogManager::create(nullptr);
    manager->dispatch(record("before"));
    auto receiver = manager->subscribe();
    manager->dispatch(record("after"));

    EXPECT_EQ(message_of(receiver.recv_for(1s)), "after");
    EXPECT_TRUE(std::holds_alternative<base::Broadcast<LogMessage>::Empty>(receiver.try_recv()));
}

// Five records beyond the capacity push out 0 to 4. The first receive reports that gap, and the
// next resumes at the oldest record still kept, "5".
TEST(LogManager, LaggingSubscriberIsToldHowManyItMissed)
{
    auto manager = LogManager::create(nullptr);
    auto receiver = manager->subscribe();
    for (std::size_t i = 0; i < LogManager::CHANNEL_CAPACITY + 5; ++i)
        manager->dispatch(record(std::to_string(i)));

    auto const lagged = receiver.try_recv();
    auto const* missed = std::get_if<base::Broadcast<LogMessage>::Lagged>(&lagged);
    ASSERT_NE(missed, nullptr);
    EXPECT_EQ(missed->missed, 5u);
    EXPECT_EQ(message_of(receiver.try_recv()), "5");
}

// The re-entry guard is per thread, so simultaneous dispatches do not drop one another. The
// history check expects all 800 warnings and so needs HISTORY_LIMIT to be at least 800.
TEST(LogManager, ConcurrentDispatchLosesNothing)
{
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 200;
    // Atomic because the manager holds no lock around the sink, so calls may overlap.
    std::atomic<int> sink_calls = 0;
    auto manager = LogManager::create([&](LogMessage const&) { ++sink_calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The loop variable is captured by value since it changes while threads run; the rest
        // outlives the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                manager->dispatch(record(std::to_string(t) + ":" + std::to_string(i), LogLevel::Warn));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(sink_calls.load(), THREADS * PER_THREAD);
    EXPECT_EQ(manager->history().size(), static_cast<std::size_t>(THREADS * PER_THREAD));
}

}
}
