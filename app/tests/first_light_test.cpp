// The real application, started as a user starts it: it opens the Home mini-app, whose logic
// runs on a worker and fills the page in, and it ends cleanly on SIGTERM.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/process_counts.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/usual_umask.h>
#include <velmora/webview/gtk_backend.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/stat.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A brevon started on a private bus and home with its first page report asked for, as most
// tests below start it; `reported()` waits for that report.
struct ReportedStart {
    SessionBus bus;
    TempDir home;
    std::filesystem::path report;
    Child brevon;

    explicit ReportedStart(char const* name)
        : home(name)
        , report(home.path() / "report")
        , brevon(Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_FIRST_PAGE_REPORT=" + report.string() })))
    {
    }
    bool reported() { return brevon.wait_for_output("First page report written", std::chrono::seconds(60)); }
};

std::vector<std::string> error_lines(std::string const& log)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" ERROR ") != std::string::npos || line.find("CRITICAL") != std::string::npos)
            errors.push_back(line);
    return errors;
}

// The colours of the picture's pixels from row `top` down.
std::size_t distinct_colours_below(GdkPixbuf* picture, int top)
{
    std::set<std::uint32_t> colours;
    int const channels = gdk_pixbuf_get_n_channels(picture);
    for (int y = top; y < gdk_pixbuf_get_height(picture); ++y) {
        guchar const* row = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture);
        for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
            guchar const* p = row + x * channels;
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    }
    return colours.size();
}

}

TEST(FirstLight, BrevonShowsTheHomeMiniAppAndEndsCleanlyOnSigterm)
{
    ReportedStart start("brevon-first-light");
    ASSERT_TRUE(start.bus.ok());
    auto& brevon = start.brevon;
    auto const& report = start.report;
    ASSERT_TRUE(start.reported()) << brevon.output;
    EXPECT_NE(brevon.output.find("Initializing Velmora SDK with data_dir: "), std::string::npos) << brevon.output;

    // The page's texts came from its document after the logic's setData reached it.
    auto page = nlohmann::json::parse(read_file(report / "page.json"), nullptr, false);
    ASSERT_TRUE(page.is_object()) << read_file(report / "page.json");
    EXPECT_EQ(page.value("title", ""), "Brevon");
    EXPECT_FALSE(page.value("greeting", "").empty());
    // Its time is that of a frame the window drew with the greeting, not of the wait's fallback,
    // and comes after the document and the greeting it shows: start-up timings read it.
    EXPECT_TRUE(page.value("framePainted", false)) << page.dump();
    EXPECT_LE(page.value("navigationAt", 0.0), page.value("greetingAt", -1.0)) << page.dump();
    EXPECT_LE(page.value("greetingAt", 0.0), page.value("shownAt", -1.0)) << page.dump();

    // The desktop services are installed into the platform and answer in the real window.
    EXPECT_EQ(nlohmann::json::parse(read_file(report / "services.json"), nullptr, false),
        (nlohmann::json { { "files", true }, { "scanner", true }, { "input", true }, { "windows", true } }));
    auto windows = nlohmann::json::parse(read_file(report / "windows.json"), nullptr, false);
    ASSERT_TRUE(windows.is_array() && !windows.empty()) << read_file(report / "windows.json");
    nlohmann::json shown;
    for (auto const& window : windows)
        if (window.value("visible", false))
            shown = window;
    ASSERT_TRUE(shown.is_object()) << windows.dump();
    EXPECT_GT(shown.value("width", 0), 0);
    auto input = nlohmann::json::parse(read_file(report / "input.json"), nullptr, false);
    EXPECT_EQ(input, (nlohmann::json { { "window_id", shown["id"] }, { "action", "press" } })) << read_file(report / "input.json");

    // The window's picture holds the page: its web area is not one flat colour.
    auto png = read_file(report / "window.png");
    ASSERT_GT(png.size(), 8u) << brevon.output;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file((report / "window.png").c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), shown.value("width", 0));
    // Below the window's top eighth: the page's greeting and form, under its title.
    EXPECT_GT(distinct_colours_below(picture, gdk_pixbuf_get_height(picture) / 8), 16u)
        << "the page's text and pictures are in the window picture";
    g_object_unref(picture);

    // The libraries only some paths need are not opened to show Home: transfers, packages,
    // HEIF and TIFF pictures and code scanning open theirs on first use, and the bundle's own
    // pictures are read from their renderings, not drawn by the vector renderer.
    auto const maps = read_file("/proc/" + std::to_string(brevon.pid) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (auto const* library : { "libcurl.so", "libarchive.so", "libheif.so", "libtiff.so", "libZXing.so", "librsvg-2.so" })
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped at start";

    // The product's add-on was found by its registrar's name.
    EXPECT_NE(brevon.output.find("Registering native host addon"), std::string::npos) << brevon.output;

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    EXPECT_EQ(error_lines(brevon.output), std::vector<std::string> {}) << brevon.output;
}

