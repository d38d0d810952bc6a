#include "gtk/desktop/network_monitor.h"

#include <velmora/platform/main_thread.h>

#include <gtest/gtest.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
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

}
}
