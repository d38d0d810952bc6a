#include "fake_tv.h"

#include <airkan/client.h>

#include <velmora/testing/bounded_child.h>
#include <velmora/testing/loopback_http_peer.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

using namespace airkan;
using namespace std::chrono_literals;

namespace {

constexpr store::Ipv4 LOOPBACK { 127, 0, 0, 1 };

client::Tv tv_for(FakeTv const& fake, client::Duration total = client::Duration(5000))
{
    client::ClientBuilder b;
    b.control_port = fake.port();
    b.request_timeout = total;
    b.texts = { "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100" };
    return b.build()->tv(LOOPBACK);
}

TEST(AirkanClient, HandleAddresses)
{
    auto c = client::ClientBuilder {}.build();
    ASSERT_TRUE(c);
    auto tv = c->tv({ 192, 168, 1, 20 });
    EXPECT_EQ(tv.control().base(), "http://192.168.1.20:6095");
    EXPECT_EQ(tv.install_base(), "http://192.168.1.20:9095");
    EXPECT_EQ(tv.data_port(), 6093);
    EXPECT_EQ(*tv.credentials(), std::nullopt);
    client::ClientBuilder zero;
    zero.probe_concurrency = 0;
    EXPECT_EQ(zero.build()->inner()->probe_concurrency, 1u);
}

TEST(AirkanControl, LivenessBodies)
{
    using control::ProtocolGeneration;
    struct Case {
        std::string body;
        std::optional<std::uint64_t> version;
        std::optional<ProtocolGeneration> generation;
    } cases[] = {
        { R"({"data":{"version":16777489}})", 16777489, ProtocolGeneration::First },
        { R"({"data":{"version":16777493}})", 16777493, ProtocolGeneration::Second },
        { R"({"data":{"version":" 16777493 "}})", 16777493, ProtocolGeneration::Second },
        { R"({"data":{"version":16777488}})", 16777488, std::nullopt },
        { R"({"data":{"version":"+16777490"}})", 16777490, ProtocolGeneration::First },
        { R"({"data":{"version":-1}})", std::nullopt, std::nullopt },
        { R"({"data":{"version":1.5}})", std::nullopt, std::nullopt },
        { R"({"data":{"version":"-5"}})", std::nullopt, std::nullopt },
        { R"({"data":{"version":"+"}})", std::nullopt, std::nullopt },
        { "not json", std::nullopt, std::nullopt },
        { "{}", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        auto s = control::parse_status(c.body);
        EXPECT_EQ(s.version, c.version) << c.body;
        EXPECT_EQ(s.generation, c.generation) << c.body;
    }
}

TEST(AirkanControl, EnvelopeRules)
{
    FakeTv fake;
    auto tv = tv_for(fake);
    fake.reply("/controller?getsysteminfo", 200, R"({"status":0,"data":{"devicename":"Living room"}})");
    auto sys = tv.system_info();
    ASSERT_TRUE(sys) << sys.error().display();
    EXPECT_EQ(sys->devicename, "Living room");
    EXPECT_EQ(sys->deviceid, "");
    EXPECT_EQ(sys->ptf, 0);

    fake.reply("/controller?gettopappinfo", 200, R"({"status":3,"msg":"busy"})");
    auto top = tv.foreground();
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().display(), "gettopappinfo: TV returned status 3: busy (rejected)");

    fake.reply("/controller?getsysteminfo", 200, R"({"status":3,"data":{"deviceid":"X1"}})");
    EXPECT_EQ(tv.system_info()->deviceid, "X1");

    for (auto body : { R"({"status":0})", R"({"status":0,"data":null})" }) {
        fake.reply("/controller?getsysteminfo", 200, body);
        auto none = tv.system_info();
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().display(), "getsysteminfo: TV returned no data (protocol)");
        fake.reply("/controller?keyevent", 200, body);
        EXPECT_TRUE(tv.press(client::Key::Up)) << "a key press takes any data";
    }
    for (auto body : { R"({"status":1.5})", R"({"status":"0"})" }) {
        fake.reply("/controller?getsysteminfo", 200, body);
        auto bad = tv.system_info();
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind(), error::ErrorKind::Protocol);
        EXPECT_TRUE(bad.error().message().starts_with("getsysteminfo: unexpected response (")) << bad.error().message();
        EXPECT_TRUE(bad.error().message().ends_with(body));
    }
    // An answer of megabytes that does not read is quoted by its start, once: the error goes to
    // the caller and the log.
    for (auto const& body : { std::string(3'000'000, '{'), "\"" + std::string(3'000'000, 'x') }) {
        fake.reply("/controller?getsysteminfo", 200, body);
        auto bad = tv.system_info();
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind(), error::ErrorKind::Protocol);
        EXPECT_TRUE(bad.error().message().starts_with("getsysteminfo: unexpected response (")) << bad.error().message().substr(0, 300);
        EXPECT_LT(bad.error().message().size(), 1'000u);
        EXPECT_TRUE(bad.error().message().ends_with(" more bytes)")) << bad.error().message().substr(0, 300);
    }
    fake.reply("/controller?keyevent", 200, "");
    EXPECT_EQ(tv.press(client::Key::Up).error().kind(), error::ErrorKind::Protocol);
    fake.reply("/controller?startapp", 200, "");
    EXPECT_TRUE(tv.launch("com.example.app"));
    fake.reply("/controller?keyevent", 500, "oops");
    auto failed = tv.press(client::Key::Enter);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "keyevent: HTTP 500 Internal Server Error: oops (rejected)");
}

