// The application's status-bar item on a desktop with a StatusNotifier host: the item registers
// with the host's watcher, and closing the window then keeps the application running (the item
// can bring the window back or quit).

#include "brevon_env.h"
#include "store_fixture.h"
#include "status_watcher.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "x_click.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;
using brevon_steps::FakeWatcher;
using brevon_steps::StatusHost;
using brevon_steps::failed_step;

TEST(StatusItem, WithAStatusBarHostTheItemRegistersAndClosingTheWindowKeepsTheApplication)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.env().substr(std::string_view("DBUS_SESSION_BUS_ADDRESS=").size()));
    ASSERT_TRUE(watcher.owned());
    TempDir home("brevon-status-item");
    auto const steps_file = home.path() / "steps.json";
        // The window closes once the application sees its item on screen.
    std::ofstream(steps_file) << nlohmann::json::array({ { { "status_item", true } }, { { "close", "main" } } }).dump();

    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(60))) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
    auto items = watcher.items();
    ASSERT_EQ(items.size(), 1u) << brevon.output;
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(2)), std::nullopt) << "the closed window left the application running";

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

namespace {

// Waits until brevon logged that the step at that index held.
bool step_done(Child& brevon, int index)
{
    return brevon.wait_for_output("UI step " + std::to_string(index) + " done", std::chrono::seconds(60));
}

// The registered items that answer, once there are that many of them or after ten seconds.
std::vector<std::string> live_items(StatusHost const& host, FakeWatcher const& watcher, std::size_t count)
{
    std::vector<std::string> items;
    for (int i = 0; i < 100 && items.size() != count; ++i) {
        items = host.live(watcher.items());
        if (items.size() != count)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return items;
}

}

TEST(StatusItem, EachStatusBarActivatorIsAnItemWhoseClickPerformsItOrIsReportedWithItsSurface)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.owned());
    StatusHost host(bus.address());
    TempDir home("brevon-status-activators");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const bundle = brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({
        "launch":{"initialSurface":"app.brevon.home"},
        "surfaces":[{"id":"app.brevon.home","role":"main","content":{"kind":"nyapp","appId":"app.brevon.home"}},
            {"id":"quick","role":"aside","edge":"left","attachTo":"app.brevon.home",
             "content":{"kind":"nyapp","appId":"app.test.second"}}],
        "activators":[{"id":"open-home","kind":"menuBarItem","label":"Home","icon":"tray.png",
                       "action":{"kind":"openSurface","surface":"app.brevon.home"}},
                      {"id":"open-quick","kind":"menuBarItem","label":"Quick",
                       "action":{"kind":"toggleSurface","surface":"quick"}}]})"));
    std::filesystem::copy_file(std::filesystem::path(BREVON_CONTROL_FIXTURE) / "icon.png", bundle / "tray.png");
    std::string const panel = "velmora-panel-quick";
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({
        brevon_steps::page_is("first"),
        { { "status_item", true } },
        // 2: the click on the second item toggles its aside on.
        { { "mapped", panel }, { "expect", true } },
        brevon_steps::run("shellAndTray"),
        brevon_steps::outcome_is("set"),
        brevon_steps::run("trayClicks"),
        brevon_steps::outcome_is("listening"),
        // 7: the clicks and the menu's choice of the test reach the control app.
        brevon_steps::run("pickedTwo"),
        brevon_steps::outcome_is("tray:click,tray:preferences"),
        { { "mapped", panel }, { "expect", true } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string(),
        std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string() }));

    ASSERT_TRUE(step_done(brevon, 1)) << brevon.output;
    // The application's own item gave way to the activators' two.
    auto const items = live_items(host, watcher, 2);
    ASSERT_EQ(items.size(), 2u) << brevon.output;
    EXPECT_EQ(host.property(items[0], "Title"), "Home");
    EXPECT_EQ(host.property(items[1], "Title"), "Quick");
    EXPECT_EQ(host.property(items[0], "IconName"), (bundle / "tray.png").string());
    EXPECT_EQ(host.property(items[0], "Menu"), host.property(items[1], "Menu")) << "one context menu for every item";
    EXPECT_NE(brevon.output.find("menubar icon unavailable or unsuitable for activator=open-quick icon=nil; using system fallback"),
        std::string::npos) << brevon.output;
    EXPECT_EQ(brevon.output.find("activator=open-home"), std::string::npos) << "its icon file is shown";
    ASSERT_TRUE(host.activate(items[1]));

    // Taken by the control app: the second item's click names its own surface, which no
    // mini-app is, and toggles nothing; the first's reaches the control app, as does the third
    // entry of the menu (the separator counted).
    ASSERT_TRUE(step_done(brevon, 6)) << brevon.output;
    ASSERT_TRUE(host.activate(items[1]));
    ASSERT_TRUE(host.activate(items[0]));
    ASSERT_TRUE(host.pick(items[0], 2));

    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

