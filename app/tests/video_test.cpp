// Video in the running program: the logic reads the facts of a clip in its package, takes a
// thumbnail of it and compresses it with progress, and a broken file is an error answer; the
// page shows the clip in a native video component that the logic plays, and the player's
// events reach the page; a stream source that no provider serves is refused. The clip is
// rendered by the test into a copy of the fixture.

#include "brevon_env.h"
#include "ui_step_builders.h"
#include "video_clips.h"

#include <velmora/testing/loopback_http_peer.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

// The fixture mini-app with a generated clip and a broken file in its "media" folder.
std::filesystem::path video_fixture(std::filesystem::path const& home)
{
    auto const app = home / "app.test.video";
    std::filesystem::copy(BREVON_VIDEO_FIXTURE, app, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(app / "media");
    gst_init(nullptr, nullptr);
    EXPECT_TRUE(velmora::media::testing::make_clip(app / "media" / "clip.mp4", 320, 180, 30));
    std::ofstream(app / "media" / "broken.mp4") << "this is no movie";
    return app;
}

}

// The media framework's plugin registry as this test process built it: a brevon with a fresh
// home would otherwise scan every plugin again before its first clip.
std::string shared_registry()
{
    if (auto const* given = g_getenv("GST_REGISTRY"))
        return std::string("GST_REGISTRY=") + given;
    auto const dir = std::filesystem::path(g_get_user_cache_dir()) / "gstreamer-1.0";
    std::error_code failed;
    for (auto const& entry : std::filesystem::directory_iterator(dir, failed))
        if (entry.path().filename().string().starts_with("registry."))
            return "GST_REGISTRY=" + entry.path().string();
    return "GST_REGISTRY=" + (dir / "registry.bin").string();
}

// A window manager on the test's display for its run, as a person's desktop has one: a video
// that opened a window of its own took the keyboard and covered the app's.
std::unique_ptr<velmora::testing::WindowManager> managed_display()
{
    auto manager = velmora::testing::WindowManager::start();
    EXPECT_TRUE(manager) << manager.error();
    return manager ? std::move(*manager) : nullptr;
}

TEST(VideoFiles, TheLogicReadsThumbnailsAndCompressesAClip)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-video");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            run("files"),
            outcome_is("320x180|video/avc|video/mp4|media/clip.mp4|80x45|image/jpeg|true|video/mp4|320x180|100|320x180|No video track found"),
        }),
        { shared_registry() });
}

TEST(NativeVideo, ThePagesVideoComponentPlaysWhenTheLogicSaysSo)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-native-video");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "window.mountVideo()" }, { "expect", true } },
            run("play"),
            outcome_is("sent"),
            { { "eval", "window.eventOrder(['playrequest', 'play', 'playing', 'timeupdate', 'ended'])" },
                { "expect", "playrequest,play,playing,timeupdate,ended" } },
            { { "eval", "window.eventOrder(['loadedmetadata', 'ended'])" }, { "expect", "loadedmetadata,ended" } },
            { { "eval", "window.eventCount('error')" }, { "expect", 0 } },
        }),
        { shared_registry() });
}

// Only the page's main frame may place native views over it: a frame's request is dropped, and
// the page's own request made after it is served.
TEST(NativeVideo, AFrameInsideThePageGetsNoComponent)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-native-frame");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "window.mountFromFrame()" }, { "expect", true } },
            { { "eval", "window.framePosted === true" }, { "expect", true } },
            { { "eval", "window.mountVideo()" }, { "expect", true } },
            run("play"),
            outcome_is("sent"),
            { { "eval", "window.eventOrder(['play', 'ended'])" }, { "expect", "play,ended" } },
            { { "shown", "velmora-player-poster" }, { "expect", false } },
        }),
        { shared_registry() });
}

