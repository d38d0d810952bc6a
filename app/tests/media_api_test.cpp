// A mini-app's media in the running program: its logic measures and compresses its pictures,
// previews two of them in the preview window (the steps page through it and close it), picks a
// picture in the media chooser and reads a QR code from an image picked for scanning.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <cstdlib>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

// A window manager on the test's display (the video tests' own).
std::unique_ptr<velmora::testing::WindowManager> managed_display();

TEST(MiniAppMedia, TheLogicMeasuresPreviewsPicksAndScansMedia)
{
    auto const manager = managed_display();
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-media");
    auto const code = home.path() / "code.png";
    ASSERT_EQ(std::system(("qrencode -s 8 -o '" + code.string() + "' 'hello media'").c_str()), 0);
    auto const picture = std::filesystem::path(BREVON_MEDIA_FIXTURE) / "other.png";

    run_brevon_steps(bus, home.path(), BREVON_MEDIA_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("info"),
            outcome_is("4x3 image/png pic.png 3x1"),
            run("preview"),
            outcome_is("presented"),
            { { "labels", "velmora-media-preview-index" }, { "expect", { "1 / 2" } } },
            { { "click", "velmora-media-preview-next" } },
            { { "labels", "velmora-media-preview-index" }, { "expect", { "2 / 2" } } },
            { { "click", "velmora-media-preview-close" } },
            { { "shown", "velmora-media-preview" }, { "expect", false } },
            run("closed"),
            outcome_is("manual:1:other.png:1"),
            run("pick"),
            { { "choose file", picture.string() } },
            outcome_is("ok image true 6x2"),
            run("scan"),
            { { "choose file", code.string() } },
            outcome_is("ok QR_CODE hello media"),
        }));
}
