#include <velmora/nyapp/routes/routing_order.h>

#include "routes/route_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using namespace std::chrono_literals;

// An app's routing steps run one at a time in the order they were given, from whatever threads
// they came; a step that throws does not stop the ones after it, and a step that is slow holds
// up only its own app.
TEST(RoutingOrder, AnAppsStepsRunOneAtATimeInTheOrderGiven)
{
    RouteBed first;
    RouteBed second;
    constexpr int STEPS = 40;
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped { false };
    std::promise<void> all_ran;
    for (int index = 0; index < STEPS; ++index) {
        run_in_routing_order(first.app, [&, index] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (index % 3)));
            {
                std::lock_guard lock(mutex);
                ran.push_back(index);
            }
            running.fetch_sub(1);
            if (index == 5)
                throw std::runtime_error("a failing step");
            if (index == STEPS - 1)
                all_ran.set_value();
        });
    }
    ASSERT_EQ(all_ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(overlapped.load());
    std::vector<int> expected;
    for (int index = 0; index < STEPS; ++index)
        expected.push_back(index);
    EXPECT_EQ(ran, expected);

    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> other_ran;
    run_in_routing_order(first.app, [released] { released.wait_for(10s); });
    run_in_routing_order(second.app, [&] { other_ran.set_value(); });
    EXPECT_EQ(other_ran.get_future().wait_for(5s), std::future_status::ready);
    std::promise<void> after;
    run_in_routing_order(first.app, [&] { after.set_value(); });
    auto later = after.get_future();
    EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(later.wait_for(5s), std::future_status::ready);
}
