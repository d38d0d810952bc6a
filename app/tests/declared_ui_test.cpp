// The application's declared user interface as the launch reads it (a bundle whose "ui.json"
// the user interface cannot present ends the launch with the declaration's message), and the
// surfaces the core presents outside the layout plan.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"
#include "video_clips.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// A copy of the shipped bundle with another declaration and, when given, another app
// configuration. Copied, not linked: the core reads its assets only from inside the bundle.
void bundle_with_declaration(TempDir const& home, std::string_view declaration, std::optional<nlohmann::json> app = {})
{
    auto const bundle = home / "bundle";
    std::filesystem::create_directories(bundle);
    for (auto const& entry : std::filesystem::directory_iterator(BREVON_RESOURCES))
        if (entry.path().filename() != "ui.json" && !(app && entry.path().filename() == "app.json"))
            std::filesystem::copy(entry.path(), bundle / entry.path().filename(), std::filesystem::copy_options::recursive);
    home.write("bundle/ui.json", declaration);
    if (app)
        home.write("bundle/app.json", app->dump());
}

// The shipped app configuration with the members given replaced.
nlohmann::json shipped_app_config(nlohmann::json const& changes)
{
    std::ifstream file(std::filesystem::path(BREVON_RESOURCES) / "app.json");
    auto config = nlohmann::json::parse(file);
    config.update(changes);
    return config;
}


// The shipped app configuration with a page of the control app (the Home mini-app, or the
// mini-app of a development run) as the application's Settings, whose item heads the sidebar.
nlohmann::json with_settings(std::string const& control_app = "app.brevon.home", std::string const& page = "home")
{
    return shipped_app_config({ { "settingsDestination", { { "kind", "controlAppPage" }, { "appId", control_app }, { "page", page } } } });
}

// A declaration of the surfaces mini-app as the main with `aside_app` beside it, in an aside
// "notes" at its left edge.
void bundle_with_notes_aside(TempDir const& home, std::string const& aside_app, std::optional<nlohmann::json> app = {})
{
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"home"},"surfaces":[
            {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.test.surfaces"}},
            {"id":"notes","role":"aside","edge":"left","attachTo":"home","content":{"kind":"nyapp","appId":")"
            + aside_app + R"("}}],"activators":[]})",
        std::move(app));
}

// A script evaluated in the page of the aside "notes", until it answers `expect`.
nlohmann::json in_aside(std::string const& script, nlohmann::json expect)
{
    return { { "eval", script }, { "in", "velmora-panel-notes" }, { "expect", std::move(expect) } };
}

// The media framework's plugin registry as this process built it, which a brevon with a fresh
// home would otherwise build again before its first clip.
std::string gst_registry()
{
    std::string registry = "GST_REGISTRY=" + (std::filesystem::path(g_get_user_cache_dir()) / "gstreamer-1.0" / "registry.bin").string();
    std::error_code failed;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(g_get_user_cache_dir()) / "gstreamer-1.0", failed))
        if (entry.path().filename().string().starts_with("registry."))
            registry = "GST_REGISTRY=" + entry.path().string();
    if (auto const* given = g_getenv("GST_REGISTRY"))
        registry = std::string("GST_REGISTRY=") + given;
    return registry;
}

// Runs brevon with the video mini-app, a clip rendered into its copy, in an aside "notes" beside
// the surfaces mini-app, the main: the steps given come once the aside opened on its home page.
// A window manager runs, as on a person's desktop: the keys go to the window it gave them to.
void run_in_a_video_aside(std::string const& home_name, nlohmann::json const& steps)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto const manager = velmora::testing::WindowManager::start();
    ASSERT_TRUE(manager) << manager.error();
    TempDir home(home_name);
    auto const clips = home / "app.test.video";
    std::filesystem::copy(BREVON_VIDEO_FIXTURE, clips, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(clips / "media");
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(velmora::media::testing::make_clip(clips / "media" / "clip.mp4", 320, 180, 30));
    install_fixture_app(home.path(), clips);
    bundle_with_notes_aside(home, "app.test.video");
    auto all = nlohmann::json::array({
        brevon_steps::page_is("home"),
        brevon_steps::run("openNotes"),
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        in_aside("document.body.dataset.page", "home"),
    });
    all.insert(all.end(), steps.begin(), steps.end());
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE, all,
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), gst_registry() });
}

}

