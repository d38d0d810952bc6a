// Devices that do what a real one would not: answer without end, break a stream with a packet
// the client must refuse, stop acknowledging a push, or open a command's stream and then say
// nothing. Each is a loopback peer of the test's own; every wait on it is bounded, and an
// operation that could grow without bound runs in a child whose address space may grow by a
// set amount only.

#include "hostile_device.h"

#include <pelidu/apps.h>
#include <pelidu/client.h>
#include <pelidu/device.h>

#include <velmora/testing/bounded_child.h>

#include <gtest/gtest.h>

#include <future>

using namespace pelidu;
using namespace pelidu::packet;
using namespace std::chrono_literals;

namespace {

client::Client client_with(net::Duration command, net::Duration stall)
{
    client::ClientOptions options;
    options.idle_timeout = std::nullopt;
    options.connect_timeout = 2s;
    options.reply_timeout = 2s;
    options.command_timeout = command;
    options.stall_timeout = stall;
    return client::Client(test_key(), options);
}

std::string outcome(std::expected<void, error::Error> const& r) { return r ? "succeeded" : r.error().display(); }
template<typename T>
std::string outcome(std::expected<T, error::Error> const& r)
{
    return r ? "succeeded" : r.error().display();
}

// Runs the operation on another thread for at most 20 s; a hang shows as a failure, and the
// device goes then, which ends the operation.
template<typename F>
std::optional<std::string> within(std::unique_ptr<HostileDevice>& device, F&& operation)
{
    auto running = std::async(std::launch::async, std::forward<F>(operation));
    if (running.wait_for(20s) != std::future_status::ready) {
        device.reset();
        running.wait();
        return std::nullopt;
    }
    return running.get();
}

TEST(AdbHostileDevice, AnswersWithoutEndStopAtTheirBound)
{
    HostileDevice flood(HostileDevice::Mode::Flood);
    auto client = client_with(60s, 20s);
    auto d = client.device(flood.addr());
    auto const too_large = "answer too large (more than 4194304 bytes) (protocol)";
    struct Case {
        char const* what;
        std::function<std::string()> run;
        std::string expected;
    };
    Case const cases[] = {
        { "shell", [&] { return outcome(d.shell_raw("cat /dev/zero")); }, too_large },
        { "exec", [&] { return outcome(d.exec_raw("cat /dev/zero")); }, too_large },
        { "foreground", [&] { return outcome(d.foreground()); }, too_large },
        { "key", [&] { return outcome(d.press(device::DeviceKey::Up)); }, too_large },
        { "launch", [&] { return outcome(d.launch("com.example.tv")); }, too_large },
        { "apps", [&] { return outcome(d.pm_list(false)); }, too_large },
        // The fast path's picture bound, then the file path's command.
        { "screencap", [&] { return outcome(d.screencap()); }, too_large },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const sent_before = flood.flooded();
        auto const seen = velmora::testing::run_with_address_space(std::size_t(320) << 20, [&] {
            auto const got = c.run();
            return got == c.expected ? std::string() : got;
        });
        EXPECT_EQ(seen, "");
        EXPECT_LT(flood.flooded() - sent_before, std::size_t(256) << 20) << "the client read on past its bound";
    }
}

TEST(AdbHostileDevice, AStreamCutOffByARefusedPacketFailsInsteadOfEndingEmpty)
{
    auto device = std::make_unique<HostileDevice>(HostileDevice::Mode::Break);
    auto client = client_with(10s, 10s);
    auto d = client.device(device->addr());
    auto seen = within(device, [&] { return outcome(d.shell_raw("echo partial")); });
    ASSERT_TRUE(seen) << "the read went on after the connection broke";
    EXPECT_TRUE(seen->starts_with("connection lost before the stream ended: ")) << *seen;
    EXPECT_TRUE(seen->ends_with("(protocol)")) << *seen;
}

TEST(AdbHostileDevice, APushTheDeviceNeverAcknowledgesEndsAtTheStallTime)
{
    auto device = std::make_unique<HostileDevice>(HostileDevice::Mode::Deaf);
    auto client = client_with(10s, 500ms);
    auto d = client.device(device->addr());
    std::vector<std::uint8_t> const bytes(256 * 1024, 'p');
    auto seen = within(device, [&] { return outcome(d.push_bytes_with_mode(bytes, "/data/local/tmp/x", 420)); });
    ASSERT_TRUE(seen) << "the push waited on after 20 s";
    EXPECT_EQ(*seen, "the device acknowledged nothing within 500ms (timeout)");
}

TEST(AdbHostileDevice, DeviceOperationsEndAtTheCommandTimeOut)
{
    auto device = std::make_unique<HostileDevice>(HostileDevice::Mode::Silent);
    auto client = client_with(500ms, 500ms);
    auto d = client.device(device->addr());
    struct Case {
        char const* what;
        std::function<std::string()> run;
    };
    Case const cases[] = {
        { "foreground", [&] { return outcome(d.foreground()); } },
        { "key", [&] { return outcome(d.press(device::DeviceKey::Enter)); } },
        { "launch", [&] { return outcome(d.launch_activity("com.example.tv", ".Main")); } },
        { "apps", [&] { return outcome(d.apps(false)); } },
        { "screencap", [&] { return outcome(d.screencap()); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto seen = within(device, c.run);
        ASSERT_TRUE(seen) << "still waiting after 20 s";
        EXPECT_EQ(*seen, "no data from the device in time (timeout)");
    }
}

}