TEST(AirkanControl, RequestsAsSent)
{
    FakeTv fake;
    auto tv = tv_for(fake);
    fake.reply("/controller", 200, R"({"status":0})");
    fake.reply("/request", 200, R"({"status":0,"data":{"version":16777493}})");
    ASSERT_TRUE(tv.launch_activity("com.example.app", ".MainActivity"));
    ASSERT_TRUE(tv.launch_activity("com.example.app", "com.other.Main"));
    EXPECT_EQ(tv.probe()->generation, control::ProtocolGeneration::Second);
    int calls = 0;
    fake.on("/controller?keyevent", [&](httplib::Request const&) {
        return ++calls == 2 ? FakeTv::Reply { 500, "no" } : FakeTv::Reply { 200, R"({"status":0})" };
    });
    auto seq = tv.press_seq({ client::Key::Up, client::Key::VolumeUp, client::Key::Enter });
    ASSERT_FALSE(seq);
    EXPECT_EQ(seq.error().message(), "keyevent: HTTP 500 Internal Server Error: no");
    std::vector<std::string> expected { "/controller?action=startactivity&packagename=com.example.app&classname=com.example.app.MainActivity",
        "/controller?action=startactivity&packagename=com.example.app&classname=com.other.Main", "/request?action=isAlive",
        "/controller?action=keyevent&keycode=up", "/controller?action=keyevent&keycode=volumeup" };
    EXPECT_EQ(fake.requests(), expected);
}

TEST(AirkanControl, TransportFailures)
{
    std::uint16_t port;
    {
        FakeTv gone;
        port = gone.port();
    }
    client::ClientBuilder b;
    b.control_port = port;
    auto refused = b.build()->tv(LOOPBACK).system_info();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Unreachable);
    EXPECT_TRUE(refused.error().message().starts_with("getsysteminfo: "));

    FakeTv slow;
    slow.on("/controller?getsysteminfo", [](httplib::Request const&) {
        std::this_thread::sleep_for(1500ms);
        return FakeTv::Reply { 200, "{}" };
    });
    auto late = tv_for(slow, client::Duration(300)).system_info();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), error::ErrorKind::Timeout);
}