// What brevon makes is the person's alone from the moment it exists, under the usual umask too:
// the process (and the engine's processes it starts) makes owner-only folders and files, where a
// package download's folder and its part file were open to others while it ran; and a state
// folder made open to others before the first start is narrowed, where it stayed so.
TEST(FirstLight, WhatBrevonMakesIsOwnerOnlyFromTheStart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-owner-only");
    auto const state = home.path() / "data" / "app.brevon" / "app_state";
    auto const cloud = home.path() / "data" / "app.brevon" / "velmora-cloud";
    auto const downloads = home.path() / "cache" / "app.brevon" / "velmora" / "nyapps" / "download";
    for (auto const& dir : { state, cloud, downloads }) {
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
    }
    std::optional<velmora::testing::UsualUmask> usual(std::in_place);
    auto const report = home.path() / "report";
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_FIRST_PAGE_REPORT=" + report.string() }));
    usual.reset();
    ASSERT_TRUE(brevon.wait_for_output("First page report written", std::chrono::seconds(60))) << brevon.output;
    auto const status = read_file("/proc/" + std::to_string(brevon.pid) + "/status");
    EXPECT_NE(status.find("Umask:\t0077\n"), std::string::npos) << status;
    for (auto const& dir : { state, cloud, downloads }) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// A page method that answered and then runs on in a microtask when brevon is asked to quit: the
// exit stops it there, the call fails with the stop, and brevon still ends cleanly.
TEST(FirstLight, AScriptRunningOnAfterItsMethodAnsweredIsStoppedAndTheQuitEndsCleanly)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-quit-spinning");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ brevon_steps::page_is("second"), brevon_steps::run("spinsAfterAnswering") }).dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_SECOND_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("spinning after answering", std::chrono::seconds(120))) << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// Without a session bus a later launch cannot hand its links to the running instance. It says
// so and ends before its core starts, so the running one keeps its databases and stores alone.
TEST(FirstLight, ASecondLaunchWithoutASessionBusLeavesTheDataFolderToTheRunningOne)
{
    TempDir home("brevon-second-launch");
    auto const no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string();
    std::vector<std::string> const env {
        no_bus,
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "HOME=" + home.path().string(),
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
    };
    auto first_env = env;
    first_env.push_back("BREVON_FIRST_PAGE_REPORT=" + (home.path() / "report").string());
    auto first = Child::spawn({ BREVON_BIN }, first_env);
    ASSERT_TRUE(first.wait_for_output("First page report written", std::chrono::seconds(60))) << first.output;

    auto second = Child::spawn({ BREVON_BIN, "http://127.0.0.1:9/" }, env);
    // The words show in a window as well, until it is closed: SIGTERM closes it.
    ASSERT_TRUE(second.wait_for_output("brevon: cannot start", std::chrono::seconds(30))) << second.output;
    ::kill(second.pid, SIGTERM);
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(30)), 1) << second.output;
    auto const folder = (home.path() / "data" / "app.brevon").string();
    EXPECT_NE(second.output.find("brevon: cannot start \xE2\x80\x94 another instance is using the data folder " + folder), std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("starting"), std::string::npos) << "the second core started:\n" << second.output;

    // The running instance goes on, and ends as usual.
    EXPECT_FALSE(first.wait_exit(std::chrono::milliseconds(0))) << first.output;
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(first.wait_exit(std::chrono::seconds(30)), 0) << first.output;

    // The claim ends with the process that held it.
    auto third = Child::spawn({ BREVON_BIN }, first_env);
    EXPECT_TRUE(third.wait_for_output("First page report written", std::chrono::seconds(60))) << third.output;
    ::kill(third.pid, SIGTERM);
    EXPECT_EQ(third.wait_exit(std::chrono::seconds(30)), 0) << third.output;
}

// A step that lacks a member its kind reads fails with what is wrong, as a step that does not
// hold fails, and brevon runs on: the missing member ended the process.
TEST(FirstLight, AMalformedStepFailsItselfAndBrevonRunsOn)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-malformed-step");
    auto const steps = home.path() / "steps.json";
    std::ofstream(steps) << nlohmann::json::array({
        { { "tab open", "velmora://history" }, { "unowned", true } },
        { { "tab eval", "document.title" } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps.string() }));
    ASSERT_TRUE(brevon.wait_for_output("(malformed: ", std::chrono::seconds(90))) << brevon.output;
    EXPECT_NE(brevon_steps::failed_step(brevon.output).find("UI step 1 failed: {\"tab eval\""), std::string::npos) << brevon.output;
    EXPECT_FALSE(brevon.wait_exit(std::chrono::milliseconds(0))) << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// A mini-app folder without its logic script shows its pages as their documents are, and a call
