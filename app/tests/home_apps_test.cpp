// Home as a person starts from it: the running application with a cloud server configured and
// a mini-app installed in its store; Home lists that app and opens it with one click. The same
// run answers `brevon --cli function`, whose call shows the consent card over the window.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/temp_dir.h>

#include <filesystem>
#include <fstream>

using namespace brevon_steps;
using velmora::testing::CloudTestServer;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// The shipped bundle of a build that talks to `server`.
void bundle_for(TempDir const& home, std::string const& server)
{
    auto const bundle = home / "bundle";
    std::filesystem::create_directories(bundle);
    for (auto const& entry : std::filesystem::directory_iterator(BREVON_RESOURCES))
        if (entry.path().filename() != "app.json")
            std::filesystem::copy(entry.path(), bundle / entry.path().filename(), std::filesystem::copy_options::recursive);
    std::ifstream shipped(std::filesystem::path(BREVON_RESOURCES) / "app.json");
    auto config = nlohmann::json::parse(shipped);
    config["velmoraServer"] = server;
    home.write("bundle/app.json", config.dump());
}

}

TEST(HomeApps, HomeListsTheInstalledMiniAppsOpensOneWithAClickAndCardsAskBeforeAFunctionRuns)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    TempDir home("brevon-home-apps");
    bundle_for(home, server.base_url());
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", "[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app + '=' + b.textContent).join()" },
            { "expect", "app.test.second=Second" } },
        { { "eval", "document.getElementById('installed-section').hidden" }, { "expect", false } },
        // No identity is signed in, so there is no directory to show.
        { { "eval", "document.getElementById('directory-section').hidden" }, { "expect", true } },
        { { "control", "brevon.apps.list" }, { "contains", R"("code":"unavailable")" } },
        { { "controlSocket", true } },
        // The consent cards of the two command-line calls the test makes meanwhile.
        { { "click", "deny" } },
        { { "click", "allow" } },
        { { "eval", "(document.querySelector('#installed button[data-app=\"app.test.second\"]').click(), true)" },
            { "expect", true } },
        page_is("second"),
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home",
                "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    auto invoke = [&] {
        auto cli = velmora::testing::Child::spawn({ BREVON_BIN, "--cli", "function", "--app", "app.test.second", "invoke", "echo" },
            brevon_env(bus, home.path(), {}));
        cli.wait_for_output("\x01never", std::chrono::seconds(30));
        return std::pair(cli.wait_exit(std::chrono::seconds(10)), cli.output);
    };
    ASSERT_TRUE(brevon.wait_for_output("UI step 4 done", std::chrono::seconds(120))) << brevon.output;
    auto const denied = invoke();
    EXPECT_EQ(denied.first, 6);
    EXPECT_EQ(denied.second, "Error: function.invoke failed (permission): The user declined this function call.\n");
    // Allowed, the call reaches the cloud client, where no identity is signed in.
    auto const allowed = invoke();
    EXPECT_EQ(allowed.first, 6);
    EXPECT_EQ(allowed.second,
        "Error: function.invoke failed (permission): Authentication required. Sign in from the app, then retry.\n");
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    // The app directory is tied to the cloud client: no warning that it has no identity source.
    EXPECT_EQ(brevon.output.find("has no identity source"), std::string::npos) << brevon.output;
}
