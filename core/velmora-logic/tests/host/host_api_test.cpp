/*
 * Drives the `ny.host` script functions against a host made of fakes and plain fixture members.
 * Each test installs the API for a Standard or a Control app session, calls it from script through
 * eval or settle, and then checks both the script's answer and what reached the host. The host
 * callbacks read the fixture's members when they are called, so a test can change the host's
 * answers after installing. Watcher tests register callbacks first and then send app events
 * through emit, with revisions chosen to be stale or new.
 */
#include "logic_fixture.h"

#include <velmora/logic/ny/ny_api.h>

#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>
#include <velmora/testing/temp_dir.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::logic::testing {
namespace {

namespace fs = std::filesystem;
using nyapp::NyAppSessionClass;
using app_context::AppearancePreference;
using app_context::AppEnv;

// A host appearance that keeps the preference and counts the changes asked of it.
class FakeAppearance final : public surface::HostAppearance {
public:
    surface::AppearanceState host_appearance_state() const override { return { false, preference }; }
    // The leading 1 is the revision a preference watcher starts from, so an event has to carry at
    // least 2 to count as newer.
    surface::AppearanceUpdate host_appearance_update() const override { return { 1, false, preference }; }
    std::expected<surface::AppearanceState, surface::SurfaceError> set_host_appearance_preference(
        AppearancePreference wanted) override
    {
        // Counted before anything else, so a count of zero shows that a refused preference did not
        // get as far as the host.
        ++changes;
        preference = wanted;
        return host_appearance_state();
    }
    void publish_host_color_mode(AppearancePreference) override { }

    AppearancePreference preference = AppearancePreference::Auto;
    int changes = 0;
};

class HostApi : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        m_languages = std::make_shared<surface::LiveDisplayLanguageService>();
        // The saver accepts every preference and stores nothing, so language changes succeed here
        // without touching a file.
        m_languages->set_receivers({
            .has_platform = [] { return true; },
            .save_preference = [](std::optional<std::string> const&) -> std::expected<void, std::string> { return {}; },
        });
        // No stored preference is given, so the system locale decides: en_US.UTF-8 becomes the tag
        // en-US that the tests expect, and the preference reads as auto.
        ASSERT_TRUE(m_languages->initialize_display_language(std::nullopt, "en_US.UTF-8"));
    }

    // Fills in the configuration and the host callbacks for one session. The callbacks capture
    // this fixture, so the members they read must outlive the context's use of them.
    LogicAppInfo info(NyAppSessionClass session_class)
    {
        m_config.capabilities = app_context::CapabilitiesConfig { .notifications = true, .autostart = true };
        m_config.product_name = "Brevon";
        m_config.product_version = "2.4.0";
        auto made = app_info(session_class);
        // A null configuration stands for one that is not loaded yet; the flag is looked at on
        // every call, not once at install.
        made.host_facts.app_config = [this] { return m_config_loaded ? &m_config : nullptr; };
        made.host_facts.autostart_is_supported = [] { return true; };
        // exit_app counts the request even when it answers false, so m_exits tells how often a
        // quit was asked for, not how often it was granted.
        made.host_services = {
            .exit_app = [this] { ++m_exits; return m_exit_accepted; },
            .autostart_is_enabled = [this] { return m_autostart_status.load(); },
            .autostart_set_enabled = [this](bool enabled) { m_autostart_requests.push_back(enabled); return m_autostart_accepted.load(); },
            .service_env = [this]() -> app_context::ServiceEnv& { return m_env; },
            .display_language = [this] { return m_languages; },
            .host_appearance = [this] { return m_appearance; },
            .app_appearance = [this](script::Context&) -> std::expected<AppAppearance, script::ScriptError> { return m_app_appearance; },
        };
        return made;
    }

    void install(NyAppSessionClass session_class) { ASSERT_TRUE(install_ny_api(*m_context, info(session_class))); }

    // Delivers an app event to the context's handlers as the worker does.
    void emit(std::string const& event, json::Value const& payload)
    {
        // The loop runs until the delivery reports back, for two seconds at most, so the checks
        // after emit see what the handlers did. The delivery's own result is ignored.
        bool done = false;
        nyapp::emit_to_handlers(m_context, nyapp::AppBusScope::app(), event, payload.dump(),
            [&](std::expected<void, script::ScriptError>) { done = true; });
        m_runtime->loop().run_for([&] { return done; }, 2s);
    }

    // Each test has a folder of its own: tests run side by side in separate processes.
    velmora::testing::TempDir m_temp { "host-api" };
    fs::path m_dir = m_temp.path();
    app_context::AppConfig m_config;
    bool m_config_loaded = true;
    int m_exits = 0;
    bool m_exit_accepted = true;
    // Atomic, as is the flag below, so the autostart callbacks may read them on another thread
    // than the one that sets them.
    std::atomic<std::int32_t> m_autostart_status = 0;
    std::atomic<bool> m_autostart_accepted = true;
    std::vector<bool> m_autostart_requests;
    // Starts without an initialized environment; a test that needs one calls init with its own
    // folder and servers.
    app_context::ServiceEnv m_env { [] { return static_cast<app_context::AppConfig const*>(nullptr); } };
    std::shared_ptr<surface::LiveDisplayLanguageService> m_languages;
    std::shared_ptr<FakeAppearance> m_appearance = std::make_shared<FakeAppearance>();
    // Revision 3 and dark, which is why an event at revision 3 is stale in the appearance test and
    // one at 4 is not.
    AppAppearance m_app_appearance { 3, true };
};

