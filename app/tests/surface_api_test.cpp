// A mini-app's logic opens one of its own pages as a surface: the options are checked at the
// call, the page gets its logic object and the handle that ties it to its opener, messages go
// both ways over the handle's port, the key finds the handle, and a close from the page's side
// reaches the opener's handle and takes the page's handle away. A declared surface the
// application does not have is refused by the user interface. Another mini-app, installed in
// the private store beforehand, opens by its id and leaves again, and the one that opened it is
// current and shown once more. A link on the product's link host given to a second brevon goes
// to the running one, which opens the mini-app the link names.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <thread>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

TEST(SurfaceApi, APageOpenedAsASurfaceTalksToItsOpenerAndClosesFromItsOwnSide)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surfaces");
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("badOptions"),
            outcome_is("E_INVALID_ARG invalid_arg edge is not supported for page surfaces; use position with as: 'float'"),
            run("openFloat"),
            outcome_is("page float true pong:ping programmatic false false undefined"),
            run("openUnknown"),
            outcome_is("E_NOT_FOUND not_declared cannot ensure managed surface provider: id=nowhere"),
        }));
}

// Starts the fixture's openAddress with the address; its answer lands in the page's #outcome.
nlohmann::json open_address(std::string const& url)
{
    auto const call = fmt::format(
        "(() => {{ const out = document.getElementById('outcome'); out.textContent = ''; "
        "nyPage.ready.then(() => nyPage.call('openAddress', {{ url: {} }})).then((v) => {{ out.textContent = String(v); }}, "
        "(e) => {{ out.textContent = 'failed: ' + e.message; }}); return true; }})()",
        nlohmann::json(url).dump());
    return { { "eval", call }, { "expect", true } };
}

// A file of the app's own whose name holds a '%' opens in a tab that shows it: the engine is
// handed the '%' as "%25", where the call said the tab was open and the tab stayed blank.
TEST(SurfaceApi, AFileNamedWithAPercentOpensInATabThatShowsIt)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-percent-file");
    auto const app = home.path() / "app";
    std::filesystem::copy(BREVON_SURFACES_FIXTURE, app, std::filesystem::copy_options::recursive);
    std::ofstream(app / "100%.txt") << "one hundred percent";
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            open_address("file://" + (app / "100%.txt").string()),
            outcome_is("opened tab"),
            { { "tab eval", "document.body.innerText.trim()" }, { "expect", "one hundred percent" } },
        }));
}

// A surface's page lives as long as the surface: a closed window takes its page object with
// it, and a stack page left with navigateBack takes the float it opened.
TEST(SurfaceApi, PagesGoWithTheirSurfacesAndFloatsWithThePageThatOpenedThem)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surfaces");
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("closeWindow"),
            outcome_is("page unloaded"),
            run("leaveFloatOpener"),
            outcome_is("page owner_closed"),
        }));
}

// A page opened as a window is titled by the page and its app, as the desktop lists the window.
TEST(SurfaceApi, APageOpenedAsAWindowIsTitledByThePageAndItsApp)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surface-title");
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("openWindow"),
            outcome_is("opened"),
            { { "window", "velmora-surface:*" }, { "title", "panel \u2013 Surfaces" } },
        }));
}

// A float stands out from the page it lies over by an edge of its own, at 3:1 against a white
// page inside it and round it alike (it was white on white), and its page takes the keys it
// asks for: its field focused at ready gets what is typed. The first click on the page beside
// it acts there, where the pane that closes the float on a click beside it took the click.
TEST(SurfaceApi, AFloatShowsItsEdgeAndItsPageTakesTheKeys)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surface-float");
    auto const shot = home.path() / "float.png";
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "(document.body.style.background = '#ffffff', true)" }, { "expect", true } },
            run("openFloatKept"),
            outcome_is("opened"),
            { { "window", "velmora-surface:*" } },
            { { "screenshot", "velmora-surface:*" }, { "file", shot.string() } },
            { { "realKey", "h" } },
            { { "realKey", "i" } },
            run("panelTyped"),
            outcome_is("hi"),
            { { "eval", "(window.__clicks = 0, addEventListener('mousedown', () => window.__clicks++), true)" }, { "expect", true } },
            // The person's first click on the page beside the float acts there.
            { { "pointer", "click" }, { "on", "velmora-main-app-app.test.surfaces" }, { "at", { 0.03, 0.97 } } },
            { { "eval", "window.__clicks" }, { "expect", 1 } },
        }));
    auto const picture = velmora::testing::Screenshot::load(shot);
    ASSERT_TRUE(picture);
    int const w = picture->width(), h = picture->height();
    auto const inside = picture->pixel(w / 2, h - 8);
    for (auto const& [x, y] : { std::pair { 0, h / 2 }, std::pair { w - 1, h / 2 }, std::pair { w / 2, 0 }, std::pair { w / 2, h - 1 } }) {
        auto const edge = picture->pixel(x, y);
        std::cout << "measured: the float's edge at " << x << "," << y << ": " << velmora::testing::contrast_ratio(edge, inside) << ":1\n";
        EXPECT_GE(velmora::testing::contrast_ratio(edge, inside), 3.0) << "the float's edge at " << x << "," << y;
        EXPECT_GE(velmora::testing::contrast_ratio(edge, { 255, 255, 255 }), 3.0) << "the float's edge on the white page at " << x << "," << y;
    }
}

