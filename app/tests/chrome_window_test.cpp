// The mini-app window's own chrome as a user drives it: a tab tap switches pages, the logic's
// tab bar update changes a tab, a pull at the top of the page refreshes it until the logic stops
// the refresh, the toolbar's refresh button refreshes it again, and Ctrl+Q ends the application.
// As a simulated phone, the page slides down under the wheel to uncover the refresh strip.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;
using brevon_steps::failed_step;

namespace {

nlohmann::json text_is(std::string const& id, std::string const& text)
{
    return { { "eval", "document.getElementById('" + id + "').textContent" }, { "expect", text } };
}

}

TEST(MiniAppChrome, TabsTabBarUpdatesPullDownRefreshAndCtrlQ)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-chrome");
    nlohmann::json const steps = nlohmann::json::array({
        text_is("page", "first"),
        { { "click", "velmora-tab-1" } },
        text_is("page", "second"),
        text_is("updated", "yes"),
        { { "labels", "velmora-tab-2" }, { "expect", { "5", "Changed" } } },
        { { "click", "velmora-tab-0" } },
        text_is("page", "first"),
        { { "pull", 120 } },
        text_is("refreshed", "1"),
        { { "shown", "velmora-refresh-bar" }, { "expect", false } },
        { { "click", "velmora-refresh" } },
        text_is("refreshed", "2"),
        { { "accelerator", "<Control>q" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();

    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_CHROME_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    // The last step, Ctrl+Q, ends the application by itself: without a status-bar host nothing
    // keeps it running. A failed step ends the steps early.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    std::optional<int> status;
    while (!status && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        status = brevon.wait_exit(std::chrono::seconds(1));
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
    EXPECT_NE(brevon.output.find("UI step 12 done"), std::string::npos) << brevon.output;
    EXPECT_EQ(status, 0) << brevon.output;
    // The core's tab bar updates were answered once the window had redrawn the bar.
    EXPECT_EQ(brevon.output.find("Failed to update host TabBar UI"), std::string::npos) << brevon.output;
}

// A tab bar whose items name no icon: each item, the selected one and the others, shows a mark
// above its caption that stands out from the bar.
TEST(MiniAppChrome, EveryTabItemWithoutAnIconShowsAMarkAboveItsCaption)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-chrome-marks");
    nlohmann::json steps = nlohmann::json::array({ text_is("page", "first") });
    for (int index = 0; index < 3; ++index)
        steps.push_back({ { "screenshot", "velmora-tab-" + std::to_string(index) }, { "crop", true },
            { "file", (home.path() / ("tab-" + std::to_string(index) + ".png")).string() } });
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_CHROME_FIXTURE, steps);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE("tab " + std::to_string(index));
        auto const tab = velmora::testing::Screenshot::load(home.path() / ("tab-" + std::to_string(index) + ".png"));
        ASSERT_TRUE(tab);
        // The icon square fills the top half of the item, the caption the rest.
        auto const bar = tab->most_common(tab->whole());
        auto const mark = tab->farthest_from(bar, { 0, 0, tab->width(), tab->height() / 2 });
        EXPECT_GE(velmora::testing::contrast_ratio(mark, bar), 3.0);
    }
}

TEST(MiniAppChrome, AsAPhoneThePageSlidesDownUnderTheWheelOverTheSpinnerStripUntilTheLogicStops)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-chrome-phone");
    auto const pulled = home.path() / "pulled.png";
    auto const back = home.path() / "back.png";
    nlohmann::json const steps = nlohmann::json::array({
        text_is("page", "first"),
        { { "eval", "window.__before = true, 'marked'" }, { "expect", "marked" } },
        // The core serves the page again for the phone.
        { { "simulatedHostClass", "mobile" } },
        { { "eval", "String(!window.__before) + document.getElementById('page').textContent" }, { "expect", "truefirst" } },
        { { "eval", "nyPage.call('holdRefreshes'), 'asked'" }, { "expect", "asked" } },
        text_is("held", "yes"),
        // Wheel notches up at the top of the page pull it down.
        { { "pointer", "scroll" }, { "on", "velmora-page-area" }, { "notches", -8 } },
        text_is("refreshed", "1"),
        { { "shown", "velmora-refresh-strip" }, { "expect", true } },
        { { "screenshot", "velmora-page-area" }, { "crop", true }, { "file", pulled.string() } },
        { { "eval", "nyPage.call('stopRefresh'), 'asked'" }, { "expect", "asked" } },
        { { "shown", "velmora-refresh-strip" }, { "expect", false } },
        { { "screenshot", "velmora-page-area" }, { "crop", true }, { "file", back.string() } },
        { { "accelerator", "<Control>q" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_CHROME_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    std::optional<int> status;
    while (!status && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        status = brevon.wait_exit(std::chrono::seconds(1));
    ASSERT_EQ(failed_step(brevon.output), "") << brevon.output;
    EXPECT_EQ(status, 0) << brevon.output;

    // The page's own blue lies 64 points lower, under a strip of another colour whose spinner
    // stands out from it; once the logic stopped, the page is back at the top.
    auto const is_page = [](velmora::testing::Rgb colour) { return colour.b > 150 && colour.r < 80; };
    auto const refreshing = velmora::testing::Screenshot::load(pulled);
    ASSERT_TRUE(refreshing);
    int const middle = refreshing->width() / 2;
    EXPECT_FALSE(is_page(refreshing->pixel(8, 8)));
    EXPECT_FALSE(is_page(refreshing->pixel(8, 56)));
    EXPECT_TRUE(is_page(refreshing->pixel(8, 72)));
    auto const strip = refreshing->most_common({ 0, 0, refreshing->width(), 60 });
    auto const spinner = refreshing->farthest_from(strip, { middle - 12, 28, 24, 24 });
    EXPECT_GT(velmora::testing::contrast_ratio(spinner, strip), 1.5);
    auto const settled = velmora::testing::Screenshot::load(back);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(is_page(settled->pixel(8, 8)));
}

TEST(MiniAppChrome, TheCloseActionForTheShownMiniAppClosesItsWindowAsItsCloseBoxDoes)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-chrome-close");
    nlohmann::json const steps = nlohmann::json::array({
        text_is("page", "first"),
        // The action for another mini-app leaves the window alone.
        { { "post", "com.velmora.CLOSE_NYAPP_ACTION" }, { "object", "app.other" } },
        { { "wait", 0.5 } },
        { { "window", "GtkApplicationWindow" }, { "shown", true } },
        { { "post", "com.velmora.CLOSE_NYAPP_ACTION" }, { "object", "app.brevon.tabs" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_CHROME_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    // Without a status-bar host nothing could bring the window back: closing it ends the
    // application, as its close box does.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    std::optional<int> status;
    while (!status && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        status = brevon.wait_exit(std::chrono::seconds(1));
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
    EXPECT_NE(brevon.output.find("UI step 4 done"), std::string::npos) << brevon.output;
    EXPECT_EQ(status, 0) << brevon.output;
}
