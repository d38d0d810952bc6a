// The lanes of tool calls on browser tabs: a tab's calls beyond its width wait holding no
// thread, calls on other tabs go on beside them, a session's calls beyond its share of the
// threads wait while other sessions' calls go on, and a call whose turn does not come within
// the bound answers instead of waiting on.

#include "tab_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using brevon::agent_tools::TabLanes;

namespace {

// What the calls did, in order, and a gate that holds the calls that wait on it.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool open = false;

    void note(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    bool wait_for(std::size_t count, std::chrono::steady_clock::duration limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return events.size() >= count; });
    }
    void hold()
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return open; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};

}

TEST(TabLanes, CallsBeyondATabsWidthWaitWhileOtherTabsGoOnAndTheyExpireAtTheirBound)
{
    auto pool = velmora::base::HostExecutor::create({ .worker_threads = 1, .thread_name = "lanes-test", .blocking_threads = 8 });
    ASSERT_TRUE(pool);
    auto lanes = TabLanes::create(*pool, { .width = 2, .queue_bound = 2s });
    Record record;
    for (auto name : { "busy-1", "busy-2" })
        lanes->submit("a", "t1", [&record, name] { record.note(std::string(name) + " began"); record.hold(); }, [&record, name] {
            record.note(std::string(name) + " expired");
        });
    ASSERT_TRUE(record.wait_for(2, 10s));
    // The third call on the busy tab waits; one on another tab runs at once.
    lanes->submit("a", "t1", [&record] { record.note("queued ran"); }, [&record] { record.note("queued expired"); });
    EXPECT_EQ(lanes->running("t1"), 2u);
    EXPECT_EQ(lanes->waiting("t1"), 1u);
    lanes->submit("a", "t2", [&record] { record.note("other tab ran"); }, [&record] { record.note("other tab expired"); });
    ASSERT_TRUE(record.wait_for(4, 10s));
    auto seen = record.seen();
    EXPECT_EQ(seen[2], "other tab ran");
    EXPECT_EQ(seen[3], "queued expired");
    EXPECT_EQ(lanes->waiting("t1"), 0u);

    // A call that waits gets the place of one that ends, before its bound.
    lanes->submit("a", "t1", [&record] { record.note("next ran"); }, [&record] { record.note("next expired"); });
    record.release();
    ASSERT_TRUE(record.wait_for(5, 10s));
    EXPECT_EQ(record.seen()[4], "next ran");
    // A lane with no calls left is gone.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (lanes->running("t1") != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(lanes->running("t1"), 0u);
    (*pool)->shutdown();
}

// One session's calls stuck on forty pages that answer nothing (four per tab, more than the
// pool has threads) hold only the session's share of the pool: another session's reads of an
// idle tab start at once, and so do that session's own later calls on the same busy tabs'
// lanes once its turn comes.
TEST(TabLanes, ASessionStuckOnAnyNumberOfBusyPagesLeavesThreadsForTheOthers)
{
    auto pool = velmora::base::HostExecutor::create({ .worker_threads = 1, .thread_name = "lanes-share", .blocking_threads = 128 });
    ASSERT_TRUE(pool);
    auto lanes = TabLanes::create(*pool, { .width = 4, .queue_bound = 30s, .session_share = 32 });
    Record stuck;
    for (int tab = 0; tab < 40; ++tab) {
        for (int call = 0; call < 4; ++call)
            lanes->submit("agent-a", "busy-" + std::to_string(tab), [&stuck] { stuck.note("began"); stuck.hold(); },
                [&stuck] { stuck.note("expired"); });
    }
    ASSERT_TRUE(stuck.wait_for(32, 10s));
    EXPECT_EQ(lanes->session_running("agent-a"), 32u);

    Record other;
    auto const asked = std::chrono::steady_clock::now();
    for (auto const* read : { "text", "snapshot", "query" })
        lanes->submit("agent-b", "idle", [&other, read] { other.note(read); }, [&other] { other.note("expired"); });
    // A busy tab's lane has room beside the stuck session's calls, for the other session too.
    lanes->submit("agent-b", "busy-39", [&other] { other.note("busy tab"); }, [&other] { other.note("expired"); });
    EXPECT_TRUE(other.wait_for(4, 1s)) << "the other session waited behind the stuck one";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    auto seen = other.seen();
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string> { "busy tab", "query", "snapshot", "text" }));
    EXPECT_EQ(lanes->session_running("agent-a"), 32u);

    stuck.release();
    ASSERT_TRUE(stuck.wait_for(160, 20s));
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (lanes->session_running("agent-a") != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(lanes->session_running("agent-a"), 0u);
    EXPECT_EQ(std::ranges::count(stuck.seen(), std::string("expired")), 0);
    (*pool)->shutdown();
}
