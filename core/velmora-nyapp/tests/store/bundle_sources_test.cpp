/*
 * Checks the process-wide table that maps an app id to the source of its bundle: which
 * registrations replace which, how ids are compared, and when the development preparer is asked.
 * Entries stay registered from one test to the next, so each test uses ids of its own. The
 * preparer can be set only once per process, so it is installed through prepared_ids(), which also
 * records the ids it was called for.
 */
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/dev_bundle_hooks.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

using velmora::nyapp::NyAppBundleSource;
namespace nyapp = velmora::nyapp;

namespace {

class FakeRunningApps final : public nyapp::RunningNyApps {
public:
    // The transparent comparator lets is_running look up a string_view without first building a
    // std::string.
    std::set<std::string, std::less<>> running;
    bool is_running(std::string_view appid) const override { return running.contains(appid); }
    bool set_dev_bundle_root(std::string_view, std::filesystem::path const&) override { return false; }
};

// The preparer slot is process-wide and set once; every test that needs it shares this one.
// It prepares only the ids of these tests: the apps of other tests in the process keep their
// installed packages. Each use starts with no id prepared.
std::vector<std::string>& prepared_ids()
{
    static std::mutex mutex;
    static std::vector<std::string> ids;
    // A static initialiser runs once even if several threads arrive together, so later calls skip
    // the registration and only clear the list. The lambda needs no captures because the mutex and
    // the list are static too.
    static bool const installed = nyapp::set_dev_bundle_preparer([](std::string const& appid) {
        if (!appid.starts_with("test."))
            return;
        std::lock_guard lock(mutex);
        ids.push_back(appid);
        nyapp::register_nyapp_bundle_source(appid, NyAppBundleSource::dev_root("/dev/" + appid));
    });
    (void)installed;
    std::lock_guard lock(mutex);
    ids.clear();
    // The list outlives the call, so a caller can keep the reference and see ids that the preparer
    // adds afterwards.
    return ids;
}

}

TEST(BundleSources, LaterRegistrationReplacesEarlierAndOnlyDevRootCountsAsDevBundle)
{
    // An id without a registration has no source at all, rather than some default kind.
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("test.unregistered"), std::nullopt);
    EXPECT_FALSE(nyapp::is_dev_bundle_appid("test.unregistered"));

    nyapp::register_nyapp_bundle_source("test.replace", NyAppBundleSource::dev_root("/tmp/first"));
    EXPECT_TRUE(nyapp::is_dev_bundle_appid("test.replace"));
    // The second registration changes the kind as well, so the id must stop counting as a
    // development bundle.
    nyapp::register_nyapp_bundle_source("test.replace", NyAppBundleSource::synthetic());
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("test.replace"), NyAppBundleSource::synthetic());
    EXPECT_FALSE(nyapp::is_dev_bundle_appid("test.replace"));

    // Ids compare exactly: no trimming, no case folding.
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("Test.Replace"), std::nullopt);
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("test.replace "), std::nullopt);
}

TEST(BundleSources, BuiltinAssetsNeverDisplaceADevelopmentRoot)
{
    nyapp::register_nyapp_bundle_source("test.dev", NyAppBundleSource::dev_root("/tmp/dev"));
    nyapp::register_builtin_asset_bundle("test.dev");
    auto source = nyapp::nyapp_bundle_source_for("test.dev");
    ASSERT_TRUE(source);
    ASSERT_NE(source->dev_root(), nullptr);
    EXPECT_EQ(*source->dev_root(), "/tmp/dev");

    // The counterpart: a synthetic source does give way to the built-in assets, so the protection
    // above belongs to development roots and not to whatever came first.
    nyapp::register_nyapp_bundle_source("test.synthetic", NyAppBundleSource::synthetic());
    nyapp::register_builtin_asset_bundle("test.synthetic");
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("test.synthetic"), NyAppBundleSource::builtin_assets());
}

TEST(BundleSources, BundledAssetLookupIgnoresTrailingSlashesAndNeedsAPlatform)
{
    // The layout under test is a bundle directory holding `<appid>/nyapp.json`. The temporary
    // directory is declared before the platform, so it outlives it.
    velmora::testing::TempDir bundle;
    bundle.write("app.test.shipped/nyapp.json", "{}");
    auto platform = velmora::platform::Platform::create({ .market_name = "test", .bundle_dirs = { bundle.path() } });

    EXPECT_TRUE(nyapp::bundled_nyapp_asset_available(platform.get(), "app.test.shipped"));
    EXPECT_TRUE(nyapp::bundled_nyapp_asset_available(platform.get(), "app.test.shipped//"));
    EXPECT_FALSE(nyapp::bundled_nyapp_asset_available(platform.get(), "app.test.other"));
    EXPECT_FALSE(nyapp::bundled_nyapp_asset_available(nullptr, "app.test.shipped"));
}

TEST(BundleSources, PreparerRunsOnlyForAppsThatAreNotRunningAndKeepsTheFirstValue)
{
    // Has to come first: it makes sure that the slot is taken, so the attempt on the next line is
    // the second one and must be turned down.
    auto& ids = prepared_ids();
    EXPECT_FALSE(nyapp::set_dev_bundle_preparer([](std::string const&) { FAIL() << "second preparer was kept"; }));

    FakeRunningApps apps;
    apps.running.insert("test.running");
    nyapp::prepare_dev_bundle_source("test.running", apps);
    // Same call, but this id is not in the `running` set, so it is the one expected to reach the
    // preparer.
    nyapp::prepare_dev_bundle_source("test.stopped", apps);

    EXPECT_EQ(ids, std::vector<std::string> { "test.stopped" });
    // The preparer registered its directory while no table lock was held.
    EXPECT_TRUE(nyapp::is_dev_bundle_appid("test.stopped"));
    // The running app was skipped entirely: the preparer did not see its id, and no development
    // root was registered for it.
    EXPECT_FALSE(nyapp::is_dev_bundle_appid("test.running"));
}
