#include "bridge.h"
#include "ops.h"
#include "scan.h"
#include "task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brevon::tv_bridge {
namespace {

TEST(TvBridgeErrors, CodesComeFromTheKindNames)
{
    struct Case {
        std::string_view kind;
        std::string_view code;
    };
    for (auto [kind, code] : std::initializer_list<Case> { { "Unreachable", "E_TV_UNREACHABLE" }, { "NoNetwork", "E_TV_NO_NETWORK" },
             { "InvalidArg", "E_TV_INVALID_ARG" }, { "UninstallFailed", "E_TV_UNINSTALL_FAILED" }, { "Key", "E_TV_KEY" } })
        EXPECT_EQ(code_of_kind(kind), code);
    // The television's "not paired" is the same thing to a script as the debug bridge's distrust.
    auto unpaired = from_kan(airkan::error::Error(airkan::error::ErrorKind::NotPaired, "pair first"));
    EXPECT_EQ(unpaired.message(), "E_TV_UNAUTHORIZED: pair first");
    auto key = from_adb(pelidu::error::Error::key("bad key file"));
    EXPECT_EQ(key.message(), "E_TV_KEY: bad key file");
    auto script = key.script();
    EXPECT_EQ(script.name, "Error");
    EXPECT_EQ(script.code, "E_ERROR");
    EXPECT_EQ(script.message, "E_TV_KEY: bad key file");
}

TEST(TvBridgeBudget, KeepsProbesBelowTheOpenFilesLimit)
{
    struct Case {
        std::optional<std::uint64_t> soft, raised;
        std::size_t budget;
    };
    for (auto c : std::initializer_list<Case> {
             { std::nullopt, std::nullopt, 256 }, { 256, 4096, 256 }, { 256, std::nullopt, 64 }, { 100, std::nullopt, 16 }, { 1024, std::nullopt, 256 } })
        EXPECT_EQ(budget_from(c.soft, c.raised), c.budget) << c.soft.value_or(0);
}

Hit hit(std::string transport, Ipv4 ip, std::uint16_t port, std::optional<std::string> id = {}, bool silent = false)
{
    return Hit { .id = std::move(id), .name = {}, .transport = std::move(transport), .ip = ip, .port = port, .authorized = false, .silent = silent };
}

TEST(TvBridgeMerge, SightingsOfOneTelevisionBecomeOneDeviceAtTheEnd)
{
    Ipv4 const one { 192, 168, 1, 10 }, two { 192, 168, 1, 11 }, wired { 192, 168, 1, 12 };
    auto found = merge::merge({ hit("airkan", one, 6095), hit("airkan", two, 6095), hit("adb", one, 5555) });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].airkan, two);
    EXPECT_EQ(found[1].airkan, one);
    EXPECT_EQ(found[1].adb, pelidu::net::SocketAddr::v4(one, 5555));
    EXPECT_EQ(found[1].endpoints.size(), 2u);
    EXPECT_EQ(found[1].endpoints[1].dump(), R"({"ip":"192.168.1.10","transport":"adb","port":5555})");

    // Two debug bridge addresses with one android_id are one device; prefixes keep protocols apart.
    auto same = merge::merge({ hit("adb", one, 5555, "adb:X"), hit("adb", wired, 5555, "adb:X"), hit("airkan", two, 6095, "airkan:X") });
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].ips, (std::vector<Ipv4> { one, wired }));
    EXPECT_EQ(same[0].adb, pelidu::net::SocketAddr::v4(one, 5555));

    // A silent endpoint is the fallback only.
    auto silent = merge::merge({ hit("adb", one, 5555, {}, true), hit("adb", one, 5566) });
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].silent_adb, pelidu::net::SocketAddr::v4(one, 5555));
    EXPECT_EQ(silent[0].adb, pelidu::net::SocketAddr::v4(one, 5566));
}