TEST(AirkanControl, ScreenshotSigningAndDownload)
{
    FakeTv fake;
    auto tv = tv_for(fake);
    std::string base = fmt::format("http://127.0.0.1:{}", fake.port());
    fake.reply("/controller?capturescreen", 200, R"({"status":0,"data":{"code":0,"url":"/shot.jpg?id=7","token":"tok"}})");
    fake.reply("/shot.jpg", 200, "JPEGDATA");
    auto shot = tv.screenshot();
    ASSERT_TRUE(shot) << shot.error().display();
    EXPECT_EQ(std::string(shot->begin(), shot->end()), "JPEGDATA");
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(std::regex_match(reqs[0], std::regex(R"(/controller\?action=capturescreen&compressrate=100&timestamp=\d+&opaque=[0-9a-f]{40})"))) << reqs[0];
    EXPECT_TRUE(std::regex_match(reqs[1], std::regex(R"(/shot\.jpg\?id=7&timestamp=\d+&opaque=[0-9a-f]{40})"))) << reqs[1];

    struct Case {
        std::string capture;
        std::string error;
    } cases[] = {
        { R"({"status":3,"msg":"m","data":{}})", "capturescreen: status 3: m (rejected)" },
        { R"({"status":0})", "capturescreen: no data (protocol)" },
        { R"({"status":0,"data":{"code":5}})", "capturescreen: code 5 (rejected)" },
        { R"({"status":0,"data":{"url":"http://10.0.0.9/x.jpg"}})", "capturescreen: URL is not on the TV: \"http://10.0.0.9/x.jpg\" (protocol)" },
        { R"({"status":0,"data":{"url":"/empty.jpg"}})", "download screenshot: unexpected size 0 (protocol)" },
        { R"({"status":0,"data":{"url":")" + base + R"(/big.jpg"}})", "download screenshot: too large (protocol)" },
    };
    fake.reply("/empty.jpg", 200, "");
    fake.on("/big.jpg", [](httplib::Request const&) { return FakeTv::Reply { 200, std::string(33554433, 'x') }; });
    for (auto const& c : cases) {
        fake.reply("/controller?capturescreen", 200, c.capture);
        auto r = tv.screenshot();
        ASSERT_FALSE(r) << c.capture;
        EXPECT_EQ(r.error().display(), c.error) << c.capture;
    }
    EXPECT_TRUE(std::regex_match(control::sign_screenshot_param("", "t", 5, "k"), std::regex(R"(timestamp=5&opaque=[0-9a-f]{40})")));
}

TEST(AirkanControl, AnAnswerThatNeverEndsIsRefusedAtItsBound)
{
    using Peer = velmora::testing::LoopbackHttpPeer;
    Peer flood([](std::string const&) { return Peer::Answer { Peer::Act::Flood, {}, std::size_t(512) << 20 }; });
    client::ClientBuilder b;
    b.control_port = flood.port();
    b.request_timeout = client::Duration(60000);
    auto tv = b.build()->tv(LOOPBACK);
    // In a child that may grow by 96 MiB: reading the whole flood fails there, not here.
    auto const outcome = velmora::testing::run_with_address_space(std::size_t(96) << 20, [&]() -> std::string {
        std::string seen;
        auto info = tv.system_info();
        seen += info ? "system_info succeeded" : info.error().display();
        auto apps = apps::list(tv);
        seen += "\n";
        seen += apps ? "apps succeeded" : apps.error().display();
        auto alive = tv.probe();
        seen += "\n";
        seen += alive ? "probe succeeded" : alive.error().display();
        return seen;
    });
    EXPECT_EQ(outcome,
        "getsysteminfo: answer too large (more than 4194304 bytes) (protocol)\n"
        "getinstalledapp: answer too large (more than 4194304 bytes) (protocol)\n"
        "isAlive: answer too large (more than 4194304 bytes) (protocol)");
    EXPECT_LT(flood.flooded(), std::size_t(64) << 20) << "the client read on past its bound";
}

// Without the firmware's signing texts nothing is sent that the television could only refuse.
TEST(AirkanControl, AScreenshotNeedsTheSigningTexts)
{
    FakeTv fake;
    client::ClientBuilder b;
    b.control_port = fake.port();
    auto tv = b.build()->tv(LOOPBACK);
    auto shot = tv.screenshot();
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().kind(), error::ErrorKind::Unsupported);
    EXPECT_TRUE(fake.requests().empty());
}

}