TEST(StatusItem, TheStatusBarFloatGivesWayToTheItemsMenu)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.owned());
    StatusHost host(bus.address());
    TempDir home("brevon-status-menu-float");
    auto const bundle = brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({
        "launch":{"initialSurface":"quick"},
        "surfaces":[{"id":"quick","role":"float","anchor":"activator","size":{"width":300,"height":240},
                     "content":{"kind":"nyapp","appId":"app.test.uiapi"}}],
        "activators":[{"id":"open-quick","kind":"menuBarItem","label":"Quick",
                       "action":{"kind":"toggleSurface","surface":"quick"}}]})"));
    std::string const panel = "velmora-independent-panel:quick";
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "in", panel }, { "expect", "first" } },
        { { "status_item", true } },
        // 2: held once the host said the menu is about to show.
        { { "mapped", panel }, { "expect", false } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string(),
        std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string() }));

    ASSERT_TRUE(step_done(brevon, 1)) << brevon.output;
    auto const items = live_items(host, watcher, 1);
    ASSERT_EQ(items.size(), 1u) << brevon.output;
    ASSERT_TRUE(host.about_to_show(items[0]));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

// A float an item opens hangs below the point of the status bar the desktop clicked, centred on
// it: the desktop's host tells the item where in its Activate call.
TEST(StatusItem, TheStatusBarFloatHangsBelowWhereTheItemWasClicked)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.owned());
    StatusHost host(bus.address());
    TempDir home("brevon-status-float-below");
    auto const bundle = brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({
        "launch":{"initialSurface":"quick"},
        "surfaces":[{"id":"quick","role":"float","anchor":"activator","size":{"width":300,"height":240},
                     "content":{"kind":"nyapp","appId":"app.test.uiapi"}}],
        "activators":[{"id":"open-quick","kind":"menuBarItem","label":"Quick",
                       "action":{"kind":"toggleSurface","surface":"quick"}}]})"));
    std::string const panel = "velmora-independent-panel:quick";
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "in", panel }, { "expect", "first" } },
        { { "status_item", true } },
        { { "key", "Escape" } },
        // 3: dismissed; the test clicks the item.
        { { "mapped", panel }, { "expect", false } },
        { { "mapped", panel }, { "expect", true } },
        { { "hangsBelow", panel }, { "point", { 500, 12 } } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string(),
        std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string() }));

    ASSERT_TRUE(step_done(brevon, 3)) << brevon.output;
    auto const items = live_items(host, watcher, 1);
    ASSERT_EQ(items.size(), 1u) << brevon.output;
    ASSERT_TRUE(host.activate(items[0], 500, 12));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

// The main window closed to the status item takes the host out of the foreground and hides the
// app in front, whose logic hears onHide; the item's click brings the window, the foreground and
// the app's onShow back.
TEST(StatusItem, TheAppInFrontHearsTheMainWindowCloseToTheItemAndComeBack)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.owned());
    StatusHost host(bus.address());
    TempDir home("brevon-status-foreground");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({
        brevon_steps::page_is("second"),
        { { "status_item", true } },
        { { "hostForeground", true } },
        brevon_steps::run("appEvents"),
        brevon_steps::outcome_is("show"),
        { { "close", "main" } },
        // 6: the window is gone and the core holds the host in the background.
        { { "hostForeground", false } },
        { { "window", "GtkApplicationWindow" }, { "shown", false } },
        brevon_steps::run("appEvents"),
        brevon_steps::outcome_is("show,hide"),
        // 10: after the item's click.
        { { "window", "GtkApplicationWindow" }, { "shown", true } },
        { { "hostForeground", true } },
        brevon_steps::run("appEvents"),
        brevon_steps::outcome_is("show,hide,show"),
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string(),
        std::string("VELMORA_NYAPP_PATH=") + BREVON_SECOND_FIXTURE }));
    ASSERT_TRUE(step_done(brevon, 9)) << brevon.output;
    auto const items = live_items(host, watcher, 1);
    ASSERT_EQ(items.size(), 1u) << brevon.output;
    // The person's pointer is on the item in the panel, off the window it brings back: the window
    // comes back in front as it is shown, not as the pointer happens to enter it.
    brevon_steps::move_pointer_to_screen_corner();
    ASSERT_TRUE(host.activate(items[0]));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}
