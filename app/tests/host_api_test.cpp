// The host's own members as the control mini-app reaches them in the running program: base and
// application information, the service environment, display language and appearance, and launch
// at login written as an autostart entry in the user's configuration folder; the shell's opener
// putting another installed mini-app into the window and finding its handle again.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

#include <filesystem>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

TEST(HostApi, TheControlAppReadsTheHostAndTurnsLaunchAtLoginOnAndOff)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-api");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("host"),
        outcome_is("linux,Brevon,0.30.0,app.brevon.home,Control,draft,prod,en-US,light,auto"),
        run("autostartOn"),
        outcome_is("true"),
        run("autostartOff"),
        outcome_is("false"),
        run("autostartOn"),
        outcome_is("true"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps, { "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8" });

    auto const autostart = home.path() / "config" / "autostart";
    std::size_t entries = 0;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(autostart, error))
        entries += entry.path().extension() == ".desktop";
    EXPECT_EQ(entries, 1u);
}

TEST(HostApi, TheControlAppMeasuresAndClearsTheCachesPicturesItsWindowAndAsksForAHostUpdate)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-tools");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("hostTools"),
        outcome_is("number,true,true,freedBytes+skippedActivePaths+webview+failures,cleared,true"),
        run("hostUpdate"),
        outcome_is("hasUpdate:false"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}

TEST(HostApi, TheControlAppShowsABannerAndSetsItsSidebarActionsStatusBarMenuAndName)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-shell");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("banner"),
        { { "shown", "velmora-banner" }, { "expect", true } },
        { { "click", "open-inbox" } },
        outcome_is("ok:open-inbox"),
        { { "shown", "velmora-banner" }, { "expect", false } },
        run("shellAndTray"),
        outcome_is("set"),
        { { "sidebar actions", { "inbox:Inbox", "later:Later" } } },
        { { "sidebar activate", "later" } },
        { { "tray menu click", 2 } },
        run("picked"),
        outcome_is("sidebar:later,tray:preferences"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}

TEST(HostApi, TheControlAppOpensAnotherMiniAppInTheWindowAndHoldsItsHandle)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell-open-app");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("openApp"),
        page_is("second"),
        run("back"),
        page_is("first"),
        run("openedApp"),
        outcome_is("E_INVALID_ARG edge is only valid when the app opens as an aside,app,true,true,true,true"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}
