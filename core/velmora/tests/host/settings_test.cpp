/*
 * Covers the life of a Settings destination in two stages. At start-up, declarations from the
 * configuration and from add-ons are collected in a registrar and validated against manifests,
 * page files, route audiences and the control app. The validated targets are then installed once
 * into slots, and resolving the destination opens a control app page, opens a browser tab or runs
 * a native action. The first fixture tests validation with a temporary bundle on disk; the second
 * skips it and installs targets directly, so that resolution can be tested with recording
 * services. Most refusals are compared by their full message.
 */
#include <velmora/host/settings_destination.h>
#include <velmora/host/settings_target.h>

#include <velmora/browser/tabs.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/manager/control_app.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/nyapp_manager_doubles.h>
#include <velmora/testing/temp_dir.h>

#include <velmora/testing/recording_ui.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using app_context::SettingsDestination;
using nyapp::HostRoutePolicy;
using settings_destination::SettingsSlots;
using settings_target::StaticSettingsTargetRegistrar;

SettingsDestination control_page(std::string app_id, std::string page)
{
    return { SettingsDestination::ControlAppPage { std::move(app_id), std::move(page), std::nullopt } };
}
SettingsDestination browser_page(std::string route, std::optional<SettingsDestination::Query> query = std::nullopt)
{
    return { SettingsDestination::BrowserControlPage { std::move(route), std::move(query) } };
}
SettingsDestination native_action(std::string id) { return { SettingsDestination::NativeAction { std::move(id) } }; }

// Validation looks at whether a route is registered and for which audience, so one handler that
// does nothing can stand behind all of them.
class NoOpHandler final : public nyapp::HostHandler {
    nyapp::HostOperation call(nyapp::HostInvocationContext, std::optional<std::string>, nyapp::CancelSignal) const override
    {
        return [](nyapp::HostCompletion done) { done(nyapp::serialize_result(json::Value())); };
    }
};

