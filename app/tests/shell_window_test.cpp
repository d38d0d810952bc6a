// The shell window as a user meets it when the bundle declares its user interface: the core
// opens a mini-app in an aside panel, the user drags the panel wider, collapses it to its
// handle and brings it back, moves the window, and after a restart the window and the panel
// are as they were left.

#include "brevon_env.h"
#include "status_watcher.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

// A window manager on the test's display for its run (video_test.cpp), as a person's desktop has
// one: the windows are framed, placed and given the keyboard as there.
std::unique_ptr<velmora::testing::WindowManager> managed_display();

class ShellWindow : public ::testing::Test {
protected:
    std::unique_ptr<velmora::testing::WindowManager> const m_manager = managed_display();
};

namespace {

// The application's bundle with a declared user interface beside its own files.
std::filesystem::path declaring_bundle(
    std::filesystem::path const& dir, std::string const& main_app_id = "app.test.uiapi", bool hide_dock_icon = false)
{
    auto bundle = dir / "bundle";
    std::filesystem::create_directories(bundle);
    auto resources = std::filesystem::path(BREVON_BIN).parent_path() / "resources";
    // Copies: the bundle serves only files that lie inside it, and a link's target does not.
    for (auto const& entry : std::filesystem::directory_iterator(resources))
        if (entry.path().filename() != "ui.json")
            std::filesystem::copy(std::filesystem::canonical(entry.path()), bundle / entry.path().filename(),
                std::filesystem::copy_options::recursive);
    nlohmann::json const declaration = {
        { "launch", { { "initialSurface", "home" }, { "hideDockIcon", hide_dock_icon } } },
        { "surfaces",
            nlohmann::json::array({
                { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "nyapp" }, { "appId", main_app_id } } } },
            }) },
        { "activators", nlohmann::json::array() },
    };
    std::ofstream(bundle / "ui.json") << declaration.dump();
    // The application's Settings (a page of the mini-app under development, the control app
    // of a development run) heads the sidebar: with a single main and no tab bar the sidebar
    // would otherwise have nothing to show and hide itself.
    // The core checks that page among the bundle's files.
    std::filesystem::copy(BREVON_UI_FIXTURE, bundle / "app.test.uiapi", std::filesystem::copy_options::recursive);
    auto app = nlohmann::json::parse(std::ifstream(bundle / "app.json"));
    app["settingsDestination"] = { { "kind", "controlAppPage" }, { "appId", "app.test.uiapi" }, { "page", "first" } };
    std::ofstream(bundle / "app.json") << app.dump();
    return bundle;
}

// Rewrites a JSON file of the bundle with a change.
void edit_json(std::filesystem::path const& file, std::function<void(nlohmann::json&)> const& change)
{
    auto json = nlohmann::json::parse(std::ifstream(file));
    change(json);
    std::filesystem::remove(file);
    std::ofstream(file) << json.dump();
}

// Runs brevon on the bundle (the shipped one when empty) until its steps are done; a
// development run (unless `development` is empty) shows that fixture mini-app.
void run_steps(SessionBus const& bus, std::filesystem::path const& home, std::filesystem::path const& bundle,
    nlohmann::json const& steps, std::string const& name, std::string const& development = BREVON_UI_FIXTURE)
{
    std::filesystem::create_directories(home);
    auto const file = home / (name + ".json");
    std::ofstream(file) << steps.dump();
    std::vector<std::string> env = brevon_env(bus, home, { "BREVON_UI_STEPS=" + file.string() });
    if (!development.empty())
        env.push_back("VELMORA_NYAPP_PATH=" + development);
    if (!bundle.empty())
        env.push_back("VELMORA_BUNDLE_DIR=" + bundle.string());
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120), name);
}

// A shell configuration as an embedding host hands it over.
nlohmann::json shell_configuration(nlohmann::json sidebar, nlohmann::json toolbar, nlohmann::json chrome, std::string placement)
{
    return nlohmann::json {
        { "sidebar", std::move(sidebar) },
        { "toolbar", std::move(toolbar) },
        { "chrome", std::move(chrome) },
        { "trafficLightPlacement", std::move(placement) },
        { "panelLayout", { { "width", 360 }, { "height", 600 }, { "floatsAboveMain", true } } },
        { "sidebarBackground", { { "r", 0.95 }, { "g", 0.95 }, { "b", 0.95 }, { "a", 1 } } },
        { "toolbarBackground", { { "r", 1 }, { "g", 1 }, { "b", 1 }, { "a", 1 } } },
    };
}

nlohmann::json sidebar_is(int width) { return { { "width", "velmora-sidebar-slot" }, { "expect", width } }; }

// The content card's leading edge: right beside the sidebar, with no panel at the left.
nlohmann::json card_starts_at(int x) { return { { "left", "velmora-content-card" }, { "expect", x } }; }

nlohmann::json open_side_panel()
{
    return { { "openPanel", { { "panel", "side" }, { "app", "app.test.uiapi" } } } };
}

// A control-socket call about a mini-app, and a text its answer holds.
nlohmann::json control(std::string const& method, std::string const& app, std::string const& answer)
{
    return { { "control", method }, { "params", { { "appid", app } } }, { "contains", answer } };
}

nlohmann::json open_app(std::string const& app) { return control("nyapp.open", app, app); }

nlohmann::json close_app(std::string const& app) { return control("nyapp.close", app, "\"ok\":true"); }

// The window's tabs in order, and the active one.
nlohmann::json tabs(std::vector<std::string> const& apps, std::string const& active)
{
    return { { "tabs", apps }, { "active", active } };
}

}

TEST_F(ShellWindow, AsidePanelAndWindowFrameAreAsTheUserLeftThemAfterARestart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell");
    auto const bundle = declaring_bundle(home.path());

    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            open_side_panel(),
            { { "width", "velmora-panel-side" }, { "expect", 320 } },
            { { "drag", "velmora-panel-handle-side" }, { "by", { -80, 0 } } },
            { { "width", "velmora-panel-side" }, { "expect", 400 } },
            { { "click", "velmora-panel-collapse-side" } },
            { { "mapped", "velmora-panel-side" }, { "expect", false } },
            { { "mapped", "velmora-collapsed-handle-panel" }, { "expect", true } },
            { { "press", "velmora-collapsed-handle-panel" } },
            { { "mapped", "velmora-panel-side" }, { "expect", true } },
            { { "mapped", "velmora-collapsed-handle-panel" }, { "expect", false } },
            { { "width", "velmora-panel-side" }, { "expect", 400 } },
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "wait", 1 } },
            { { "windowFrame", { 40, 30, 1000, 700 } } },
        }),
        "first-run");

    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "windowFrame", { 40, 30, 1000, 700 } } },
            open_side_panel(),
            { { "width", "velmora-panel-side" }, { "expect", 400 } },
        }),
        "second-run");
}

// Quitting from the menu or by a signal ends the application without a close: the frame is
// saved as it ends, sooner than the debounced save of the move just made, and the next run finds
// the window where it was left.
TEST_F(ShellWindow, QuittingFromTheMenuOrBySignalSavesTheFrame)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-quit-frame");
    auto const bundle = declaring_bundle(home.path());
    {
        auto const steps = home.path() / "quit.json";
        std::ofstream(steps) << nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "moveWindow", { 70, 60, 920, 640 } } },
            { { "windowFrame", { 70, 60, 920, 640 } } },
            { { "accelerator", "<Control>q" } },
        }).dump();
        auto env = brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps.string(),
            std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string() });
        auto brevon = Child::spawn({ BREVON_BIN }, env);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(120)), 0) << "Ctrl+Q quits the application\n" << brevon.output;
        EXPECT_NE(brevon.output.find("UI step 3 done"), std::string::npos) << brevon.output;
        EXPECT_EQ(brevon_steps::failed_step(brevon.output), "") << brevon.output;
    }
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "windowFrame", { 70, 60, 920, 640 } } },
        }),
        "after-quit-action");

    // The steps' end is followed at once by SIGTERM.
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "moveWindow", { 90, 80, 940, 660 } } },
            { { "windowFrame", { 90, 80, 940, 660 } } },
        }),
        "move-then-signal");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "windowFrame", { 90, 80, 940, 660 } } },
        }),
        "after-signal");
}

TEST_F(ShellWindow, TheCloseBoxSavesTheFrameAtOnceAndTellsTheDeclaredUserInterfaceWhoseToggleBringsTheWindowBack)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-close-box");
    auto const bundle = declaring_bundle(home.path());
    edit_json(bundle / "ui.json", [](nlohmann::json& declaration) {
        declaration["activators"] = nlohmann::json::array({ { { "id", "toggle-home" }, { "kind", "menuBarItem" },
            { "label", "Home" }, { "action", { { "kind", "toggleSurface" }, { "surface", "home" } } } } });
    });

    // Moved, then closed before the debounced save of the move: without a status-bar item the
    // close quits the application, and the next run finds the window where it was left.
    {
        auto const steps = home.path() / "close.json";
        std::ofstream(steps) << nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "moveWindow", { 60, 50, 900, 650 } } },
            { { "close", "main" } },
        }).dump();
        auto env = brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps.string(),
            std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string() });
        auto brevon = Child::spawn({ BREVON_BIN }, env);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(120)), 0) << "the close box quits the application\n" << brevon.output;
        EXPECT_NE(brevon.output.find("UI step 2 done"), std::string::npos) << brevon.output;
        EXPECT_EQ(brevon_steps::failed_step(brevon.output), "") << brevon.output;
    }
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "windowFrame", { 60, 50, 900, 650 } } },
        }),
        "after-close");

    // With a status-bar item the close hides the window, and the declared user interface knows
    // it is hidden: its status-bar toggle shows the window again.
    brevon_steps::FakeWatcher watcher(bus.env().substr(std::string_view("DBUS_SESSION_BUS_ADDRESS=").size()));
    ASSERT_TRUE(watcher.owned());
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "status_item", true } },
            { { "shellWindow", true } },
            { { "close", "main" } },
            { { "shellWindow", false } },
            { { "statusActivator", "toggle-home" } },
            { { "shellWindow", true } },
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        }),
        "toggle-after-close");
}

// A later launch of the running application goes to the declared user interface first, which
// performs the activators it declares for the application's activation: here one opens an aside.
TEST_F(ShellWindow, ALaterLaunchPerformsTheDeclaredActivatorsOfTheApplicationsActivation)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-later-launch");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const bundle = declaring_bundle(home.path());
    edit_json(bundle / "ui.json", [](nlohmann::json& declaration) {
        declaration["surfaces"].push_back({ { "id", "notes" }, { "role", "aside" }, { "edge", "left" }, { "attachTo", "home" },
            { "content", { { "kind", "nyapp" }, { "appId", "app.test.second" } } } });
        declaration["activators"] = nlohmann::json::array({ { { "id", "on-launch" }, { "kind", "appActivation" },
            { "label", "Notes" }, { "action", { { "kind", "openSurface" }, { "surface", "notes" } } } } });
    });
    auto const steps = home.path() / "later-launch.json";
    std::ofstream(steps) << nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        // Held once the later launch below has reached the running application.
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
    }).dump();
    auto env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string() });
    auto with_steps = env;
    with_steps.push_back("BREVON_UI_STEPS=" + steps.string());
    auto brevon = Child::spawn({ BREVON_BIN }, with_steps);
    ASSERT_TRUE(brevon.wait_for_output("UI step 1 done", std::chrono::seconds(120))) << brevon.output;
    // The second launch hands its command line to the running instance and ends.
    auto later = Child::spawn({ BREVON_BIN }, env);
    EXPECT_EQ(later.wait_exit(std::chrono::seconds(60)), 0) << later.output;
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(60), "later-launch");
}

