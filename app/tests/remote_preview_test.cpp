// Remote items of a media preview in the running program: the logic previews a picture served
// over HTTP and one whose address answers 404; the preview window opens on the one that came
// down, skips the other, pages no further, and once closed the downloaded copy is gone. The
// pictures come from loopback, which a mini-app may reach only in a development session: the
// run is one, as a developer's would be.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include "picture_server.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

// A window manager on the test's display (the video tests' own).
std::unique_ptr<velmora::testing::WindowManager> managed_display();

TEST(RemotePreview, TheWindowShowsWhatCameDownAndSkipsWhatDidNot)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-remote-preview");
    PictureServer server(std::filesystem::path(BREVON_MEDIA_FIXTURE) / "pic.png");
    auto const temp = home.path() / "tmp";
    std::filesystem::create_directories(temp);
    auto const gone = server.url("/gone.png");
    auto const picture = server.url("/pic.png");

    run_brevon_steps(bus, home.path(), BREVON_MEDIA_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("previewRemote", nlohmann::json { { "urls", { gone, picture } } }),
            outcome_is("presented"),
            { { "shown", "velmora-media-preview" }, { "expect", true } },
            { { "labels", "velmora-media-preview-index" }, { "expect", { "1 / 1" } } },
            { { "click", "velmora-media-preview-close" } },
            { { "shown", "velmora-media-preview" }, { "expect", false } },
            run("closed"),
            outcome_is("manual:1:" + picture + ":1"),
        }),
        { "TMPDIR=" + temp.string(), "VELMORA_DEV_WS_URL=ws://127.0.0.1:9/" });

    // The folder the picture came down into went with the preview.
    for (auto const& entry : std::filesystem::directory_iterator(temp))
        EXPECT_FALSE(entry.path().filename().string().starts_with("velmora-preview-")) << entry.path();
}