// to the missing logic fails with an answer instead of the page never setting up.
TEST(FirstLight, AMiniAppWithoutItsLogicScriptShowsItsPages)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-no-logic");
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_NO_LOGIC_FIXTURE,
        nlohmann::json::array({
            brevon_steps::page_is("nologic"),
            brevon_steps::run("hello"),
            brevon_steps::outcome_is("failed: Method not found: hello"),
        }));
}

// The example folder of the author's guide runs as it is: its button counts through the logic,
// which says so in a toast and keeps the count for the next run. The button is pressed once the
// page has run its scripts: the page hears it from its script on, which comes after the runtime's,
// and on a loaded machine a press as soon as the button showed came before it, and went unheard.
TEST(FirstLight, TheGuidesExampleRunsAsItIsAndKeepsItsCount)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-hello-example");
    auto const count = nlohmann::json { { "eval", "document.getElementById('count').textContent" } };
    auto with = [](nlohmann::json step, std::string const& expect) { return (step["expect"] = expect, step); };
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_HELLO_EXAMPLE,
        nlohmann::json::array({
            { { "eval", "document.readyState" }, { "expect", "complete" } },
            with(count, "0"),
            { { "eval", "(document.getElementById('add').click(), true)" }, { "expect", true } },
            with(count, "1"),
            { { "toast", "Counted 1" } },
        }));
    brevon_steps::run_brevon_steps(bus, home.path(), BREVON_HELLO_EXAMPLE, nlohmann::json::array({ with(count, "1") }));
}

// Restart, the reload of a folder, closes the app's page and builds the app again from its
// folder, without waiting out a close that nobody reported.
TEST(FirstLight, RestartReloadsTheAppWithoutWaitingOutItsClose)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-restart");
    auto const steps = home.path() / "steps.json";
    std::ofstream(steps) << nlohmann::json::array({
        { { "eval", "(window.before = true, document.getElementById('count').textContent)" }, { "expect", "0" } },
        { { "click", "velmora-more" } },
        { { "menu item", "Restart" } },
        { { "eval", "typeof window.before + ':' + document.getElementById('count').textContent" }, { "expect", "undefined:0" } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_HELLO_EXAMPLE, "BREVON_UI_STEPS=" + steps.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
    EXPECT_NE(brevon.output.find("Restart requested"), std::string::npos) << brevon.output;
    EXPECT_EQ(brevon.output.find("close wait timeout"), std::string::npos) << brevon.output;
}

// A Restart that meets a manifest broken meanwhile says where the manifest breaks, on the console
// and in the window it leaves without a page, and leaves the window able to Restart again: once
// the manifest is mended, the next Restart brings the app's page back, and the words go.
TEST(FirstLight, ARestartThatMeetsABrokenManifestCanBeRestartedOnceItIsMended)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-restart-broken");
    auto const app = home.path() / "hello";
    std::filesystem::copy(BREVON_HELLO_EXAMPLE, app, std::filesystem::copy_options::recursive);
    // With a tab bar of two pages, which the app that is gone must not leave drawn.
    std::filesystem::copy(app / "pages" / "main", app / "pages" / "other", std::filesystem::copy_options::recursive);
    auto declared = nlohmann::ordered_json::parse(read_file(app / "nyapp.json"));
    declared["pages"].push_back({ { "name", "other" }, { "path", "pages/other/index.html" } });
    declared["tabBar"] = { { "items", nlohmann::json::array({ { { "page", "main" }, { "text", "Main" } }, { { "page", "other" }, { "text", "Other" } } }) } };
    std::ofstream(app / "nyapp.json", std::ios::trunc) << declared.dump(2);
    auto const manifest = read_file(app / "nyapp.json");
    auto const broken = home.path() / "broken", mended = home.path() / "mended";
    auto const steps = home.path() / "steps.json";
    std::ofstream(steps) << nlohmann::json::array({
        { { "eval", "(window.before = true, document.getElementById('count').textContent)" }, { "expect", "0" } },
        { { "shown", "velmora-tab-bar" }, { "expect", true } },
        { { "fileExists", broken.string() } },
        { { "click", "velmora-more" } },
        { { "menu item", "Restart" } },
        // The window, left without a page, says what failed in a person's words, and what to
        // do; the tab bar of the app that is gone goes with its page.
        { { "labels", "velmora-app-notice" },
            { "expect", { "nyapp.json could not be read: key must be a string at line 4 column 3"
                          "\n\nChoose Restart to try again." } } },
        { { "shown", "velmora-tab-bar" }, { "expect", false } },
        { { "fileExists", mended.string() } },
        { { "click", "velmora-more" } },
        { { "menu item", "Restart" } },
        { { "eval", "typeof window.before + ':' + document.getElementById('count').textContent" }, { "expect", "undefined:0" } },
        { { "shown", "velmora-app-notice" }, { "expect", false } },
        { { "shown", "velmora-tab-bar" }, { "expect", true } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps.string() }));

    ASSERT_TRUE(brevon.wait_for_output("\"expect\":\"0\"}", std::chrono::seconds(90))) << brevon.output;
    // A key that is no string, on the manifest's fourth line.
    auto bad = manifest;
    auto const version = bad.find("\"version\"");
    ASSERT_NE(version, std::string::npos);
    bad.insert(version, "1: 2, ");
    std::ofstream(app / "nyapp.json", std::ios::trunc) << bad;
    std::ofstream(broken) << "broken";

    ASSERT_TRUE(brevon.wait_for_output("Failed to recreate nyapp after restart", std::chrono::seconds(60))) << brevon.output;
    auto const failed = brevon.output.find("Failed to recreate nyapp after restart");
    auto const line = brevon.output.substr(failed, brevon.output.find('\n', failed) - failed);
    EXPECT_NE(line.find("nyapp.json"), std::string::npos) << line;
    EXPECT_NE(line.find("at line 4 column "), std::string::npos) << line;

    std::ofstream(app / "nyapp.json", std::ios::trunc) << manifest;
    std::ofstream(mended) << "mended";
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
}

// The face the first window comes up in, light or dark as the desktop's theme draws it, is told to
// the core at start, which then asks the product's add-on for a launch campaign for that face.
TEST(FirstLight, TheFirstWindowsFaceHasTheAddOnsAskedForALaunchCampaign)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    struct Case {
        std::string theme;
        std::string face;
    };
    for (auto const& c : { Case { "Adwaita", "light" }, Case { "Adwaita:dark", "dark" } }) {
        SCOPED_TRACE(c.theme);
        TempDir home("brevon-launch-face");
        auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "GTK_THEME=" + c.theme, "VELMORA_LOG_LEVEL=debug" }));
        EXPECT_TRUE(brevon.wait_for_output("no add-on chose a launch campaign for the " + c.face + " launch face", std::chrono::seconds(90)))
            << brevon.output;
        ::kill(brevon.pid, SIGTERM);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 0) << brevon.output;
    }
}

