#pragma once

// The steps a gui test hands to brevon (BREVON_UI_STEPS), and reading how they went from its
// output.

#include "brevon_env.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/process_counts.h>
#include <velmora/testing/screenshot.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace brevon_steps {

// How many pixels of a widget's picture mark the keyboard's focus: those that changed from its
// picture without the mark and stand out from what they covered by 3:1 at least.
inline int focus_mark_pixels(std::filesystem::path const& plain, std::filesystem::path const& marked)
{
    auto const before = velmora::testing::Screenshot::load(plain);
    auto const after = velmora::testing::Screenshot::load(marked);
    if (!before || !after || before->width() != after->width() || before->height() != after->height())
        return -1;
    int count = 0;
    for (int y = 0; y < after->height(); ++y)
        for (int x = 0; x < after->width(); ++x)
            if (velmora::testing::contrast_ratio(before->pixel(x, y), after->pixel(x, y)) >= 3)
                ++count;
    return count;
}

// The line of a step that did not hold, or empty.
inline std::string failed_step(std::string const& output)
{
    std::istringstream lines(output);
    // "UI step <n> failed: ", not a step whose own text says "failed: ".
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("UI step ");
        if (at == std::string::npos)
            continue;
        auto digits = at + 8;
        auto end = digits;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
            ++end;
        if (end > digits && line.compare(end, 9, " failed: ") == 0)
            return line;
    }
    return {};
}

inline nlohmann::json page_is(std::string const& name)
{
    return { { "eval", "document.body.dataset.page" }, { "expect", name } };
}

// Starts a page method of the fixture, with its parameters if any; its answer lands in the
// page's #outcome.
inline nlohmann::json run(std::string const& method, nlohmann::json const& params = nullptr)
{
    return { { "eval", "window.run('" + method + "'" + (params.is_null() ? "" : ", " + params.dump()) + ")" }, { "expect", true } };
}

inline nlohmann::json outcome_is(std::string const& text)
{
    return { { "eval", "document.getElementById('outcome').textContent" }, { "expect", text } };
}

// Waits until `brevon` ran its steps (a failed step ends the wait early) and checks that none
// failed, then quits it: SIGTERM ends it cleanly. `context` leads the failure messages.
inline void expect_steps_ran_then_quit(velmora::testing::Child& brevon, std::chrono::seconds limit, std::string const& context = {})
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    // A brevon that ended (a launch that failed) has closed its output: waiting on would only
    // spin until the deadline.
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline
        && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    // Where a brevon that never got through its steps stands, before the quit takes it away.
    EXPECT_TRUE(finished) << context << "\n" << brevon.output << (finished || brevon.output_ended() ? std::string() : brevon.thread_stacks());
    EXPECT_EQ(failed_step(brevon.output), "") << context << "\n" << brevon.output;

    ::kill(brevon.pid, SIGTERM);
    auto const status = brevon.wait_exit(std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << context << "\n" << brevon.output << (status ? std::string() : brevon.thread_stacks());
}

// For a test of what brevon gives back: waits for the warm-up steps (the last of them logs
// `warmed`), counts brevon's threads, descriptors and web and network processes, lets the
// measured steps go on by writing `measured` (the step after the warm-up waits for that file),
// and checks that once they have ended the counts come back to where they were. The margins
// are for the pools that grow and shrink on their own.
inline void expect_measured_steps_give_back_what_they_took(
    velmora::testing::Child& brevon, std::string const& warmed, std::filesystem::path const& measured)
{
    ASSERT_TRUE(brevon.wait_for_output(warmed, std::chrono::seconds(120))) << brevon.output;
    auto const before = velmora::testing::settled_process_counts(brevon.pid, std::chrono::seconds(10));
    ASSERT_GT(before.threads, 0u) << "brevon is not running\n" << brevon.output;
    std::ofstream(measured) << "measured";

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!brevon.output_ended() && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty()
        && !brevon.wait_for_output("UI steps finished", std::chrono::seconds(1))) {
    }
    ASSERT_EQ(failed_step(brevon.output), "") << brevon.output;
    auto const after = velmora::testing::counts_back_near(brevon.pid, before, 4, 8, std::chrono::seconds(30));
    ASSERT_GT(after.threads, 0u) << "brevon is not running\n" << brevon.output;
    auto const seen = "before: " + velmora::testing::describe(before) + "\nafter: " + velmora::testing::describe(after);
    EXPECT_LE(after.web_processes, before.web_processes) << seen;
    EXPECT_LE(after.network_processes, before.network_processes) << seen;
    EXPECT_LE(after.threads, before.threads + 4) << seen;
    EXPECT_LE(after.descriptors, before.descriptors + 8) << seen;
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(10));
}

