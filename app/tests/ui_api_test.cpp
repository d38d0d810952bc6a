// The mini-app window as a user and a mini-app's logic drive it: the logic opens a second
// page, the header's back button and Backspace return, and a toast the logic shows appears
// over the window and goes after its duration.

#include "brevon_env.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// The line of a step that did not hold, or empty.
std::string failed_step(std::string const& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("UI step ") != std::string::npos && line.find(" failed: ") != std::string::npos)
            return line;
    return {};
}

nlohmann::json page_is(std::string const& name)
{
    return { { "eval", "document.body.dataset.page" }, { "expect", name } };
}

nlohmann::json run(std::string const& method)
{
    return { { "eval", "window.run('" + method + "')" }, { "expect", true } };
}

nlohmann::json outcome_is(std::string const& text)
{
    return { { "eval", "document.getElementById('outcome').textContent" }, { "expect", text } };
}

}

TEST(MiniAppWindow, RoutingBackAndToastsReachTheWindowAndThePage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-api");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("open"),
        page_is("second"),
        { { "click", "velmora-back" } },
        page_is("first"),
        run("open"),
        page_is("second"),
        { { "key", "backspace" } },
        page_is("first"),
        run("toast"),
        { { "toast", "Saved" } },
        outcome_is("dismiss"),
        { { "toast", nullptr } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();

    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_UI_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    // A failed step ends the run early: the steps stop there.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    EXPECT_TRUE(finished) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}