// A bundle with the home app's and the browser's manifests and page files, and a route
// registry holding every route the browser's Settings page needs.
class SettingsTargetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extra "x" and "other" members show that unknown manifest fields are tolerated.
        m_bundle.write("app.home/nyapp.json",
            R"({"appId": "app.home", "pages": [{"name": "settings", "path": "pages/settings.html", "x": 1}], "other": true})");
        m_bundle.write("app.home/pages/settings.html", "<html></html>");
        m_bundle.write("app.velmora.browser/nyapp.json",
            R"({"appId": "app.velmora.browser", "pages": [{"name": "settings", "path": "settings/index.html"}]})");
        m_bundle.write("app.velmora.browser/settings/index.html", "<html></html>");
        // Policies are only noted here and registered by the first validate() call, which leaves a
        // test time to change one.
        for (auto const& [name, policy] : browser_routes())
            m_route_policies[name] = policy;
        m_config.home_app_id = "app.home";
        m_config.capabilities = app_context::CapabilitiesConfig { .browser = true };
    }

    // Two audiences are needed: the first eight routes belong to the browser's control page alone,
    // while the six preference routes are open to the control app as well.
    static std::vector<std::pair<std::string, HostRoutePolicy>> browser_routes()
    {
        std::vector<std::pair<std::string, HostRoutePolicy>> routes;
        for (auto name : { "app.getInfo", "downloads.chooseDirectory", "downloads.getSettings", "downloads.resetDirectory",
                 "privacy.clearBrowsingData", "privacy.clearSiteData", "privacy.getSiteDataContext", "privacy.getUsage" })
            routes.emplace_back(name, HostRoutePolicy::BrowserControlOnly);
        for (auto name : { "app.getDisplayLanguagePreference", "app.setDisplayLanguagePreference",
                 "app.watchDisplayLanguagePreference", "app.getAppearancePreference", "app.setAppearancePreference",
                 "app.watchAppearancePreference" })
            routes.emplace_back(name, HostRoutePolicy::ControlAppOrBrowserOnly);
        return routes;
    }

    void register_route(std::string const& name, HostRoutePolicy policy)
    {
        // ASSERT_TRUE leaves only this helper when it fails. The test is marked as failed, but its
        // caller carries on.
        ASSERT_TRUE(m_routes.try_register_effective(name, { std::make_shared<NoOpHandler>(), nyapp::HostRouteKind::Call, policy }));
    }

    // The exchange empties the policy map, so a second validate() in the same test does not
    // register the routes twice. A policy changed after the first call replaces nothing; its route
    // would be registered again under the same name.
    std::expected<settings_destination::ValidatedStaticSettingsTargets, settings_target::StaticSettingsTargetError>
    validate(StaticSettingsTargetRegistrar const& registrar, settings_target::ValidationOptions options = {})
    {
        // The routes are registered on first use, so that a test may change their audiences.
        for (auto const& [name, policy] : std::exchange(m_route_policies, {}))
            register_route(name, policy);
        return settings_target::validate_static_settings_targets(registrar, m_config, *m_platform, m_routes, options);
    }
    std::string refusal(StaticSettingsTargetRegistrar const& registrar)
    {
        auto validated = validate(registrar);
        EXPECT_FALSE(validated);
        // Returns an empty string when validation unexpectedly succeeds, so the caller's message
        // comparison fails as well, without reading an error that is not there.
        return validated ? std::string() : validated.error().to_string();
    }
    // Replaces the destination in the fixture's configuration and seeds a new registrar from it.
    // Declarations made on an earlier registrar are not carried over.
    StaticSettingsTargetRegistrar with(SettingsDestination destination)
    {
        m_config.settings_destination = std::move(destination);
        return settings_target::seeded_registrar(m_config);
    }

    // Declared before the platform because the platform's initializer uses its path. The files are
    // written later, in SetUp(), so they are read after the platform was created.
    testing::TempDir m_bundle;
    std::shared_ptr<platform::Platform> m_platform
        = platform::Platform::create({ .market_name = "test", .bundle_dirs = { m_bundle.path() } });
    nyapp::HostRouteRegistry m_routes;
    std::map<std::string, HostRoutePolicy> m_route_policies;
    app_context::AppConfig m_config;
};

TEST_F(SettingsTargetsTest, NoDeclarationsGiveNoDestinationAndTheHomeAppAsControlApp)
{
    auto validated = validate(settings_target::seeded_registrar(m_config));
    ASSERT_TRUE(validated);
    EXPECT_FALSE(validated->destination);
    // The control app comes from the configured home app even when no Settings destination is
    // declared.
    EXPECT_EQ(validated->control_app, "app.home");
    EXPECT_TRUE(validated->native_actions.empty());
}

TEST_F(SettingsTargetsTest, AgreesOnIdenticalDeclarationsAndNamesConflictsInSourceOrder)
{
    // This destination comes from the configuration and is reported under the source name
    // 'app.json'. The add-ons repeat it exactly, which counts as agreement, not as a conflict.
    auto registrar = with(control_page("app.home", "settings"));
    registrar.declare_destination("zeta", control_page("app.home", "settings"));
    registrar.declare_destination("beta", control_page("app.home", "settings"));
    auto agreed = validate(registrar);
    ASSERT_TRUE(agreed) << agreed.error().to_string();
    EXPECT_EQ(agreed->destination, control_page("app.home", "settings"));

    registrar.declare_destination("addon.a", browser_page("/settings"));
    // The names follow sort order, not order of declaration: 'addon.a' was added last but sorts
    // before 'app.json', and 'beta' and 'zeta' are not mentioned.
    EXPECT_EQ(refusal(registrar), "conflicting Settings destinations from 'addon.a' and 'app.json'");
}