TEST(TvBridgeOptions, ScanScreenshotAndAuthorizationValuesAreBroughtIntoRange)
{
    EXPECT_EQ(parse_scan_options("{}")->timeout, std::chrono::milliseconds(6000));
    EXPECT_EQ(parse_scan_options(R"({"timeoutMs":10})")->timeout, std::chrono::milliseconds(500));
    EXPECT_EQ(parse_scan_options(R"({"timeoutMs":99999,"other":1})")->timeout, std::chrono::milliseconds(15000));
    // Options nested past the reader's limit are refused like any other text that is no object.
    std::string const deep = R"({"timeoutMs":1000,"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
    for (std::string bad : { std::string(R"({"timeoutMs":-1})"), std::string(R"({"timeoutMs":1.5})"), std::string(R"({"hosts":[1]})"), deep }) {
        auto refused = parse_scan_options(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().code, "E_TV_INVALID_ARG");
    }
    auto many = scan(ScanOptions { .hosts = std::vector<std::string>(17, "10.0.0.1") });
    EXPECT_EQ(many.error().message(), "E_TV_INVALID_ARG: at most 16 hosts");
    auto public_host = scan(ScanOptions { .hosts = { "192.168.0.4", "8.8.8.8" } });
    EXPECT_EQ(public_host.error().message(), "E_TV_INVALID_ARG: not a private IPv4 address: 8.8.8.8");

    struct Shot {
        std::string_view json;
        std::uint32_t width, quality;
    };
    for (auto c : std::initializer_list<Shot> { { "{}", 720, 70 }, { R"({"maxWidth":10,"quality":0})", 64, 1 },
             { R"({"maxWidth":100000,"quality":255})", 3840, 100 }, { R"({"maxWidth":null})", 720, 70 } }) {
        auto options = parse_shot_options(c.json);
        ASSERT_TRUE(options) << c.json;
        EXPECT_EQ(options->width, c.width) << c.json;
        EXPECT_EQ(options->quality, c.quality) << c.json;
    }
    EXPECT_FALSE(parse_shot_options(R"({"quality":300})"));
    EXPECT_FALSE(parse_shot_options(R"({"maxWidth":"wide"})"));
    EXPECT_EQ(parse_shot_options(deep).error().message(), "E_TV_INVALID_ARG: invalid type: expected an options object");

    EXPECT_EQ(authorize_timeout(500.0), std::chrono::milliseconds(1000));
    EXPECT_EQ(authorize_timeout(500000.0), std::chrono::milliseconds(120000));
    EXPECT_EQ(authorize_timeout(2500.7), std::chrono::milliseconds(2500));
    EXPECT_EQ(authorize_timeout(std::nullopt), std::chrono::milliseconds(30000));
}

TEST(TvBridgePackages, NamesKeepTheRuleOnBothRoads)
{
    std::string const longest = std::string(127, 'a') + "." + std::string(127, 'b');
    for (std::string const& good : std::initializer_list<std::string> { "single", "com.example.app", "_x.y1", "Com.Example", longest })
        EXPECT_TRUE(adb_pkg(good) && kan_pkg(good)) << good;
    for (std::string const& bad : std::initializer_list<std::string> { "", "com..x", ".com.x", "com.x.", "com.my-app", "com.a$b", "1com.x", "42", longest + "c" }) {
        auto refused = adb_pkg(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message(), "E_TV_INVALID_ARG: invalid package name '" + bad + "'");
        EXPECT_EQ(kan_pkg(bad).error(), refused.error());
    }
}

TEST(TvBridgeTasks, TheFifthWrongCodeEndsTheRun)
{
    std::uint32_t counter = 0;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wrong(airkan::error::ErrorKind::WrongCode, counter), true);
    EXPECT_EQ(wrong(airkan::error::ErrorKind::Rejected, counter), false);
    auto fifth = wrong(airkan::error::ErrorKind::WrongCode, counter);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().message(), "E_TV_WRONG_CODE: 5 wrong codes; start again");
}

// The firmware's texts are a setting of the product's configuration, apart from the switch that
// confines discovery.
TEST(TvBridgeNetwork, TheProtocolTextsComeFromTheProductsConfiguration)
{
    auto texts = parse_protocol_texts(
        R"({"productName":"Brevon","tvProtocol":{"derivationText":"d","signingKey":"s","captureToken":"c","other":1}})");
    EXPECT_EQ(texts.derivation_text, "d");
    EXPECT_EQ(texts.signing_key, "s");
    EXPECT_EQ(texts.capture_token, "c");
    for (auto const* config : { R"({"productName":"Brevon"})", R"({"tvProtocol":{"derivationText":7}})", "not json", R"({"tvProtocol":[]})" }) {
        SCOPED_TRACE(config);
        auto none = parse_protocol_texts(config);
        EXPECT_TRUE(none.derivation_text.empty() && none.signing_key.empty() && none.capture_token.empty());
    }
    EXPECT_TRUE(parse_protocol_texts(R"({"tvProtocol":{"signingKey":"s"}})").derivation_text.empty());
}

TEST(TvBridgeNetwork, ASettingConfinesDiscoveryAndAMistypedOneReachesNobody)
{
    auto net = parse_network(R"({"hosts":["127.0.0.1"],"adbPorts":[4000],"controlPort":4001})");
    EXPECT_TRUE(net.confined);
    EXPECT_EQ(net.hosts.size(), 1u);
    EXPECT_EQ(net.adb_ports, std::vector<std::uint16_t> { 4000 });
    EXPECT_EQ(net.control_port, 4001);
    EXPECT_EQ(net.install_port, 9095);
    auto broken = parse_network("{hosts");
    EXPECT_TRUE(broken.confined);
    EXPECT_TRUE(broken.hosts.empty());
}

}
}
