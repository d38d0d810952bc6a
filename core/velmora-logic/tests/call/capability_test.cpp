/*
 * Checks how a catalogue of features and a set of host facts combine into the features a script
 * context may use. The early tests parse catalogue texts and resolve them against facts built by
 * hand, with no script involved. The later ones install the `ny` API into contexts and compare the
 * recorded snapshot, `ny.supports` and the exposed objects with that same result. The resolved set
 * depends on three sources at once: configuration, build flags and what the device reports.
 */
#include "logic_fixture.h"

#include <velmora/logic/call/capability.h>
#include <velmora/logic/ny/ny_api.h>

#include <velmora/app_context/app_config.h>

namespace velmora::logic::testing {
namespace {

using namespace capability;

// A failed resolution is reported as a test failure and then yields an empty set, so the caller's
// comparison fails too instead of reading an absent result.
std::set<std::string, std::less<>> resolve(HostFacts const& facts)
{
    auto const& catalogue = registry();
    EXPECT_TRUE(catalogue) << catalogue.error();
    auto features = resolve_features(*catalogue, facts);
    EXPECT_TRUE(features) << features.error();
    return features ? *features : std::set<std::string, std::less<>> {};
}

// Facts with a loaded configuration holding `caps`, and the host build of this system's
// start-up (browser included, proxy not) unless told otherwise.
struct Host {
    app_context::AppConfig config;
    app_context::HostBuild build { .browser_shell = true, .terminal = false, .proxy = false };
    bool autostart_supported = true;
    std::optional<std::string> device;

    // The callbacks hold `this`, so the Host must outlive the facts it returns. They read the
    // members when called, and `app_config` hands out the address of `config` itself.
    HostFacts facts() const
    {
        auto facts = quiet_facts();
        facts.app_config = [this] { return &config; };
        facts.host_build = [this] { return build; };
        facts.autostart_is_supported = [this] { return autostart_supported; };
        facts.device_kind = [this] { return device; };
        return facts;
    }
};

TEST(FeatureCatalogue, BuiltInTextIsWellFormedInItsOrder)
{
    // Pins the exact length, so an edit of the built-in text that leaves its keys alone still
    // shows up here; change the number together with the text.
    EXPECT_EQ(feature_catalogue_text().size(), 808u);
    auto const& catalogue = registry();
    ASSERT_TRUE(catalogue) << catalogue.error();
    std::vector<std::string> keys;
    for (auto const& entry : *catalogue)
        keys.push_back(entry.key);
    // Compares a vector, not a set, because the order of the entries is part of what is checked.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "app.autostart", "app.notification", "app.banner", "app.browser", "app.proxy",
            "app.selfUpdate", "app.appUse", "app.computerUse", "app.browserUse", "app.mediaCapture", "terminal",
            "surface.tab", "surface.window", "surface.window.fullChrome", "fs" }));
}

TEST(FeatureCatalogue, FaultyTextsAreRefusedWithTheirFault)
{
    struct Case {
        std::string_view text, error;
    };
    // The cycle case lists b before a, yet the message names a, so the reported key does not
    // simply follow the order of the text.
    for (auto const& c : {
             Case { R"([{"key":"a","predicate":"Always"},{"key":"a","predicate":"Banner"}])", "duplicate feature a" },
             Case { R"([{"key":"a","requires":["zz"],"predicate":"Always"}])", "missing feature zz" },
             Case { R"([{"key":"b","requires":["a"],"predicate":"Always"},{"key":"a","requires":["b"],"predicate":"Always"}])",
                 "cyclic feature dependency at a" },
             Case { R"([{"key":"a","predicate":"Always","key":"b"}])", "duplicate field `key`" },
         }) {
        SCOPED_TRACE(c.text);
        auto catalogue = build_catalogue(c.text);
        ASSERT_FALSE(catalogue);
        // Only a part of the message is matched, which leaves room for other words, such as a
        // position, around the fault.
        EXPECT_NE(catalogue.error().find(c.error), std::string::npos) << catalogue.error();
    }
    // An unknown predicate name and text after the closing bracket are refused as well, with no
    // wording fixed for either.
    EXPECT_FALSE(build_catalogue(R"([{"key":"a","predicate":"Sometimes"}])"));
    EXPECT_FALSE(build_catalogue(R"([] x)"));
    EXPECT_TRUE(build_catalogue(R"([{"key":"a","predicate":"Always","note":1}])")) << "other members are ignored";
}

