/*
 * Checks that registering an app id as synthetic overrides the development root registered for it
 * just before, that the id then no longer counts as a development bundle, and that registering it
 * a second time gives the same source.
 */
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/synthetic_apps.h>

#include <gtest/gtest.h>

namespace nyapp = velmora::nyapp;
using nyapp::NyAppBundleSource;

TEST(SyntheticApps, ReplaceAnyEarlierSourceIncludingADevelopmentBundle)
{
    nyapp::register_nyapp_bundle_source("test.synthetic", NyAppBundleSource::dev_root("/tmp/dev"));
    nyapp::register_synthetic_nyapp("test.synthetic");
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("test.synthetic"), NyAppBundleSource::synthetic());
    EXPECT_FALSE(nyapp::is_dev_bundle_appid("test.synthetic"));

    nyapp::register_synthetic_nyapp("test.synthetic");
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("test.synthetic"), NyAppBundleSource::synthetic());
}
