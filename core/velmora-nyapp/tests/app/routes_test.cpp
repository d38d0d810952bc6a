/*
 * Checks how addresses are turned into pages, which channel an app opens on, and how the runtime
 * registry finds the running app. The route tests share a fixture whose manifest declares two
 * plugins, one with a named page and one without. The channel tests first call the rule directly
 * with a requested and a live channel, then reach it through the registry, which takes the live
 * channel from the installed manager. The registry test must therefore make its empty lookups
 * before it registers that manager.
 */
#include "app/nyapp_fixture.h"

#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/testing/nyapp_manager_doubles.h>

#include <gtest/gtest.h>

namespace velmora::nyapp {
namespace {

using testing::AppBed;
using update::Channel;

class Routes : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests may use app without
    // checking it.
    void SetUp() override
    {
        id = AppBed::unique_id("app.routes");
        bed.write_package(bed.installed_dir(id), id, R"(, "plugins": {
            "p1": {"version": "1.0.0", "pages": {"list": "pages/list"}},
            "p2": {"version": "2.0.0"}})");
        auto opened = bed.open(id);
        ASSERT_TRUE(opened) << opened.error().to_string();
        app = *opened;
    }

    // For targets expected to resolve. On an error it records a failure and returns an empty
    // route, so the remaining checks of the test still run.
    ResolvedRoute route(std::string_view target)
    {
        auto resolved = resolve_route(*app, target);
        EXPECT_TRUE(resolved) << resolved.error().to_string();
        return resolved.value_or(ResolvedRoute {});
    }

    // Declared before the app so that it is destroyed after it; the app uses the bed's folders and
    // platform.
    AppBed bed;
    std::string id;
    std::shared_ptr<NyApp> app;
};

TEST_F(Routes, TheFirstAddressComesFromTheNameThePathOrTheInitialRoute)
{
    auto options = NyAppStartupOptions::new_("pages/x?a=1");
    EXPECT_EQ(resolved_url(options, *app).value(), "pages/x?a=1");
    // An empty path falls back to the manifest's initial route.
    EXPECT_EQ(resolved_url(NyAppStartupOptions::new_(""), *app).value(), "pages/home/index.html");
    auto named = NyAppStartupOptions::for_page("more", nullptr).value();
    named.query = "b=2";
    // The page's own address already has a query, so the extra one is joined with "&": "tab=1" and
    // "b=2" become "?tab=1&b=2".
    EXPECT_EQ(resolved_url(named, *app).value(), "pages/more/index.html?tab=1&b=2");
    // An unknown name is accepted here and fails only when the address is resolved against the
    // app.
    auto unknown = NyAppStartupOptions::for_page("nope", nullptr).value();
    EXPECT_EQ(resolved_url(unknown, *app).error().to_string(), "page name: nope not found");
}

TEST_F(Routes, TargetsResolveToPagesAndPluginPages)
{
    auto const own = route("ny://nyapp/" + id + "/pages/list/index?x=1");
    // The address left out the extension; the declared page supplies it, while requested keeps the
    // text as it was given.
    EXPECT_EQ(own.target, (RouteTarget { RouteTarget::Page { "pages/list/index.tsx" } }));
    EXPECT_EQ(own.query, "x=1");
    EXPECT_EQ(own.requested, "ny://nyapp/" + id + "/pages/list/index?x=1");

    EXPECT_EQ(route("ny://nyapp/" + id).internal_path(), "ny://nyapp/" + id);
    EXPECT_EQ(route("/pages/home/index.html").internal_path(), "pages/home/index.html");
    EXPECT_EQ(route("pages/unknown?").query, "");
    // A page the manifest does not know is passed on unchanged and is no error at this stage.
    EXPECT_EQ(route("pages/unknown").internal_path(), "pages/unknown");
    // The plugin p1 maps the name "list" to "pages/list", so the name is replaced. The plugin p2
    // declares no pages, so its path below stays as written.
    EXPECT_EQ(route("plugin/p1/list").internal_path(), "plugin/p1/pages/list");
    EXPECT_EQ(route("ny://plugin/p1/list").internal_path(), "plugin/p1/pages/list");
    EXPECT_EQ(route("plugin/p2/other").internal_path(), "plugin/p2/other");
    EXPECT_EQ(route("plugin/p2").internal_path(), "plugin/p2");

    auto foreign = resolve_route(*app, "ny://nyapp/app.other/pages/a?x=1");
    ASSERT_FALSE(foreign);
    // The message names the address without its query.
    EXPECT_EQ(foreign.error().to_string(), "ny://nyapp/app.other/pages/a not found");
    auto undeclared = resolve_route(*app, "plugin/p9/a");
    ASSERT_FALSE(undeclared);
    EXPECT_EQ(undeclared.error().kind(), NyAppError::Kind::PluginNotConfigured);
}