// A web address given to a later launch is no application link: it opens in a browser tab of
// the running instance, as a person who hands a browser an address expects.
TEST_F(ShellWindow, AWebAddressGivenToALaterLaunchOpensInABrowserTab)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-given-address");
    std::atomic<int> asked { 0 };
    httplib::Server server;
    server.Get("/given", [&](httplib::Request const&, httplib::Response& response) {
        asked.fetch_add(1);
        response.set_content("<title>Given</title><p>given</p>", "text/html");
    });
    int const port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    auto const address = "http://127.0.0.1:" + std::to_string(port) + "/given";
    auto env = brevon_env(bus, home.path(), {});
    auto first_env = env;
    first_env.push_back("BREVON_FIRST_PAGE_REPORT=" + (home.path() / "report").string());
    auto brevon = Child::spawn({ BREVON_BIN }, first_env);
    ASSERT_TRUE(brevon.wait_for_output("First page report written", std::chrono::seconds(120))) << brevon.output;
    auto later = Child::spawn({ BREVON_BIN, address }, env);
    EXPECT_EQ(later.wait_exit(std::chrono::seconds(60)), 0) << later.output;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(asked.load(), 1) << "no tab loaded the address";
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    server.stop();
    serving.join();
}

TEST_F(ShellWindow, TheRootsDeclaredSizeResizabilityAndButtonsApplyAtLaunch)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-root-look");
    auto const bundle = declaring_bundle(home.path());
    edit_json(bundle / "ui.json", [](nlohmann::json& declaration) {
        auto& root = declaration["surfaces"][0];
        root["size"] = { { "width", 720 }, { "height", 540 } };
        root["resizable"] = false;
        root["showTrafficLights"] = false;
    });
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "shellWindowLook", { { "size", { 720, 540 } }, { "resizable", false }, { "buttons", false } } } },
        }),
        "root-look");
}

TEST_F(ShellWindow, TheDeclaredUserInterfaceRunsInTheShellUnlessADevelopmentRunShowsAnotherMiniApp)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-main-window");
    auto const declaring = declaring_bundle(home.path());
    struct Case {
        std::string name;
        std::filesystem::path bundle;
        std::string development;
        nlohmann::json steps;
    };
    // The switcher lists the declared main surfaces once the declared user interface started.
    std::vector<Case> const cases {
        { "declaration-shows-the-development-app", declaring, BREVON_UI_FIXTURE,
            nlohmann::json::array({
                { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
                { { "mapped", "velmora-workspace" }, { "expect", true } },
                { { "switcher", "app.test.uiapi" }, { "expect", { "home" } } },
            }) },
        { "shipped-declaration-in-a-development-run", {}, BREVON_UI_FIXTURE,
            nlohmann::json::array({
                { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
                { { "mapped", "velmora-workspace" }, { "expect", false } },
                { { "switcher", "app.brevon.home" }, { "expect", nlohmann::json::array() } },
            }) },
        { "shipped-declaration", {}, "",
            nlohmann::json::array({
                { { "mapped", "velmora-workspace" }, { "expect", true } },
                { { "switcher", "app.brevon.home" }, { "expect", { "home" } } },
            }) },
    };
    for (auto const& c : cases)
        run_steps(bus, home.path() / c.name, c.bundle, c.steps, c.name, c.development);
}

// A build configured for a development server carries its mark, a red chip in the window's
// bottom-right corner; an ordinary build carries none.
TEST_F(ShellWindow, ADevelopmentServerBuildShowsItsMarkInTheWindowsBottomRightCorner)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-dev-mark");
    struct Case {
        std::string name;
        std::optional<std::string> dev_ws_url;
        bool marked;
    };
    Case const cases[] = {
        { "development-server", "ws://127.0.0.1:5173", true },
        { "ordinary", std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const bundle = declaring_bundle(home.path() / c.name);
        if (c.dev_ws_url)
            edit_json(bundle / "app.json", [&](nlohmann::json& app) { app["devWsUrl"] = *c.dev_ws_url; });
        auto const shot = home.path() / (c.name + ".png");
        run_steps(bus, home.path() / c.name, bundle,
            nlohmann::json::array({
                brevon_steps::page_is("first"),
                { { "mapped", "velmora-workspace" }, { "expect", true } },
                { { "screenshot", "velmora-workspace" }, { "file", shot.string() } },
            }),
            c.name);
        auto const picture = velmora::testing::Screenshot::load(shot);
        ASSERT_TRUE(picture);
        // The chip: 22 high, at least as wide as its dot and text, 16 in from the corner.
        velmora::testing::PixelRect const corner { picture->width() - 160, picture->height() - 80, 160, 80 };
        auto const colours = picture->colours(corner);
        auto const red = colours.find({ 0xc6, 0x28, 0x28 });
        int const red_pixels = red == colours.end() ? 0 : red->second;
        if (c.marked)
            EXPECT_GT(red_pixels, 22 * 30) << "no chip in the corner";
        else
            EXPECT_EQ(red_pixels, 0);
    }
}

TEST_F(ShellWindow, TheAppConfigurationsThemeColoursTheShellsChrome)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-theme");
    auto const bundle = declaring_bundle(home.path());
    // The same style for light and dark, whichever the desktop under test asks for.
    nlohmann::json const style = { { "windowBackgroundColor", "#102030" }, { "surfaceBackgroundColor", "#FAFAF0" } };
    edit_json(bundle / "app.json", [&](nlohmann::json& config) { config["theme"] = { { "light", style }, { "dark", style } }; });
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "colour", "velmora-sidebar-slot" }, { "property", "background-color" }, { "expect", "rgb(16,32,48)" } },
            { { "colour", "velmora-content-card" }, { "property", "background-color" }, { "expect", "rgb(250,250,240)" } },
        }),
        "host-theme");
}

TEST_F(ShellWindow, AHostUpdateNoticeIsACalloutWhoseReadyStateOpensTheUpdateCard)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-update-callout");
    auto const bundle = declaring_bundle(home.path());
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "updateReady", { { "version", "2.1.0" }, { "releaseNotes", { "Faster start", "Fewer crashes" } } } } },
            { { "labels", "velmora-update-callout" }, { "expect", { "Brevon Update Ready to Install", "Click to restart" } } },
            // Above the sidebar's footer.
            // The footer has nothing to show: the callout is 6 points above the sidebar's bottom.
            { { "bottomGap", "velmora-update-callout" }, { "to", "velmora-sidebar-slot" }, { "edge", "bottom" }, { "expect", 6 } },
            { { "click", "velmora-update-callout" } },
            { { "mapped", "velmora-update-card" }, { "expect", true } },
            { { "labels", "velmora-update-card-title" }, { "expect", { "A New Version Is Ready" } } },
            { { "labels", "velmora-update-card-version" }, { "expect", { "Version 2.1.0" } } },
            { { "labels", "velmora-update-card-heading" }, { "expect", { "What's New" } } },
            { { "labels", "velmora-update-card-notes" }, { "expect", { "•", "Faster start", "•", "Fewer crashes" } } },
            { { "labels", "velmora-update-restart" }, { "expect", { "Restart to Update" } } },
            { { "click", "velmora-update-later" } },
            { { "mapped", "velmora-update-card" }, { "expect", false } },
            // Escape is Later too.
            { { "click", "velmora-update-callout" } },
            { { "mapped", "velmora-update-card" }, { "expect", true } },
            { { "keyIn", "velmora-update-card" }, { "key", "Escape" } },
            { { "mapped", "velmora-update-card" }, { "expect", false } },
            // A later notice replaces the callout with the store's.
            { { "updateReady", { { "version", "2.2.0" }, { "openStore", true } } } },
            { { "labels", "velmora-update-callout" }, { "expect", { "Brevon Update Available", "Click to open the store" } } },
            // Without the sidebar it keeps 54 points above the bottom of the window's content.
            { { "shellConfiguration", shell_configuration({ { "type", "hidden" } }, { { "type", "hidden" } },
                                          { { "cornerRadius", 10 }, { "hasShadow", true }, { "contentPadding", 0 } }, "system") } },
            { { "mapped", "velmora-sidebar-slot" }, { "expect", false } },
            { { "bottomGap", "velmora-update-callout" }, { "to", "velmora-workspace" }, { "edge", "bottom" }, { "expect", 54 } },
        }),
        "update-callout");
}

TEST_F(ShellWindow, SidebarActionsOfTheControlAppAndTheDeclaredTitlebarActionsAreButtons)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-actions");
    auto page_method = [](std::string const& method, std::string const& outcome) {
        return nlohmann::json::array({
            brevon_steps::run(method),
            { { "eval", "document.getElementById('outcome').textContent" }, { "expect", outcome } },
        });
    };
    nlohmann::json steps = nlohmann::json::array({ { { "eval", "document.body.dataset.page" }, { "expect", "first" } } });
    auto const add = [&](nlohmann::json const& more) {
        for (auto const& step : more)
            steps.push_back(step);
    };
    add(page_method("sidebarActions", "set"));
    add(nlohmann::json::array({
        // The header's action is a 24-point button beside the hide button.
        { { "mapped", "velmora-sidebar-action-find" }, { "expect", true } },
        { { "width", "velmora-sidebar-action-find" }, { "expect", 24 } },
        { { "mapped", "velmora-sidebar-footer-separator" }, { "expect", true } },
        // The footer's cell shows its value; its label is the tooltip's, half a second after
        // the pointer came onto it.
        { { "labels", "velmora-sidebar-action-jobs" }, { "expect", { "3" } } },
        { { "hover", "velmora-sidebar-action-jobs" } },
        { { "labels", "velmora-sidebar-footer-tooltip" }, { "expect", { "JOBS: 3" } } },
        // The declaration's titlebar item of its main surface.
        { { "mapped", "velmora-titlebar-action-toggle-terminal" }, { "expect", true } },
    }));
    // The same actions again are a new generation that leaves the buttons as they are; a click
    // still reaches the mini-app, which the core would refuse under the old generation.
    add(page_method("sidebarActionsAgain", "again"));
    add(nlohmann::json::array({ { { "click", "velmora-sidebar-action-jobs" } } }));
    add(page_method("sidebarClicks", "jobs"));
    add(nlohmann::json::array({ { { "click", "velmora-sidebar-action-find" } } }));
    add(page_method("sidebarTwoClicks", "jobs,find"));
    // In the rail the header's and the footer's items are one column of buttons in the footer.
    add(nlohmann::json::array({
        { { "click", "velmora-sidebar-collapse" } },
        { { "mapped", "velmora-sidebar-rail-header-action-find" }, { "expect", true } },
        { { "mapped", "velmora-sidebar-rail-footer-action-jobs" }, { "expect", true } },
        { { "mapped", "velmora-sidebar-action-find" }, { "expect", false } },
        { { "mapped", "velmora-sidebar-action-jobs" }, { "expect", false } },
        { { "click", "velmora-sidebar-rail-footer-action-jobs" } },
    }));
    add(page_method("sidebarThreeClicks", "jobs,find,jobs"));
    run_steps(bus, home.path(), brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal()), steps,
        "sidebar-actions", BREVON_CONTROL_FIXTURE);
}