// Restart reads the folder as a start does: a first page moved to a new folder opens from there,
// a page the manifest names that the folder does not hold is refused in the window in the words
// a start refuses it with, and once the manifest is mended the next Restart brings the app back.
TEST(FirstLight, RestartOpensWhatTheEditedManifestNamesAndRefusesAPageTheFolderLacks)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-restart-edited");
    auto const app = home.path() / "hello";
    std::filesystem::copy(BREVON_HELLO_EXAMPLE, app, std::filesystem::copy_options::recursive);
    std::filesystem::copy(app / "pages" / "main", app / "pages" / "other", std::filesystem::copy_options::recursive);
    auto declared = nlohmann::ordered_json::parse(read_file(app / "nyapp.json"));
    declared["pages"].push_back({ { "name", "other" }, { "path", "pages/other/index.html" } });
    auto const write_manifest = [&] { std::ofstream(app / "nyapp.json", std::ios::trunc) << declared.dump(2); };
    write_manifest();
    auto const moved = home.path() / "moved", gone = home.path() / "gone", mended = home.path() / "mended";
    auto const restart = [] {
        return nlohmann::json::array({ { { "click", "velmora-more" } }, { { "menu item", "Restart" } } });
    };
    auto const page_back = [](std::string const& folder) {
        return nlohmann::json { { "eval", "typeof window.before + ':' + location.pathname" },
            { "expect", "undefined:/com.example.hello/pages/" + folder + "/index.html" } };
    };
    auto steps = nlohmann::json::array({
        { { "eval", "(window.before = true, location.pathname)" }, { "expect", "/com.example.hello/pages/main/index.html" } },
        { { "fileExists", moved.string() } },
    });
    for (auto const& step : restart())
        steps.push_back(step);
    steps.push_back(page_back("first"));
    steps.push_back({ { "eval", "(window.before = true, 'moved ' + 'shown')" }, { "expect", "moved shown" } });
    steps.push_back({ { "fileExists", gone.string() } });
    for (auto const& step : restart())
        steps.push_back(step);
    steps.push_back({ { "labels", "velmora-app-notice" },
        { "expect", { "invalid " + (app / "nyapp.json").string()
                      + ": pages[1].path: there is no file pages/gone/index.html in the folder\n\nChoose Restart to try again." } } });
    steps.push_back({ { "fileExists", mended.string() } });
    for (auto const& step : restart())
        steps.push_back(step);
    steps.push_back(page_back("first"));
    steps.push_back({ { "shown", "velmora-app-notice" }, { "expect", false } });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string() }));

    // 1. The first page moves to a folder of its own.
    ASSERT_TRUE(brevon.wait_for_output("\"expect\":\"/com.example.hello/pages/main/index.html\"}", std::chrono::seconds(90))) << brevon.output;
    std::filesystem::rename(app / "pages" / "main", app / "pages" / "first");
    declared["pages"][0]["path"] = "pages/first/index.html";
    write_manifest();
    auto logic = read_file(app / "logic.js");
    auto const registered = logic.find("pages/main/index.html");
    ASSERT_NE(registered, std::string::npos);
    logic.replace(registered, std::string("pages/main/index.html").size(), "pages/first/index.html");
    std::ofstream(app / "logic.js", std::ios::trunc) << logic;
    std::ofstream(moved) << "moved";
    // 2. The second page is pointed at a file the folder does not hold.
    ASSERT_TRUE(brevon.wait_for_output("\"expect\":\"moved shown\"}", std::chrono::seconds(90))) << brevon.output;
    declared["pages"][1]["path"] = "pages/gone/index.html";
    write_manifest();
    std::ofstream(gone) << "gone";
    // 3. Mended.
    ASSERT_TRUE(brevon.wait_for_output("Refused to restart nyapp", std::chrono::seconds(90))) << brevon.output;
    declared["pages"][1]["path"] = "pages/other/index.html";
    write_manifest();
    std::ofstream(mended) << "mended";
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
}

