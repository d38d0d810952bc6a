// The mini-app window's own chrome as a user drives it: a tab tap switches pages, the logic's
// tab bar update changes a tab, a pull at the top of the page refreshes it until the logic stops
// the refresh, the toolbar's refresh button refreshes it again, and Ctrl+Q ends the application.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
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