TEST_F(ShellWindow, ANewConfigurationChangesTheSidebarTheToolbarAndTheContentCardsChrome)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell-configuration");
    auto const bundle = declaring_bundle(home.path());
    auto const declared_sidebar = nlohmann::json { { "type", "declarative" },
        { "tree", { { "sections", nlohmann::json::array() }, { "minWidth", 148 }, { "maxWidth", 400 } } } };
    auto const configuration = shell_configuration;
    auto const declared_toolbar = nlohmann::json { { "type", "declarative" },
        { "spec", { { "height", 38 }, { "showBackButton", true }, { "showHomeButton", true }, { "showTitle", true }, { "showCapsule", true } } } };
    auto const flat = nlohmann::json { { "cornerRadius", 0 }, { "hasShadow", false }, { "contentPadding", 0 } };
    auto const rounded = nlohmann::json { { "cornerRadius", 16 }, { "hasShadow", true }, { "contentPadding", 0 } };
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "mapped", "velmora-sidebar-slot" }, { "expect", true } },
            { { "cssNumber", "velmora-content-card" }, { "property", "border-radius" }, { "expect", 10 } },
            { { "mapped", "velmora-host-actions" }, { "expect", true } },
            { { "shellConfiguration", configuration({ { "type", "hidden" } }, { { "type", "hidden" } }, flat, "system") } },
            { { "mapped", "velmora-sidebar-slot" }, { "expect", false } },
            { { "cssNumber", "velmora-content-card" }, { "property", "border-radius" }, { "expect", 0 } },
            { { "mapped", "velmora-host-actions" }, { "expect", false } },
            { { "shellConfiguration", configuration(declared_sidebar, declared_toolbar, rounded, "sidebar") } },
            { { "mapped", "velmora-sidebar-slot" }, { "expect", true } },
            { { "cssNumber", "velmora-content-card" }, { "property", "border-radius" }, { "expect", 16 } },
            { { "mapped", "velmora-host-actions" }, { "expect", true } },
        }),
        "shell-configuration");
}

TEST_F(ShellWindow, AMiniAppInAnAsideHasItsOwnNavigationBarAndTabBarThatFollowTheCore)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-aside-chrome");
    // The logic's navigation bar update reaches the aside's own bar.
    run_steps(bus, home.path() / "bar", declaring_bundle(home.path() / "bar"),
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "openPanel", { { "panel", "side" }, { "app", "app.test.uiapi" }, { "path", "pages/first/index.html" } } } },
            { { "eval", "window.run('bar')" }, { "expect", true } },
            { { "eval", "document.getElementById('outcome').textContent" }, { "expect", "updated" } },
            { { "labels", "velmora-aside-chrome-side" }, { "expect", { "Inbox" } } },
            // The slot's tab strip draws the aside's tab as a chip; the core's slot plan names
            // the tab by its surface, the panel.
            { { "mapped", "velmora-slot-tab-row-side" }, { "expect", true } },
            // A mini-app without a tab bar has none in its aside.
            { { "mapped", "velmora-aside-tab-bar-app.test.uiapi" }, { "expect", false } },
        }),
        "aside-navigation-bar");

    // A tab chosen in the aside goes to the core, whose page switch changes a tab's text.
    run_steps(bus, home.path() / "tabs", declaring_bundle(home.path() / "tabs", "app.brevon.tabs"),
        nlohmann::json::array({
            { { "mapped", "velmora-workspace" }, { "expect", true } },
            { { "openPanel", { { "panel", "side" }, { "app", "app.brevon.tabs" }, { "path", "pages/first/index.html" } } } },
            { { "labels", "velmora-aside-tab-bar-app.brevon.tabs" }, { "expect", { "First", "Second", "Third" } } },
            { { "click", "velmora-aside-tab-app.brevon.tabs-1" } },
            { { "labels", "velmora-aside-tab-bar-app.brevon.tabs" }, { "expect", { "First", "Second", "Changed" } } },
        }),
        "aside-tab-bar", BREVON_CHROME_FIXTURE);
}

TEST_F(ShellWindow, WithoutATaskbarIconAHostUpdateWaitsInTheStatusItemWhoseEntryOpensTheUpdateCard)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-update-status-item");
    run_steps(bus, home.path(), declaring_bundle(home.path(), "app.test.uiapi", true),
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "statusItemOffersUpdate", false } },
            { { "updateReady", { { "version", "3.0.0" }, { "releaseNotes", { "Quieter" } } } } },
            { { "statusItemOffersUpdate", true } },
            { { "mapped", "velmora-update-callout" }, { "expect", false } },
            { { "chooseStatusItemUpdate", true } },
            { { "mapped", "velmora-update-card" }, { "expect", true } },
            { { "labels", "velmora-update-card-version" }, { "expect", { "Version 3.0.0" } } },
        }),
        "update-status-item");
}

TEST_F(ShellWindow, TheCoreHearsTheWindowsWidthAndTheShellFollowsTheSizeClassItDerives)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-size-class");
    nlohmann::json const toggle = { { "accelerator", "<Control>backslash" } };
    // Below 600 points the core's plan is compact, up to 840 medium, above that expanded; each
    // resize reaches the core as the content's width and comes back in its plan. The sidebar
    // is a rail of icons in compact and medium, where the keyboard expands it, and as the user
    // left it in expanded.
    auto const bundle = declaring_bundle(home.path());
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "sizeClass", "expanded" } },
            sidebar_is(148),
            { { "moveWindow", { 40, 30, 540, 600 } } },
            { { "sizeClass", "compact" } },
            sidebar_is(56),
            { { "moveWindow", { 40, 30, 720, 600 } } },
            { { "sizeClass", "medium" } },
            sidebar_is(56),
            toggle,
            sidebar_is(148),
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "sizeClass", "expanded" } },
            sidebar_is(148),
            toggle,
            sidebar_is(56),
        }),
        "size-class");
    // The rail chosen in the expanded size class is what the next run starts with.
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "sizeClass", "expanded" } },
            sidebar_is(56),
            toggle,
            sidebar_is(148),
        }),
        "size-class-restart");
}

TEST_F(ShellWindow, AMiniAppMovesBetweenAnAsideAndTheMainAreaWithItsPage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-aside-main-moves");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            // A panel named by the mini-app, as a main moved into an aside gets.
            { { "openPanel", { { "panel", "app.test.second" }, { "app", "app.test.second" } } } },
            // The aside's tab menu moves the mini-app to the main area: its page leaves the panel,
            // which goes, and becomes the main area's.
            { { "click", "velmora-slot-tab-menu-app.test.second" } },
            { { "menu item", "Open in Main Area" } },
            { { "mapped", "velmora-panel-app.test.second" }, { "expect", false } },
            { { "mapped", "velmora-main-app-app.test.second" }, { "expect", true } },
            { { "mapped", "velmora-main-app-app.test.uiapi" }, { "expect", false } },
            { { "eval", "document.body.dataset.page" }, { "expect", "second" } },
            // Its group's header reads the mini-app's name, "Second", in capitals.
            { { "labels", "velmora-sidebar-group-header-app.test.second" }, { "expect", nlohmann::json::array({ "SECOND" }) } },
            // The main's menu in the sidebar moves it back into a panel at the right edge; the
            // declared main comes back into the main area.
            { { "press", "velmora-sidebar-main-app.test.second" }, { "button", "secondary" } },
            { { "menu item", "Open in Side Panel" } },
            { { "mapped", "velmora-panel-app.test.second" }, { "expect", true } },
            { { "mapped", "velmora-main-app-app.test.uiapi" }, { "expect", true } },
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        }),
        "aside-main-moves");
}

TEST_F(ShellWindow, AnAsideSlotsOnlyTabIsAHeaderAsWideAsTheStripAllows)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-slot-tabs");
    // A 320-point panel leaves its strip more room than a tab takes: the tab is 200 points
    // wide, shows its title, its menu button and its close button, and nothing overflows.
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            open_side_panel(),
            { { "width", "velmora-panel-side" }, { "expect", 320 } },
            { { "width", "velmora-slot-tab-row-side" }, { "expect", 200 } },
            { { "mapped", "velmora-slot-tab-menu-side" }, { "expect", true } },
            { { "mapped", "velmora-slot-tab-close-side" }, { "expect", true } },
            { { "mapped", "velmora-slot-tab-overflow-side" }, { "expect", false } },
        }),
        "slot-tabs");
}

TEST_F(ShellWindow, AnAsidesOpenLeavesTheMainTabAloneAndClosingTheActiveTabBringsBackTheNextMainTab)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell-tabs");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
            // The core opens a mini-app in a panel named apart from it: its tab is the aside's,
            // and the main area keeps its mini-app and its active tab.
            { { "openPanel", { { "panel", "side" }, { "app", "app.test.second" } } } },
            tabs({ "app.test.uiapi", "app.test.second(side)" }, "app.test.uiapi"),
            { { "mapped", "velmora-main-app-app.test.uiapi" }, { "expect", true } },
            { { "mapped", "velmora-main-app-app.test.second" }, { "expect", false } },
            brevon_steps::page_is("first"),
            // The aside's tab menu acts on its mini-app: Open in Main Area moves it there, and
            // its tab becomes the main area's active tab.
            { { "click", "velmora-slot-tab-menu-side" } },
            { { "menu item", "Open in Main Area" } },
            { { "mapped", "velmora-panel-side" }, { "expect", false } },
            { { "mapped", "velmora-main-app-app.test.second" }, { "expect", true } },
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"),
            // Its session ends: its tab closes and the main area shows the next main tab's page.
            close_app("app.test.second"),
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
            { { "mapped", "velmora-main-app-app.test.uiapi" }, { "expect", true } },
            brevon_steps::page_is("first"),
        }),
        "shell-tabs");
}

TEST_F(ShellWindow, CloseTabsBelowAndCloseOthersOnASidebarMainCloseTheRowsTheirMenuNames)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-close-rows");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.test.second"),
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            open_app("app.brevon.tabs"),
            { { "mapped", "velmora-sidebar-main-app.brevon.tabs" }, { "expect", true } },
            // The core decides the entries from the sidebar's rows.
            { { "menu", "app.test.second" }, { "has", { "closeOthers", "closeAfter" } } },
            // Below the middle row only the last one closes; the row the menu was on comes to
            // the front, as the row in front closed.
            { { "press", "velmora-sidebar-main-app.test.second" }, { "button", "secondary" } },
            { { "menu item", "Close Tabs Below" } },
            { { "mapped", "velmora-sidebar-main-app.brevon.tabs" }, { "expect", false } },
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            brevon_steps::page_is("second"),
            // Close Others on the declared main leaves it alone in the sidebar and in front.
            { { "press", "velmora-sidebar-main-home" }, { "button", "secondary" } },
            { { "menu item", "Close Others" } },
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", false } },
            { { "mapped", "velmora-sidebar-main-home" }, { "expect", true } },
            brevon_steps::page_is("first"),
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
        }),
        "close-rows");
}

TEST_F(ShellWindow, ASidebarMainsMenuPinsUnpinsAndRenamesItInPlace)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-pin-rename");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const row = std::string("velmora-sidebar-main-app.test.second");
    auto const rename = std::string("velmora-sidebar-main-rename-app.test.second");
    auto const menu_on_row = nlohmann::json { { "press", row }, { "button", "secondary" } };
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.test.second"),
            { { "mapped", row }, { "expect", true } },
            { { "pins", nlohmann::json::array() } },
            menu_on_row,
            { { "menu item", "Pin to Sidebar" } },
            { { "pins", { "nyapp:app.test.second" } } },
            menu_on_row,
            { { "menu item", "Unpin" } },
            { { "pins", nlohmann::json::array() } },
            // Rename opens an entry over the row's title, which Enter ends (the core renames only
            // the surfaces it offers "Rename" for: not a mini-app's) and Escape abandons.
            { { "surfaceMenuAction", "app.test.second" }, { "action", "rename" } },
            { { "mapped", row }, { "expect", false } },
            { { "mapped", rename }, { "expect", true } },
            { { "enterText", rename }, { "text", "Notes" } },
            { { "mapped", row }, { "expect", true } },
            { { "mapped", rename }, { "expect", false } },
            { { "surfaceMenuAction", "app.test.second" }, { "action", "rename" } },
            { { "mapped", rename }, { "expect", true } },
            { { "key", "Escape" } },
            { { "mapped", row }, { "expect", true } },
            { { "mapped", rename }, { "expect", false } },
        }),
        "pin-rename");
}

