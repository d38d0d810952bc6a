// The product's layer in the running program: Home sees `ny.brevon` (another app sees it
// without `setApps`) and its members as their tables list them, publishes its app directory through it, and the directory is read back in process and through `brevon --cli`
// over the control socket.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <brevon/native/brevon_members.h>
#include <brevon/tv_bridge/tv_members.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

using namespace brevon_steps;
using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

std::string read_whole_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the reference says the Control app's logic holds of `ny.brevon` and `TvDevice`, as the
// fixture's `members` lists it: "path length" lines, "path get" for a getter, sorted.
std::string tabled_members()
{
    std::vector<std::string> lines;
    using Table = std::span<velmora::logic::NyExtensionMember const>;
    for (Table table : { Table(brevon::native::BREVON_MEMBERS), Table(brevon::tv_bridge::TV_MEMBERS) })
        for (auto const& member : table)
            lines.push_back(std::string(member.path) + " "
                + (member.note.starts_with("a getter") ? std::string("get") : std::to_string(member.length)));
    std::ranges::sort(lines);
    std::string joined;
    for (auto const& line : lines)
        joined += (joined.empty() ? "" : "\n") + line;
    return joined;
}

}

// No cloud server is configured, so the directory cannot be tied to a signed-in identity: Home's
// publication is refused with the cloud's own words and every reader hears that the
// directory is not ready.
TEST(Product, HomePublishesThroughNyBrevonAndTheDirectoryIsReadInProcessAndByTheAppsCommand)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-product");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    std::string const not_ready
        = "App directory is not ready for the current identity. Wait for Home to finish loading, then retry.";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("shape"),
        outcome_is(R"(["setApps","installedApps","listApps","packageDownload","cancelPackageDownload","tv"] function 1)"),
        // The product installed what the API reference lists, no more and no less.
        run("members"),
        outcome_is(tabled_members()),
        run("trayIconOfNoFile"),
        outcome_is("E_INTERNAL Failed to set tray icon"),
        run("publish"),
        outcome_is("Error | E_ERROR | Cloud is not initialized."),
        run("notAList"),
        outcome_is("threw TypeError"),
        { { "control", "brevon.apps.list" }, { "contains", R"("error":{"code":"unavailable","message":")" + not_ready } },
        { { "control", "brevon.apps.other" },
            { "contains", R"("error":{"code":"usage","message":"Unknown app command: brevon.apps.other"})" } },
        // Another app finds the namespace without the control app's member.
        run("openSecond"),
        page_is("second"),
        run("brevon"),
        outcome_is(R"(["tv"] undefined)"),
        { { "controlSocket", true } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_PRODUCT_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() });
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    bool finished = false;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline
        && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    ASSERT_TRUE(finished) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;

    // The start published the command locator of this build for tools outside the application.
    EXPECT_EQ(read_whole_file(home.path() / ".brevon" / "path"), std::filesystem::canonical(BREVON_BIN).string() + "\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    Case const cases[] = {
        { { "list" }, 8, "Error: brevon.apps.list failed (unavailable): " + not_ready + "\n" },
        { { "list", "--json" }, 8, "Error: brevon.apps.list failed (unavailable): " + not_ready + "\n" },
        { { "list", "--json", "--pretty" }, 2, "" },
    };
    for (auto const& c : cases) {
        std::vector<std::string> args { BREVON_BIN, "--cli", "apps" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto cli = Child::spawn(args, brevon_env(bus, home.path(), {}));
        cli.wait_for_output("\x01never", std::chrono::seconds(20));
        EXPECT_EQ(cli.wait_exit(std::chrono::seconds(10)), c.status) << cli.output;
        if (!c.output.empty()) {
            EXPECT_EQ(cli.output, c.output);
        } else {
            EXPECT_NE(cli.output.find("--pretty"), std::string::npos) << cli.output;
        }
    }

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}
