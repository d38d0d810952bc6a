// The television namespace in the running program: a mini-app's logic scans, finds one
// television reached over both protocols at 127.0.0.1 and one reached over the television
// protocol at 127.0.0.2 (fakes of this process, the only addresses the run may probe), pairs
// with both and drives the first.

#include "brevon_env.h"
#include "pairing_tv.h"
#include "ui_step_builders.h"

#include <fake_adbd.h>

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace brevon_steps;
using namespace std::chrono_literals;
using testing_peers::FakeAdbd;

TEST(Television, AMiniAppScansPairsAndDrivesTelevisionsThroughNyBrevonTv)
{
    velmora::testing::SessionBus bus;
    ASSERT_TRUE(bus.ok());
    velmora::testing::TempDir home("brevon-tv");

    FakeAdbd adbd([] {
        FakeAdbd::Options options;
        options.auth = FakeAdbd::Auth::KeysOrUser;
        // The person at the television takes a few seconds to accept the host's key, as a
        // person does: longer than the script engine waits before it collects, idle.
        options.user_delay = 3s;
        return options;
    }());
    adbd.on_command([](std::string const& line) -> std::optional<std::string> {
        if (line.starts_with("dumpsys window"))
            return std::string("  mCurrentFocus=Window{1f u0 com.example.hello/.MainActivity}\n");
        return std::nullopt;
    });
    FakeTv living;
    living.reply("/request?isAlive", 200, R"({"status":0,"msg":"ok","data":{"version":10}})");
    living.reply("/controller?getsysteminfo", 200, R"({"status":0,"data":{"devicename":"Living room","deviceid":"TV-ONE"}})");
    PairingTv bedroom("127.0.0.2", living.port());
    bedroom.http.reply("/request?isAlive", 200, R"({"status":0,"msg":"ok","data":{"version":10}})");
    bedroom.http.reply("/controller?getsysteminfo", 200, R"({"status":0,"data":{"devicename":"Bedroom","deviceid":"TV-TWO"}})");
    auto const network = nlohmann::json {
        { "hosts", { "127.0.0.1", "127.0.0.2" } },
        { "adbPorts", { adbd.port() } },
        { "controlPort", living.port() },
    };
    // The shipped bundle, with the firmware's pairing text in the product's configuration.
    auto const bundle = configured_bundle(home.path(), [](nlohmann::json& config) {
        config["tvProtocol"] = { { "derivationText", PAIRING_TEXT } };
    });

    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("tv"),
        outcome_is("airkan:TV-TWO/airkan/1,airkan:TV-ONE/adb/2 | adb true | shot 137.80.78.71 | current com.example.hello"
                   " | pin pin:false,pin:true true | install E_TV_INVALID_ARG in userdata"),
    });
    run_brevon_steps(bus, home.path(), BREVON_TV_FIXTURE, steps,
        { "BREVON_TV_NETWORK=" + network.dump(), "VELMORA_BUNDLE_DIR=" + bundle.string() });

    auto const commands = adbd.commands();
    for (std::string expected : { "input keyevent 3", "input keyevent 66", "am force-stop com.example.hello" })
        EXPECT_NE(std::ranges::find(commands, expected), commands.end()) << expected;
    EXPECT_EQ(adbd.offered_keys().size(), 1u);
    EXPECT_FALSE(bedroom.client_pub.empty());
}