TEST_F(ShellWindow, TabReachesTheSidebarsFirstControlsTheMenuKeysOpenARowsMenuAndF10TheMenuBar)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-keys");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const row = std::string("velmora-sidebar-main-app.test.second");
    auto const key = [](char const* name) { return nlohmann::json { { "realKey", name } }; };
    auto const in = [](std::string const& name) { return nlohmann::json { { "focus", name } }; };
    auto const offered = [](char const* entry, bool shown = true) { return nlohmann::json { { "menu offers", entry }, { "expect", shown } }; };
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.test.second"),
            { { "mapped", row }, { "expect", true } },
            // Tab leaves the page for the sidebar's first control, as F6 would, and then its
            // collapse button.
            { { "pointer", "click" }, { "on", "velmora-content-card" } },
            in("velmora-content-card"),
            key("Tab"),
            in("velmora-sidebar-action-velmora:static-settings"),
            key("Tab"),
            in("velmora-sidebar-collapse"),
            // The menu key and Shift+F10 open the menu of the row that has the keyboard.
            { { "pointer", "click" }, { "on", row } },
            in(row),
            key("Menu"),
            offered("Pin to Sidebar"),
            key("Escape"),
            offered("Pin to Sidebar", false),
            in(row),
            key("<Shift>F10"),
            offered("Pin to Sidebar"),
            { { "menu item", "Pin to Sidebar" } },
            { { "pins", { "nyapp:app.test.second" } } },
            // F10 opens the window's menu bar at its first menu; Escape closes the menu.
            key("F10"),
            offered("Quit Brevon"),
            key("Escape"),
            offered("Quit Brevon", false),
        }),
        "sidebar-keys");
}

TEST_F(ShellWindow, TheSidebarIsDraggedWiderHiddenAndPeekedAndTheNextRunFindsItAsLeft)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-width");
    auto const bundle = declaring_bundle(home.path());
    auto const shown = [](std::string const& name, bool shown) { return nlohmann::json { { "mapped", name }, { "expect", shown } }; };
    auto const drag_edge = [](int by) { return nlohmann::json { { "drag", "velmora-sidebar-edge" }, { "by", { by, 0 } } }; };
    auto const declared_sidebar = nlohmann::json { { "type", "declarative" },
        { "tree", { { "sections", nlohmann::json::array() }, { "minWidth", 148 }, { "maxWidth", 400 } } } };
    auto const toolbar = nlohmann::json { { "type", "hidden" } };
    auto const chrome = nlohmann::json { { "cornerRadius", 10 }, { "hasShadow", true }, { "contentPadding", 0 } };
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "sizeClass", "expanded" } },
            sidebar_is(148),
            // Dragged wider; dragged below the rail's threshold it becomes the rail, and its
            // expand button brings back the width it had.
            drag_edge(112),
            sidebar_is(260),
            card_starts_at(260),
            drag_edge(-200),
            sidebar_is(56),
            // Expanding and collapsing ease the width there; the content card's edge arrives
            // with it.
            { { "click", "velmora-sidebar-rail-expand" } },
            sidebar_is(260),
            card_starts_at(260),
            // The sidebar's own hide button collapses it to the rail.
            { { "click", "velmora-sidebar-collapse" } },
            sidebar_is(56),
            card_starts_at(56),
            { { "click", "velmora-sidebar-rail-expand" } },
            sidebar_is(260),
            // A configuration without a sidebar hides it; the reveal button brings it back.
            { { "shellConfiguration", shell_configuration({ { "type", "hidden" } }, toolbar, chrome, "sidebar") } },
            shown("velmora-sidebar-slot", false),
            shown("velmora-sidebar-reveal", true),
            { { "click", "velmora-sidebar-reveal" } },
            sidebar_is(260),
            card_starts_at(260),
            shown("velmora-sidebar-reveal", false),
            { { "shellConfiguration", shell_configuration(declared_sidebar, toolbar, chrome, "sidebar") } },
            sidebar_is(260),
            // In compact the rail's button peeks: the whole sidebar over the content, which
            // keeps its place, until a click beside it.
            { { "moveWindow", { 40, 30, 540, 600 } } },
            { { "sizeClass", "compact" } },
            sidebar_is(56),
            shown("velmora-sidebar-reveal", false),
            { { "click", "velmora-sidebar-rail-expand" } },
            sidebar_is(260),
            shown("velmora-sidebar-peek-backdrop", true),
            { { "press", "velmora-content-card" } },
            sidebar_is(56),
            shown("velmora-sidebar-peek-backdrop", false),
            // The keyboard toggle peeks in compact too.
            { { "accelerator", "<Control>backslash" } },
            sidebar_is(260),
            { { "accelerator", "<Control>backslash" } },
            sidebar_is(56),
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "sizeClass", "expanded" } },
            sidebar_is(260),
            drag_edge(40),
            sidebar_is(300),
        }),
        "sidebar-width");
    // The next run starts with the width the user left, and the rail expands to it.
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "sizeClass", "expanded" } },
            sidebar_is(300),
            { { "accelerator", "<Control>backslash" } },
            sidebar_is(56),
            { { "accelerator", "<Control>backslash" } },
            sidebar_is(300),
        }),
        "sidebar-width-restart");
}

TEST_F(ShellWindow, TheRailPeeksWhileThePointerRestsOnItsExpandButtonAndThePeekEndsByItself)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-peek");
    auto const bundle = declaring_bundle(home.path());
    auto const shown = [](std::string const& name, bool shown) { return nlohmann::json { { "mapped", name }, { "expect", shown } }; };
    auto const rest_on_expand = nlohmann::json::array({
        // The pointer away first, so that coming onto the button is a new rest.
        { { "pointerOver", "velmora-content-card" } },
        { { "pointerOver", "velmora-sidebar-rail-expand" } },
        sidebar_is(148),
    });
    nlohmann::json steps = nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        { { "moveWindow", { 40, 30, 540, 600 } } },
        { { "sizeClass", "compact" } },
        sidebar_is(56),
    });
    auto const add = [&](nlohmann::json const& more) {
        for (auto const& step : more)
            steps.push_back(step);
    };
    // Resting on the rail's expand button peeks: the whole sidebar over the content, which
    // keeps its place, with its shadow beside it.
    add(rest_on_expand);
    add(nlohmann::json::array({
        shown("velmora-sidebar-peek-backdrop", true),
        card_starts_at(56),
        // The pointer leaving the peek ends it a moment later.
        { { "pointerOver", "velmora-content-card" } },
        sidebar_is(56),
        shown("velmora-sidebar-peek-backdrop", false),
    }));
    // Escape ends it.
    add(rest_on_expand);
    add(nlohmann::json::array({ { { "key", "Escape" } }, sidebar_is(56) }));
    // So does the expand button's click while it peeks.
    add(rest_on_expand);
    add(nlohmann::json::array({ { { "click", "velmora-sidebar-rail-expand" } }, sidebar_is(56) }));
    // And the window losing the keyboard to another application.
    add(rest_on_expand);
    add(nlohmann::json::array({ { { "appFocus", false } }, sidebar_is(56) }));
    run_steps(bus, home.path(), bundle, steps, "sidebar-peek");
}

TEST_F(ShellWindow, ThePeekHidesItsButtonsTooltipAndStaysOpenWhileTheRealPointerIsOverATooltipLyingOnIt)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-peek-tooltip");
    auto const bundle = declaring_bundle(home.path());
    auto const real_move = [](std::string const& on, int down = 0) {
        return nlohmann::json { { "pointer", "move" }, { "on", on }, { "offset", { 0, down } } };
    };
    nlohmann::json steps = nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        { { "moveWindow", { 40, 30, 720, 600 } } },
        // Out of compact the rail's expand button has its tooltip.
        { { "sizeClass", "medium" } },
        sidebar_is(56),
        real_move("velmora-content-card"),
        real_move("velmora-sidebar-rail-expand"),
        sidebar_is(148),
        // Long enough for the button's tooltip to have come, which would lie over the peek.
        { { "wait", 1.2 } },
        { { "mapped", "GtkTooltipWindow" }, { "expect", false } },
    });
    // Down from the button into the peek, a few pixels at a time.
    for (int down = 4; down <= 80; down += 4)
        steps.push_back(real_move("velmora-sidebar-rail-expand", down));
    for (auto const& step : nlohmann::json::array({
             { { "wait", 0.6 } },
             sidebar_is(148),
             // Onto a row of the peek, whose tooltip comes, and on onto that tooltip, which lies
             // over the peek: the pointer is still over the peek.
             real_move("velmora-sidebar-main-home"),
             { { "mapped", "GtkTooltipWindow" }, { "expect", true } },
             { { "pointer", "move" }, { "on", "GtkTooltipWindow" }, { "passing", true } },
             // Longer than the peek's wait before it closes.
             { { "wait", 0.6 } },
             sidebar_is(148),
             { { "mapped", "velmora-sidebar-peek-backdrop" }, { "expect", true } },
             // Leaving it for the workspace still ends it.
             real_move("velmora-content-card"),
             sidebar_is(56),
         }))
        steps.push_back(step);
    run_steps(bus, home.path(), bundle, steps, "sidebar-peek-tooltip");
}

TEST_F(ShellWindow, F6TakesTheKeyboardFromThePageToTheSidebarAndTheHeaderAndShowsWhereItIs)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-focus-regions");
        auto const bundle = declaring_bundle(home.path());
        auto const shots = std::filesystem::path(BREVON_SIDEBAR_SHOTS) / ("focus-regions-" + theme);
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        auto const shot = [](std::string const& name, std::filesystem::path const& file) {
            return nlohmann::json { { "screenshot", name }, { "file", file.string() }, { "crop", true } };
        };
        // The page's ring lies around its card: the whole window.
        auto const window_shot = [](std::filesystem::path const& file) {
            return nlohmann::json { { "screenshot", "velmora-content-card" }, { "file", file.string() } };
        };
        auto const in = [](std::string const& name, bool inside = true) { return nlohmann::json { { "focus", name }, { "expect", inside } }; };
        nlohmann::json const steps = nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            // A click puts the keyboard in the page.
            { { "pointer", "click" }, { "on", "velmora-content-card" } },
            in("velmora-content-card"),
            shot("velmora-sidebar-slot", shots / "sidebar-before.png"),
            window_shot(shots / "page-clicked.png"),
            // F6 goes on to the sidebar, whose focused control is marked.
            { { "realKey", "F6" } },
            in("velmora-sidebar-slot"),
            shot("velmora-sidebar-slot", shots / "sidebar-focused.png"),
            // Then to the header.
            { { "realKey", "F6" } },
            in("velmora-sidebar-slot", false),
            in("velmora-content-card", false),
            // And back to the page, now ringed.
            { { "realKey", "F6" } },
            in("velmora-content-card"),
            window_shot(shots / "page-focused.png"),
            // Shift+F6 goes the other way.
            { { "realKey", "<Shift>F6" } },
            in("velmora-content-card", false),
            in("velmora-sidebar-slot", false),
            { { "realKey", "<Shift>F6" } },
            in("velmora-sidebar-slot"),
        });
        auto const file = home.path() / "focus-regions.json";
        std::ofstream(file) << steps.dump();
        auto brevon = Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(),
                { "BREVON_UI_STEPS=" + file.string(), "VELMORA_NYAPP_PATH=" BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + bundle.string(),
                    "GTK_THEME=" + theme }));
        brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120), "focus-regions");
        EXPECT_GE(brevon_steps::focus_mark_pixels(shots / "sidebar-before.png", shots / "sidebar-focused.png"), 60)
            << "the sidebar's focused control is marked, at 3:1";
        EXPECT_GE(brevon_steps::focus_mark_pixels(shots / "page-clicked.png", shots / "page-focused.png"), 600)
            << "the page that has the keyboard is ringed, at 3:1";
    }
}