TEST_F(HostApi, BaseInformationNeedsTheConfigurationAndDescribesTheHost)
{
    // The API is installed while no configuration is there. The same context answers once the flag
    // is set, so the configuration must be fetched per call.
    m_config_loaded = false;
    install(NyAppSessionClass::Standard);
    // The environment name is available even without the configuration.
    EXPECT_EQ(eval("ny.host.env"), "prod");
    EXPECT_EQ(settle("ny.host.getBaseInfo()"), json::Value::parse(R"(["E_INVALID_STATE", 4000, "app config not available"])"));
    m_config_loaded = true;
    // Comparing the stringified text also fixes the order of the keys, and the arguments 1 and 2
    // show that extra ones are ignored.
    EXPECT_EQ(eval("JSON.stringify(ny.host.getBaseInfo(1, 2))"),
        R"({"os":"linux","productName":"Brevon","version":"2.4.0","sdkVersion":"0.30.0"})");
}

TEST_F(HostApi, ExitClearsTheSessionLanguageOverrideThenAsksTheHostToQuit)
{
    install(NyAppSessionClass::ControlApp);
    // The override changes the language in use to fr-FR for the session; after exit it is gone and
    // the system's en-US shows again.
    m_languages->install_session_override({ surface::LanguageTag::parse("fr-FR").value() });
    ASSERT_EQ(m_languages->display_language().as_str(), "fr-FR");
    EXPECT_EQ(settle("ny.host.exit()"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(m_exits, 1);
    EXPECT_EQ(m_languages->display_language().as_str(), "en-US");

    // A host that declines to quit turns into a rejection, not a resolved promise.
    m_exit_accepted = false;
    EXPECT_EQ(settle("ny.host.exit()"), json::Value::parse(R"(["E_INTERNAL", 1005, "Failed to exit app"])"));
}

TEST_F(HostApi, TheServiceEnvironmentIsReportedAndTheNextLaunchSwitchedThroughTheOverrideFile)
{
    install(NyAppSessionClass::ControlApp);
    // Before init there is no environment to switch, so the call is refused as a matter of state.
    EXPECT_EQ(settle("ny.host.toggleServiceEnv()"), json::Value::parse(R"(["E_INVALID_STATE", 4000, "service env is not initialized"])"));
    ASSERT_TRUE(m_env.init(m_dir, { .env = AppEnv::Prod, .velmora_servers = { .dev = "https://d", .prod = "https://p" } }));
    EXPECT_EQ(eval("JSON.stringify(ny.host.getServiceEnv())"),
        R"({"buildEnv":"prod","serviceEnv":"prod","nextLaunchEnv":"prod","available":["dev","prod"],"canToggle":true})");

    // Only nextLaunchEnv moves to dev. serviceEnv stays prod, as the running process keeps the
    // environment it started with.
    EXPECT_EQ(eval("JSON.stringify(ny.host.toggleServiceEnv())"),
        R"({"state":{"buildEnv":"prod","serviceEnv":"prod","nextLaunchEnv":"dev","available":["dev","prod"],"canToggle":true},"exitRequested":true})");
    std::ifstream file(app_context::persist_path(m_dir));
    std::stringstream written;
    written << file.rdbuf();
    // The file is compared byte for byte: two-space indent and no newline at the end.
    EXPECT_EQ(written.str(), "{\n  \"serviceEnv\": \"dev\"\n}");

    // A refused quit is reported in the result: the override is already written.
    m_exit_accepted = false;
    // A second toggle still gives dev instead of going back to prod, so the target does not flip
    // with the nextLaunchEnv already written.
    EXPECT_EQ(eval("const r = ny.host.toggleServiceEnv(); [r.exitRequested, r.exitError, r.state.nextLaunchEnv]"),
        json::Value::parse(R"([false, "Failed to exit app", "dev"])"));
}

TEST_F(HostApi, ADevBuildRunningDevCannotSwitch)
{
    install(NyAppSessionClass::ControlApp);
    ASSERT_TRUE(m_env.init(m_dir, { .env = AppEnv::Dev, .velmora_servers = { .dev = "https://d", .prod = "https://p" } }));
    EXPECT_EQ(eval("ny.host.getServiceEnv().canToggle"), false);
    EXPECT_EQ(settle("ny.host.toggleServiceEnv()"),
        json::Value::parse(R"(["E_INVALID_ARG", 1002, "only a prod build can switch the service environment"])"));
    // The refusal comes before any effect: no override file is written and no quit is asked for.
    EXPECT_FALSE(fs::exists(app_context::persist_path(m_dir)));
    EXPECT_EQ(m_exits, 0);
}

TEST_F(HostApi, LaunchAtLoginAsksTheUserInterfaceOffTheWorkerAndMapsItsAnswers)
{
    struct Case {
        std::int32_t status;
        bool accepted;
        char const* call;
        char const* expected;
    };
    // Status 1 is on, 0 is off and -1 means unsupported; `accepted` matters only to the setEnabled
    // rows. The argument has to be a real boolean: 1 and 'true' are type errors and are not
    // converted, and a missing one is reported by count.
    Case const cases[] = {
        { 1, true, "ny.host.autostart.isEnabled(7)", R"(["resolved", true])" },
        { 0, true, "ny.host.autostart.isEnabled()", R"(["resolved", false])" },
        { -1, true, "ny.host.autostart.isEnabled()", R"(["E_NOT_SUPPORTED", 6000, "autostart needs the desktop shell of the application, which this session lacks"])" },
        { 0, true, "ny.host.autostart.setEnabled(true)", R"(["resolved", "undefined"])" },
        { 0, false, "ny.host.autostart.setEnabled(false)", R"(["E_INTERNAL", 1005, "Failed to update login item registration"])" },
        { 0, true, "ny.host.autostart.setEnabled(1)", R"(["E_TYPE", null, "Not JS Boolean"])" },
        { 0, true, "ny.host.autostart.setEnabled('true')", R"(["E_TYPE", null, "Not JS Boolean"])" },
        { 0, true, "ny.host.autostart.setEnabled()", R"(["E_INVALID_ARG", null, "1 arguments required, but 0 found"])" },
    };
    install(NyAppSessionClass::ControlApp);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        // One install serves all rows, because the callbacks read these values at call time.
        m_autostart_status = c.status;
        m_autostart_accepted = c.accepted;
        EXPECT_EQ(settle(c.call), json::Value::parse(c.expected));
    }
    // Only the two rows with a real boolean reach the host. The refused false is listed too, since
    // the request is recorded before the answer.
    EXPECT_EQ(m_autostart_requests, (std::vector<bool> { true, false }));
}

TEST_F(HostApi, AGuestIsRefusedLaunchAtLoginBeforeItsArgumentIsRead)
{
    // The string 'yes' would be a type error for the Control app, so getting the permission error
    // instead shows which check comes first.
    install(NyAppSessionClass::Standard);
    EXPECT_EQ(settle("ny.host.autostart.setEnabled('yes')"),
        json::Value::parse(R"(["E_PERMISSION_DENIED", 3000, "ny.host.autostart.setEnabled is only available in the Control app"])"));
    // For a guest the control object is simply absent; reading it gives undefined and does not
    // throw.
    EXPECT_EQ(settle("ny.host.control"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_TRUE(m_autostart_requests.empty());
}

TEST_F(HostApi, LanguageWatchersReportTheCurrentValueThenOnlyNewerRevisions)
{
    install(NyAppSessionClass::Standard);
    // Taken from the service so that the events below can be placed exactly at or after the
    // revision the watchers start from.
    auto revision = m_languages->display_language_state().revision;
    // The first watcher records its value and then throws. The second one shows that such an error
    // neither reaches the script nor stops other watchers.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.seen = []; globalThis.other = [];
        globalThis.stop = ny.host.displayLanguage.watch(v => { seen.push(v); throw new Error("ignored"); });
        ny.host.displayLanguage.watch(v => other.push(v));
    )"));
    EXPECT_EQ(eval("[ny.host.displayLanguage.get(), seen, other]"), json::Value::parse(R"(["en-US", ["en-US"], ["en-US"]])"));
    // Same revision as the starting one, so de-DE appears in neither list; the next event is one
    // higher and is reported.
    emit("DisplayLanguageChange", { { "revision", revision }, { "effective", "de-DE" } });
    emit("DisplayLanguageChange", { { "revision", revision + 1 }, { "effective", "ja-JP" } });
    // Stopping twice is harmless, and both calls return undefined.
    EXPECT_EQ(eval("[stop() === undefined, stop() === undefined, seen]"), json::Value::parse(R"([true, true, ["en-US", "ja-JP"]])"));
    // After the stop, only the second watcher gets it-IT.
    emit("DisplayLanguageChange", { { "revision", revision + 2 }, { "effective", "it-IT" } });
    EXPECT_EQ(eval("[seen, other]"), json::Value::parse(R"([["en-US", "ja-JP"], ["en-US", "ja-JP", "it-IT"]])"));
    // A payload without its fields reaches no callback.
    emit("DisplayLanguageChange", { { "effective", "ko-KR" } });
    EXPECT_EQ(eval("other.length"), 3);
}

TEST_F(HostApi, TheAppsAppearanceIsReadAndFollowed)
{
    install(NyAppSessionClass::Standard);
    ASSERT_TRUE(m_context->evaluate("globalThis.seen = []; ny.host.appearance.watch(v => seen.push(v));"));
    emit("AppearanceChange", { { "revision", 3 }, { "resolved", "light" } });
    emit("AppearanceChange", { { "revision", 4 }, { "resolved", "light" } });
    // `get` still says dark after the light event: it asks the host, whose m_app_appearance the
    // event does not change. The event at revision 3 was dropped as not newer.
    EXPECT_EQ(eval("[ny.host.appearance.get(), seen]"), json::Value::parse(R"(["dark", ["dark", "light"]])"));
}

TEST_F(HostApi, TheControlAppSetsAndFollowsTheHostPreferences)
{
    install(NyAppSessionClass::ControlApp);
    EXPECT_EQ(settle("ny.host.control.displayLanguage.setPreference('')"),
        json::Value::parse(R"(["E_INVALID_ARG", 1002, "language tag must not be empty"])"));
    EXPECT_EQ(settle("ny.host.control.displayLanguage.setPreference(5)"), json::Value::parse(R"(["E_TYPE", null, "Not JS String"])"));
    // The appearance names are matched exactly: neither a capital letter nor a leading space is
    // forgiven.
    for (auto wrong : { "Dark", " dark" }) {
        EXPECT_EQ(settle(fmt::format("ny.host.control.appearance.setPreference('{}')", wrong)),
            json::Value({ "E_INVALID_ARG", 1002, fmt::format("appearance: expected auto, light, or dark; received '{}'", wrong) }));
    }
    EXPECT_EQ(m_appearance->changes, 0);
    // Sets the preference the watcher below starts with, so its first report is dark.
    EXPECT_EQ(settle("ny.host.control.appearance.setPreference('dark')"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(m_appearance->preference, AppearancePreference::Dark);

    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.languages = []; globalThis.looks = [];
        ny.host.control.displayLanguage.watchPreference(v => languages.push(v));
        ny.host.control.appearance.watchPreference(v => looks.push(v));
    )"));
    auto revision = m_languages->display_language_state().revision;
    // The revision is newer but the preference is still auto, and the list ends up with auto only
    // once; fr-FR then follows as a real change.
    emit("DisplayLanguageStateChange", { { "revision", revision + 1 }, { "state", { { "preference", "auto" } } } });
    emit("DisplayLanguageStateChange", { { "revision", revision + 2 }, { "state", { { "preference", "fr-FR" } } } });
    // Revision 1 is what the fake already reports, so this event adds nothing, while revision 2
    // adds light.
    emit("HostAppearanceChange", { { "revision", 1 }, { "preference", "dark" } });
    emit("HostAppearanceChange", { { "revision", 2 }, { "preference", "light" } });
    // Both getters keep the host's own values, auto and dark, because the events only inform the
    // watchers.
    EXPECT_EQ(eval("[ny.host.control.displayLanguage.getPreference(), ny.host.control.appearance.getPreference(), languages, looks]"),
        json::Value::parse(R"(["auto", "dark", ["auto", "fr-FR"], ["dark", "light"]])"));

    // Unlike the appearance names, the word auto is accepted here with spaces around it and in
    // capitals.
    EXPECT_EQ(settle("ny.host.control.displayLanguage.setPreference('  AUTO ')"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(settle("ny.host.control.displayLanguage.watchPreference(1)"), json::Value::parse(R"(["E_TYPE", null, "Not JS Function"])"));
}

}
}