TEST(NativeVideo, ThePlayersOwnControlsPlayChooseASpeedAndFillTheScreen)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-native-player");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "window.mountPlayer()" }, { "expect", true } },
            { { "shown", "velmora-player-poster" }, { "expect", true } },
            { { "hover", "velmora-player" } },
            { { "click", "velmora-player-settings" } },
            { { "shown", "velmora-player-settings-panel" }, { "expect", true } },
            { { "click", "velmora-player-setting-2x" } },
            { { "eval", "window.eventOrder(['ratechange'])" }, { "expect", "ratechange" } },
            { { "hover", "velmora-player" } },
            { { "click", "velmora-player-play" } },
            { { "eval", "window.eventOrder(['playrequest', 'play', 'playing'])" }, { "expect", "playrequest,play,playing" } },
            { { "shown", "velmora-player-poster" }, { "expect", false } },
            { { "hover", "velmora-player" } },
            { { "click", "velmora-player-fullscreen" } },
            { { "shown", "velmora-player-fullscreen-window" }, { "expect", true } },
            { { "hover", "velmora-player" } },
            { { "click", "velmora-player-fullscreen" } },
            { { "shown", "velmora-player-fullscreen-window" }, { "expect", false } },
            { { "eval", "window.eventCount('fullscreenchange')" }, { "expect", 2 } },
            { { "eval", "window.eventOrder(['ended'])" }, { "expect", "ended" } },
        }),
        { shared_registry() });
}

TEST(NativeVideo, APreviewedVideoPlaysInThePreviewWindow)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-preview-video");
    auto const app = video_fixture(home.path());
    ASSERT_TRUE(velmora::media::testing::make_clip(app / "media" / "long.mp4", 320, 180, 90));
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            run("preview"),
            outcome_is("presented"),
            { { "shown", "velmora-media-preview" }, { "expect", true } },
            { { "hover", "velmora-player" } },
            { { "labels", "velmora-player-time" }, { "not", { "0:00 / 0:00" } } },
            { { "click", "velmora-media-preview-close" } },
            { { "shown", "velmora-player" }, { "expect", false } },
        }),
        { shared_registry() });
}

TEST(NativeVideo, ABrokenClipIsAnErrorAnswer)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-broken-video");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "window.mountBroken()" }, { "expect", true } },
            { { "eval", "window.eventOrder(['error'])" }, { "expect", "error" } },
            { { "eval", "window.lastError" }, { "expect", "load_failed" } },
        }),
        { shared_registry() });
}

TEST(NativeVideo, LeavingTheApplicationPausesAPlayingVideo)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-video-leave");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            { { "appFocus", true } },
            { { "eval", "window.mountLooping()" }, { "expect", true } },
            { { "eval", "window.eventOrder(['playing'])" }, { "expect", "playing" } },
            { { "eval", "window.eventCount('pause')" }, { "expect", 0 } },
            { { "appFocus", false } },
            { { "eval", "window.eventOrder(['playing', 'pause'])" }, { "expect", "playing,pause" } },
        }),
        { shared_registry() });
}

TEST(NativeVideo, AStreamSourceWithoutAProviderIsRefusedAndThePlayerStillPlays)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-video-stream");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            { { "eval", "window.mountVideo()" }, { "expect", true } },
            run("streamSource"),
            outcome_is("E_NOT_FOUND|1003|Stream provider not found: camera"),
            { { "eval", "window.eventOrder(['playrequest', 'playing'])" }, { "expect", "playrequest,playing" } },
        }),
        { shared_registry() });
}

namespace {

// Runs brevon through the steps with a FIFO at media/pipe.mp4 in the app's package, which the
// steps name as a video: the steps must all be done, the FIFO never opened for reading, and the
// quit must end. The FIFO's open waited on the main thread for a writer, so the window answered
// nothing, and the quit waited with it; a writer that does not wait finds a reader waiting in
// the open, and lets it go, so a run that held the FIFO ends after it, and says so. `midway`,
// when given, runs once brevon has started, and answers another FIFO it made meanwhile.
using Midway = std::function<std::filesystem::path(velmora::testing::Child&)>;
void expect_the_fifo_holds_nothing(
    std::filesystem::path const& home, std::filesystem::path const& app, nlohmann::json const& steps, Midway const& midway = {})
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto const fifo = app / "media" / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string(), shared_registry() }));
    std::vector<std::filesystem::path> fifos { fifo };
    if (midway)
        fifos.push_back(midway(brevon));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool finished = false;
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    EXPECT_TRUE(finished) << brevon.output << (finished || brevon.output_ended() ? std::string() : brevon.thread_stacks());
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;

    for (auto const& each : fifos) {
        int const writer = ::open(each.c_str(), O_WRONLY | O_NONBLOCK);
        int const why = errno;
        EXPECT_EQ(writer, -1) << "something of brevon's waited in the open of " << each;
        EXPECT_EQ(why, ENXIO) << each;
        if (writer >= 0)
            ::close(writer);
    }

    auto const asked = std::chrono::steady_clock::now();
    ::kill(brevon.pid, SIGTERM);
    auto const status = brevon.wait_exit(std::chrono::seconds(20));
    EXPECT_EQ(status, 0) << brevon.output << (status ? std::string() : brevon.thread_stacks());
    std::cout << "brevon ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s after SIGTERM\n";
}

