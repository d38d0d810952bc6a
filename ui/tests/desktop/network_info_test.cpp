#include <velmora/ui/desktop/network_info.h>

#include <gtest/gtest.h>

#include <map>

using namespace velmora::ui;
using namespace std::chrono_literals;

namespace {

NetworkPath path(bool satisfied, std::vector<std::pair<std::string, InterfaceKind>> interfaces)
{
    return { satisfied, std::move(interfaces) };
}

struct FakeMonitor : NetworkPathMonitor {
    struct Shared {
        NetworkPath current;
        std::function<void(NetworkPath)> handler;
        int starts = 0;
        int stops = 0;
    };
    explicit FakeMonitor(std::shared_ptr<Shared> shared)
        : shared(std::move(shared))
    {
    }
    NetworkPath current() override { return shared->current; }
    void start(std::function<void(NetworkPath)> on_update) override
    {
        ++shared->starts;
        shared->handler = std::move(on_update);
    }
    void stop() override
    {
        ++shared->stops;
        shared->handler = nullptr;
    }
    std::shared_ptr<Shared> shared;
};

class NetworkInfoTest : public ::testing::Test {
protected:
    NetworkInfoTest()
    {
        NetworkInfoHost host;
        host.make_monitor = [this] { return std::make_unique<FakeMonitor>(monitor); };
        host.answer = [this](std::uint64_t id, std::string const& json) { answers.emplace_back(id, json); };
        host.after = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            EXPECT_EQ(delay, 1000ms);
            timeouts.push_back(std::move(job));
        };
        host.addresses = [this] { return addresses; };
        info = std::make_unique<NetworkInfo>(host);
    }
    void update(NetworkPath p)
    {
        auto handler = monitor->handler;
        ASSERT_TRUE(handler);
        handler(std::move(p));
    }

    std::shared_ptr<FakeMonitor::Shared> monitor = std::make_shared<FakeMonitor::Shared>();
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    std::vector<std::function<void()>> timeouts;
    std::vector<InterfaceAddress> addresses { { "wlan0", false, "192.168.1.20" }, { "wlan0", true, "fe80::1%wlan0" } };
    std::unique_ptr<NetworkInfo> info;
};

constexpr char const* WIFI = R"({"ipv4":["192.168.1.20"],"ipv6":[],"isConnected":true,"networkType":"wifi"})";
constexpr char const* NONE = R"({"ipv4":[],"ipv6":[],"isConnected":false,"networkType":"none"})";

}

TEST(NetworkPaths, KindsAndPreferredInterfaces)
{
    EXPECT_EQ(map_path(path(false, { { "wlan0", InterfaceKind::Wifi } })), (NetworkStatus { false, "none" }));
    EXPECT_EQ(map_path(path(true, { { "eth0", InterfaceKind::Ethernet }, { "wlan0", InterfaceKind::Wifi } })).type, "wifi");
    EXPECT_EQ(map_path(path(true, { { "wwan0", InterfaceKind::Cellular } })).type, "unknown");
    EXPECT_EQ(map_path(path(true, { { "eth0", InterfaceKind::Ethernet } })).type, "ethernet");
    EXPECT_EQ(map_path(path(true, { { "tun0", InterfaceKind::Other } })).type, "unknown");
    EXPECT_EQ(preferred_interface_names(path(true, { { "tun0", InterfaceKind::Other }, { "eth0", InterfaceKind::Ethernet } })),
        std::set<std::string> { "eth0" });
    EXPECT_EQ(preferred_interface_names(path(true, { { "tun0", InterfaceKind::Other } })), std::set<std::string> { "tun0" });
}

