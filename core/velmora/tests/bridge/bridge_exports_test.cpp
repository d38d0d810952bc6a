#include <velmora/bridge/app_events.h>
#include <velmora/bridge/hooks.h>
#include <velmora/bridge/surface_menu.h>
#include <velmora/browser/hooks.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/platform/control_session.h>
#include <velmora/surface/display_language.h>
#include <velmora/testing/main_loop.h>
#include <velmora/testing/recording_ui.h>

#include "bridge/bridge_guard.h"
#include "process_ui.h"
#include <velmora/update/registry_listeners.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using velmora::nyapp::NyAppError;
using velmora::nyapp::PageCloseReason;
using velmora::platform::testing::RecordingUi;
using velmora::shell::ShellPinTarget;
using velmora::update::Channel;
namespace bridge = velmora::bridge;
namespace browser = velmora::browser;
namespace nyapp = velmora::nyapp;
namespace platform = velmora::platform;
namespace provider = velmora::provider;
namespace surface = velmora::surface;

using velmora::bridge::testing::calls_since;
using velmora::bridge::testing::process_ui;

namespace {

bool eventually(std::function<bool()> const& condition)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

TEST(BridgeRoutines, CloseReasonWords)
{
    struct Case {
        std::string_view word;
        std::optional<PageCloseReason> reason;
    };
    Case const cases[] = {
        { "user", PageCloseReason::User },
        { "programmatic", PageCloseReason::Programmatic },
        { "owner_closed", PageCloseReason::OwnerClosed },
        { "  APP_Closed ", PageCloseReason::AppClosed },
        { "appclose", PageCloseReason::AppClosed },
        { "close", PageCloseReason::AppClosed },
        { "reclaimed", std::nullopt },
        { "", std::nullopt },
        { "owner closed", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(bridge::parse_close_reason(c.word), c.reason);
    }
}

TEST(BridgeRoutines, ShellPinTargets)
{
    EXPECT_EQ(bridge::shell_pin_target("nyapp", "  app.one "), ShellPinTarget::nyapp("app.one"));
    EXPECT_EQ(bridge::shell_pin_target("bookmark", "https://a.example/"), ShellPinTarget::bookmark("https://a.example/"));
    EXPECT_EQ(bridge::shell_pin_target("Nyapp", "app.one"), std::nullopt);
    EXPECT_EQ(bridge::shell_pin_target(" nyapp", "app.one"), std::nullopt);
    EXPECT_EQ(bridge::shell_pin_target("nyapp", "   "), std::nullopt);
    // Without a configured Home mini-app nothing is the Home pin.
    EXPECT_FALSE(bridge::shell_pin_is_home_nyapp("bookmark", "app.home"));
}

TEST(BridgeRoutines, AFailureInsideAGuardedExportGivesTheNeutralAnswer)
{
    EXPECT_EQ(bridge::guarded<int>("export_under_test", -7, []() -> int { throw std::runtime_error("broken"); }), -7);
    EXPECT_EQ(bridge::guarded<std::string>("export_under_test", "", [] { return std::string("fine"); }), "fine");
}

TEST(BridgeHooks, RegistryStatusWords)
{
    using provider::NyAppStatus;
    EXPECT_EQ(bridge::registry_status_word(NyAppStatus::Unknown), "unknown");
    EXPECT_EQ(bridge::registry_status_word(NyAppStatus::Published), "published");
    EXPECT_EQ(bridge::registry_status_word(NyAppStatus::Maintain), "maintain");
    EXPECT_EQ(bridge::registry_status_word(NyAppStatus::Delisted), "delisted");
    EXPECT_EQ(bridge::registry_status_word(NyAppStatus::Suspended), "suspended");
}

class FakeDisplayLanguage final : public surface::DisplayLanguageService {
public:
    std::expected<void, surface::SurfaceError> initialize_display_language(
        std::optional<surface::DisplayLanguagePreference>, std::string_view) override
    {
        return {};
    }
    surface::LanguageTag display_language() const override { return state.language; }
    surface::DisplayLanguageState display_language_state() const override { return state; }
    std::expected<void, surface::SurfaceError> set_display_language_preference(
        surface::DisplayLanguagePreference) override
    {
        for (auto const& listener : listeners)
            listener(state);
        return {};
    }
    surface::DisplayLanguageState add_listener(Listener listener) override
    {
        listeners.push_back(std::move(listener));
        return state;
    }

    surface::DisplayLanguageState state { .language = *surface::LanguageTag::parse("en") };
    std::vector<Listener> listeners;
};

TEST(BridgeHooks, EveryHookReachesItsUserInterfaceFunction)
{
    auto& ui = process_ui();
    auto mark = ui.calls().size();
    ui.flags["prepare_internal_browser_tab_for_input"] = false;
    ui.flags["present_internal_browser_tab"] = true;
    auto language = std::make_shared<FakeDisplayLanguage>();
    bridge::install_ui_hooks(language);

    browser::notify_tabs_changed();
    // The tab list comes a main-loop turn later, read then.
    EXPECT_TRUE(velmora::testing::pump_until([&] { return calls_since(mark).size() == 1; }));
    EXPECT_TRUE(browser::present_tab("tab-1"));
    auto input_host = browser::browser_native_input_host();
    ASSERT_NE(input_host, nullptr);
    auto prepared = input_host->prepare_for_input("tab-9");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "failed to prepare browser tab for input: tab-9");
    ASSERT_EQ(language->listeners.size(), 1u);
    (void)language->set_display_language_preference({});
    velmora::update::registry::notify_changed();
    velmora::update::registry::notify_open_blocked(provider::NyAppStatus::Maintain);

    EXPECT_EQ(calls_since(mark),
        (std::vector<RecordingUi::Call> {
            { "browser_tabs_changed", {} },
            { "present_internal_browser_tab", { "tab-1" } },
            { "prepare_internal_browser_tab_for_input", { "tab-9" } },
            { "display_language_changed", {} },
            { "nyapp_registry_changed", {} },
            { "show_nyapp_unavailable", { "maintain" } },
        }));

    // Installing again keeps the first input host, replaces the listeners and appends one more
    // display-language listener.
    bridge::install_ui_hooks(language);
    EXPECT_EQ(browser::browser_native_input_host(), input_host);
    EXPECT_EQ(language->listeners.size(), 2u);
}

TEST(BridgeHooks, NoPageBindsToNothing)
{
    EXPECT_EQ(bridge::page_binding_of(nullptr), bridge::PageBindingResult {});
}

class RecordingBus final : public nyapp::AppEventBus {
public:
    void publish_app_event(std::string const& app_id, std::string const& event_name,
        std::optional<velmora::json::Value> payload) override
    {
        std::lock_guard lock(mutex);
        published.emplace_back(app_id, event_name);
        EXPECT_FALSE(payload.has_value());
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> published;
};

struct AppEventFixture : ::testing::Test {
    bridge::AppEventContext context()
    {
        return {
            .event_bus = [this] { return bus; },
            .spawn = [this](velmora::base::Task task) { tasks.push_back(std::move(task)); },
            .check_host_update = [this] { ++checks; },
            .open_panel_nyapp = {},
        };
    }
    bool event(bridge::AppUiEventType type, std::string_view payload)
    {
        return bridge::on_app_event(static_cast<std::int32_t>(type), payload, context());
    }

    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    std::vector<velmora::base::Task> tasks;
    int checks = 0;
};

TEST_F(AppEventFixture, TrayEventsArePublishedToTheNamedMiniApp)
{
    using Type = bridge::AppUiEventType;
    struct Case {
        Type type;
        std::string_view payload;
        std::vector<std::pair<std::string, std::string>> published;
    };
    Case const cases[] = {
        { Type::TrayClick, "app.one", { { "app.one", "ny.tray.click" } } },
        { Type::TrayClick, "", {} },
        { Type::TrayMenuClick, "app.one:quit", { { "app.one", "ny.tray.menu:quit" } } },
        { Type::TrayMenuClick, "com:app:item", { { "com:app", "ny.tray.menu:item" } } },
        { Type::TrayMenuClick, ":item", {} },
        { Type::TrayMenuClick, "nocolon", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        bus->published.clear();
        EXPECT_TRUE(event(c.type, c.payload));
        EXPECT_EQ(bus->published, c.published);
    }
}

TEST_F(AppEventFixture, InstallClickStartsACheckAsAHostTask)
{
    EXPECT_TRUE(event(bridge::AppUiEventType::UpdateInstallClick, ""));
    EXPECT_TRUE(event(bridge::AppUiEventType::UpdateInstallClick, ""));
    EXPECT_EQ(checks, 0);
    ASSERT_EQ(tasks.size(), 2u);
    for (auto& task : tasks)
        task();
    EXPECT_EQ(checks, 2);
}

TEST_F(AppEventFixture, ControlSessionStopNeedsAHandler)
{
    EXPECT_FALSE(event(bridge::AppUiEventType::ControlSessionStopClick, ""));
    int stops = 0;
    platform::set_control_session_stop_handler([&] { ++stops; });
    EXPECT_TRUE(event(bridge::AppUiEventType::ControlSessionStopClick, ""));
    EXPECT_EQ(stops, 1);
    platform::set_control_session_stop_handler({});
    EXPECT_FALSE(event(bridge::AppUiEventType::ControlSessionStopClick, ""));
}

TEST_F(AppEventFixture, UnknownPanelsAreNotHandled)
{
    EXPECT_FALSE(event(bridge::AppUiEventType::PanelIconClick, "panel.one"));
    EXPECT_TRUE(tasks.empty());
}

using AppEventDeathTest = AppEventFixture;

TEST_F(AppEventDeathTest, ATypePastTheLastCaseStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::int32_t type : { 6, -1 })
        EXPECT_DEATH(bridge::on_app_event(type, "", context()), "Unreachable") << type;
}

class FakeRuntime final : public nyapp::RuntimeOps {
public:
    Channel resolve_open_channel(std::string const&, std::optional<Channel> requested) override
    {
        EXPECT_FALSE(requested.has_value());
        return running;
    }
    void prepare_nyapp_open(std::string const& app_id, Channel channel, nyapp::OpenDone done) override
    {
        prepared.emplace_back(app_id, channel);
        if (block)
            done(std::unexpected(*block));
        else
            done({});
    }
    void notify_open_blocked(NyAppError const& error) override { blocked.push_back(error); }
    std::expected<std::shared_ptr<nyapp::RunningNyApp>, NyAppError> ensure_nyapp(std::string const&, Channel) override
    {
        return nullptr;
    }
    std::expected<void, NyAppError> open_nyapp(std::string const& app_id, nyapp::NyAppStartupOptions options) override
    {
        opened.emplace_back(app_id, std::move(options));
        if (open_error)
            return std::unexpected(*open_error);
        return {};
    }
    std::shared_ptr<nyapp::RunningNyApp> try_get(std::string const&) override { return nullptr; }