TEST(DeclaredUi, ALaunchWithADeclarationThatCannotBePresentedEndsWithItsMessage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    struct Case {
        std::string declaration;
        std::string message;
    };
    std::vector<Case> const cases {
        { R"({"launch":{"initialSurface":"home"},"surfaces":[
              {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.brevon.home"}},
              {"id":"more","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})",
            "Unsupported app UI config: Linux app UI requires exactly one declared main surface" },
        { R"({"launch":{"initialSurface":"home"},"surfaces":[]})",
            "Invalid app UI config: failed to decode generated bundle config: activators" },
    };
    for (auto const& c : cases) {
        TempDir home("brevon-declared-ui");
        bundle_with_declaration(home, c.declaration);
        auto brevon = Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(), { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() }));
        // The words show in a window as well, until it is closed: SIGTERM closes it.
        ASSERT_TRUE(brevon.wait_for_output("brevon: cannot start", std::chrono::seconds(60))) << brevon.output;
        ::kill(brevon.pid, SIGTERM);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
        EXPECT_NE(brevon.output.find("brevon: cannot start \xE2\x80\x94 " + c.message), std::string::npos) << brevon.output;
    }
}

// A web address as the declared main is a tab of the shell's browser from the start, at that
// address; the browser itself as the main opens its blank page.
TEST(DeclaredUi, AWebAddressOrTheBrowserDeclaredAsTheMainOpensAtStartAsATabOfTheShellsBrowser)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    httplib::Server server;
    server.Get("/start", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<title>Declared start</title><p>start", "text/html");
    });
    int const port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    auto const address = "http://127.0.0.1:" + std::to_string(port) + "/start";
    struct Case {
        std::string content;
        nlohmann::json tab;
    };
    std::vector<Case> const cases {
        { R"({"kind":"url","url":")" + address + R"("})", { { "url", address }, { "title", "Declared start" } } },
        { R"({"kind":"native","name":"browser"})", { { "url", "about:blank" } } },
    };
    for (auto const& c : cases) {
        TempDir home("brevon-declared-web-main");
        bundle_with_declaration(home, R"({"launch":{"initialSurface":"web"},"surfaces":[
            {"id":"web","role":"main","content":)" + c.content + R"(}],"activators":[]})");
        nlohmann::json const steps = nlohmann::json::array({ { { "tab", c.tab } } });
        auto const steps_file = home.path() / "steps.json";
        std::ofstream(steps_file) << steps.dump();
        auto brevon = Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(),
                { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
        brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150), c.content);
    }
    server.stop();
    serving.join();
}

namespace {

// A web address declared as the main: a page served on loopback (never from a cache, counted),
// the declaration naming it, and the steps of a person closing its tab, after which Home shows.
struct DeclaredWebMain {
    httplib::Server server;
    std::atomic<int> served = 0;
    int port = 0;
    std::thread serving;
    std::string address;

