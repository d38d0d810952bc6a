#include "gtk/desktop/services/network_monitor.h"

#include <velmora/platform/main_thread.h>

#include <gtest/gtest.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora::ui {
namespace {

TEST(DefaultRouteMonitor, AQueryIsAnsweredFromTheMachinesRoute)
{
    platform::mark_main_thread();
    auto host = main_loop_network_host();
    std::vector<std::string> answers;
    host.answer = [&](std::uint64_t, std::string const& json) { answers.push_back(json); };
    NetworkInfo info(host);
    info.get_network_info(1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (answers.empty() && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(answers.size(), 1u);
    auto json = nlohmann::json::parse(answers[0]);
    auto path = read_default_route_path();
    EXPECT_EQ(json["isConnected"], path.satisfied);
    if (!path.satisfied) {
        EXPECT_EQ(json["networkType"], "none");
    }
    EXPECT_LE(json["ipv4"].size(), 1u);
    EXPECT_FALSE(info.monitoring());
}

// The last listener may go on a host thread while the main loop is still delivering the first
// path and connecting the monitor's signal: the monitor is destroyed there, in the middle of
// that work, which must then touch nothing of it (it wrote the signal's fields into the freed
// monitor) and leave no connection behind.
TEST(DefaultRouteMonitor, OneDestroyedOnAnotherThreadWhileTheMainLoopStartsItIsLeftAlone)
{
    platform::mark_main_thread();
    for (int round = 0; round < 1000; ++round) {
        auto monitor = make_default_route_monitor();
        std::promise<void> delivered;
        auto arrived = delivered.get_future();
        std::atomic<bool> once { false };
        monitor->start([&](NetworkPath) {
            if (!once.exchange(true))
                delivered.set_value();
        });
        std::atomic<bool> gone { false };
        std::thread destroyer([&] {
            if (arrived.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
                monitor.reset();
            gone = true;
        });
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!gone && std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        destroyer.join();
        ASSERT_TRUE(once) << "round " << round << ": the first path never came";
        // The disconnection the destruction queued runs here.
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }
}

}
}