TEST(FeatureResolution, FeaturesFollowTheHostFacts)
{
    using Set = std::set<std::string, std::less<>>;
    // No configuration: only what needs none.
    EXPECT_EQ(resolve(quiet_facts()), (Set { "app.banner", "app.selfUpdate", "fs", "surface.window", "surface.window.fullChrome" }));

    Host host;
    // The optional must hold a value before `caps` can refer into it. Later steps change the
    // configuration through that reference, so `capabilities` must not be reset in between.
    host.config.capabilities = app_context::CapabilitiesConfig {};
    auto& caps = *host.config.capabilities;
    caps = { .notifications = true, .browser = true, .terminal = true, .proxy = true, .autostart = true,
        .computer_use = true, .browser_use = true, .media_capture = { .microphone = true } };
    // Proxy is not in this build whatever the configuration says; terminal never is.
    EXPECT_EQ(resolve(host.facts()),
        (Set { "app.appUse", "app.autostart", "app.banner", "app.browser", "app.browserUse", "app.computerUse",
            "app.mediaCapture", "app.notification", "app.selfUpdate", "fs", "surface.tab", "surface.window",
            "surface.window.fullChrome" }));

    // Six of the thirteen features go. Without the browser, app.browser, app.browserUse and
    // surface.tab are lost, although `browser_use` is still true; app.autostart goes with its
    // support flag; and the tablet loses surface.window and, with it, surface.window.fullChrome.
    caps.browser = false;
    host.autostart_supported = false;
    host.device = "tablet";
    // A tab surface follows the browser even though its own predicate always holds.
    EXPECT_EQ(resolve(host.facts()),
        (Set { "app.appUse", "app.banner", "app.computerUse", "app.mediaCapture", "app.notification", "app.selfUpdate", "fs" }));

    // The configuration has asked for the proxy since the start of the test, so the build flag
    // alone is what turns app.proxy on here.
    host.build.proxy = true;
    caps.browser = true;
    host.device = "desktop";
    EXPECT_TRUE(resolve(host.facts()).contains("app.proxy"));
    EXPECT_TRUE(resolve(host.facts()).contains("surface.window"));
}

TEST(FeatureResolution, RequirementsAreWalkedEvenWhenTheOwnPredicateIsFalse)
{
    // The entries are made by hand because `build_catalogue` refuses a cycle before anything could
    // be resolved. The predicate of a is false under quiet facts, so a resolver that stopped there
    // would never reach b and would miss the loop.
    auto catalogue = std::vector<FeatureEntry> {
        { .key = "a", .required = { "b" }, .predicate = Predicate::Terminal },
        { .key = "b", .required = { "a" }, .predicate = Predicate::Always },
    };
    auto features = resolve_features(catalogue, quiet_facts());
    ASSERT_FALSE(features);
    EXPECT_EQ(features.error(), "cyclic feature dependency at a");
}

class FeatureSnapshots : public LogicScriptTest { };

TEST_F(FeatureSnapshots, EachContextRecordsItsOwnEntryUntilItShutsDown)
{
    // Both contexts write to this one record, each under the id of its own snapshot, which is why
    // two installs give two entries.
    auto record = std::make_shared<FeatureRecord>();
    auto other = new_context();
    ASSERT_TRUE(install_ny_api(*m_context, app_info(nyapp::NyAppSessionClass::Standard, record)));
    ASSERT_TRUE(install_ny_api(*other, app_info(nyapp::NyAppSessionClass::Standard, record)));
    ASSERT_EQ(record->entries.size(), 2u);
    // Taken before the shutdown below, so the entry left over can be matched to the context that
    // is still running.
    auto const first_id = m_context->service<FeatureSnapshot>()->id();
    // 36 characters with a 4 at index 14 is the text form of a version 4 UUID.
    EXPECT_EQ(first_id.size(), 36u);
    EXPECT_EQ(first_id[14], '4');
    EXPECT_EQ(record->entries[first_id],
        (std::vector<std::string> { "app.banner", "app.selfUpdate", "fs", "surface.window", "surface.window.fullChrome" }));

    // Shutting down one context removes its entry and its exposed features; the other context
    // keeps both.
    other->shutdown();
    ASSERT_EQ(record->entries.size(), 1u);
    EXPECT_TRUE(record->entries.contains(first_id));
    EXPECT_FALSE(exposes(*other, "app.banner"));
    EXPECT_TRUE(exposes(*m_context, "app.banner"));
}

TEST_F(FeatureSnapshots, SupportsAnswersFromTheSnapshotAndRefusesNonStrings)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(nyapp::NyAppSessionClass::Standard)));
    // A feature that is known but off and a name that is in no catalogue both answer false rather
    // than throw. The comparison with `ny.host.banner` ties the answer to what is really exposed.
    EXPECT_EQ(eval(R"([ny.supports("app.banner"), ny.supports("app.proxy"), ny.supports("no.such"),
        ny.supports("app.banner") === (ny.host.banner !== undefined), ny.supports("fs"), typeof ny.fs])"),
        json::Value::parse(R"([true, false, false, true, true, "object"])"));
    EXPECT_EQ(eval("try { ny.supports(7) } catch (e) { [e instanceof TypeError, e.name, e.code, e.message] }"),
        json::Value::parse(R"([true, "TypeError", "E_INVALID_ARG", "ny.supports requires a feature string"])"));
}

TEST_F(FeatureSnapshots, ControlAppIsOnlyTheHomeInstance)
{
    struct Case {
        nyapp::NyAppSessionClass session_class;
        bool control;
    };
    // ControlSurface is the near miss: despite the similar name it does not count as the control
    // app.
    for (auto const& c : { Case { nyapp::NyAppSessionClass::ControlApp, true }, Case { nyapp::NyAppSessionClass::Standard, false },
             Case { nyapp::NyAppSessionClass::ControlSurface, false } }) {
        auto context = new_context();
        ASSERT_TRUE(bind_logic_app(*context, app_info(c.session_class)));
        EXPECT_EQ(is_control_app(*context), c.control);
    }
    EXPECT_FALSE(is_control_app(*new_context())) << "a context without a mini-app";
}

}
}