nlohmann::json evaluates(std::string const& script, nlohmann::json expect) { return { { "eval", script }, { "expect", std::move(expect) } }; }

}

// A video of the app's whose source is a FIFO is refused with an error, whether the page names
// it in the app's user data (a FIFO another program of the person made there), by its path in
// the package or by its absolute path, and the window answers on; a path that is not the app's
// is refused alike whether a file is there or not.
TEST(NativeVideo, AFifoOrAPathNotTheAppsIsRefusedAndHoldsNeitherTheWindowNorTheQuit)
{
    auto const manager = managed_display();
    TempDir home("brevon-video-fifo");
    auto const app = video_fixture(home.path());
    auto const outside = home.path() / "outside.mp4";
    std::filesystem::copy_file(app / "media" / "clip.mp4", outside);
    auto const refused = std::string("load_failed: the media file is not a regular file");
    auto const not_the_apps = std::string("load_failed: the media source is not a file this mini-app may read");
    auto const mount = [](std::string const& id, nlohmann::json const& props) {
        return evaluates("window.mountComponent('" + id + "', 'video.native', " + props.dump() + ")", true);
    };
    auto const made = home.path() / "made";
    // Once the app has written into its user data, a FIFO beside what it wrote.
    auto const in_user_data = [&](velmora::testing::Child& brevon) {
        EXPECT_TRUE(brevon.wait_for_output("UI step 2 done", std::chrono::seconds(120))) << brevon.output;
        std::filesystem::path fifo;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(home.path() / "data", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "here.txt")
                fifo = it->path().parent_path() / "pipe";
        EXPECT_FALSE(fifo.empty()) << "the app's user data is nowhere";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
        std::ofstream(made) << "made";
        return fifo;
    };
    expect_the_fifo_holds_nothing(home.path(), app,
        nlohmann::json::array({
            page_is("home"),
            run("markUserData"),
            outcome_is("marked"),
            { { "fileExists", made.string() } },
            mount("userdata", { { "src", "ny://userdata/pipe" }, { "autoplay", true } }),
            evaluates("window.errorsOf('userdata')", refused),
            mount("relative", { { "src", "media/pipe.mp4" }, { "autoplay", true } }),
            evaluates("window.errorsOf('relative')", refused),
            mount("absolute", { { "src", (app / "media" / "pipe.mp4").string() }, { "muted", true } }),
            evaluates("window.errorsOf('absolute')", refused),
            page_is("home"),
            mount("outside", { { "src", outside.string() } }),
            mount("missing", { { "src", (home.path() / "missing.mp4").string() } }),
            mount("file-source", { { "source", { { "type", "file" }, { "value", outside.string() } } } }),
            evaluates("window.errorsOf('outside')", not_the_apps),
            evaluates("window.errorsOf('missing')", not_the_apps),
            evaluates("window.errorsOf('file-source')", not_the_apps),
            // The app's own clip still plays beside them.
            mount("clip", { { "src", "media/clip.mp4" }, { "muted", true }, { "autoplay", true } }),
            evaluates("window.eventOrder(['playing', 'ended'])", "playing,ended"),
            evaluates("window.errorsOf('clip')", ""),
            // Its autoplay came after those of the refused ones: it alone was played.
            evaluates("window.eventCount('playrequest')", 1),
            evaluates("window.eventCount('play')", 1),
        }),
        in_user_data);
}

TEST(NativeVideo, ASwipersVideoThatIsAFifoIsRefusedAndHoldsNeitherTheWindowNorTheQuit)
{
    auto const manager = managed_display();
    TempDir home("brevon-swiper-fifo");
    auto const app = video_fixture(home.path());
    nlohmann::json const items = nlohmann::json::array({ { { "type", "video" }, { "src", "media/pipe.mp4" }, { "muted", true } } });
    expect_the_fifo_holds_nothing(home.path(), app,
        nlohmann::json::array({
            page_is("home"),
            evaluates("window.mountComponent('gallery', 'media-swiper.native', " + nlohmann::json({ { "items", items } }).dump() + ")", true),
            evaluates("window.errorsOf('gallery')", "unknown: the media file is not a regular file"),
            page_is("home"),
        }));
}