TEST(NetworkAddresses, TiersAndFilters)
{
    std::vector<InterfaceAddress> entries {
        { "en0", false, "192.168.1.20" },
        { "en0", true, "fe80::1%en0" },
        { "utun0", true, "fd00::5" },
    };
    EXPECT_EQ(select_addresses(entries, { "en0" }), (LocalAddresses { { "192.168.1.20" }, {} }));
    std::vector<InterfaceAddress> link_local_only { { "en0", true, "fe80::1%en0" }, { "en1", false, "10.1.1.1" } };
    EXPECT_EQ(select_addresses(link_local_only, { "en0" }), (LocalAddresses { {}, { "fe80::1" } }));
    EXPECT_EQ(select_addresses(link_local_only, {}), (LocalAddresses { { "10.1.1.1" }, {} }));

    std::vector<InterfaceAddress> many {
        { "a", false, "192.168.1.2" },
        { "b", false, " 10.0.0.5\n" },
        { "c", false, "172.16.0.1" },
        { "lo", false, "127.0.0.1", true, true },
        { "d", false, "10.0.0.1", false },
        { "e", false, "0.0.0.0" },
        { "f", true, "::" },
        { "g", true, "::1" },
        { "h", true, "2001:db8::2" },
        { "h", true, "2001:DB8::1" },
    };
    EXPECT_EQ(select_addresses(many, {}), (LocalAddresses { { "10.0.0.5" }, { "2001:DB8::1" } }));
    EXPECT_EQ(select_addresses({}, { "x" }), LocalAddresses {});
}

TEST(NetworkAnswers, SignatureAndJson)
{
    EXPECT_EQ(network_info_signature({ true, "wifi" }, { { "192.168.1.20" }, {} }), "true:wifi:192.168.1.20:");
    EXPECT_EQ(network_info_signature({ false, "none" }, {}), "false:none::");
    EXPECT_EQ(network_info_json({ false, "wifi" }, { { "1.2.3.4" }, {} }), NONE);
}

TEST_F(NetworkInfoTest, QueryBeforeTheFirstUpdateIsAnsweredOnceThenTheMonitorStops)
{
    info->get_network_info(1);
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(timeouts.size(), 1u);
    update(path(true, { { "wlan0", InterfaceKind::Wifi } }));
    EXPECT_EQ(answers, (std::vector<std::pair<std::uint64_t, std::string>> { { 1, WIFI } }));
    EXPECT_FALSE(info->monitoring());
    timeouts[0](); // the bound comes later: nothing more
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(NetworkInfoTest, QueryTimesOutWithTheStatusReadAtTheStart)
{
    monitor->current = path(true, { { "wlan0", InterfaceKind::Wifi } });
    info->get_network_info(4);
    ASSERT_EQ(timeouts.size(), 1u);
    timeouts[0]();
    EXPECT_EQ(answers, (std::vector<std::pair<std::uint64_t, std::string>> { { 4, WIFI } }));
    EXPECT_FALSE(info->monitoring());
}

TEST_F(NetworkInfoTest, ListenersHearChangesOnlyAndTheLastRemovalStops)
{
    info->add_listener(7);
    EXPECT_TRUE(answers.empty()); // no first update yet
    update(path(true, { { "wlan0", InterfaceKind::Wifi } }));
    update(path(true, { { "wlan0", InterfaceKind::Wifi } })); // same signature
    ASSERT_EQ(answers.size(), 1u);
    info->add_listener(8); // after the first update: answered at once
    EXPECT_EQ(answers.back(), (std::pair<std::uint64_t, std::string> { 8, WIFI }));
    info->get_network_info(9); // answered at once, the listeners keep the monitor
    EXPECT_EQ(answers.back().first, 9u);
    EXPECT_TRUE(info->monitoring());
    update(path(false, {}));
    EXPECT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers.back().second, NONE);

    info->remove_listener(7);
    info->remove_listener(99);
    EXPECT_TRUE(info->monitoring());
    info->remove_listener(8);
    EXPECT_FALSE(info->monitoring());
    EXPECT_EQ(monitor->stops, 1);

    info->add_listener(10); // a new monitor: no immediate answer, its first update is heard
    EXPECT_EQ(answers.size(), 5u);
    update(path(false, {}));
    EXPECT_EQ(answers.back(), (std::pair<std::uint64_t, std::string> { 10, NONE }));
    EXPECT_EQ(monitor->starts, 2);
}