// A first page moved in the manifest while the logic still registers it by its old path: the
// window says which page the logic does not register, naming the manifest that names it and the
// logic file, at the start and at each Restart (chosen with the pointer), and once the logic is
// mended the next Restart brings the page.
TEST(FirstLight, AFirstPageTheLogicDoesNotRegisterIsNamedInTheWindow)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-unregistered-first");
    auto const app = home.path() / "hello";
    std::filesystem::copy(BREVON_HELLO_EXAMPLE, app, std::filesystem::copy_options::recursive);
    auto declared = nlohmann::ordered_json::parse(read_file(app / "nyapp.json"));
    auto const move_first_page = [&](std::string const& from, std::string const& to) {
        std::filesystem::rename(app / "pages" / from, app / "pages" / to);
        declared["pages"][0]["path"] = "pages/" + to + "/index.html";
        std::ofstream(app / "nyapp.json", std::ios::trunc) << declared.dump(2);
    };
    move_first_page("main", "first");
    auto const words = [&](std::string const& folder) {
        auto const path = "pages/" + folder + "/index.html";
        return nlohmann::json::array({ "The app's logic does not register its first page. " + (app / "nyapp.json").string()
            + " names " + path + " as pages[0].path, and " + (app / "logic.js").string()
            + " registers no page by that path: register it there with __registerPage(\"" + path
            + "\", { … }).\n\nChoose Restart to try again." });
    };
    auto const moved = home.path() / "moved", mended = home.path() / "mended";
    auto const restart = [](nlohmann::json& steps) {
        steps.push_back({ { "pointer", "click" }, { "on", "velmora-more" } });
        steps.push_back({ { "pointer", "click" }, { "label", "Restart" } });
    };
    auto steps = nlohmann::json::array({
        { { "labels", "velmora-app-notice" }, { "expect", words("first") } },
        { { "fileExists", moved.string() } },
    });
    // Moved again before the Restart, so that the words it brings are its own.
    restart(steps);
    steps.push_back({ { "labels", "velmora-app-notice" }, { "expect", words("second") } });
    steps.push_back({ { "fileExists", mended.string() } });
    restart(steps);
    steps.push_back({ { "eval", "location.pathname + ':' + document.getElementById('count').textContent" },
        { "expect", "/com.example.hello/pages/second/index.html:0" } });
    steps.push_back({ { "shown", "velmora-app-notice" }, { "expect", false } });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string() }));

    ASSERT_TRUE(brevon.wait_for_output("UI step 0 done", std::chrono::seconds(90))) << brevon.output;
    move_first_page("first", "second");
    std::ofstream(moved) << "moved";
    ASSERT_TRUE(brevon.wait_for_output("UI step 4 done", std::chrono::seconds(90))) << brevon.output;
    auto logic = read_file(app / "logic.js");
    auto const registered = logic.find("pages/main/index.html");
    ASSERT_NE(registered, std::string::npos);
    logic.replace(registered, std::string("pages/main/index.html").size(), "pages/second/index.html");
    std::ofstream(app / "logic.js", std::ios::trunc) << logic;
    std::ofstream(mended) << "mended";
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
}