// Pages opened while the app's logic is slow to make their page objects: the opens wait for the
// logic without holding the host's threads, so a host call made meanwhile is answered at once,
// and every page still opens.
TEST(SurfaceApi, PagesWhoseLogicIsSlowToComeHoldUpNoOtherHostCall)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-slow-surfaces");
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("openSlowPanels"),
            outcome_is("opening"),
            { { "eval", "window.timeHostCall(1000)" }, { "expect", true } },
            outcome_is("answered in time"),
            run("slowPanelsOpened"),
            outcome_is("6 opened"),
        }));
}

// What a surface's page takes (threads, descriptors, a web process) is given back when the
// surface closes, and what another app's pages (and their web context) took when it is left: twenty more cycles of a
// float and a window opened and closed, and eight more visits to a second app, leave the counts
// where the first ones left them. A per-view leak kept two threads and a few descriptors a
// cycle; the margins are for the pools that grow and shrink on their own.
TEST(SurfaceApi, OpeningAndClosingSurfacesGivesBackTheirThreadsDescriptorsAndWebProcesses)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surface-cycles");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const measured = home.path() / "measured";
    auto steps = nlohmann::json::array({ page_is("home"), run("cycleSurfaces"), outcome_is("5 cycles") });
    auto const visit_second = [&] {
        for (auto step : { run("goSecond"), page_is("second"), run("back"), page_is("home") })
            steps.push_back(step);
    };
    visit_second();
    visit_second();
    auto const warmed = "UI step " + std::to_string(steps.size() - 1) + " done";
    steps.push_back({ { "fileExists", measured.string() } });
    for (int batch = 0; batch < 4; ++batch) {
        steps.push_back(run("cycleSurfaces"));
        steps.push_back(outcome_is("5 cycles"));
        visit_second();
        visit_second();
    }
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_SURFACES_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    expect_measured_steps_give_back_what_they_took(brevon, warmed, measured);
}

TEST(SurfaceApi, AMiniAppOpensAnotherInstalledOneByIdWhichLeavesAgain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-second-app");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("goSecond"),
            page_is("second"),
            run("back"),
            // The opener is current again, its page shown and its logic answering.
            page_is("home"),
            { { "eval", "document.visibilityState" }, { "expect", "visible" } },
            run("again"),
            outcome_is("home again"),
            // It heard that it came back once.
            run("showsHeard"),
            outcome_is("open switch_back"),
            // Opened and left again, it comes back again.
            run("goSecond"),
            page_is("second"),
            run("back"),
            page_is("home"),
            { { "eval", "document.visibilityState" }, { "expect", "visible" } },
        }));
}

// An app open refused for what the call asked says the business code's own message, the reason
// in its detail, and opens nothing.
TEST(SurfaceApi, AnAppOpenRefusedForItsArgumentsSaysInvalidParameterWithTheReasonInItsDetail)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-bad-channel");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("badChannel"),
            outcome_is("E_INVALID_ARG | Invalid parameter | 1002 | invalid channel: Draft"),
            page_is("home"),
        }));
}

// Every mini-app page has the one origin, so local storage is kept apart by app: what one app
// stored its own later page reads, another app does not, and that app's writes leave the
// first app's value alone.
TEST(SurfaceApi, AMiniAppsLocalStorageIsItsOwn)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-app-storage");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const stored = [](std::string const& expected) {
        return nlohmann::json { { "eval", "String(localStorage.getItem('mark'))" }, { "expect", expected } };
    };
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "(localStorage.setItem('mark', 'surfaces'), localStorage.getItem('mark'))" }, { "expect", "surfaces" } },
            run("panelSees"),
            outcome_is("panel saw surfaces"),
            run("goSecond"),
            page_is("second"),
            stored("null"),
            { { "eval", "(localStorage.setItem('mark', 'second'), localStorage.getItem('mark'))" }, { "expect", "second" } },
            run("back"),
            page_is("home"),
            stored("surfaces"),
        }));
}

TEST(SurfaceApi, ALinkGivenToASecondBrevonOpensTheMiniAppItNamesInTheRunningOne)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-app-link");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("home"), page_is("second") }).dump();
    auto const env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_SURFACES_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() });
    auto running = velmora::testing::Child::spawn({ BREVON_BIN }, env);
    ASSERT_TRUE(running.wait_for_output("UI step 0 done", std::chrono::seconds(90))) << running.output;
    auto second = velmora::testing::Child::spawn({ BREVON_BIN, "https://brevon.app/nyapp/app.test.second" }, env);
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(30)), 0) << second.output;
    expect_steps_ran_then_quit(running, std::chrono::seconds(90));
}