    DeclaredWebMain()
    {
        server.Get("/start", [this](httplib::Request const&, httplib::Response& response) {
            ++served;
            response.set_header("Cache-Control", "no-store");
            response.set_content("<title>Declared start</title><p>start", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        if (port > 0)
            serving = std::thread([this] { server.listen_after_bind(); });
        address = "http://127.0.0.1:" + std::to_string(port) + "/start";
    }
    ~DeclaredWebMain()
    {
        server.stop();
        if (serving.joinable())
            serving.join();
    }
    void declare_in(TempDir const& home) const
    {
        bundle_with_declaration(home, R"({"launch":{"initialSurface":"web"},"surfaces":[
        {"id":"web","role":"main","content":{"kind":"url","url":")" + address + R"("}}],"activators":[]})");
    }
    // The page clicked, then Ctrl+W, as a person closes a tab.
    nlohmann::json close_steps() const
    {
        return nlohmann::json::array({
            { { "tab", { { "url", address }, { "title", "Declared start" } } } },
            { { "mapped", "velmora-browser-view" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-web" } },
            { { "realKey", "<Control>w" } },
            { { "mapped", "velmora-browser-view" }, { "expect", false } },
            { { "mapped", "velmora-main-app-app.brevon.home" }, { "expect", true } },
            { { "eval", "location.pathname" }, { "expect", "/app.brevon.home/pages/home/index.html" } },
        });
    }
};

// Starts brevon on the home's bundle with the steps, which must all run.
void run_declared(SessionBus const& bus, TempDir const& home, nlohmann::json const& steps)
{
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

}

// Closing the tab of a web address declared as the main, as a person does (the page clicked,
// then Ctrl+W), closes the main through the core: the browser gives the main area to the main
// the core shows next, here Home, rather than leaving the closed page's address over an empty
// page.
TEST(DeclaredUi, ClosingTheTabOfAWebAddressMainGivesTheMainAreaToTheMainTheCoreShows)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    DeclaredWebMain web;
    ASSERT_GT(web.port, 0);
    TempDir home("brevon-declared-web-close");
    web.declare_in(home);
    run_declared(bus, home, web.close_steps());
}

// Reopened from the sidebar, a web address declared as the main could no longer be closed: its
// close handed the main area to the host, which opened the same page again at once. Each close,
// the first and those of the main reopened from its row, gives the main area to Home.
TEST(DeclaredUi, AWebAddressMainReopenedFromTheSidebarClosesEachTime)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    DeclaredWebMain web;
    ASSERT_GT(web.port, 0);
    TempDir home("brevon-declared-web-reclose");
    web.declare_in(home);
    nlohmann::json steps = nlohmann::json::array();
    for (int round = 0; round < 3; ++round) {
        if (round > 0)
            steps.push_back({ { "pointer", "click" }, { "on", "velmora-sidebar-main-web" } });
        for (auto const& step : web.close_steps())
            steps.push_back(step);
        // Given the time to come back, the closed page stays closed.
        steps.push_back({ { "wait", 0.5 } });
        steps.push_back({ { "mapped", "velmora-browser-view" }, { "expect", false } });
    }
    run_declared(bus, home, steps);
    EXPECT_EQ(web.served.load(), 3);
}

TEST(DeclaredUi, AWindowSurfaceTheCoreOpensIsAWindowOfItsOwnUntilItsCloseButtonEndsIt)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surface-window");
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        { { "surface", { { "id", "notes-window" }, { "page", "second" } } } },
        { { "window", "velmora-surface:notes-window" } },
        { { "click", "velmora-surface-close" } },
        { { "window", "velmora-surface:notes-window" }, { "shown", false } },
        // The id is free again once the core heard of the close.
        { { "surface", { { "id", "notes-window" }, { "page", "second" } } } },
        { { "window", "velmora-surface:notes-window" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();

    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

TEST(DeclaredUi, TheDeclaredMainIsRegisteredWithTheCoreAtLaunchAndItsTitlebarActionShown)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-declared-main");
    auto const bundle = brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal());
    nlohmann::json const steps = nlohmann::json::array({
        { { "switcher", "app.brevon.home" }, { "expect", { "home" } } },
        // The core answers the main surface's context menu through the runtime.
        { { "menu", "home" }, { "has", nlohmann::json::array() } },
        // The declared titlebar action shows in the window's header bar while its host is shown.
        { { "mapped", "velmora-titlebar-action-toggle-terminal" }, { "expect", true } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();

    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_BUNDLE_DIR=" + bundle.string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120));
}

TEST(DeclaredUi, AnAsideTheMiniAppOpensDocksAtItsEdgeOfTheShellWindowUntilItsCloseButtonOrTabMenuEndsIt)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-docked-aside");
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"home"},"surfaces":[
            {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.test.uiapi"}}],"activators":[]})");
    nlohmann::json const notes_aside = { { "id", "notes" }, { "page", "second" }, { "kind", "overlay" }, { "role", "aside" },
        { "position", 3 } };
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        { { "activeMain", true } },
        { { "surface", notes_aside } },
        // A panel of the shell window at the right edge, as wide as an aside without a size.
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        { { "mapped", "velmora-surface:notes" }, { "expect", true } },
        { { "width", "velmora-panel-notes" }, { "expect", 360 } },
        { { "click", "velmora-surface-close" } },
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        // The id is free again once the core heard of the close, and the panel comes back; its
        // tab's menu closes it too.
        { { "surface", notes_aside } },
        { { "mapped", "velmora-surface:notes" }, { "expect", true } },
        { { "click", "velmora-slot-tab-menu-notes" } },
        { { "menu item", "Close" } },
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        { { "surface", notes_aside } },
        { { "mapped", "velmora-surface:notes" }, { "expect", true } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();

    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(),
                "BREVON_UI_STEPS=" + steps_file.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120));
}

TEST(DeclaredUi, TheSidebarListsTheMainsWhoseContextMenuComesFromTheCoreAndItsHeaderHoldsSettings)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-sidebar-mains");
    // The shipped declaration, with the Home mini-app's page as the application's Settings.
    std::ifstream shipped(std::filesystem::path(BREVON_RESOURCES) / "ui.json");
    bundle_with_declaration(home, std::string(std::istreambuf_iterator<char>(shipped), {}),
        shipped_app_config({ { "settingsDestination", { { "kind", "controlAppPage" }, { "appId", "app.brevon.home" }, { "page", "home" } } } }));
    nlohmann::json const steps = nlohmann::json::array({
        // The declared main is the sidebar's one main; Settings heads the sidebar.
        { { "mapped", "velmora-sidebar-main-home" }, { "expect", true } },
        { { "mapped", "velmora-sidebar-action-velmora:static-settings" }, { "expect", true } },
        // A right click on the main shows the core's menu of it, whose Restart the core runs.
        // The main's row shows before its mini-app has started, and a menu asked for then has
        // none of the mini-app's items: the click comes once its page has loaded.
        { { "eval", "location.pathname" }, { "expect", "/app.brevon.home/pages/home/index.html" } },
        { { "press", "velmora-sidebar-main-home" }, { "button", "secondary" } },
        { { "menu item", "Restart" } },
        { { "mapped", "velmora-sidebar-main-home" }, { "expect", true } },
        // Settings asks the core, which opens the Home mini-app's page as the control app; the
        // main area shows it.
        { { "click", "velmora-sidebar-action-velmora:static-settings" } },
        { { "wait", 1 } },
        { { "mapped", "velmora-sidebar-main-home" }, { "expect", true } },
        { { "webView", "velmora-content-card" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();

    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120));
    EXPECT_EQ(brevon.output.find("static Settings destination resolution failed"), std::string::npos) << brevon.output;
}

TEST(DeclaredUi, ADeclaredAsideTheMiniAppsLogicOpensDocksAtItsEdgeUntilItsTabMenuClosesIt)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-declared-aside");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    bundle_with_notes_aside(home, "app.test.second");
    using brevon_steps::outcome_is;
    using brevon_steps::page_is;
    using brevon_steps::run;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("openNotes"),
        // The core asks the declared user interface for the aside, which docks the second
        // mini-app's page in a panel at the declared edge.
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        outcome_is("app aside"),
        // Its tab's menu closes it: the panel goes and the mini-app with it.
        { { "click", "velmora-slot-tab-menu-notes" } },
        { { "menu item", "Close" } },
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        // The logic opens it again.
        run("openNotes"),
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE, steps,
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

// Ctrl+Alt+\ on the real keyboard collapses the mini-app's aside and gives the keyboard to the
// main page, and reveals it again with the keyboard in the aside's page.
TEST(DeclaredUi, TheKeyboardsAsideToggleHandsTheKeysToTheAsideItRevealsAndBackToTheMainPage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-aside-keys");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    bundle_with_notes_aside(home, "app.test.second");
    using brevon_steps::outcome_is;
    using brevon_steps::page_is;
    using brevon_steps::run;
    nlohmann::json const toggle = { { "realKey", "<Control><Alt>backslash" } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("openNotes"),
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        outcome_is("app aside"),
        toggle,
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        { { "focus", "velmora-content-card" }, { "active", true } },
        toggle,
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        { { "focus", "velmora-panel-notes" }, { "active", true } },
        toggle,
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        { { "focus", "velmora-content-card" }, { "active", true } },
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE, steps,
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

// A video playing in a mini-app's aside stops before the aside is hidden and plays on once it is
// shown again.
TEST(DeclaredUi, AVideoInAnAsideStopsWhileTheAsideIsHiddenAndPlaysOnWhenItShows)
{
    nlohmann::json const toggle = { { "realKey", "<Control><Alt>backslash" } };
    // The player's own events, in the order they came: a pause after it played, then playing
    // again after that pause.
    std::string const paused_then_played
        = "(() => { const at = events.indexOf('pause', events.indexOf('playing')); return at > 0 && events.indexOf('playing', at) > at; })()";
    run_in_a_video_aside("brevon-aside-video", nlohmann::json::array({
        in_aside("window.mountLooping()", true),
        in_aside("window.eventOrder(['playing'])", "playing"),
        in_aside("window.eventCount('pause')", 0),
        toggle,
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        toggle,
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        in_aside(paused_then_played, true),
        in_aside("window.eventCount('error')", 0),
    }));
}

// A media swiper over an aside's page shows the aside's files, not the main mini-app's: its
// clip, named as a picture, is found and refused as no picture, and named as a video (with a
// poster) it plays to its end.
TEST(DeclaredUi, AMediaSwiperInAnAsideShowsTheFilesOfTheAsidesMiniApp)
{
    nlohmann::json const items = nlohmann::json::array({
        { { "type", "image" }, { "src", "media/clip.mp4" } },
        { { "type", "video" }, { "src", "media/clip.mp4" }, { "poster", "poster.png" }, { "muted", true } },
    });
    std::string const mount = "window.mountComponent('gallery', 'media-swiper.native', "
        + nlohmann::json({ { "items", items }, { "animation", "none" } }).dump() + ")";
    std::string const next = "(() => { window.webkit.messageHandlers.NativeComponent.postMessage("
                             "{ action: 'component.command', id: 'gallery', name: 'next' }); return true; })()";
    std::string const decode_error = "decode: image decode failed";
    run_in_a_video_aside("brevon-aside-swiper", nlohmann::json::array({
        in_aside(mount, true),
        in_aside("window.errorsOf('gallery')", decode_error),
        // The clip's page, not yet played, shows its poster.
        { { "shown", "velmora-player-poster" }, { "expect", true } },
        in_aside(next, true),
        in_aside("window.eventOrder(['change', 'videoended'])", "change,videoended"),
        in_aside("window.errorsOf('gallery')", decode_error),
    }));
}

TEST(DeclaredUi, TheSidebarGroupOfAMiniAppInAnAsideHidesAndShowsThatAside)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-declared-aside-group");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    // Settings keeps the sidebar, whose one main would otherwise leave it nothing to show.
    bundle_with_notes_aside(home, "app.test.second", with_settings("app.test.surfaces"));
    std::filesystem::copy(BREVON_SURFACES_FIXTURE, home / "bundle" / "app.test.surfaces", std::filesystem::copy_options::recursive);
    using brevon_steps::page_is;
    using brevon_steps::run;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("openNotes"),
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        // The aside's mini-app is listed as a group: choosing it puts the aside away, and
        // choosing it again brings it back, the main area keeping its page.
        { { "click", "velmora-sidebar-main-app.test.second" } },
        { { "mapped", "velmora-panel-notes" }, { "expect", false } },
        { { "click", "velmora-sidebar-main-app.test.second" } },
        { { "mapped", "velmora-panel-notes" }, { "expect", true } },
        page_is("home"),
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE, steps,
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

TEST(DeclaredUi, ClosingTheShellWindowWithoutAStatusBarItemQuitsTheApplication)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell-close");
    // The shipped declaration; the application's Settings keeps the sidebar, whose one main
    // would otherwise leave it nothing to show.
    std::ifstream shipped(std::filesystem::path(BREVON_RESOURCES) / "ui.json");
    bundle_with_declaration(home, std::string(std::istreambuf_iterator<char>(shipped), {}), with_settings());
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ { { "mapped", "velmora-sidebar-main-home" }, { "expect", true } },
                                                          { { "close", "main" } } })
                                     .dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 0) << brevon.output;
    EXPECT_NE(brevon.output.find("UI step 1 done"), std::string::npos) << brevon.output;
}

TEST(DeclaredUi, AMiniAppMovesBetweenAnAsideAndTheMainAreaWithItsPageAndAMaximisedAsideGivesWayToTheMain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-aside-moves");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    // Settings keeps the sidebar, whose main is clicked, while the only main shows.
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"home"},"surfaces":[
            {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.test.surfaces"}}],"activators":[]})",
        with_settings("app.test.surfaces"));
    // The core checks the Settings page among the bundle's files.
    std::filesystem::copy(BREVON_SURFACES_FIXTURE, home / "bundle" / "app.test.surfaces", std::filesystem::copy_options::recursive);
    std::string const second = "app.test.second";
    nlohmann::json const steps = nlohmann::json::array({
        brevon_steps::page_is("home"),
        { { "openPanel", { { "panel", "side" }, { "app", second } } } },
        // What the page holds shows that the page itself moves each time, not a new one.
        { { "eval", "document.body.dataset.page" }, { "in", "velmora-panel-side" }, { "expect", "second" } },
        { { "eval", "window.moved = 'kept'" }, { "in", "velmora-panel-side" }, { "expect", "kept" } },
        // Promoted: the aside's page comes into the main area and the panel goes.
        { { "promote", second } },
        { { "mapped", "velmora-panel-side" }, { "expect", false } },
        { { "eval", "window.moved" }, { "in", "velmora-main-app-" + second }, { "expect", "kept" } },
        // Demoted: the main area's page goes into an aside of its own at the right edge, and the
        // main area shows the window's declared main again.
        { { "demote", second } },
        { { "eval", "window.moved" }, { "in", "velmora-panel-" + second }, { "expect", "kept" } },
        { { "webView", "velmora-main-app-app.test.surfaces" } },
        // Maximised, the aside takes the main area; going back to the main from the sidebar
        // gives it back.
        { { "click", "velmora-panel-maximize-" + second } },
        { { "fullscreen", second }, { "expect", true } },
        { { "click", "velmora-sidebar-main-home" } },
        { { "fullscreen", second }, { "expect", false } },
        { { "webView", "velmora-panel-" + second } },
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE, steps,
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

TEST(DeclaredUi, AModalOverlayDimsTheWindowAndKeepsItsClicksWhileOneDismissedOutsideEndsOnAClickThere)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-overlay-backdrop");
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"home"},"surfaces":[
            {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.test.uiapi"}}],"activators":[]})");
    auto sheet = [](std::string const& id, nlohmann::json options) {
        nlohmann::json spec = { { "id", id }, { "page", "second" }, { "kind", "overlay" }, { "role", "float" }, { "position", 2 } };
        spec.update(options);
        return nlohmann::json { { "surface", spec } };
    };
    std::string const modal_backdrop = "velmora-surface-backdrop:modal-sheet";
    std::string const light_backdrop = "velmora-surface-backdrop:light-sheet";
    nlohmann::json const steps = nlohmann::json::array({
        brevon_steps::page_is("first"),
        // Modal: the window's content is dimmed inside the window and a click on it changes
        // nothing; the close button ends the overlay and its dim.
        sheet("modal-sheet", { { "modal", true } }),
        { { "mapped", modal_backdrop }, { "expect", true } },
        { { "colour", modal_backdrop }, { "property", "background-color" }, { "expect", "rgba(0,0,0,0.45)" } },
        { { "press", modal_backdrop } },
        { { "wait", 0.5 } },
        { { "window", "velmora-surface:modal-sheet" } },
        { { "click", "velmora-surface-close" } },
        { { "mapped", modal_backdrop }, { "expect", false } },
        // Dismissed by a click outside: nothing lies over the window's content, and the real
        // pointer's click there ends it and acts on the page as well.
        sheet("light-sheet", { { "dismiss", "tapOutside" } }),
        { { "window", "velmora-surface:light-sheet" } },
        { { "mapped", light_backdrop }, { "expect", false } },
        { { "eval", "(window.__pressed = 0, addEventListener('mousedown', () => window.__pressed++), true)" }, { "expect", true } },
        { { "pointer", "click" }, { "on", "velmora-content-card" }, { "at", { 0.97, 0.6 } } },
        { { "window", "velmora-surface:light-sheet" }, { "shown", false } },
        { { "eval", "window.__pressed" }, { "expect", 1 } },
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

// A bundle whose only root is a status-bar float starts with that float alone: no empty shell
// window beside it.
TEST(DeclaredUi, AFloatRootStartsWithNoMainWindowOnScreen)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-float-root");
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"quick"},"surfaces":[
            {"id":"quick","role":"float","anchor":"activator","size":{"width":300,"height":240},
             "content":{"kind":"nyapp","appId":"app.test.uiapi"}}],
            "activators":[{"id":"open-quick","kind":"menuBarItem","label":"Quick",
                           "action":{"kind":"toggleSurface","surface":"quick"}}]})");
    std::string const panel = "velmora-independent-panel:quick";
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "in", panel }, { "expect", "first" } },
        { { "mapped", panel }, { "expect", true } },
        { { "shellWindow", false } },
        { { "mapped", "velmora-surface-shell" }, { "expect", false } },
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

TEST(DeclaredUi, AStatusBarFloatIsAPanelOfItsOwnThatEscapeDismissesAndItsActivatorShowsAgainWithItsPage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-status-panel");
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"quick"},"surfaces":[
            {"id":"quick","role":"float","anchor":"activator","size":{"width":300,"height":240},
             "content":{"kind":"nyapp","appId":"app.test.uiapi"}}],
            "activators":[{"id":"open-quick","kind":"menuBarItem","label":"Quick",
                           "action":{"kind":"toggleSurface","surface":"quick"}}]})");
    std::string const panel = "velmora-independent-panel:quick";
    nlohmann::json const steps = nlohmann::json::array({
        // The launch opens the float's mini-app in a panel of its own.
        { { "eval", "document.body.dataset.page" }, { "in", panel }, { "expect", "first" } },
        { { "eval", "window.kept = 'yes'" }, { "in", panel }, { "expect", "yes" } },
        { { "width", panel }, { "expect", 300 } },
        // Escape dismisses it.
        { { "key", "Escape" } },
        { { "mapped", panel }, { "expect", false } },
        // The status-bar menu's entry shows it again with the same page, and toggles it away
        // while it is shown.
        { { "statusActivator", "open-quick" } },
        { { "eval", "window.kept" }, { "in", panel }, { "expect", "yes" } },
        { { "statusActivator", "open-quick" } },
        { { "mapped", panel }, { "expect", false } },
    });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