// A development folder the start refuses leaves its author on Home, which says which folder was
// refused and why, in the console's words, rather than telling them to do what they just did.
TEST(FirstLight, HomeSaysWhichDevelopmentFolderWasRefusedAndWhy)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-refused-folder");
    auto const app = home.path() / "notes";
    std::filesystem::create_directories(app);
    std::ofstream(app / "nyapp.json") << R"({"appId": "com.example.notes", "version": "0.1.0", "pages": "pages/list/index.html"})";
    auto const reason = "invalid " + (app / "nyapp.json").string()
        + R"(: pages: invalid type: string "pages/list/index.html", expected a sequence)";
    brevon_steps::run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            { { "eval", "document.getElementById('dev-folder-section').hidden" }, { "expect", false } },
            { { "eval", "document.getElementById('dev-folder').textContent" }, { "expect", app.string() } },
            { { "eval", "document.getElementById('dev-folder-reason').textContent" }, { "expect", reason } },
        }));
}

// The author mends the refused folder from Home, as they would an app of their own: a Restart
// of Home reads the folder again. Still broken, in another way, Home says the new reason, with
// the line and column the reader gives; mended, the application starts over in the same process
// with the folder's app, whose page shows. The new start reads the steps file again: the steps
// it runs are written there before the Restart that leads to it.
TEST(FirstLight, RestartOnHomeTriesTheRefusedDevelopmentFolderAgain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-refused-retry");
    auto const app = home.path() / "hello";
    std::filesystem::copy(BREVON_HELLO_EXAMPLE, app, std::filesystem::copy_options::recursive);
    auto const manifest = read_file(app / "nyapp.json");
    auto const file = (app / "nyapp.json").string();
    // The pages as one text, then a key that is no string on the manifest's fourth line.
    auto wrong_type = manifest;
    auto const pages = wrong_type.find("[\n    { \"name\": \"main\"");
    ASSERT_NE(pages, std::string::npos) << manifest;
    wrong_type.replace(pages, wrong_type.find(']', pages) + 1 - pages, "\"pages/main/index.html\"");
    auto no_string_key = manifest;
    no_string_key.insert(no_string_key.find("\"version\""), "1: 2, ");
    std::ofstream(app / "nyapp.json", std::ios::trunc) << wrong_type;

    auto const reason = [](std::string const& text) {
        return nlohmann::json { { "eval", "document.getElementById('dev-folder-reason').textContent" }, { "expect", text } };
    };
    auto const restart = nlohmann::json::array({
        { { "pointer", "click" }, { "on", "velmora-more" } },
        { { "pointer", "click" }, { "label", "Restart" } },
    });
    auto const broken_again = home.path() / "broken-again", mended = home.path() / "mended";
    auto first = nlohmann::json::array({
        reason("invalid " + file + R"(: pages: invalid type: string "pages/main/index.html", expected a sequence)"),
        { { "fileExists", broken_again.string() } },
    });
    first.insert(first.end(), restart.begin(), restart.end());
    first.push_back(reason("invalid " + file + ": key must be a string at line 4 column 3"));
    first.push_back({ { "fileExists", mended.string() } });
    first.insert(first.end(), restart.begin(), restart.end());
    auto const steps = home.path() / "steps.json";
    std::ofstream(steps) << first.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps.string() }));

    auto const step_done = [&](std::size_t step) {
        auto const line = "UI step " + std::to_string(step) + " done: " + first[step].dump();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (brevon_steps::failed_step(brevon.output).empty() && !brevon.output_ended()
            && std::chrono::steady_clock::now() < deadline)
            if (brevon.wait_for_output(line, std::chrono::seconds(1)))
                return true;
        return false;
    };
    ASSERT_TRUE(step_done(0)) << brevon.output;
    std::ofstream(app / "nyapp.json", std::ios::trunc) << no_string_key;
    std::ofstream(broken_again) << "broken again";

    ASSERT_TRUE(step_done(4)) << brevon.output;
    std::ofstream(steps, std::ios::trunc) << nlohmann::json::array({
        { { "eval", "'runs:' + document.getElementById('count').textContent" }, { "expect", "runs:0" } },
    }).dump();
    std::ofstream(app / "nyapp.json", std::ios::trunc) << manifest;
    std::ofstream(mended) << "mended";

    auto const runs = std::string(R"("expect":"runs:0"})");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool ran = false;
    while (!ran && brevon_steps::failed_step(brevon.output).empty() && !brevon.output_ended()
        && std::chrono::steady_clock::now() < deadline)
        ran = brevon.wait_for_output(runs, std::chrono::seconds(1));
    EXPECT_TRUE(ran) << brevon.output;
    EXPECT_EQ(brevon_steps::failed_step(brevon.output), "") << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// An author who broke the app's logic restarts it again and again while mending it: each