TEST(OpenChannel, FollowsTheRequestTheLiveInstanceAndDevelopmentBundles)
{
    auto const plain = AppBed::unique_id("app.channel");
    // The second argument is the channel asked for, the third that of the live instance. With
    // neither, the answer is Release; a request beats the live instance.
    EXPECT_EQ(resolve_open_channel_with(plain, std::nullopt, std::nullopt), Channel::Release);
    EXPECT_EQ(resolve_open_channel_with(plain, std::nullopt, Channel::Draft), Channel::Draft);
    EXPECT_EQ(resolve_open_channel_with(plain, Channel::Release, Channel::Draft), Channel::Release);

    auto const dev = AppBed::unique_id("app.devchannel");
    // Stays registered after the test, which is harmless to others because the id is unique.
    register_nyapp_bundle_source(dev, NyAppBundleSource::dev_root("/tmp/dev-bundle"));
    // A development bundle turns a Release request into Draft, but only while nothing is live: on
    // the next line a live Release instance keeps it Release.
    EXPECT_EQ(resolve_open_channel_with(dev, Channel::Release, std::nullopt), Channel::Draft);
    EXPECT_EQ(resolve_open_channel_with(dev, Channel::Release, Channel::Release), Channel::Release);
    EXPECT_EQ(resolve_open_channel_with(dev, std::nullopt, Channel::Release), Channel::Release);
    EXPECT_EQ(resolve_open_channel_with(dev, Channel::Draft, Channel::Release), Channel::Draft);
}

// A manager that knows at most one app and hands out whatever platform the test stored in it.
class OneAppManager final : public NyAppsManager {
public:
    std::shared_ptr<NyApp> app;
    std::shared_ptr<platform::Platform> runtime;
    std::shared_ptr<NyApp> live(std::string_view app_id) const override
    {
        // Also answers null before an app has been set, which is the state of the second manager
        // the test tries to install.
        return app && app->appid() == app_id ? app : nullptr;
    }
    std::shared_ptr<platform::Platform> platform() const override { return runtime; }
};

TEST(RuntimeRegistry, LookupsAnswerNothingBeforeTheManagerAndTheLiveAppAfter)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.registry");
    bed.write_package(bed.installed_dir(id), id);
    auto app = bed.open(id, Channel::Draft);
    ASSERT_TRUE(app);

    // A platform another test registered in this process would answer before the manager's.
    clear_platform();
    EXPECT_EQ(runtime_registry::try_get(id), nullptr);
    EXPECT_FALSE(runtime_registry::running_nyapps().is_running(id));
    // The app object is already open on Draft, but without a manager the registry cannot see it,
    // so the default applies.
    EXPECT_EQ(resolve_open_channel(id, std::nullopt), Channel::Release);

    auto manager = std::make_shared<OneAppManager>();
    manager->app = *app;
    manager->runtime = bed.platform;
    testing::RegisteredManager registered(manager);
    ASSERT_TRUE(registered.installed);
    // Only one manager can be installed at a time; the second is refused and the first keeps
    // answering, as the lookups below show.
    EXPECT_FALSE(runtime_registry::install_nyapps_manager(std::make_shared<OneAppManager>()));

    EXPECT_EQ(runtime_registry::try_get(id), *app);
    EXPECT_EQ(runtime_registry::try_get("app.absent"), nullptr);
    EXPECT_EQ(runtime_registry::get_platform(), bed.platform);
    // The same call as before now gives Draft, since the live instance is found through the
    // manager.
    EXPECT_EQ(resolve_open_channel(id, std::nullopt), Channel::Draft);
    EXPECT_TRUE(runtime_registry::running_nyapps().is_running(id));
    // Reaches the running app object itself, as the next check reads the new root from it; for an
    // id that is not running the call returns false.
    EXPECT_TRUE(runtime_registry::running_nyapps().set_dev_bundle_root(id, "/tmp/synced"));
    EXPECT_EQ((*app)->dev_bundle_root(), std::filesystem::path("/tmp/synced"));
    EXPECT_FALSE((*app)->is_ota_managed());
    EXPECT_FALSE(runtime_registry::running_nyapps().set_dev_bundle_root("app.absent", "/tmp/synced"));
}

}
}