TEST_F(ShellWindow, AnEmbeddingHostsStripLiesAcrossTheWindowAboveTheSidebarItsWindowButtonsCanGoAndItMakesShellsOfItsOwn)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-top-accessory");
    auto const top = [](std::string const& name, int y) { return nlohmann::json { { "top", name }, { "expect", y } }; };
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            top("velmora-sidebar-slot", 0),
            { { "topAccessory", 30 } },
            top("velmora-test-accessory", 0),
            top("velmora-sidebar-slot", 30),
            { { "trafficLights", false } },
            { { "trafficLights", true } },
            // A height of 0 takes the strip away.
            { { "topAccessory", 0 } },
            { { "mapped", "velmora-test-accessory" }, { "expect", false } },
            top("velmora-sidebar-slot", 0),
            // The host's own shell window: with the built-in browser in this build the hidden
            // sidebar gives way to the Home mini-app's sidebar.
            { { "surfaceShell", { { "sidebarHidden", false } } } },
            // Its close box closes it: it is no longer the active shell, and its window is kept.
            { { "closeShellWindow", true } },
            { { "activeShell", false } },
            { { "mapped", "velmora-surface-shell" }, { "expect", false } },
            { { "exists", "velmora-surface-shell" } },
        }),
        "top-accessory");
}

TEST_F(ShellWindow, AnEmbeddingHostsShellWindowEndsTheSessionsTheCoreClosesWhileItIsTheActiveShell)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surface-shell-sessions");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "surfaceShell", { { "sidebarHidden", false } } } },
            // The core opens a mini-app while the host's shell is the active one, and closes it:
            // the host's shell ends the session it recorded, and the mini-app's tab goes.
            open_app("app.test.second"),
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"),
            close_app("app.test.second"),
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
            // The host's shell brings no other mini-app forward, nor does its window close.
            { { "mapped", "velmora-surface-shell" }, { "expect", true } },
        }),
        "surface-shell-sessions");
}

TEST_F(ShellWindow, AnEmbeddingHostWithoutADeclaredUserInterfaceStartsTheShellWindowWithItsOwnConfiguration)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-quick-start");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const configuration = shell_configuration({ { "type", "hidden" } }, { { "type", "hidden" } },
        { { "cornerRadius", 10 }, { "hasShadow", true }, { "contentPadding", 0 } }, "sidebar");
    // The declaration shows another mini-app than the one under development: the mini-app window
    // is the main window, with no shell around it, as in an embedding host.
    run_steps(bus, home.path(), declaring_bundle(home.path(), "app.test.other"),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "activeShell", false } },
            // A second mini-app opens in the mini-app window before the shell comes.
            open_app("app.test.second"),
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"),
            // With the built-in browser in this build the hidden sidebar gives way to the Home
            // mini-app's sidebar.
            { { "quickStart", configuration }, { "sidebarHidden", false } },
            // The mini-app's page is now in the shell's main area.
            { { "webView", "velmora-content-card" } },
            // Each of the window's mini-app tabs is a group of the sidebar; a header brings its
            // tab forward.
            { { "mapped", "velmora-sidebar-main-app.test.uiapi" }, { "expect", true } },
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", true } },
            { { "click", "velmora-sidebar-main-app.test.uiapi" } },
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.uiapi"),
            brevon_steps::page_is("first"),
            // The pointer over a header shows its close and menu buttons; the menu pins the
            // mini-app, whose tile then opens it.
            { { "mapped", "velmora-sidebar-main-close-app.test.second" }, { "expect", false } },
            { { "hover", "velmora-sidebar-group-header-app.test.second" } },
            { { "mapped", "velmora-sidebar-main-close-app.test.second" }, { "expect", true } },
            { { "click", "velmora-sidebar-group-menu-button-app.test.second" } },
            { { "menu item", "Pin to Sidebar" } },
            { { "pins", { "nyapp:app.test.second" } } },
            { { "mapped", "velmora-sidebar-pin-nyapp:app.test.second" }, { "expect", true } },
            { { "click", "velmora-sidebar-main-app.test.second" } },
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"),
            brevon_steps::page_is("second"),
            // Selecting another group keeps the headers as they were: the one under the pointer
            // still shows its buttons.
            { { "mapped", "velmora-sidebar-main-close-app.test.second" }, { "expect", true } },
            // The shell knows the sessions the window had: the core's close of one ends it there.
            close_app("app.test.second"),
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
            brevon_steps::page_is("first"),
            { { "mapped", "velmora-sidebar-main-app.test.second" }, { "expect", false } },
            // Again: the active shell is shown and answered, and no other is made.
            { { "quickStart", configuration }, { "same", true }, { "sidebarHidden", false } },
        }),
        "quick-start");
}

TEST_F(ShellWindow, APopUpTheMainMiniAppOpensSitsInTheMainAreaNotInTheWholeWindow)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-main-popup");
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "surface", { { "id", "pop" }, { "page", "second" }, { "kind", "overlay" }, { "role", "float" }, { "position", 3 } } } },
            // At the right edge of the main area's card, halfway down it.
            { { "popup", "velmora-surface:pop" }, { "region", "velmora-content-card" }, { "position", 3 } },
            // It stays: its page got its logic-side service from its opener, without which the
            // core gives the page up after ten seconds and closes the surfaces that show it.
            { { "wait", 12 } },
            { { "mapped", "velmora-surface:pop" }, { "expect", true } },
        }),
        "main-popup");
}

TEST_F(ShellWindow, ClosingTheMainMiniAppRevealsTheNextOneFromTheCoresStackAndClosingTheLastClosesTheWindow)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell-close");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    // A status-bar item keeps the application running while its window is closed; without one
    // the last app's close ends it (the control app's test shows that).
    brevon_steps::FakeWatcher watcher(bus.env().substr(std::string_view("DBUS_SESSION_BUS_ADDRESS=").size()));
    ASSERT_TRUE(watcher.owned());
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "status_item", true } },
            open_app("app.test.second"),
            brevon_steps::page_is("second"),
            open_app("app.brevon.tabs"),
            tabs({ "app.test.uiapi", "app.test.second", "app.brevon.tabs" }, "app.brevon.tabs"),
            // The core closes the main mini-app: its tab goes and the mini-app on top of the
            // core's stack comes into the main area as the active tab.
            close_app("app.brevon.tabs"),
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"),
            brevon_steps::page_is("second"),
            close_app("app.test.second"),
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
            brevon_steps::page_is("first"),
            // The last one: nothing is left to show and the window closes.
            close_app("app.test.uiapi"),
            tabs({}, ""),
            { { "shellWindow", false } },
            // The core opens the Home mini-app again: the window comes back with its page as
            // the first tab.
            open_app("app.test.uiapi"),
            { { "shellWindow", true } },
            tabs({ "app.test.uiapi" }, "app.test.uiapi"),
            brevon_steps::page_is("first"),
            // Closed again, the window comes back for another mini-app, the core having no
            // Home session to put first.
            close_app("app.test.uiapi"),
            { { "shellWindow", false } },
            open_app("app.test.second"),
            { { "shellWindow", true } },
            brevon_steps::page_is("second"),
            tabs({ "app.test.second" }, "app.test.second"),
            // A second launch of the application brings the closed window back.
            close_app("app.test.second"),
            { { "shellWindow", false } },
            { { "activateHome", true } },
            { { "shellWindow", true } },
        }),
        "shell-close");
}

TEST_F(ShellWindow, ASidebarRowsCloseButtonEndsItsMiniAppsSessionAndTheWindowShowsAnotherMain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-row-close");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.test.second"),
            open_app("app.brevon.tabs"),
            // The close button comes with the pointer over the row's header; the real pointer
            // rests on the page first, wherever the display had it before.
            { { "pointer", "move" }, { "on", "WebKitWebView" } },
            { { "mapped", "velmora-sidebar-main-close-app.brevon.tabs" }, { "expect", false } },
            { { "hover", "velmora-sidebar-group-header-app.brevon.tabs" } },
            { { "mapped", "velmora-sidebar-main-close-app.brevon.tabs" }, { "expect", true } },
            { { "click", "velmora-sidebar-main-close-app.brevon.tabs" } },
            // Its session ends with its row and tab; the declared user interface brings the
            // main before it forward and the window stays.
            { { "mapped", "velmora-sidebar-main-app.brevon.tabs" }, { "expect", false } },
            tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"),
            brevon_steps::page_is("second"),
            { { "shellWindow", true } },
        }),
        "row-close");
}

// A mini-app the core closed stays closed: the surfaces the development mini-app opens after
// it, a float, a window and a docked aside, bring back neither its session nor its tab.
TEST_F(ShellWindow, AClosedMiniAppStaysClosedWhileAnotherOpensAFloatAWindowOrAnAside)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-stays-closed");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto steps = nlohmann::json::array({ brevon_steps::page_is("first") });
    nlohmann::json const surfaces[] = {
        { { "id", "float" }, { "page", "second" }, { "kind", "overlay" }, { "role", "float" } },
        { { "id", "window" }, { "page", "second" } },
        { { "id", "aside" }, { "page", "second" }, { "kind", "overlay" }, { "role", "aside" }, { "position", 3 } },
    };
    for (auto const& surface : surfaces) {
        steps.push_back(open_app("app.test.second"));
        steps.push_back(tabs({ "app.test.uiapi", "app.test.second" }, "app.test.second"));
        steps.push_back(close_app("app.test.second"));
        steps.push_back(tabs({ "app.test.uiapi" }, "app.test.uiapi"));
        steps.push_back({ { "surface", surface } });
        steps.push_back({ { "wait", 2 } });
        steps.push_back(tabs({ "app.test.uiapi" }, "app.test.uiapi"));
        steps.push_back({ { "mapped", "velmora-main-app-app.test.second" }, { "expect", false } });
        steps.push_back(brevon_steps::page_is("first"));
    }
    run_steps(bus, home.path(), declaring_bundle(home.path()), steps, "stays-closed");
}

TEST_F(ShellWindow, WhileAnAutomationSessionRunsTheMainAreaIsFramedAndItsCapsuleShownUntilTheCoreSaysItEnded)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-control-session");
    auto const framed = [](bool framed) {
        return nlohmann::json { { "cssNumber", "velmora-content-card" }, { "property", "border-top-width" }, { "expect", framed ? 3 : 0 } };
    };
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "controlSession", true } },
            { { "mapped", "velmora-control-session" }, { "expect", true } },
            framed(true),
            { { "colour", "velmora-content-card" }, { "property", "border-top-color" }, { "expect", "rgb(255,149,0)" } },
            // A second notice keeps the one shown.
            { { "controlSession", true } },
            { { "mapped", "velmora-control-session" }, { "expect", true } },
            { { "controlSession", false } },
            { { "mapped", "velmora-control-session" }, { "expect", false } },
            framed(false),
            // Gone twice is harmless.
            { { "controlSession", false } },
        }),
        "control-session");
}