// Starts brevon on the fixture mini-app with the steps (and the `extra` variables), waits until
// they ran (a failed step ends the run early) and quits it; answers what it wrote.
inline std::string run_brevon_steps(velmora::testing::SessionBus const& bus, std::filesystem::path const& home,
    std::string const& fixture, nlohmann::json const& steps, std::initializer_list<std::string> extra = {})
{
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" + fixture, "BREVON_UI_STEPS=" + steps_file.string() });
    env.insert(env.end(), extra);
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    return brevon.output;
}

// A shell whose one surface is its main area, showing `main_app`.
inline nlohmann::json main_only_declaration(std::string const& main_app = "app.brevon.home")
{
    return { { "launch", { { "initialSurface", "home" } } },
        { "surfaces",
            nlohmann::json::array({
                { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "nyapp" }, { "appId", main_app } } } },
            }) },
        { "activators", nlohmann::json::array() } };
}

// The shipped declaration with `main_app` as its main and a terminal aside below it that a
// titlebar item toggles: the shipped bundle offers no terminal while its runtime is absent, and
// the tests of the terminal pane and of titlebar items declare one of their own.
inline nlohmann::json declaration_with_terminal(std::string const& main_app = "app.brevon.home")
{
    return nlohmann::json::parse(R"({"launch":{"initialSurface":"home"},
        "surfaces":[{"id":"home","role":"main","content":{"kind":"nyapp","appId":")" + main_app + R"("}},
            {"id":"terminal","role":"aside","edge":"bottom","attachTo":"home",
             "content":{"kind":"native","name":"terminal","instanceKey":"terminal"}}],
        "activators":[{"id":"toggle-terminal","kind":"titlebarItem","hostSurface":"home","label":"Terminal",
            "action":{"kind":"toggleSurface","surface":"terminal"}}]})");
}

// A copy of the shipped bundle (beside BREVON_BIN) whose configuration (app.json) `configure`
// edits (the cloud server it talks to, the keys it trusts, its home mini-app), with
// `declaration` as its ui.json when given: copied, not linked, since the core serves only the
// files that lie inside the bundle.
inline std::filesystem::path configured_bundle(std::filesystem::path const& home,
    std::function<void(nlohmann::json&)> const& configure, std::optional<nlohmann::json> const& declaration = std::nullopt)
{
    auto const bundle = home / "bundle";
    std::filesystem::create_directories(bundle);
    auto const resources = std::filesystem::canonical(std::filesystem::path(BREVON_BIN).parent_path() / "resources");
    for (auto const& entry : std::filesystem::directory_iterator(resources))
        if (entry.path().filename() != "app.json" && (!declaration || entry.path().filename() != "ui.json"))
            std::filesystem::copy(std::filesystem::canonical(entry.path()), bundle / entry.path().filename(),
                std::filesystem::copy_options::recursive);
    auto config = nlohmann::json::parse(std::ifstream(resources / "app.json"));
    configure(config);
    std::ofstream(bundle / "app.json") << config.dump();
    if (declaration)
        std::ofstream(bundle / "ui.json") << declaration->dump();
    return bundle;
}

// A copy of the shipped bundle with this declaration.
inline std::filesystem::path bundle_declaring(std::filesystem::path const& home, nlohmann::json const& declaration)
{
    return configured_bundle(home, [](nlohmann::json&) { }, declaration);
}

// A fixture made of two folders: `overlay`'s files laid over a copy of `base`'s, so that what
// the two mini-apps share (a page) is written once. Returns the copy's folder.
inline std::filesystem::path layered_fixture(
    std::filesystem::path const& base, std::filesystem::path const& overlay, std::filesystem::path const& into)
{
    std::filesystem::copy(base, into, std::filesystem::copy_options::recursive);
    std::filesystem::copy(overlay, into, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return into;
}

}