// Restart, chosen with the pointer from the window's menu, brings the app's page back anew, its
// document shown while its logic does not parse.
TEST(FirstLight, AnAppWhoseLogicDoesNotParseComesBackOnEveryRestart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-restart-syntax");
    auto const app = home.path() / "hello";
    std::filesystem::copy(BREVON_HELLO_EXAMPLE, app, std::filesystem::copy_options::recursive);
    auto const broken = home.path() / "broken";
    constexpr int RESTARTS = 20;
    auto steps = nlohmann::json::array({
        { { "eval", "document.getElementById('count').textContent" }, { "expect", "0" } },
        { { "fileExists", broken.string() } },
    });
    for (int restart = 0; restart < RESTARTS; ++restart) {
        // The page shown is marked, so that the next one shows that Restart built it afresh.
        steps.push_back({ { "eval", "(window.before = true)" }, { "expect", true } });
        steps.push_back({ { "pointer", "click" }, { "on", "velmora-more" } });
        steps.push_back({ { "pointer", "click" }, { "label", "Restart" } });
        steps.push_back({ { "eval", "typeof window.before + ':' + document.getElementById('count').textContent" },
            { "expect", "undefined:0" } });
    }
    auto const file = home.path() / "steps.json";
    std::ofstream(file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + file.string() }));

    ASSERT_TRUE(brevon.wait_for_output("\"expect\":\"0\"}", std::chrono::seconds(90))) << brevon.output;
    std::ofstream(app / "logic.js", std::ios::app) << "\nconst = ;\n";
    std::ofstream(broken) << "broken";
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(170));
    EXPECT_NE(brevon.output.find("SyntaxError"), std::string::npos) << brevon.output;
}

// An error a page's own script throws is logged at the line of the file its author wrote, not
// at the line of the document the host served, which has the host's lines in its head.
TEST(FirstLight, APagesErrorIsLoggedAtTheAuthorsLine)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-error-line");
    auto const steps = home.path() / "steps.json";
    std::ofstream(steps) << nlohmann::json::array({ brevon_steps::page_is("nologic") }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_NO_LOGIC_FIXTURE, "BREVON_UI_STEPS=" + steps.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
    auto const thrown = brevon.output.find("Uncaught Error: thrown on line 20 (");
    ASSERT_NE(thrown, std::string::npos) << brevon.output;
    auto const line = brevon.output.substr(thrown, brevon.output.find('\n', thrown) - thrown);
    EXPECT_NE(line.find("pages/home/index.html:20:"), std::string::npos) << line;
}

// A page method whose promise rejects fails the page's call with its error, which names the
// place in the logic where it was made, and the app's log holds no uncaught rejection: the wait
// for the promise takes it over before the engine looks.
TEST(FirstLight, APageMethodsRejectionReachesThePageAndIsNotLoggedAsUncaught)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-page-rejection");
    auto const steps = home.path() / "steps.json";
    std::ofstream(steps) << nlohmann::json::array({
        brevon_steps::page_is("second"),
        brevon_steps::run("rejects"),
        // The error's message is the logic's own, as a page shows it to the person; its data
        // says where in the logic it was made: the page's own stack ends in its bridge.
        { { "eval", R"(document.getElementById("outcome").textContent)" }, { "expect", "failed: Error: no" } },
        { { "eval", R"(/^logic\.js:18:\d+$/.test(document.getElementById("outcome").dataset.place))" }, { "expect", true } },
    }).dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_SECOND_FIXTURE, "BREVON_UI_STEPS=" + steps.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
    EXPECT_EQ(brevon.output.find("Uncaught (in promise)"), std::string::npos) << brevon.output;
}