TEST_F(ShellWindow, TheSettingsItemOpensTheControlAppsSettingsPageThroughTheCoreOrLogsThatItCouldNot)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-settings-item");
    // The bundle's copy of the control app declares the Settings page, so the core takes the
    // destination at start; the mini-app that runs has the page or not.
    auto const bundle = declaring_bundle(home.path());
    edit_json(bundle / "app.json", [](nlohmann::json& config) { config["settingsDestination"]["page"] = "settings"; });
    edit_json(bundle / "app.test.uiapi" / "nyapp.json", [](nlohmann::json& manifest) {
        manifest["pages"].push_back({ { "name", "settings" }, { "path", "pages/second/index.html" } });
    });
    std::string const failed = "static Settings destination resolution failed";
    auto const main_app = [](std::string const& id, bool shown) {
        return nlohmann::json { { "mapped", "velmora-main-app-" + id }, { "expect", shown } };
    };
    auto const click_settings = nlohmann::json { { "click", "velmora-sidebar-action-velmora:static-settings" } };
    // Opened: another mini-app shows in the main area when Settings is clicked; the control
    // app comes back into it at its Settings page.
    auto const opened = nlohmann::json::array({
        brevon_steps::page_is("first"),
        { { "openPanel", { { "panel", "app.test.second" }, { "app", "app.test.second" } } } },
        { { "click", "velmora-slot-tab-menu-app.test.second" } },
        { { "menu item", "Open in Main Area" } },
        main_app("app.test.second", true),
        click_settings,
        main_app("app.test.uiapi", true),
        main_app("app.test.second", false),
        brevon_steps::page_is("second"),
        { { "webView", "velmora-content-card" } },
    });
    // Not opened: the main area keeps what it showed.
    auto const not_opened = nlohmann::json::array({
        brevon_steps::page_is("first"),
        click_settings,
        { { "wait", 1 } },
        brevon_steps::page_is("first"),
        main_app("app.test.uiapi", true),
    });
    struct Case {
        std::string name;
        std::string development;
        nlohmann::json steps;
        bool logged;
    };
    std::vector<Case> const cases {
        { "opened", (bundle / "app.test.uiapi").string(), opened, false },
        { "not-opened", BREVON_UI_FIXTURE, not_opened, true },
    };
    for (auto const& c : cases) {
        auto const dir = home.path() / c.name;
        std::filesystem::create_directories(dir);
        install_fixture_app(dir, BREVON_SECOND_FIXTURE);
        auto const steps = dir / "steps.json";
        std::ofstream(steps) << c.steps.dump();
        auto brevon = Child::spawn({ BREVON_BIN },
            brevon_env(bus, dir,
                { "BREVON_UI_STEPS=" + steps.string(), "VELMORA_NYAPP_PATH=" + c.development, "VELMORA_BUNDLE_DIR=" + bundle.string() }));
        brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120), c.name);
        EXPECT_EQ(brevon.output.find(failed) != std::string::npos, c.logged) << c.name << "\n" << brevon.output;
    }
}

// In the rail the real pointer resting on a group with pages opens the panel of its pages and
// no tooltip beside it, which would lie over the panel; well past the toolkit's tooltip delay the
// panel is still alone.
TEST_F(ShellWindow, InTheRailAGroupsPagePanelOpensWithoutATooltip)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-rail-panel-tooltip");
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.brevon.tabs"),
            { { "mapped", "velmora-sidebar-group-rows-app.brevon.tabs" }, { "expect", true } },
            { { "click", "velmora-sidebar-collapse" } },
            { { "mapped", "velmora-sidebar-rail-expand" }, { "expect", true } },
            { { "pointer", "hover" }, { "on", "velmora-sidebar-main-app.brevon.tabs" } },
            { { "mapped", "velmora-rail-page-panel" }, { "expect", true } },
            { { "wait", 2.0 } },
            { { "mapped", "velmora-rail-page-panel" }, { "expect", true } },
            { { "shown", "GtkTooltipWindow" }, { "expect", false } },
        }),
        "rail-panel-tooltip");
}

// A mini-app with a tab bar is a group in the sidebar, its pages as rows below its row; a row
// shows its page and is marked as the selected one, and a row follows the mini-app's changes to
// its tab (title, badge). The user collapses the group by its chevron, and the next run shows it collapsed until the chevron
// opens it again; a browser tab taking the selection folds the group until its header is chosen.
TEST_F(ShellWindow, ASidebarGroupTheUserCollapsedIsCollapsedAfterARestart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-group-collapse");
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    auto const rows = std::string("velmora-sidebar-group-rows-app.brevon.tabs");
    auto const chevron = std::string("velmora-sidebar-group-chevron-app.brevon.tabs");
    auto const bundle = declaring_bundle(home.path());
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.brevon.tabs"),
            { { "mapped", rows }, { "expect", true } },
            // The selected page's row carries the accent; another row shows its page.
            { { "mapped", "velmora-sidebar-item-accent-app.brevon.tabs-0" }, { "expect", true } },
            { { "mapped", "velmora-sidebar-item-accent-app.brevon.tabs-2" }, { "expect", false } },
            { { "click", "velmora-sidebar-item-app.brevon.tabs-2" } },
            { { "eval", "location.pathname.includes('/third/')" }, { "expect", true } },
            { { "mapped", "velmora-sidebar-item-accent-app.brevon.tabs-2" }, { "expect", true } },
            { { "mapped", "velmora-sidebar-item-accent-app.brevon.tabs-0" }, { "expect", false } },
            // The second page renames the third tab and gives it a badge, which its row shows.
            { { "click", "velmora-sidebar-item-app.brevon.tabs-1" } },
            { { "labels", "velmora-sidebar-item-app.brevon.tabs-2" }, { "expect", { "Changed", "5" } } },
            { { "mapped", "velmora-sidebar-item-accent-app.brevon.tabs-1" }, { "expect", true } },
            { { "click", chevron } },
            { { "mapped", rows }, { "expect", false } },
            // Collapsed, the group's header carries the red dot of its badged page.
            { { "mapped", "velmora-sidebar-group-dot-app.brevon.tabs" }, { "expect", true } },
        }),
        "group-collapse");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.brevon.tabs"),
            { { "mapped", chevron }, { "expect", true } },
            { { "mapped", rows }, { "expect", false } },
            { { "click", chevron } },
            { { "mapped", rows }, { "expect", true } },
            { { "mapped", "velmora-sidebar-group-dot-app.brevon.tabs" }, { "expect", false } },
            // The shown group's header closes and opens its pages as well.
            { { "click", "velmora-sidebar-main-app.brevon.tabs" } },
            { { "mapped", rows }, { "expect", false } },
            { { "click", "velmora-sidebar-main-app.brevon.tabs" } },
            { { "mapped", rows }, { "expect", true } },
            // In the rail the pointer over the group opens a panel of its pages beside it; a
            // page chosen there is shown and the panel goes.
            { { "click", "velmora-sidebar-collapse" } },
            { { "mapped", "velmora-sidebar-rail-expand" }, { "expect", true } },
            { { "hover", "velmora-sidebar-group-header-app.brevon.tabs" } },
            { { "mapped", "velmora-rail-page-panel" }, { "expect", true } },
            { { "click", "velmora-rail-page-app.brevon.tabs-2" } },
            { { "eval", "location.pathname.includes('/third/')" }, { "expect", true } },
            // The pointer goes on to the page it chose.
            { { "hover", "velmora-content-card" } },
            { { "mapped", "velmora-rail-page-panel" }, { "expect", false } },
            { { "click", "velmora-sidebar-rail-expand" } },
            { { "mapped", "velmora-sidebar-group-rows-app.brevon.tabs" }, { "expect", true } },
            // A browser tab the mini-app opens takes the selection: the group folds away, its
            // header brings it back open, and the tab's row is no longer the selected one.
            { { "eval", "(window.open('http://127.0.0.1:9/'), true)" }, { "expect", true } },
            { { "mapped", "velmora-browser-tab-close-*" }, { "expect", true } },
            { { "mapped", rows }, { "expect", false } },
            { { "click", "velmora-sidebar-main-app.brevon.tabs" } },
            { { "mapped", rows }, { "expect", true } },
            { { "mapped", "velmora-browser-tab-close-*" }, { "expect", false } },
        }),
        "group-collapsed-after-restart");
}

// A mini-app pinned from its sidebar row is a tile above the rows; the tile brings the mini-app
// back into the main area, opens it again once it was closed, and its menu unpins it, which takes
// the tile away.
TEST_F(ShellWindow, APinnedMiniAppIsATileInThePinGridThatOpensItAndUnpinsFromItsMenu)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-pin-grid");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const row = std::string("velmora-sidebar-main-app.test.second");
    auto const tile = std::string("velmora-sidebar-pin-nyapp:app.test.second");
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.test.second"),
            { { "mapped", row }, { "expect", true } },
            { { "mapped", tile }, { "expect", false } },
            { { "press", row }, { "button", "secondary" } },
            { { "menu item", "Pin to Sidebar" } },
            { { "pins", { "nyapp:app.test.second" } } },
            { { "mapped", tile }, { "expect", true } },
            // The rail keeps the pin, one column of buttons.
            { { "click", "velmora-sidebar-collapse" } },
            { { "mapped", "velmora-sidebar-rail-expand" }, { "expect", true } },
            { { "mapped", tile }, { "expect", true } },
            { { "click", "velmora-sidebar-rail-expand" } },
            { { "mapped", "velmora-sidebar-collapse" }, { "expect", true } },
            { { "click", "velmora-sidebar-main-home" } },
            brevon_steps::page_is("first"),
            { { "click", tile } },
            brevon_steps::page_is("second"),
            // Closed, the mini-app opens again from its tile.
            close_app("app.test.second"),
            brevon_steps::page_is("first"),
            { { "click", tile } },
            brevon_steps::page_is("second"),
            { { "press", tile }, { "button", "secondary" } },
            { { "menu item", "Unpin" } },
            { { "pins", nlohmann::json::array() } },
            { { "mapped", tile }, { "expect", false } },
        }),
        "pin-grid");
}

// Groups and pin tiles dragged into another order keep it after a restart: the groups' order is
// the sidebar's own, the pins' the core's. The drop itself is what the steps ask the shell for;
// the toolkit's drag and drop is driven with the real pointer in the ui tests.
TEST_F(ShellWindow, SidebarGroupsAndPinsDraggedIntoAnotherOrderKeepItAfterARestart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-order");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    auto const bundle = declaring_bundle(home.path());
    auto const pin = [](std::string const& app) {
        return nlohmann::json::array({
            { { "press", "velmora-sidebar-main-" + app }, { "button", "secondary" } },
            { { "menu item", "Pin to Sidebar" } },
        });
    };
    nlohmann::json steps = nlohmann::json::array({
        brevon_steps::page_is("first"),
        open_app("app.test.second"),
        open_app("app.brevon.tabs"),
        { { "groupOrder", { "home", "app.test.second", "app.brevon.tabs" } } },
    });
    for (auto const& app : { "app.test.second", "app.brevon.tabs" })
        for (auto const& step : pin(app))
            steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             { { "pins", { "nyapp:app.test.second", "nyapp:app.brevon.tabs" } } },
             // The second tile before the first; a tile dropped on its own place stays.
             { { "movePin", { 1, 0 } } },
             { { "pins", { "nyapp:app.brevon.tabs", "nyapp:app.test.second" } } },
             { { "movePin", { 0, 1 } } },
             { { "pins", { "nyapp:app.brevon.tabs", "nyapp:app.test.second" } } },
             // The last group to the top, then the new second one below the third.
             { { "moveGroup", { 2, 0 } } },
             { { "groupOrder", { "app.brevon.tabs", "home", "app.test.second" } } },
             { { "moveGroup", { 1, 3 } } },
             { { "groupOrder", { "app.brevon.tabs", "app.test.second", "home" } } },
         }))
        steps.push_back(step);
    run_steps(bus, home.path(), bundle, steps, "sidebar-order");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "pins", { "nyapp:app.brevon.tabs", "nyapp:app.test.second" } } },
            { { "left", "velmora-sidebar-pin-nyapp:app.brevon.tabs" }, { "expect", 7 } },
            { { "left", "velmora-sidebar-pin-nyapp:app.test.second" }, { "expect", 48 } },
            open_app("app.test.second"),
            open_app("app.brevon.tabs"),
            { { "groupOrder", { "app.brevon.tabs", "app.test.second", "home" } } },
        }),
        "sidebar-order-after-restart");
}

