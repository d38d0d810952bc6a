// The lanes of tool calls on browser tabs: a tab's calls beyond its width wait holding no
// thread, calls on other tabs go on beside them, and a call whose turn does not come within
// the bound answers instead of waiting on.

#include "tab_lanes.h"

#include <gtest/gtest.h>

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
        lanes->submit("t1", [&record, name] { record.note(std::string(name) + " began"); record.hold(); }, [&record, name] {
            record.note(std::string(name) + " expired");
        });
    ASSERT_TRUE(record.wait_for(2, 10s));
    // The third call on the busy tab waits; one on another tab runs at once.
    lanes->submit("t1", [&record] { record.note("queued ran"); }, [&record] { record.note("queued expired"); });
    EXPECT_EQ(lanes->running("t1"), 2u);
    EXPECT_EQ(lanes->waiting("t1"), 1u);
    lanes->submit("t2", [&record] { record.note("other tab ran"); }, [&record] { record.note("other tab expired"); });
    ASSERT_TRUE(record.wait_for(4, 10s));
    auto seen = record.seen();
    EXPECT_EQ(seen[2], "other tab ran");
    EXPECT_EQ(seen[3], "queued expired");
    EXPECT_EQ(lanes->waiting("t1"), 0u);

    // A call that waits gets the place of one that ends, before its bound.
    lanes->submit("t1", [&record] { record.note("next ran"); }, [&record] { record.note("next expired"); });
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
