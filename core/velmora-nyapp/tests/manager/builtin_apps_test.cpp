/*
 * Exercises a manager through two paths: getting an instance from a source registered for an id,
 * and sending the launch event to an instance that already exists. Sources are registered by free
 * functions and not on the bed, so the ids come from helpers such as unique_id to keep entries
 * apart. Results are checked against the manager's return values, its live lookup, the instance's
 * own state and the bed's call log.
 */
#include "manager/manager_doubles.h"

#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/synthetic_apps.h>

#include <gtest/gtest.h>

namespace velmora::nyapp {
namespace {

using testing::AppBed;
using testing::ManagerBed;

TEST(NyAppsBuiltin, OnlyABuiltinOrSyntheticSourceMakesAnInstanceAndItIsKept)
{
    ManagerBed bed;

    // No source registered, or a source that is not built in: refused, nothing made.
    auto const unknown = AppBed::unique_id("app.builtin.none");
    auto refused = bed.manager->ensure_builtin_nyapp(unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NyAppError::resource_not_found("builtin nyapp source not registered: " + unknown));
    auto const installed = bed.package("app.builtin.installed");
    register_nyapp_bundle_source(installed, NyAppBundleSource::installed());
    // Being registered is not enough: the id now has a source, and it is the kind of source that
    // leads to the refusal.
    EXPECT_FALSE(bed.manager->ensure_builtin_nyapp(installed));
    EXPECT_FALSE(bed.manager->live(installed));

    // A synthetic app: made once, then the same instance.
    auto const synthetic = AppBed::unique_id("app.builtin.synthetic");
    register_synthetic_nyapp(synthetic);
    auto first = bed.manager->ensure_builtin_nyapp(synthetic);
    ASSERT_TRUE(first) << first.error().to_string();
    auto second = bed.manager->ensure_builtin_nyapp(synthetic);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(bed.manager->live(synthetic), *first);
}

TEST(NyAppsLaunch, TheLaunchEventIsSentOnceRetriedAfterAFailureAndEndsTheAppLinkScene)
{
    ManagerBed bed;
    auto const id = bed.package("app.launch");
    auto app = bed.manager->ensure_nyapp(id, std::nullopt);
    ASSERT_TRUE(app) << app.error().to_string();
    {
        // The guard sits in its own block so that the state lock is released before the manager is
        // called and before the lambda below takes the same lock.
        auto guard = (*app)->lock_state();
        guard.state.startup_options.scene = APP_LINK_SCENE;
        guard.state.startup_options.url = "https://links.example/x";
    }
    auto scene = [&] { return (*app)->lock_state().state.startup_options.scene; };

    // A failed send keeps the scene and lets the next call try again.
    bed.pages->fail_notify = true;
    EXPECT_FALSE(bed.manager->ensure_app_launch_dispatched(*app));
    EXPECT_FALSE((*app)->launch_dispatched());
    EXPECT_EQ(scene(), APP_LINK_SCENE);

    bed.pages->fail_notify = false;
    ASSERT_TRUE(bed.manager->ensure_app_launch_dispatched(*app));
    ASSERT_TRUE(bed.manager->ensure_app_launch_dispatched(*app));
    // The log also records a send that fails, so the three calls add 1 + 1 + 0 entries.
    std::size_t launches = 0;
    for (auto const& call : bed.log.calls())
        launches += call.starts_with("onLaunch " + id) ? 1 : 0;
    EXPECT_EQ(launches, 2u) << "one failed and one delivered send, none for the third call";
    // Scene and url are cleared together, and only after a delivered send. Clearing them on the
    // failed one would have lost the app link before the retry.
    EXPECT_EQ(scene(), DEFAULT_SCENE);
    EXPECT_EQ((*app)->lock_state().state.startup_options.url, "");
}

}
}