// The declared main surface shows another mini-app's pages as its rows: when that mini-app
// changes its tab bar the surface's group shows the change and the page now selected.
TEST_F(ShellWindow, AManagedMainShowingAnotherMiniAppFollowsThatMiniAppsTabBar)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-managed-content");
    auto const bundle = declaring_bundle(home.path(), "app.brevon.tabs");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "eval", "document.getElementById('page').textContent" }, { "expect", "first" } },
            { { "mapped", "velmora-sidebar-group-rows-home" }, { "expect", true } },
            { { "labels", "velmora-sidebar-item-home-2" }, { "expect", { "Third" } } },
            // The second page renames the third tab and gives it a badge.
            { { "click", "velmora-sidebar-item-home-1" } },
            { { "labels", "velmora-sidebar-item-home-2" }, { "expect", { "Changed", "5" } } },
            { { "mapped", "velmora-sidebar-item-accent-home-1" }, { "expect", true } },
            { { "mapped", "velmora-sidebar-item-accent-home-0" }, { "expect", false } },
        }),
        "managed-content", BREVON_CHROME_FIXTURE);
}

namespace {

// The picture's colour at a point as 0xRRGGBB; none outside it.
std::optional<std::uint32_t> picture_colour(std::filesystem::path const& file, int x, int y)
{
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!picture) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::uint32_t> colour;
    if (x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(picture) && y < gdk_pixbuf_get_height(picture)) {
        guchar const* pixel = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture)
            + x * gdk_pixbuf_get_n_channels(picture);
        colour = (std::uint32_t(pixel[0]) << 16) | (std::uint32_t(pixel[1]) << 8) | pixel[2];
    }
    g_object_unref(picture);
    return colour;
}

}

// An embedding host of the test's own: a window with a rounded device screen (400 x 700, corner
// radius 24) holding the container it shows the mini-app's page in, 20 points short of the
// screen's bottom. No shell window is active, as in a runner.
TEST_F(ShellWindow, AnEmbeddingHostsContainerShowsThePageAndTheCoresSurfacesCoverItsDeviceScreen)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-runner-host");
    auto const shot = home.path() / "full-screen.png";
    auto const wide_shot = home.path() / "wide-float.png";
    run_steps(bus, home.path(), declaring_bundle(home.path(), "app.test.other"),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "activeShell", false } },
            // Before the host attaches a page, a page window is a window of its own. With full
            // chrome it has no title bar; the strip along its top moves it under the pointer.
            { { "surface", { { "id", "win" }, { "page", "second" }, { "chrome", true } } } },
            { { "frame", "velmora-surface-drag-strip" }, { "expect", { 0, 0, 960, 28 } } },
            { { "screenRect", "velmora-surface:win" }, { "remember", true } },
            { { "pointerDragBy", "velmora-surface-drag-strip" }, { "by", { 100, 50 } } },
            { { "screenRect", "velmora-surface:win" }, { "movedBy", { 100, 50 } } },
            { { "pointer", "click" }, { "on", "velmora-surface-close" } },
            { { "mapped", "velmora-surface:win" }, { "expect", false } },
            // The host takes the current page into its own container.
            { { "runnerHost", { { "width", 400 }, { "height", 700 }, { "bottomGap", 20 }, { "radius", 24 } } } },
            { { "screenRect", "velmora-test-runner-anchor" }, { "relativeTo", "velmora-test-device-screen" },
                { "expect", { 0, 0, 400, 680 } } },
            // A page window now covers the device screen, its corners cut round, with the back
            // button at its top leading corner; the back button leaves it.
            { { "surface", { { "id", "full" }, { "page", "second" } } } },
            { { "screenRect", "velmora-surface:full" }, { "relativeTo", "velmora-test-device-screen" },
                { "expect", { 0, 0, 400, 700 } } },
            { { "screenRect", "velmora-surface-back" }, { "relativeTo", "velmora-surface:full" }, { "expect", { 12, 12, 28, 28 } } },
            { { "transientFor", "velmora-surface:full" }, { "owner", "velmora-test-runner-host" } },
            { { "screenshot", "velmora-surface:full" }, { "file", shot.string() } },
            { { "pointer", "click" }, { "on", "velmora-surface-back" } },
            { { "mapped", "velmora-surface:full" }, { "expect", false } },
            { { "webView", "velmora-test-runner-anchor" } },
            brevon_steps::page_is("first"),
            // A float at the bottom is placed in the container and reaches down to the device
            // screen's bottom: 360 x 420 centred at the container's bottom, 20 points taller.
            { { "surface", { { "id", "pop" }, { "page", "second" }, { "kind", "overlay" }, { "role", "float" }, { "position", 1 } } } },
            { { "screenRect", "velmora-surface:pop" }, { "relativeTo", "velmora-test-device-screen" },
                { "expect", { 20, 260, 360, 440 } } },
            // It belongs to the host's window.
            { { "transientFor", "velmora-surface:pop" }, { "owner", "velmora-test-runner-host" } },
            // One as wide as the screen reaches its rounded bottom corners, and is cut round there.
            { { "surface", { { "id", "wide" }, { "page", "second" }, { "kind", "overlay" }, { "role", "float" }, { "position", 1 },
                               { "widthRatio", 1 } } } },
            { { "screenRect", "velmora-surface:wide" }, { "relativeTo", "velmora-test-device-screen" },
                { "expect", { 0, 260, 400, 440 } } },
            { { "screenshot", "velmora-surface:wide" }, { "file", wide_shot.string() } },
        }),
        "runner-host");
    // Outside its rounded bottom corners the device screen's own corners, and the host's window
    // beyond them, show through (the host's page, square, lies behind the top ones); inside, the
    // page.
    EXPECT_EQ(picture_colour(shot, 2, 697), 0x0000ffu);
    EXPECT_EQ(picture_colour(shot, 397, 697), 0x0000ffu);
    EXPECT_EQ(picture_colour(shot, 200, 690), 0xffffffu);
    EXPECT_EQ(picture_colour(shot, 200, 350), 0xffffffu);
    EXPECT_EQ(picture_colour(wide_shot, 2, 437), 0x0000ffu);
    EXPECT_EQ(picture_colour(wide_shot, 397, 437), 0x0000ffu);
    EXPECT_EQ(picture_colour(wide_shot, 2, 2), 0xffffffu);
    EXPECT_EQ(picture_colour(wide_shot, 200, 437), 0xffffffu);
}

// The same embedding host's browser tabs through the runner's fronts: owned by the mini-app's
// session, as an aside and by no one; blank ids reach nothing; typed text resolves as the
// address field's does.
TEST_F(ShellWindow, AnEmbeddingHostOpensNavigatesAndClosesBrowserTabsThroughTheRunnersFronts)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-runner-browser");
    run_steps(bus, home.path(), declaring_bundle(home.path(), "app.test.other"),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "activeShell", false } },
            { { "runnerBrowser", "http://127.0.0.1:9/runner" }, { "typed", "127.0.0.1:9/typed" }, { "typedUrl", "https://127.0.0.1:9/typed" } },
        }),
        "runner-browser");
}

// The sidebar as a person meets it: the real pointer moves and presses, and what shows is read
// from screenshots.
namespace {

using velmora::testing::PixelRect;
using velmora::testing::Rgb;
using velmora::testing::Screenshot;

// A page served on loopback at "/", for the browser tabs of these tests.
class LoopbackPage {
public:
    explicit LoopbackPage(std::string html)
        : m_html(std::move(html))
    {
        m_server.Get("/", [this](httplib::Request const&, httplib::Response& response) { response.set_content(m_html, "text/html"); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    LoopbackPage(LoopbackPage const&) = delete;
    LoopbackPage& operator=(LoopbackPage const&) = delete;
    ~LoopbackPage()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    std::string m_html;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Where a test's screenshots stay after the run, for a person to look at: one folder per test.
std::filesystem::path shots_of(std::string const& test)
{
    auto const dir = std::filesystem::path(BREVON_SIDEBAR_SHOTS) / test;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

nlohmann::json open_tab(std::string const& url)
{
    return { { "eval", "(window.open('" + url + "'), true)" }, { "expect", true } };
}

nlohmann::json pointer(std::string const& action, std::string const& on)
{
    return { { "pointer", action }, { "on", on } };
}

nlohmann::json shot(std::string const& widget, std::filesystem::path const& file, bool crop = false)
{
    return { { "screenshot", widget }, { "file", file.string() }, { "crop", crop } };
}

// How far apart two colours are, channel by channel.
int distance(Rgb a, Rgb b)
{
    return std::max({ std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b) });
}

// The share of a region's pixels that stand out from `background`: ink drawn there.
double ink_share(Screenshot const& picture, PixelRect region, Rgb background)
{
    int ink = 0, all = 0;
    for (auto const& [colour, count] : picture.colours(region)) {
        all += count;
        if (distance(colour, background) > 40)
            ink += count;
    }
    return all ? double(ink) / all : 0;
}

// How many columns of the picture (from `from` on) hold ink against its most common colour:
// the width text takes up.
int ink_columns(Screenshot const& picture, int from = 0)
{
    auto const background = picture.most_common(picture.whole());
    int columns = 0;
    for (int x = from; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y)
            if (distance(picture.pixel(x, y), background) > 60) {
                ++columns;
                break;
            }
    return columns;
}

}

// A page chosen in the rail's panel of a group's pages closes the panel, and the pointer that
// still rests on the group's header (where another window's pointer or a hand left it) does not
// bring the panel back by moving there: only coming onto the header anew does.
TEST_F(ShellWindow, InTheRailAPageChosenInTheGroupsPanelLeavesThePanelClosedUntilThePointerComesBack)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-rail-panel-chosen");
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    auto const header = std::string("velmora-sidebar-group-header-app.brevon.tabs");
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            open_app("app.brevon.tabs"),
            { { "mapped", "velmora-sidebar-group-rows-app.brevon.tabs" }, { "expect", true } },
            { { "click", "velmora-sidebar-collapse" } },
            { { "mapped", "velmora-sidebar-rail-expand" }, { "expect", true } },
            pointer("hover", header),
            { { "mapped", "velmora-rail-page-panel" }, { "expect", true } },
            // The page is chosen while the pointer stays on the header.
            { { "click", "velmora-rail-page-app.brevon.tabs-2" } },
            { { "eval", "location.pathname.includes('/third/')" }, { "expect", true } },
            { { "mapped", "velmora-rail-page-panel" }, { "expect", false } },
            { { "pointer", "move" }, { "on", header }, { "at", { 0.3, 0.4 } } },
            { { "pointer", "move" }, { "on", header }, { "at", { 0.6, 0.6 } } },
            { { "wait", 0.5 } },
            { { "mapped", "velmora-rail-page-panel" }, { "expect", false } },
            // Away and back, the panel opens again.
            pointer("hover", "velmora-content-card"),
            pointer("hover", header),
            { { "mapped", "velmora-rail-page-panel" }, { "expect", true } },
        }),
        "rail-panel-chosen");
}