// The preview says why it shows no video, and the call hears a failure, where it heard that the
// preview was presented and an empty player stood without a word.
TEST(NativeVideo, APreviewedVideoThatIsAFifoHoldsNeitherTheWindowNorTheQuit)
{
    auto const manager = managed_display();
    TempDir home("brevon-preview-fifo");
    auto const app = video_fixture(home.path());
    expect_the_fifo_holds_nothing(home.path(), app,
        nlohmann::json::array({
            page_is("home"),
            run("previewPipe"),
            outcome_is("notPresented|failed|E_INTERNAL 1001"),
            { { "shown", "velmora-media-preview" }, { "expect", true } },
            { { "labels", "velmora-media-preview-refusal" },
                { "expect", { "pipe.mp4", "This video cannot be played: the media file is not a regular file" } } },
            page_is("home"),
            { { "click", "velmora-media-preview-close" } },
            { { "shown", "velmora-media-preview" }, { "expect", false } },
            page_is("home"),
        }));
}

// Every native video opened an empty top-level window of its own beside the app's (the picture's
// sink, started before the picture was in the app's window), which a window manager handed the
// keyboard: a page of ten videos covered the screen with ten, and a second preview left the
// first's behind. Under a window manager, as on a person's desktop, the app's windows are the
// only ones: its main window and the preview shown.
TEST(NativeVideo, ManyVideosAndTwoPreviewsInARowOpenNoWindowButTheApps)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto const manager = managed_display();
    ASSERT_TRUE(manager);
    TempDir home("brevon-video-windows");
    auto const app = video_fixture(home.path());
    ASSERT_TRUE(velmora::media::testing::make_clip(app / "media" / "long.mp4", 320, 180, 90));
    auto steps = nlohmann::json::array({ page_is("home") });
    constexpr int VIDEOS = 10;
    for (int i = 0; i < VIDEOS; ++i)
        steps.push_back(evaluates("window.mountComponent('clip-" + std::to_string(i) + "', 'video.native', "
                + nlohmann::json({ { "src", "media/clip.mp4" }, { "muted", true }, { "autoplay", true } }).dump() + ")",
            true));
    // As many play at once as the machine decodes together (a quarter of its processors, two to
    // six): each of the others either takes the pipeline of one that ended or is refused in
    // words, and holds no pipeline that could open a window.
    auto const playing = std::clamp<int>(int(std::thread::hardware_concurrency() / 4), 2, 6);
    for (auto const& step : {
             evaluates("window.eventCount('loadedmetadata') + window.eventCount('error') >= " + std::to_string(VIDEOS), true),
             evaluates("window.eventCount('playing') >= " + std::to_string(playing), true),
             run("preview"),
             outcome_is("presented"),
             run("preview"),
             outcome_is("presented"),
             nlohmann::json { { "shown", "velmora-media-preview" }, { "expect", true } },
             page_is("home"),
         })
        steps.push_back(step);
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" + app.string(), "BREVON_UI_STEPS=" + steps_file.string(), shared_registry() }));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    bool finished = false;
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    ASSERT_TRUE(finished) << brevon.output;
    std::vector<std::string> titles;
    for (auto const& window : manager->clients_of(brevon.pid))
        titles.push_back(window.title);
    EXPECT_EQ(titles.size(), 2u) << "the main window and the preview, no other: " << testing::PrintToString(titles);
    EXPECT_EQ(std::ranges::count(titles, "long.mp4"), 1) << testing::PrintToString(titles);
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(20)), 0) << brevon.output;
}

