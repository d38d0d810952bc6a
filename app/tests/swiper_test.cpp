// The media swiper in the running program: a page mounts it over itself with two pictures, a
// file that is no picture and a clip; the swiper follows the page's scrolling, moves on the
// page's commands with its pages laid side by side, plays the clip when it reaches it, and its
// events (the broken file's error, the moves, a click on a picture, the clip's end) reach the
// page; hidden while a second page covers it, it comes back with the page. A second swiper shows a picture served over HTTP and reports the address that answers
// 404. The clip is rendered by the test into a copy of the fixture.

#include "brevon_env.h"
#include "picture_server.h"
#include "ui_step_builders.h"
#include "video_clips.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

nlohmann::json eval(std::string const& script, nlohmann::json expect) { return { { "eval", script }, { "expect", std::move(expect) } }; }

nlohmann::json frame(std::string const& name, std::array<int, 4> rect) { return { { "frame", name }, { "expect", rect } }; }

}

// The media framework's registry as this test process built it, and a window manager on the
// test's display (the video tests' own).
std::string shared_registry();
std::unique_ptr<velmora::testing::WindowManager> managed_display();

TEST(MediaSwiper, FollowsThePageMovesOnItsCommandsAndReportsToThePage)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-swiper");
    auto const app = home.path() / "app.test.swiper";
    std::filesystem::copy(BREVON_SWIPER_FIXTURE, app, std::filesystem::copy_options::recursive);
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(velmora::media::testing::make_clip(app / "clip.mp4", 160, 90, 15));
    PictureServer server(app / "pic.png");
    auto const remote = nlohmann::json::array({ server.url("/gone.png"), server.url("/pic.png") }).dump();
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            eval("window.mountSwiper()", true),
            frame("velmora-native-swiper-gallery", { 0, 100, 200, 120 }),
            frame("velmora-swiper-page-0", { 0, 0, 200, 120 }),
            frame("velmora-swiper-page-1", { 200, 0, 200, 120 }),
            // The picture that cannot be read says so; the others load without a word.
            eval("window.events()", "error:decode"),
            eval("window.scrollDown(60)", 60),
            frame("velmora-native-swiper-gallery", { 0, 40, 200, 120 }),
            eval("window.command('next')", true),
            eval("window.events()", "error:decode,change:1,transitionend:1"),
            frame("velmora-swiper-page-0", { -200, 0, 200, 120 }),
            frame("velmora-swiper-page-1", { 0, 0, 200, 120 }),
            { { "press", "velmora-swiper-page-1" } },
            eval("window.events()", "error:decode,change:1,transitionend:1,tap:1"),
            eval("window.command('goToIndex', { index: 2 })", true),
            eval("window.command('next')", true),
            eval("window.events()", "error:decode,change:1,transitionend:1,tap:1,change:2,transitionend:2,change:3,transitionend:3,videoended:3"),
            eval("window.command('next')", true),
            eval("window.events()",
                "error:decode,change:1,transitionend:1,tap:1,change:2,transitionend:2,change:3,transitionend:3,videoended:3,endreached:3"),
            eval("window.mountRemote(" + remote + ")", true),
            eval("window.events('remote')", "error:network"),
            eval("window.lastError('remote')", "HTTP 404"),
            frame("velmora-native-swiper-remote", { 0, 240, 100, 60 }),
            // A page opened over this one hides its components; going back shows them again.
            eval("window.open()", true),
            page_is("second"),
            { { "shown", "velmora-native-swiper-gallery" }, { "expect", false } },
            { { "click", "velmora-back" } },
            page_is("home"),
            { { "shown", "velmora-native-swiper-gallery" }, { "expect", true } },
        }),
        // A development session, whose network rules let the app reach the test's server on
        // loopback.
        { shared_registry(), "VELMORA_DEV_WS_URL=ws://127.0.0.1:9/" });
}
