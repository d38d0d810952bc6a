// A page whose configuration file (pages/x/index.json) cannot be read shows its error in place
// of the page, with a Retry the person clicks with the real pointer once the file is mended.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

// GoogleTest first: Xlib's macros (None among them) would break its names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "x_click.h"

#include <chrono>
#include <filesystem>
#include <fstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

// Retry reads the file again: still broken, it shows the file's new fault; mended, it opens the
// page with its logic's data in it.
TEST(PageConfiguration, RetryReadsTheMendedFileAndOpensThePage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-page-config-retry");
    auto const app = home.path() / "hello";
    std::filesystem::copy(BREVON_HELLO_EXAMPLE, app, std::filesystem::copy_options::recursive);
    auto const config = app / "pages" / "main" / "index.json";
    std::ofstream(config) << "{ \"navigationBar\": ";
    auto const broken_again = home.path() / "broken-again", mended = home.path() / "mended";
    auto const error_words = "[document.querySelector('h1')?.textContent, document.querySelector('p')?.textContent].join(' | ')";
    auto const steps = nlohmann::json::array({
        { { "eval", error_words }, { "expect", "Page configuration error | pages/main/index.json could not be read: EOF while parsing a value at line 1 column 19" } },
        { { "fileExists", broken_again.string() } },
        // 2: where Retry is; the test clicks there.
        { { "screenPoint", "#retry" }, { "in", "velmora-main-app-com.example.hello" } },
        { { "eval", error_words },
            { "expect", "Page configuration error | pages/main/index.json could not be read: navigationBar.title: invalid type: "
                        "integer `42`, expected a string, or an object with a `default` and language tags mapping to strings" } },
        { { "fileExists", mended.string() } },
        // 5: Retry again, the file mended.
        { { "screenPoint", "#retry" }, { "in", "velmora-main-app-com.example.hello" } },
        { { "eval", "document.getElementById('count')?.textContent ?? 'no page'" }, { "expect", "0" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string() }));

    ASSERT_TRUE(brevon.wait_for_output("UI step 0 done", std::chrono::seconds(90))) << brevon.output;
    std::ofstream(config, std::ios::trunc) << R"({ "navigationBar": { "title": 42 } })";
    std::ofstream(broken_again) << "broken again";
    brevon_steps::click_where_step_points(brevon, 2);
    ASSERT_TRUE(brevon.wait_for_output("UI step 3 done", std::chrono::seconds(60))) << brevon.output;
    std::ofstream(config, std::ios::trunc) << R"({ "navigationBar": { "title": "Mended" } })";
    std::ofstream(mended) << "mended";
    brevon_steps::click_where_step_points(brevon, 5);
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(60));
}