// A playlist the app names, in its files or served on loopback, whose item is a terminal (the
// multiplexer, or brevon's standard input where that is a pty), a FIFO or a clip of the
// person's: a player, a swiper's video and a preview of it are refused with one error, and no
// read of an item holds the window, the unmounts, the preview's Close or the quit, where the
// pipeline's stop waited on the main thread for a read that never ends. The app's network rules
// refuse the loopback address itself, and a poster's and a swiper picture's there, before
// anything is fetched.
TEST(NativeVideo, APlaylistNamingATerminalOrAFifoHoldsNeitherTheWindowNorItsEndsNorTheQuit)
{
    auto const manager = managed_display();
    TempDir home("brevon-video-playlist");
    auto const app = video_fixture(home.path());
    auto const person = home.path() / "person.fifo";
    ASSERT_EQ(::mkfifo(person.c_str(), 0600), 0);
    auto const outside = home.path() / "outside.mp4";
    std::filesystem::copy_file(app / "media" / "clip.mp4", outside);
    auto const playlist = [](std::string const& item) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + item + "\n#EXT-X-ENDLIST\n";
    };
    std::vector<std::string> const items { "file:///dev/ptmx", "file:///dev/stdin", "pipe.mp4", "file://" + person.string(),
        "file://" + outside.string() };
    for (std::size_t i = 0; i < items.size(); ++i)
        std::ofstream(app / "media" / ("list-" + std::to_string(i) + ".m3u8")) << playlist(items[i]);
    velmora::testing::LoopbackHttpPeer peer([&](std::string const&) {
        auto const body = playlist("file:///dev/ptmx");
        return velmora::testing::LoopbackHttpPeer::Answer { .reply = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body };
    });

    auto const refused = std::string("load_failed: the media source is not a file this mini-app may read");
    auto const mount = [](std::string const& id, nlohmann::json const& props) {
        return evaluates("window.mountComponent('" + id + "', 'video.native', " + props.dump() + ")", true);
    };
    auto steps = nlohmann::json::array({ page_is("home") });
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto const id = "list-" + std::to_string(i);
        steps.push_back(mount(id, { { "src", "media/" + id + ".m3u8" }, { "autoplay", true }, { "muted", true } }));
        steps.push_back(evaluates("window.errorsOf('" + id + "')", refused));
    }
    steps.push_back(mount("served", { { "src", peer.base() + "/list.m3u8" }, { "autoplay", true }, { "muted", true } }));
    steps.push_back(evaluates("window.errorsOf('served')", "load_failed: the media address is not one this mini-app may reach"));
    nlohmann::json const swiped { { "items", nlohmann::json::array({ { { "type", "video" }, { "src", "media/list-0.m3u8" }, { "muted", true } } }) } };
    steps.push_back(evaluates("window.mountComponent('gallery', 'media-swiper.native', " + swiped.dump() + ")", true));
    steps.push_back(evaluates("window.errorsOf('gallery')", "unknown: the media source is not a file this mini-app may read"));
    // A poster and a swiper's picture on loopback are refused by the same rules.
    steps.push_back(mount("postered", { { "src", "media/clip.mp4" }, { "poster", peer.base() + "/poster.png" }, { "muted", true } }));
    nlohmann::json const pictured { { "items", nlohmann::json::array({ { { "type", "image" }, { "src", peer.base() + "/p.png" } } }) } };
    steps.push_back(evaluates("window.mountComponent('pictures', 'media-swiper.native', " + pictured.dump() + ")", true));
    steps.push_back(evaluates("window.errorsOf('pictures').startsWith('network: ')", true));
    for (std::size_t i = 0; i < items.size(); ++i)
        steps.push_back(evaluates("window.unmountComponent('list-" + std::to_string(i) + "')", true));
    for (auto const* id : { "served", "gallery", "postered", "pictures" })
        steps.push_back(evaluates(std::string("window.unmountComponent('") + id + "')", true));
    steps.push_back(page_is("home"));
    steps.push_back(run("previewList"));
    steps.push_back(outcome_is("notPresented|failed|E_INTERNAL 1001"));
    steps.push_back({ { "shown", "velmora-media-preview" }, { "expect", true } });
    steps.push_back({ { "labels", "velmora-media-preview-refusal" },
        { "expect", { "list-0.m3u8", "This video cannot be played: the media source is not a file this mini-app may read" } } });
    steps.push_back(page_is("home"));
    steps.push_back({ { "click", "velmora-media-preview-close" } });
    steps.push_back({ { "shown", "velmora-media-preview" }, { "expect", false } });
    steps.push_back(page_is("home"));

    // brevon started from a terminal: its standard input is a pty.
    int const terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    int const pty = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    int const kept_stdin = ::dup(0);
    ASSERT_EQ(::dup2(pty, 0), 0);
    expect_the_fifo_holds_nothing(home.path(), app, steps, [&](velmora::testing::Child&) {
        // The child has its standard input; the test's own comes back.
        ::dup2(kept_stdin, 0);
        return person;
    });
    ::close(kept_stdin);
    ::close(pty);
    ::close(terminal);
    EXPECT_EQ(peer.requests(), 0u) << "the loopback address was fetched";
}

