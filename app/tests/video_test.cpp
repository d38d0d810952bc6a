// Video files in the running program: the logic reads the facts of a clip in its package,
// takes a thumbnail of it and compresses it with progress, and a broken file is an error
// answer. The clip is rendered by the test into a copy of the fixture.

#include "brevon_env.h"
#include "ui_step_builders.h"
#include "video_clips.h"

#include <velmora/testing/temp_dir.h>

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
    EXPECT_TRUE(velmora::media::testing::make_clip(app / "media" / "clip.mp4", 640, 360, 45));
    std::ofstream(app / "media" / "broken.mp4") << "this is no movie";
    return app;
}

}

TEST(VideoFiles, TheLogicReadsThumbnailsAndCompressesAClip)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-video");
    auto const app = video_fixture(home.path());
    run_brevon_steps(bus, home.path(), app.string(),
        nlohmann::json::array({
            page_is("home"),
            run("files"),
            outcome_is("640x360|video/avc|video/mp4|media/clip.mp4|80x45|image/jpeg|true|video/mp4|640x360|100|640x360|No video track found"),
        }));
}