// An idle Home, its first page painted, runs one WebKit network process: the one of Home's own
// ephemeral session. Nothing at start-up wakes the persistent store of the browser's tabs, whose
// network process would cost as much again before the person opens a tab.
TEST(FirstLight, AnIdleHomeRunsOneNetworkProcess)
{
    ReportedStart start("brevon-idle-network");
    ASSERT_TRUE(start.bus.ok());
    auto& brevon = start.brevon;
    ASSERT_TRUE(start.reported()) << brevon.output;
    // What start-up leaves for later (the browser's warm-up among it) runs meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto const counts = velmora::testing::process_counts(brevon.pid);
    EXPECT_EQ(counts.network_processes, 1u) << velmora::testing::describe(counts) << "\n" << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// Where the only OpenGL is a software rasteriser, Home's page is painted with the processor:
// painted through that OpenGL, its first frame waited for the rasteriser to compile the GPU
// painter's programs. The engine names its painting threads after the way they paint.
TEST(FirstLight, WithoutAGpuHomesPageIsPaintedWithTheProcessor)
{
    if (!velmora::webview::gtk::chooses_processor_painting())
        GTEST_SKIP() << "brevon leaves the engine's painting alone here (a GPU render node, or the switch set already)";
    ReportedStart start("brevon-painting");
    ASSERT_TRUE(start.bus.ok());
    auto& brevon = start.brevon;
    ASSERT_TRUE(start.reported()) << brevon.output;
    std::multiset<std::string> painters;
    for (auto const& [pid, name] : velmora::testing::descendants(brevon.pid)) {
        if (!name.starts_with("WebKitWebProces"))
            continue;
        std::error_code error;
        auto const tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
        for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
            auto const thread = read_file(it->path() / "comm");
            if (thread.starts_with("Skia"))
                painters.insert(thread.substr(0, thread.find('\n')));
        }
    }
    EXPECT_GT(painters.count("SkiaCPUWorker"), 0u) << brevon.output;
    EXPECT_EQ(painters.count("SkiaGPUWorker"), 0u);
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// The start-up work the first page does not need (the browser's warm-up among it) waits until
// that page's first data is on screen: begun earlier, it competed with the paint of that data.
// The fixture's page tells its logic when the frame after the one that drew its first data
// began, and the logic logs it; the warm-up logs its app's manifest as it reads it.
TEST(FirstLight, TheWorkTheFirstPageDoesNotNeedBeginsOnceItsDataIsOnScreen)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-first-data");
    auto brevon = Child::spawn(
        { BREVON_BIN }, brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_FIRST_DATA_FIXTURE }));
    std::string const shown_line = "first data on screen at ";
    std::string const warmup_line = "[app.velmora.browser] Loading nyapp.json";
    ASSERT_TRUE(brevon.wait_for_output(shown_line, std::chrono::seconds(60))) << brevon.output;
    ASSERT_TRUE(brevon.wait_for_output(warmup_line, std::chrono::seconds(30))) << brevon.output;
    auto const shown_at = brevon.output.find(shown_line) + shown_line.size();
    long long const shown_ms = std::stoll(brevon.output.substr(shown_at, brevon.output.find('\n', shown_at) - shown_at));
    // The log line's time: "2026-12-30T03:27:53.597Z INFO ...", in UTC.
    auto const warmup_at = brevon.output.rfind('\n', brevon.output.find(warmup_line)) + 1;
    std::tm time {};
    int millis = 0;
    ASSERT_EQ(std::sscanf(brevon.output.c_str() + warmup_at, "%d-%d-%dT%d:%d:%d.%dZ", &time.tm_year, &time.tm_mon,
                  &time.tm_mday, &time.tm_hour, &time.tm_min, &time.tm_sec, &millis),
        7)
        << brevon.output.substr(warmup_at, 80);
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    long long const warmup_ms = static_cast<long long>(::timegm(&time)) * 1000 + millis;
    EXPECT_GE(warmup_ms, shown_ms) << brevon.output;
    // And it does begin then, not only at its latest bound, ten seconds into start-up.
    EXPECT_LT(warmup_ms - shown_ms, 5000) << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// A mini-app run from its folder in development can be opened in WebKit's inspector; the pages
// of a user's run cannot.
TEST(FirstLight, PagesCanBeInspectedOnlyInADevelopmentRun)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    // As an author meets it: the real pointer's right click on the page, and the menu's entry.
    TempDir development("brevon-inspect-dev");
    brevon_steps::run_brevon_steps(bus, development.path(), BREVON_UI_FIXTURE,
        nlohmann::json::array({
            brevon_steps::page_is("first"),
            { { "inspectable", "" }, { "expect", true } },
            { { "pointer", "right click" }, { "on", "WebKitWebView" }, { "at", { 0.5, 0.6 } } },
            { { "menu item", "Inspect Element" } },
            { { "inspector", true } },
        }));
    TempDir user("brevon-inspect-user");
    brevon_steps::run_brevon_steps(bus, user.path(), "",
        nlohmann::json::array({
            { { "eval", "document.readyState" }, { "expect", "complete" } },
            { { "inspectable", "" }, { "expect", false } },
            { { "pointer", "right click" }, { "on", "WebKitWebView" }, { "at", { 0.5, 0.6 } } },
            { { "menu offers", "Inspect Element" }, { "expect", false } },
            { { "key", "Escape" } },
        }));
}

// A launch whose display is named but will not open was meant to show windows: it ends with the
// display's name instead of running on without any, where nothing would ever be seen (and a
// launcher or a test waiting for its window would wait in vain).
TEST(FirstLight, ALaunchWhoseDisplayDoesNotOpenEndsWithItsName)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-no-display");
    // A display number with no server behind it.
    int number = 4321;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))
        || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
        ++number;
    std::string const display = ":" + std::to_string(number);
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "DISPLAY=" + display, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11" }));
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 1) << brevon.output;
    EXPECT_NE(brevon.output.find("brevon: cannot start \xE2\x80\x94 cannot open display " + display), std::string::npos)
        << brevon.output;
    EXPECT_EQ(brevon.output.find(" starting"), std::string::npos) << "the core did not start\n" << brevon.output;
}