// A master playlist names variant playlists, which the demuxer fetches by a downloader of its own
// beside the pipeline: in a development session, whose network rules let the app reach the
// test's server on loopback, a served master plays, as one in the app's files naming a variant
// beside it does; a variant that is a file, or that the rules refuse, or the terminal
// multiplexer or a playlist outside the app's files named by a master of its own, is refused
// with one error.
TEST(NativeVideo, AMasterPlaylistPlaysWhereItsVariantsMeetTheSameRules)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-video-master");
    auto const app = video_fixture(home.path());
    std::string clip;
    {
        std::ifstream in(app / "media" / "clip.mp4", std::ios::binary);
        clip.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto const playlist = [](std::string const& item) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + item + "\n#EXT-X-ENDLIST\n";
    };
    auto const master = [](std::string const& variant) { return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + variant + "\n"; };
    // The server's port, for a variant named by "localhost": a name that resolves to loopback is
    // no address the rules admit.
    std::atomic<std::uint16_t> peer_port { 0 };
    auto const outside = home.path() / "outside.m3u8";
    std::ofstream(outside) << playlist("file://" + (app / "media" / "clip.mp4").string());
    std::ofstream(app / "media" / "variant.m3u8") << playlist("clip.mp4");
    std::ofstream(app / "media" / "master-beside.m3u8") << master("variant.m3u8");
    std::ofstream(app / "media" / "master-ptmx.m3u8") << master("file:///dev/ptmx");
    std::ofstream(app / "media" / "master-outside.m3u8") << master("file://" + outside.string());
    velmora::testing::LoopbackHttpPeer peer([&](std::string const& head) {
        auto const path_at = head.find(' ') + 1;
        auto const path = head.substr(path_at, head.find(' ', path_at) - path_at);
        std::string body = clip;
        if (path == "/master.m3u8")
            body = master("variant.m3u8");
        else if (path == "/master-file.m3u8")
            body = master("file://" + (app / "media" / "variant.m3u8").string());
        else if (path == "/master-refused.m3u8")
            body = master("http://localhost:" + std::to_string(peer_port) + "/variant.m3u8");
        else if (path == "/variant.m3u8")
            body = playlist("clip.mp4");
        return velmora::testing::LoopbackHttpPeer::Answer { .reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: ")
                + (path.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp4") + "\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body };
    });

    peer_port = peer.port();
    auto const mount = [](std::string const& id, nlohmann::json const& props) {
        return evaluates("window.mountComponent('" + id + "', 'video.native', " + props.dump() + ")", true);
    };
    auto const refused_file = std::string("load_failed: the media source is not a file this mini-app may read");
    auto const refused_address = std::string("load_failed: the media address is not one this mini-app may reach");
    auto steps = nlohmann::json::array({ page_is("home") });
    int played = 0;
    // One player at a time: a page holds only a few players' pipelines at once.
    auto const unmount = [](std::string const& id) { return evaluates("window.unmountComponent('" + id + "')", true); };
    for (auto const& src : { peer.base() + "/master.m3u8", std::string("media/master-beside.m3u8") }) {
        auto const id = "played-" + std::to_string(played);
        steps.push_back(mount(id, { { "src", src }, { "muted", true } }));
        steps.push_back(evaluates("window.eventCount('loadedmetadata')", ++played));
        steps.push_back(unmount(id));
    }
    struct Refusal {
        std::string src;
        std::string error;
    };
    int refusals = 0;
    for (auto const& c : {
             Refusal { peer.base() + "/master-file.m3u8", refused_file },
             Refusal { peer.base() + "/master-refused.m3u8", refused_address },
             Refusal { "media/master-ptmx.m3u8", refused_file },
             Refusal { "media/master-outside.m3u8", refused_file },
         }) {
        auto const id = "refused-" + std::to_string(refusals++);
        steps.push_back(mount(id, { { "src", c.src }, { "muted", true } }));
        steps.push_back(evaluates("window.errorsOf('" + id + "')", c.error));
        steps.push_back(unmount(id));
    }
    steps.push_back(evaluates("window.eventCount('loadedmetadata')", played));
    run_brevon_steps(bus, home.path(), app.string(), steps, { shared_registry(), "VELMORA_DEV_WS_URL=ws://127.0.0.1:9/" });
}