// A bundle whose only surface is a status-bar float whose page cannot open tells the person why
// and ends once they have read it, with nothing left to show and no status-bar item to come
// back through. It ended at once, unseen and without a word: the failed page's session closed
// the application's window. The reason is the page's set-up's (the app defines no such page),
// in words: it reached only the log, and the notice said the log names it.
TEST(DeclaredUi, AStatusBarFloatWhosePageCannotOpenTellsThePersonWhyBeforeTheApplicationEnds)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-float-fails");
    bundle_with_declaration(home,
        R"({"launch":{"initialSurface":"quick"},"surfaces":[
            {"id":"quick","role":"float","anchor":"activator","size":{"width":300,"height":240},
             "content":{"kind":"nyapp","appId":"app.test.uiapi","path":"pages/missing/index"}}],
            "activators":[{"id":"open-quick","kind":"menuBarItem","label":"Quick",
                           "action":{"kind":"toggleSurface","surface":"quick"}}]})");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({
                                                          { { "mapped", "velmora-panel-open-failed" }, { "expect", true } },
                                                          { { "mapped", "velmora-independent-panel:quick" }, { "expect", false } },
                                                          // Words that name the app, its page and why the page's set-up failed, not
                                                          // the core's record of the request or of the set-up.
                                                          { { "labels", "velmora-panel-open-failed" },
                                                              { "expect",
                                                                  { "This Panel Could Not Be Opened",
                                                                      "UI API could not set up the page of this panel. The app has no page pages/missing/index.",
                                                                      "OK" } } },
                                                          { { "pointer", "click" }, { "label", "OK" } },
                                                      })
                                     .dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { "VELMORA_NYAPP_PATH=" BREVON_UI_FIXTURE, "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(),
                "BREVON_UI_STEPS=" + steps_file.string() }));
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(120)), 0) << brevon.output;
    EXPECT_NE(brevon.output.find("UI step 1 done"), std::string::npos) << "the notice was on screen and the panel not\n"
                                                                       << brevon.output;
    EXPECT_NE(brevon.output.find("UI step 3 done"), std::string::npos) << "the application ended before the person read why\n"
                                                                       << brevon.output;
    EXPECT_NE(brevon.output.find("AppUI failed to open independent panel surface=quick"), std::string::npos) << brevon.output;
    // The log keeps the set-up's own record of why.
    EXPECT_NE(brevon.output.find("PageInstance not found: pages/missing/index"), std::string::npos) << brevon.output;
}