TEST_F(SettingsTargetsTest, BrowserRoutesNormaliseToTheirKey)
{
    // Surrounding spaces and any number of leading slashes are dropped, so all three spellings
    // lead to the key "settings".
    for (auto route : { "settings", "/settings", "  //settings " }) {
        SCOPED_TRACE(route);
        auto validated = validate(with(browser_page(route)));
        ASSERT_TRUE(validated) << validated.error().to_string();
    }
    // The message quotes the route as declared, with its leading space and slash, so it can be
    // found in the source that declared it.
    EXPECT_EQ(refusal(with(browser_page(" /other"))), "browser route ' /other' is not a predeclared static Settings target");
}

// One row of the refusal table. The setup takes the base fixture because the derived one needs
// this type as its parameter and so is declared after it.
struct RefusalCase {
    char const* name;
    std::function<void(SettingsTargetsTest&)> setup;
    SettingsDestination destination;
    std::string message;
};

class SettingsTargetRefusalTest : public SettingsTargetsTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    // The cases reach the fixture's state through these.
    app_context::AppConfig& config() { return m_config; }
    testing::TempDir& bundle() { return m_bundle; }
    std::map<std::string, HostRoutePolicy>& route_policies() { return m_route_policies; }
};

TEST_P(SettingsTargetRefusalTest, RefusesDestinationsThatCannotBeServed)
{
    // Setup has to run first: with() seeds the registrar from the configuration, and refusal()
    // registers the routes, so a later change would miss one or both.
    GetParam().setup(*this);
    EXPECT_EQ(refusal(with(GetParam().destination)), GetParam().message);
}

