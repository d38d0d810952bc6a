#include <velmora/platform/assets.h>
#include <velmora/platform/device.h>

#include <velmora/testing/file_access.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace velmora::platform;

using velmora::testing::TempDir;

TEST(BundleAssets, FindsAssetsWithOrWithoutLeadingSlashAndUnderResources)
{
    TempDir main;
    TempDir framework;
    main.write("app.json", "{\"main\":1}");
    main.write("Resources/only-here.txt", "fallback");
    framework.write("app.json", "{\"framework\":1}");
    framework.write("fw.txt", "fw");
    BundleAssets assets({ main.path(), framework.path() });

    EXPECT_EQ(assets.read_asset("app.json"), std::string("{\"main\":1}"));
    EXPECT_EQ(assets.read_asset("/app.json"), std::string("{\"main\":1}"));
    EXPECT_EQ(assets.read_asset("only-here.txt"), std::string("fallback"));
    EXPECT_EQ(assets.read_asset("fw.txt"), std::string("fw"));
}

TEST(BundleAssets, AnEmptyFileIsAnAssetWithEmptyContent)
{
    TempDir main;
    main.write("empty.txt", "");
    BundleAssets assets({ main.path() });
    EXPECT_EQ(assets.read_asset("empty.txt"), std::string());
}

TEST(BundleAssets, AnAssetThatIsThereButCannotBeReadIsNoMissingOne)
{
    TempDir main;
    TempDir framework;
    main.write("locked.txt", "locked");
    framework.write("locked.txt", "the framework's copy");
    fs::permissions(main / "locked.txt", fs::perms::none);
    BundleAssets assets({ main.path(), framework.path() });
    velmora::testing::WithoutPermissionOverride as_a_user;

    auto const read = assets.read_asset("locked.txt");
    ASSERT_FALSE(read) << "another bundle's copy does not stand in for it";
    EXPECT_EQ(read.error().kind(), PlatformError::Kind::Platform);
    EXPECT_EQ(read.error().text(), "cannot read asset locked.txt: Permission denied");
    EXPECT_EQ(assets.read_asset("missing.txt").error(), PlatformError::asset_not_found("missing.txt"));
    EXPECT_FALSE(assets.read_asset_data("locked.txt"));
}

TEST(BundleAssets, RefusesPathsThatLeaveTheBundle)
{
    TempDir outside;
    outside.write("secret.txt", "secret");
    TempDir main;
    main.write("dir/ok.txt", "ok");
    fs::create_symlink(outside.path() / "secret.txt", main.path() / "link.txt");
    fs::create_directory_symlink(outside.path(), main.path() / "linkdir");
    fs::create_symlink(main.path() / "dir/ok.txt", main.path() / "inside-link.txt");
    BundleAssets assets({ main.path() });

    for (std::string path : { std::string(""), std::string("/"), std::string("dir"), std::string("../secret.txt"),
             "dir/../../" + outside.path().filename().string() + "/secret.txt", std::string("link.txt"),
             std::string("linkdir/secret.txt"), "//" + (outside.path() / "secret.txt").string(),
             std::string("dir/ok.txt\0x", 12), std::string("missing.txt") }) {
        SCOPED_TRACE(path);
        auto result = assets.read_asset(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PlatformError::asset_not_found(path));
    }
    EXPECT_EQ(assets.read_asset("inside-link.txt"), std::string("ok"));
    EXPECT_TRUE(assets.list_asset_directory("../").empty());
    EXPECT_TRUE(assets.list_asset_directory("linkdir").empty());
}

TEST(BundleAssets, WalkYieldsEveryFileIncludingEmptyOnes)
{
    TempDir main;
    main.write("apps/a/app.json", "{}");
    main.write("apps/a/pages/index.js", "x");
    main.write("apps/a/empty.css", "");
    fs::create_directories(main.path() / "apps/empty-dir");
    BundleAssets assets({ main.path() });

    auto entries = assets.walk_asset_directory("apps/");
    std::vector<std::pair<std::string, std::string>> found;
    for (auto& entry : entries)
        found.emplace_back(entry.path, entry.content);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
        (std::vector<std::pair<std::string, std::string>> {
            { "apps/a/app.json", "{}" }, { "apps/a/empty.css", "" }, { "apps/a/pages/index.js", "x" } }));
}

TEST(DeviceInfo, ReadsOsReleaseAndDmiWithFallbacks)
{
    TempDir facts;
    facts.write("os-release", "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\n");
    facts.write("product_name", "  ThinkPad X1 \n");
    facts.write("sys_vendor", "LENOVO\n");
    facts.write("model", std::string("Raspberry Pi 4\0", 15));
    DeviceSources sources { .os_release = facts.path() / "os-release",
        .dmi_product_name = facts.path() / "product_name",
        .dmi_sys_vendor = facts.path() / "sys_vendor",
        .device_tree_model = facts.path() / "model" };

    EXPECT_EQ(read_market_name(sources), "ThinkPad X1");
    auto info = read_device_info("market", sources);
    EXPECT_EQ(info.brand, "LENOVO");
    EXPECT_EQ(info.model, get_device_model());
    EXPECT_EQ(info.market_name, "market");
    EXPECT_EQ(info.os_name, "Debian GNU/Linux");
    EXPECT_EQ(info.os_version, "12");

    sources.dmi_product_name = facts.path() / "absent";
    EXPECT_EQ(read_market_name(sources), "Raspberry Pi 4");
    sources.device_tree_model = facts.path() / "absent";
    EXPECT_EQ(read_market_name(sources), get_device_model());

    DeviceSources nothing { .os_release = facts.path() / "absent", .dmi_product_name = facts.path() / "absent",
        .dmi_sys_vendor = facts.path() / "absent", .device_tree_model = facts.path() / "absent" };
    auto bare = read_device_info("m", nothing);
    EXPECT_EQ(bare.brand, "Linux");
    EXPECT_EQ(bare.os_name, "Linux");
    EXPECT_EQ(bare.os_version, "Unknown");
}