// The peek lies over the workspace and draws the sidebar's own background: nothing of the page
// under it, a mini-app's or a browser tab's, shows through its rows.
TEST_F(ShellWindow, ThePeekingSidebarCoversTheMiniAppAndTheBrowserTabUnderIt)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-peek-look");
    auto const shots = shots_of("peek");
    auto const over_app = shots / "peek-over-mini-app.png";
    auto const over_tab = shots / "peek-over-browser-tab.png";
    auto const rail = shots / "rail.png";
    LoopbackPage const page("<title>Page</title><p style=\"font-size:40px\">Text of the page under the peek, across its width</p>");
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "moveWindow", { 40, 30, 540, 600 } } },
            { { "sizeClass", "compact" } },
            sidebar_is(56),
            shot("velmora-sidebar-slot", rail),
            // The pointer rests on the rail's expand button, which opens the peek. A click
            // would toggle it: made after the pointer's rest had opened the peek, as on a
            // loaded machine, it closed the peek again.
            pointer("hover", "velmora-content-card"),
            pointer("hover", "velmora-sidebar-rail-expand"),
            sidebar_is(148),
            { { "wait", 0.5 } },
            shot("velmora-sidebar-slot", over_app),
            { { "key", "Escape" } },
            sidebar_is(56),
            open_tab(page.url()),
            { { "tab titled", "Page" } },
            { { "wait", 1.0 } },
            pointer("hover", "velmora-content-card"),
            pointer("hover", "velmora-sidebar-rail-expand"),
            sidebar_is(148),
            { { "wait", 0.5 } },
            shot("velmora-sidebar-slot", over_tab),
        }),
        "peek-look");
    auto const before = Screenshot::load(rail);
    ASSERT_TRUE(before);
    // The window's pictures hold its title and menu bars; the sidebar starts 78 points down.
    auto const background = before->most_common({ 8, 300, 40, 200 });
    for (auto const& file : { over_app, over_tab }) {
        auto const picture = Screenshot::load(file);
        ASSERT_TRUE(picture) << file;
        // Where the peek lies over the workspace: beside its own header's buttons, and below
        // its rows, only the sidebar's background.
        EXPECT_LE(distance(picture->most_common({ 104, 200, 40, 400 }), background), 8) << file;
        EXPECT_LE(distance(picture->most_common({ 56, 80, 56, 26 }), background), 8) << file;
        EXPECT_LT(ink_share(*picture, { 56, 80, 56, 26 }, background), 0.02) << file;
        EXPECT_LT(ink_share(*picture, { 104, 200, 40, 400 }, background), 0.02) << file;
    }
}

// Four pins fill a row of the grid wider than the sidebar at its narrowest: the rows below keep
// to the sidebar's width, with a group's chevron and close button on the sidebar, not under the
// content card.
TEST_F(ShellWindow, FourPinsInARowLeaveTheRowsAtTheSidebarsWidth)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-four-pins");
    std::vector<std::string> const apps { "app.test.second", "app.test.files", "app.test.surfaces", "app.brevon.tabs" };
    for (auto const* fixture : { BREVON_SECOND_FIXTURE, BREVON_FILES_FIXTURE, BREVON_SURFACES_FIXTURE, BREVON_CHROME_FIXTURE })
        install_fixture_app(home.path(), fixture);
    auto const shots = shots_of("four-pins");
    nlohmann::json steps = nlohmann::json::array({ brevon_steps::page_is("first"), sidebar_is(148) });
    nlohmann::json pins = nlohmann::json::array();
    for (auto const& app : apps) {
        steps.push_back(open_app(app));
        steps.push_back({ { "mapped", "velmora-sidebar-main-" + app }, { "expect", true } });
        steps.push_back({ { "press", "velmora-sidebar-main-" + app }, { "button", "secondary" } });
        steps.push_back({ { "menu item", "Pin to Sidebar" } });
        pins.push_back("nyapp:" + app);
        steps.push_back({ { "pins", pins } });
    }
    for (auto const& step : nlohmann::json::array({
             { { "mapped", "velmora-sidebar-pin-nyapp:app.brevon.tabs" }, { "expect", true } },
             { { "width", "velmora-sidebar-list" }, { "expect", 148 } },
             pointer("hover", "velmora-sidebar-group-header-app.brevon.tabs"),
             { { "mapped", "velmora-sidebar-main-close-app.brevon.tabs" }, { "expect", true } },
             { { "wait", 0.3 } },
             shot("velmora-sidebar-slot", shots / "four-pins.png"),
             shot("velmora-sidebar-group-chevron-app.brevon.tabs", shots / "chevron.png", true),
             shot("velmora-sidebar-main-close-app.brevon.tabs", shots / "close.png", true),
         }))
        steps.push_back(step);
    run_steps(bus, home.path(), declaring_bundle(home.path()), steps, "four-pins");
    // The chevron and the close button are drawn on the sidebar: their pictures hold their
    // symbols' ink.
    for (auto const* name : { "chevron.png", "close.png" }) {
        auto const picture = Screenshot::load(shots / name);
        ASSERT_TRUE(picture) << name;
        EXPECT_GE(ink_columns(*picture), 4) << name;
    }
}

// The row's menu, opened with a right click, offers the in-place rename of a main the user may
// rename: choosing it turns the row's title into an entry, which Enter ends.
TEST_F(ShellWindow, RenameInTheRowsMenuRenamesTheMainInPlace)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-rename-menu");
    auto const bundle = brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({"launch":{"initialSurface":"shell"},
        "surfaces":[{"id":"shell","role":"main","content":{"kind":"native","name":"terminal","instanceKey":"shell"}}],
        "activators":[]})"));
    // The application's Settings heads the sidebar, which a single main would not show.
    edit_json(bundle / "app.json", [](nlohmann::json& app) {
        app["settingsDestination"] = { { "kind", "controlAppPage" }, { "appId", "app.brevon.home" }, { "page", "home" } };
    });
    auto const row = std::string("velmora-sidebar-main-shell");
    auto const rename = std::string("velmora-sidebar-main-rename-shell");
    run_steps(bus, home.path(), bundle,
        nlohmann::json::array({
            { { "mapped", row }, { "expect", true } },
            pointer("right click", row),
            { { "pointer", "click" }, { "label", "Rename" } },
            { { "mapped", rename }, { "expect", true } },
            { { "enterText", rename }, { "text", "Notes" } },
            { { "mapped", rename }, { "expect", false } },
            { { "labels", row }, { "expect", { "NOTES" } } },
        }),
        "rename-menu", "");
}

// Thousands of plain footer actions: the footer and the rail's column of them build only the
// cells in sight and a few beyond (building one for every action held the window for well over
// ten seconds), a button shows the rail's tooltip, and scrolling the column brings the later ones.
TEST_F(ShellWindow, ThousandsOfFooterActionsCollapseToTheRailAtOnce)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-many-footer-actions");
    // Of the 4,998 actions.
    constexpr int FEW = 200;
    run_steps(bus, home.path(), brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal()),
        nlohmann::json::array({
            { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
            { { "eval", "window.run('manyFooterActions')" }, { "expect", true } },
            { { "eval", "document.getElementById('outcome').textContent" }, { "expect", "many" } },
            { { "mapped", "velmora-sidebar-action-many-0" }, { "expect", true } },
            { { "built", "velmora-sidebar-action-many-" }, { "atMost", FEW } },
            // Scrolled, the footer shows the cells further on.
            { { "pointer", "scroll" }, { "on", "velmora-sidebar-action-many-2" }, { "notches", 20 } },
            { { "mapped", "velmora-sidebar-action-many-60" }, { "expect", true } },
            { { "click", "velmora-sidebar-collapse" } },
            // Laid out and on screen, where the pointer rests on it.
            { { "pointer", "hover" }, { "on", "velmora-sidebar-rail-footer-action-many-0" } },
            { { "built", "velmora-sidebar-rail-footer-action-many-" }, { "atMost", FEW } },
            // Its tooltip is the rail's, beside it.
            { { "labels", "velmora-sidebar-tooltip" }, { "expect", { "Action 0" } } },
            { { "pointer", "scroll" }, { "on", "velmora-sidebar-rail-footer-action-many-2" }, { "notches", 20 } },
            { { "mapped", "velmora-sidebar-rail-footer-action-many-40" }, { "expect", true } },
        }),
        "many-footer-actions", BREVON_CONTROL_FIXTURE);
}

// At the sidebar's narrowest width a group's title still reads beside the controls the pointer
// shows; a browser tab's long title gives a tooltip no wider than 240 points; the update card
// shows the application's icon.
TEST_F(ShellWindow, TitlesTooltipsAndTheUpdateCardsIconReadAtTheSidebarsDefaultWidth)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-texts");
    install_fixture_app(home.path(), BREVON_CHROME_FIXTURE);
    auto const shots = shots_of("texts");
    auto const title = shots / "title.png";
    auto const tooltip = shots / "tooltip.png";
    auto const icon = shots / "update-icon.png";
    std::string const long_title(200, 'x');
    LoopbackPage const page("<title>" + long_title + "</title>");
    run_steps(bus, home.path(), declaring_bundle(home.path()),
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            sidebar_is(148),
            open_app("app.brevon.tabs"),
            pointer("hover", "velmora-sidebar-group-header-app.brevon.tabs"),
            { { "mapped", "velmora-sidebar-main-close-app.brevon.tabs" }, { "expect", true } },
            { { "wait", 0.3 } },
            shot("velmora-sidebar-main-app.brevon.tabs", title, true),
            shot("velmora-sidebar-slot", shots / "hovered-header.png"),
            open_tab(page.url()),
            { { "tab titled", long_title } },
            { { "mapped", "velmora-browser-tab-close-*" }, { "expect", true } },
            pointer("hover", "velmora-browser-tab-title"),
            { { "shown", "GtkTooltipWindow" }, { "expect", true } },
            { { "wait", 0.3 } },
            shot("GtkTooltipWindow", tooltip),
            { { "updateReady", { { "version", "2.1.0" } } } },
            { { "click", "velmora-update-callout" } },
            { { "mapped", "velmora-update-card" }, { "expect", true } },
            shot("velmora-update-card-icon", icon, true),
            shot("velmora-update-card", shots / "update-card.png"),
        }),
        "sidebar-texts");
    auto const title_picture = Screenshot::load(title);
    ASSERT_TRUE(title_picture);
    // Past the icon, "TABS" takes some 35 points; an ellipsis alone not a dozen.
    EXPECT_GE(ink_columns(*title_picture, 28), 25);
    auto const tooltip_picture = Screenshot::load(tooltip);
    ASSERT_TRUE(tooltip_picture);
    EXPECT_LE(tooltip_picture->width(), 240);
    EXPECT_GE(tooltip_picture->width(), 72);
    auto const icon_picture = Screenshot::load(icon);
    ASSERT_TRUE(icon_picture);
    EXPECT_GE(icon_picture->colours(icon_picture->whole()).size(), 3u);
    EXPECT_GT(ink_share(*icon_picture, icon_picture->whole(), icon_picture->pixel(0, 0)), 0.3);
}

// A browser tab's page offers the inspector only in a run that debugs its pages (a development
// run), as a mini-app's pages do; a shipped run's tabs never do.
TEST_F(ShellWindow, ABrowserTabOffersTheInspectorOnlyInARunThatDebugsItsPages)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    LoopbackPage page("<title>Plain</title><p>plain</p>");
    for (bool const development : { false, true }) {
        SCOPED_TRACE(development ? "a development run" : "a shipped run");
        TempDir home("brevon-inspectable");
        run_steps(bus, home.path(), {},
            nlohmann::json::array({
                { { "tab open", page.url() }, { "unowned", true } },
                { { "tab", { { "url", page.url() } } } },
                { { "tab inspectable", development } },
            }),
            development ? "inspectable-development" : "inspectable-shipped", development ? BREVON_UI_FIXTURE : "");
    }
}