// Each row breaks or asks for one thing that the valid fixture does not offer, so its message can
// be traced to that cause. The casts down to the derived fixture hold because the test body passes
// its own object, which is of that type.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsTargetRefusalTest,
    ::testing::Values(
        RefusalCase { "browser capability off", [](auto& t) { static_cast<SettingsTargetRefusalTest&>(t).config().capabilities.reset(); },
            browser_page("settings"), "browser Settings target requires capabilities.browser: true" },
        RefusalCase { "other control app", [](auto&) { }, control_page("app.other", "settings"),
            "Settings target requires control app 'app.other', but the configured control app is 'app.home'" },
        RefusalCase { "no home app", [](auto& t) { static_cast<SettingsTargetRefusalTest&>(t).config().home_app_id.clear(); },
            control_page("app.home", "settings"), "Settings target requires a control app, but this host has none" },
        RefusalCase { "page not in manifest", [](auto&) { }, control_page("app.home", "general"),
            "control app 'app.home' has no manifest page named 'general'" },
        RefusalCase { "page file missing",
            [](auto& t) { std::filesystem::remove(static_cast<SettingsTargetRefusalTest&>(t).bundle() / "app.home/pages/settings.html"); },
            control_page("app.home", "settings"),
            "failed to read static Settings asset 'app.home/pages/settings.html': Asset not found: app.home/pages/settings.html" },
        RefusalCase { "manifest of another app",
            [](auto& t) { static_cast<SettingsTargetRefusalTest&>(t).bundle().write("app.home/nyapp.json", R"({"appId": "app.x"})"); },
            control_page("app.home", "settings"),
            "static Settings manifest 'app.home/nyapp.json' declares appId 'app.x', expected 'app.home'" },
        RefusalCase { "undeclared native action", [](auto&) { }, native_action("reset"),
            "native Settings action 'reset' is not predeclared" },
        RefusalCase { "route with the wrong audience",
            [](auto& t) { static_cast<SettingsTargetRefusalTest&>(t).route_policies()["privacy.getUsage"] = HostRoutePolicy::AppSessionOnly; },
            browser_page("settings"),
            "required bridge route 'privacy.getUsage' for browser page 'settings' has incompatible audience AppSessionOnly" }),
    [](auto const& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "no home app"
        // becomes "no_home_app". The cast to unsigned char is needed because std::isalnum is
        // undefined for negative char values.
        std::string name;
        for (char c : std::string_view(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(SettingsTargetsTest, ReportsAnUnregisteredRequiredRouteForAControlPage)
{
    auto registrar = with(control_page("app.home", "settings"));
    // The second route is registered by the fixture and open to the control app, so only
    // 'home.reset' can be the cause of the refusal.
    registrar.require_control_page_routes("app.home", "settings", { "home.reset", "app.getAppearancePreference" });
    EXPECT_EQ(refusal(registrar), "required bridge route 'home.reset' for control page 'app.home/settings' is not registered");
}

TEST_F(SettingsTargetsTest, NativeActionsMustBeNamedOnceAndNotBlank)
{
    auto registrar = settings_target::seeded_registrar(m_config);
    registrar.declare_native_action("reset", "zeta-addon");
    registrar.declare_native_action("reset", "alpha-addon");
    // The declaring sources are listed in sorted order, alpha before zeta, although zeta declared
    // the action first.
    EXPECT_EQ(refusal(registrar), "native Settings action 'reset' was declared more than once by alpha-addon, zeta-addon");

    auto blank = settings_target::seeded_registrar(m_config);
    // An id of spaces counts as empty, and the message carries no source name.
    blank.declare_native_action("  ", "addon");
    EXPECT_EQ(refusal(blank), "native Settings action id must not be empty");

    // The destination and the declaration are both needed: the same destination without a
    // declaration is one of the refused cases above.
    auto single = with(native_action("reset"));
    single.declare_native_action("reset", "addon");
    auto validated = validate(single);
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->native_actions, std::set<std::string> { "reset" });
}

TEST_F(SettingsTargetsTest, ADevelopmentHomeLeavesAControlAppDestinationOutInsteadOfStoppingStartUp)
{
    // The destination names app.home while the control app is now app.dev. Without the development
    // option such a mismatch is refused; with it the destination is dropped and validation
    // succeeds.
    m_config.home_app_id = "app.dev";
    auto validated = validate(with(control_page("app.home", "settings")), { .development_home = true });
    ASSERT_TRUE(validated) << validated.error().to_string();
    EXPECT_FALSE(validated->destination);
    EXPECT_EQ(validated->control_app, "app.dev");
}

TEST_F(SettingsTargetsTest, InstallsTheSlotsOnce)
{
    SettingsSlots slots;
    // Default-constructed targets are enough to occupy the slots. The second call is refused
    // although it brings the same content.
    ASSERT_TRUE(settings_target::install_static_settings_targets({}, slots));
    auto again = settings_target::install_static_settings_targets({}, slots);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(),
        "failed to install static Settings targets: static Settings targets were already initialized");
}

// Resolution.

class RecordingOpener final : public nyapp::ControlAppOpener {
public:
    std::expected<std::string, nyapp::NyAppError> open_control_app_page(
        nyapp::NativeControlPlaneAuthority const&, std::string const& app_id, nyapp::NyAppStartupOptions const& options) override
    {
        // One string per call, as app id, page, question mark and query. An empty query leaves a
        // bare question mark at the end, as in "app.home settings?".
        opened.push_back(app_id + " " + options.page_name.value_or("") + "?" + options.query);
        return app_id;
    }
    std::vector<std::string> opened;
};

class RecordingTabs final : public browser::BrowserTabs {
public:
    std::expected<std::string, browser::BrowserError> open_internal_browser_tab_with_scope(std::string const& url,
        std::string const& route, std::optional<browser::TabOwnerScope> scope,
        std::optional<browser::InternalTabOptions> options) override
    {
        // Settings tabs are opened without an owner scope or extra options, so a value in either
        // one fails the test.
        EXPECT_FALSE(scope);
        EXPECT_FALSE(options);
        opened.push_back(url + " " + route);
        return std::string("tab-settings");
    }
    std::optional<browser::BrowserTabInfo> browser_tab_info(std::string const& id) const override
    {
        // Imitates a tab that opened successfully but can no longer be found when it is looked up
        // afterwards.
        if (vanish)
            return std::nullopt;
        return browser::BrowserTabInfo { id, "" };
    }
    std::vector<std::string> opened;
    bool vanish = false;
};

class SettingsResolutionTest : public ::testing::Test {
protected:
    // Puts the targets into the slots first, then the authority. The control app is fixed to
    // app.home, and nothing is validated here, so a test can install a destination that start-up
    // would refuse.
    void install(std::optional<SettingsDestination> destination, std::set<std::string> actions = {},
        settings_destination::NativeSettingsActionHandlers handlers = {})
    {
        ASSERT_TRUE(settings_target::install_static_settings_targets(
            { { std::move(destination), "app.home", std::move(actions) }, std::move(handlers) }, m_slots));
        ASSERT_TRUE(settings_destination::install_control_authority(nyapp::NativeControlPlaneAuthority(m_live.platform), m_slots));
    }
    std::string refusal()
    {
        auto resolved = settings_destination::resolve_settings_destination(m_services, m_slots);
        EXPECT_FALSE(resolved);
        return resolved ? std::string() : resolved.error().to_string();
    }

    // The process's platform for this test only: the authority is live while it is registered.
    struct LivePlatform {
        // The platform comes before its registration because members are initialized in order.
        // They are destroyed in reverse, so the registration ends while the platform still exists.
        std::shared_ptr<platform::Platform> platform = platform::Platform::create({ .market_name = "test" });
        nyapp::testing::RegisteredPlatform registered { platform };
    } m_live;
    SettingsSlots m_slots;
    std::shared_ptr<platform::testing::RecordingUi> m_ui = std::make_shared<platform::testing::RecordingUi>();
    std::shared_ptr<RecordingOpener> m_opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingTabs> m_tabs = std::make_shared<RecordingTabs>();
    // Uses the opener, tabs and UI declared above, which must therefore stay before it. Its
    // platform is separate from the registered one and carries the recording UI.
    settings_destination::SettingsResolutionServices m_services {
        .control_apps = m_opener,
        .tabs = m_tabs,
        .platform = platform::Platform::create({ .market_name = "test", .ui = m_ui }),
        .control_route = [](std::string_view url) -> std::optional<std::string> {
            return url.starts_with("velmora://settings") ? std::optional<std::string>("settings") : std::nullopt;
        },
    };
};

TEST_F(SettingsResolutionTest, BeforeStartUpNothingResolvesAndThereIsNoDestination)
{
    EXPECT_EQ(refusal(), "static Settings targets are not initialized");
    // The variant for the host reduces the same failure to false, without a message.
    EXPECT_FALSE(settings_destination::resolve_settings_destination_for_host(m_services, m_slots));
    EXPECT_EQ(settings_destination::static_settings_destination(m_slots), std::nullopt);
}

TEST_F(SettingsResolutionTest, NoDestinationIsReportedAsSuch)
{
    install(std::nullopt);
    // Differs from the message before start-up: the slots are filled, but hold no destination.
    EXPECT_EQ(refusal(), "no Settings destination is configured");
    EXPECT_EQ(settings_destination::static_settings_destination(m_slots), std::nullopt);
}

TEST_F(SettingsResolutionTest, OpensTheBrowserPageWithItsQueryInKeyOrderAndPresentsTheTab)
{
    SettingsDestination::Query query;
    // Added as b, then a, yet the opened URL reads a=1&b=2, so the query does not depend on
    // insertion order.
    query.emplace("b", app_context::JsonBox(json::Value(2)));
    query.emplace("a", app_context::JsonBox(json::Value(1)));
    install(browser_page(" /settings", query));
    // The stored destination keeps the route as declared, " /settings". The normalized form
    // appears only in the URL that is opened.
    EXPECT_EQ(settings_destination::static_settings_destination(m_slots), browser_page(" /settings", query));

    EXPECT_TRUE(settings_destination::resolve_settings_destination_for_host(m_services, m_slots));
    EXPECT_EQ(m_tabs->opened, (std::vector<std::string> { "velmora://settings?a=1&b=2 settings" }));
    ASSERT_TRUE(m_ui->last_call());
    EXPECT_EQ(m_ui->last_call()->name, "present_internal_browser_tab");
    EXPECT_EQ(m_ui->last_call()->args, (std::vector<std::string> { "tab-settings" }));

    // Opening the tab is not enough: once presenting it reports false, the whole resolution
    // reports false too.
    m_ui->flags["present_internal_browser_tab"] = false;
    EXPECT_FALSE(settings_destination::resolve_settings_destination_for_host(m_services, m_slots));
}

TEST_F(SettingsResolutionTest, BrowserFailuresAreWrappedInTheNavigationError)
{
    install(browser_page("settings"));
    // Replaces the route lookup with one that knows no URL, so the failure concerns the route and
    // not the tab.
    m_services.control_route = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(refusal(),
        "failed to navigate trusted browser Settings page: Runtime error: "
        "trusted browser control route is not registered: velmora://settings");

    m_services.control_route = [](std::string_view) { return std::optional<std::string>("settings"); };
    // The route is known again and the tab opens, but the lookup that follows finds nothing. The
    // message then names the tab id instead of the URL.
    m_tabs->vanish = true;
    EXPECT_EQ(refusal(),
        "failed to navigate trusted browser Settings page: Runtime error: "
        "trusted browser control tab disappeared: tab-settings");
}

TEST_F(SettingsResolutionTest, OpensTheSealedControlAppAtItsPage)
{
    install(control_page("app.home", "settings"));
    auto resolved = settings_destination::resolve_settings_destination(m_services, m_slots);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(std::get<settings_destination::ControlAppOpened>(*resolved).app_id, "app.home");
    EXPECT_EQ(m_opener->opened, (std::vector<std::string> { "app.home settings?" }));
    EXPECT_EQ(settings_destination::static_settings_destination(m_slots), control_page("app.home", "settings"));
}

TEST_F(SettingsResolutionTest, RefusesAControlAppOtherThanTheSealedOne)
{
    install(control_page("app.other", "settings"));
    EXPECT_EQ(refusal(), "Settings control app 'app.other' does not match sealed control app 'app.home'");
    // The mismatch is found before the opener is called, so no page is opened on the way to the
    // error.
    EXPECT_TRUE(m_opener->opened.empty());
}

TEST_F(SettingsResolutionTest, RunsNativeActionsAndReportsTheirFailures)
{
    int runs = 0;
    // "clear" is declared without a handler and does not disturb "reset"; a missing handler
    // matters only when that action is the destination.
    install(native_action("reset"), { "reset", "clear" },
        { { "reset", [&]() -> std::expected<void, std::string> {
               ++runs;
               return std::unexpected(std::string("disk full"));
           } } });
    EXPECT_EQ(refusal(), "native Settings action 'reset' failed: disk full");
    // The failing handler ran exactly once, so an error is reported without a retry.
    EXPECT_EQ(runs, 1);
}

TEST_F(SettingsResolutionTest, ADeclaredActionWithoutHandlerIsReported)
{
    install(native_action("clear"), { "clear" });
    EXPECT_EQ(refusal(), "native Settings action 'clear' has no installed handler");
}

TEST(NativeSettingsActionRegistrar, RefusesHandlersForUndeclaredActions)
{
    settings_destination::NativeSettingsActionRegistrar registrar({ "reset" });
    // The declared id is accepted. The same kind of handler under another id is refused at
    // installation, before anything could run it.
    EXPECT_TRUE(registrar.install("reset", [] { return std::expected<void, std::string>(); }));
    auto refused = registrar.install("other", [] { return std::expected<void, std::string>(); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "native Settings action 'other' is not statically declared");
}

TEST(SettingsQuery, AbsentAndEmptyQueriesStayDistinct)
{
    // An absent query stays absent, while an empty one becomes the JSON object {}. A page can
    // therefore tell "no query" from "a query with no entries".
    EXPECT_FALSE(settings_destination::query_value(std::nullopt));
    auto empty = settings_destination::query_value(SettingsDestination::Query {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(json::write_compact(*empty), "{}");
}

}
}