    Channel running = Channel::Release;
    std::optional<NyAppError> block;
    std::optional<NyAppError> open_error;
    std::vector<std::pair<std::string, Channel>> prepared;
    std::vector<NyAppError> blocked;
    std::vector<std::pair<std::string, nyapp::NyAppStartupOptions>> opened;
};

struct MainRegionFixture : ::testing::Test {
    bool open(std::string_view app_id)
    {
        return bridge::shell_open_nyapp_main(
            app_id, runtime, [this](velmora::base::Task task) { tasks.push_back(std::move(task)); },
            [this](std::string const& id, Channel channel) { checks.emplace_back(id, channel); });
    }
    void run_tasks()
    {
        for (auto& task : std::exchange(tasks, {}))
            task();
    }
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::vector<velmora::base::Task> tasks;
    std::vector<std::pair<std::string, Channel>> checks;
};

TEST_F(MainRegionFixture, OpensWithDefaultOptionsOnTheResolvedChannelAsAHostTask)
{
    runtime->running = Channel::Draft;
    EXPECT_TRUE(open("  app.one "));
    EXPECT_TRUE(runtime->prepared.empty());
    run_tasks();
    ASSERT_EQ(runtime->opened.size(), 1u);
    EXPECT_EQ(runtime->prepared, (std::vector<std::pair<std::string, Channel>> { { "app.one", Channel::Draft } }));
    auto const& [app_id, options] = runtime->opened.front();
    EXPECT_EQ(app_id, "app.one");
    nyapp::NyAppStartupOptions expected;
    expected.channel = Channel::Draft;
    EXPECT_EQ(options, expected);
    EXPECT_EQ(options.scene, 8000);
    EXPECT_EQ(checks, (std::vector<std::pair<std::string, Channel>> { { "app.one", Channel::Draft } }))
        << "an open app gets its background update check on the channel it opened in";
}

TEST_F(MainRegionFixture, AFailedOpenSchedulesNoUpdateCheck)
{
    runtime->open_error = NyAppError::runtime("no window");
    EXPECT_TRUE(open("app.one"));
    run_tasks();
    EXPECT_EQ(runtime->opened.size(), 1u);
    EXPECT_TRUE(checks.empty());
}

TEST_F(MainRegionFixture, ABlockedOpenGoesToTheRegistryAndOpensNothing)
{
    runtime->block = NyAppError::runtime("nyapp is under maintenance");
    EXPECT_TRUE(open("app.one"));
    run_tasks();
    EXPECT_TRUE(runtime->opened.empty());
    EXPECT_TRUE(checks.empty());
    ASSERT_EQ(runtime->blocked.size(), 1u);
    EXPECT_EQ(runtime->blocked.front(), *runtime->block);
}

TEST_F(MainRegionFixture, ABlankIdIsRefusedAtOnce)
{
    EXPECT_FALSE(open("   "));
    EXPECT_FALSE(open(""));
    EXPECT_TRUE(tasks.empty());
}

TEST(HostEventExports, AnEmptyPushTokenIsRefused)
{
    EXPECT_EQ(bridge::on_push_token_received("   "), 1);
    EXPECT_EQ(bridge::on_push_token_received(""), 1);
}

TEST(HostEventExports, AGraceTokenIsHandedBackAfterTheForegroundChange)
{
    auto& ui = process_ui();
    auto mark = ui.calls().size();
    bridge::on_host_foreground_changed(false, 0);
    bridge::on_host_foreground_changed(true, 77);
    // Only calls after the mark count: an earlier test may have ended on the same call.
    EXPECT_TRUE(eventually([&] {
        auto since = calls_since(mark);
        return !since.empty() && since.back().name == "end_background_grace";
    }));
    auto grace = calls_since(mark);
    ASSERT_FALSE(grace.empty());
    EXPECT_EQ(grace.back(), (RecordingUi::Call { "end_background_grace", { "77" } }));
    EXPECT_EQ(std::count_if(grace.begin(), grace.end(), [](auto const& c) { return c.name == "end_background_grace"; }),
        1);
}

}
