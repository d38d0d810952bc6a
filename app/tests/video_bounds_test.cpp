// What a page meets when it mounts far more native videos than a person watches: four hundred
// looping, autoplaying players in one loop, or a swiper of sixty video items. Players past the
// machine's bound are mounted without a pipeline, and their plays are refused in words while
// every pipeline plays; the swiper makes a pipeline only for the item it shows. The window
// answers the real keyboard and pointer throughout, and brevon's threads and memory, read from
// /proc, stay bounded.

#include "brevon_env.h"
#include "ui_step_builders.h"
#include "video_clips.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <csignal>

#include "x_click.h"

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

std::string shared_registry();
std::unique_ptr<velmora::testing::WindowManager> managed_display();

namespace {

// What brevon may hold with the crowd mounted: a few players' worth, where every player with a
// pipeline of its own took it to 11 GB. The address sanitizer's shadow and its quarantine of
// freed blocks keep about as much again as the program itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t MOST_RESIDENT_KIB = std::size_t(4096) * 1024;
#else
constexpr std::size_t MOST_RESIDENT_KIB = std::size_t(1536) * 1024;
#endif

struct ProcessFigures {
    std::size_t threads = 0;
    std::size_t resident_kib = 0;
};

ProcessFigures figures_of(pid_t pid)
{
    ProcessFigures out;
    std::error_code failed;
    auto const proc = std::filesystem::path("/proc") / std::to_string(pid);
    for (auto it = std::filesystem::directory_iterator(proc / "task", failed); !failed && it != std::filesystem::directory_iterator();
         it.increment(failed))
        ++out.threads;
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            std::istringstream(line.substr(6)) >> out.resident_kib;
    return out;
}

// Presses and releases each key of `text` on the real keyboard, as a person types.
void type_on_keyboard(std::string const& text)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (char c : text) {
        KeyCode const key = XKeysymToKeycode(display, XStringToKeysym(std::string(1, c).c_str()));
        ASSERT_NE(key, 0);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XSync(display, False);
    XCloseDisplay(display);
}

// A field and a button of the page's own, below where its videos are laid, that count what
// reaches them.
std::string const PROBES = R"((() => {
  const field = document.createElement("input");
  field.id = "probe-keys";
  field.style = "position: fixed; left: 20px; top: 300px; width: 200px; height: 30px";
  const button = document.createElement("button");
  button.id = "probe-click";
  button.textContent = "probe";
  button.style = "position: fixed; left: 20px; top: 350px; width: 120px; height: 40px";
  window.probeClicks = 0;
  button.addEventListener("click", () => { window.probeClicks += 1; });
  document.body.append(field, button);
  return true;
})())";

nlohmann::json evaluates(std::string const& script, nlohmann::json expect) { return { { "eval", script }, { "expect", std::move(expect) } }; }

nlohmann::json points_at(std::string const& selector) { return { { "screenPoint", selector }, { "in", "velmora-main-app-app.test.video" } }; }

struct Crowd {
    char const* what;
    std::string mount;
    // Shows that the shown players play, and what the others met.
    std::vector<nlohmann::json> checks;
    std::size_t most_threads;
};

// The bound brevon sets on this machine: a quarter of its processors, two at least, six at most.
std::size_t bound_here() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 4, 2, 6); }

// Mounts the crowd over the video fixture's page, reads brevon's threads and memory from /proc
// once the page has met what it meets, then clicks the page's button and types into its field
// with the real pointer and keyboard: each reaches the page.
void mount_crowd_and_answer_the_person(Crowd const& crowd)
{
    auto const manager = managed_display();
    ASSERT_TRUE(manager);
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-video-bounds");
    auto const app = home.path() / "app.test.video";
    std::filesystem::copy(BREVON_VIDEO_FIXTURE, app, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(app / "media");
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(velmora::media::testing::make_clip(app / "media" / "clip.mp4", 320, 180, 90));

    auto steps = nlohmann::json::array({ page_is("home"), evaluates(PROBES, true), evaluates(crowd.mount, true) });
    for (auto const& check : crowd.checks)
        steps.push_back(check);
    auto const click_step = steps.size();
    steps.push_back(points_at("#probe-click"));
    steps.push_back(evaluates("window.probeClicks", 1));
    auto const field_step = steps.size();
    steps.push_back(points_at("#probe-keys"));
    steps.push_back(evaluates("document.activeElement.id", "probe-keys"));
    // Says only that the field has the keyboard: the keys come after it.
    auto const typing_step = steps.size();
    steps.push_back(points_at("#probe-click"));
    steps.push_back(evaluates("document.getElementById('probe-keys').value", "brevon"));
    steps.push_back(evaluates("window.probeClicks", 1));
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string(), shared_registry() }));

    click_where_step_points(brevon, click_step, std::chrono::seconds(150));
    auto const figures = figures_of(brevon.pid);
    std::cout << crowd.what << ": " << figures.threads << " threads, " << figures.resident_kib / 1024 << " MiB resident" << std::endl;
    EXPECT_LE(figures.threads, crowd.most_threads);
    EXPECT_LE(figures.resident_kib, MOST_RESIDENT_KIB);
    click_where_step_points(brevon, field_step);
    auto const needle = "UI point " + std::to_string(typing_step) + " ";
    ASSERT_TRUE(brevon.wait_for_output(needle, std::chrono::seconds(60))) << brevon.output;
    type_on_keyboard("brevon");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool finished = false;
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    EXPECT_TRUE(finished) << failed_step(brevon.output);
    auto const after = figures_of(brevon.pid);
    std::cout << crowd.what << " at the end: " << after.threads << " threads, " << after.resident_kib / 1024 << " MiB resident" << std::endl;
    EXPECT_LE(after.threads, crowd.most_threads);
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0);
}

}

// Four hundred looping players that all ask to play at once: as many as the machine decodes
// together play, and each of the others hears why it does not.
TEST(NativeVideoBounds, FourHundredLoopingPlayersKeepTheWindowAnsweringAndBrevonBounded)
{
    auto const bound = bound_here();
    auto const refusal = "too_many_players: " + std::to_string(bound)
        + " videos are already playing, the most that play at once here; pause one to play this one";
    mount_crowd_and_answer_the_person({ "400 looping players",
        "(() => { for (let i = 0; i < 400; ++i) window.mountComponent('v' + i, 'video.native',"
        " { src: 'media/clip.mp4', muted: true, loop: true, autoplay: true }); return true; })()",
        {
            evaluates("window.eventCount('playing') >= " + std::to_string(bound), true),
            evaluates("window.errorsOf('v399')", refusal),
            evaluates("window.eventCount('error') >= " + std::to_string(400 - bound), true),
        },
        400 });
}

// A swiper of sixty video items plays the one it shows, and the others hold no pipeline.
TEST(NativeVideoBounds, ASwiperOfSixtyVideosKeepsTheWindowAnsweringAndBrevonBounded)
{
    mount_crowd_and_answer_the_person({ "a swiper of 60 videos",
        "(() => { const items = []; for (let i = 0; i < 60; ++i) items.push({ id: 'item' + i, type: 'video',"
        " src: 'media/clip.mp4', muted: true }); window.mountComponent('swiper', 'media-swiper.native',"
        " { items, animation: 'none' }); return true; })()",
        { evaluates("window.eventCount('videoended') >= 1", true) },
        300 });
}
