/*
 * Gives a Platform one banner and one update that it must refuse, and checks the errors.
 */
#include <velmora/platform/platform.h>

#include <gtest/gtest.h>

#include <velmora/testing/recording_ui.h>

using namespace velmora::platform;
using velmora::platform::testing::RecordingUi;

TEST(PlatformServices, BannersAndUpdatesGoThroughTheirServices)
{
    auto ui = std::make_shared<RecordingUi>();
    auto platform = Platform::create({ .data_dir = "/data", .cache_dir = "/cache", .locale = "en_US",
        .market_name = "Test Machine", .bundle_dirs = { "/nonexistent-bundle" }, .ui = ui });

    // The empty id has length 0, below the lower limit of 1.
    auto banner = platform->show_desktop_banner({ .id = "", .title = "t" });
    ASSERT_FALSE(banner);
    EXPECT_EQ(banner.error().to_string(), "Invalid parameter: banner id must be 1–64 characters");

    auto update = platform->install_update("/nonexistent-root", "/nonexistent-package.tar.gz", {});
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().kind(), PlatformError::Kind::InvalidParameter);
    // The list has been filling since the platform was created, so this also shows that the
    // refused banner left no call on the UI.
    EXPECT_TRUE(ui->calls().empty()) << "a refused package offers no restart";
}
