#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/bridge/app_events.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/surface_menu.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/testing/recording_ui.h>

#include "process_ui.h"

#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

using velmora::platform::testing::RecordingUi;
namespace app_context = velmora::app_context;
namespace bridge = velmora::bridge;
namespace platform = velmora::platform;

using velmora::bridge::testing::calls_since;
using velmora::bridge::testing::process_ui;

namespace {

TEST(DevMark, TextFromRunnerEnvironmentAndDevelopmentAddress)
{
    struct Case {
        char const* what;
        bool compact;
        bridge::DevMarkInputs inputs;
        char const* mark; // none: null
    };
    auto url = [](char const* text) { return std::optional<std::string>(text); };
    Case const cases[] = {
        { "switched, port", false, { false, true, url(" ws://localhost:5173/socket?x=1 ") }, "DEV 5173" },
        { "switched, port, compact", true, { false, true, url("ws://localhost:5173/socket") }, "5173" },
        { "switched, secure", false, { false, true, url("wss://dev.example:+8443") }, "DEV 8443" },
        { "switched, other scheme", false, { false, true, url("http://localhost:5173") }, "DEV" },
        { "switched, no address", true, { false, true, std::nullopt }, "DEV" },
        { "switched, port 0", false, { false, true, url("ws://localhost:0") }, "DEV" },
        { "switched, port 70000", false, { false, true, url("ws://localhost:70000") }, "DEV" },
        { "switched, no colon", false, { false, true, url("ws://localhost/x:1") }, "DEV" },
        { "not switched, port", false, { false, false, url("ws://localhost:5173") }, "5173" },
        { "not switched, no port", false, { false, false, url("ws://localhost") }, nullptr },
        { "runner", false, { true, true, url("ws://localhost:5173") }, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bridge::dev_mark_text(c.compact, c.inputs), c.mark ? std::optional<std::string>(c.mark) : std::nullopt);
    }
}

TEST(DevMark, WithoutAMarkTheExportAnswersMinusOneAndWritesNothing)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    if (bridge::dev_mark_text(false, bridge::dev_mark_inputs()))
        GTEST_SKIP() << "this process runs with a development mark";
    EXPECT_EQ(bridge::velmora_dev_mark(0, nullptr, 0), -1);
    EXPECT_EQ(bridge::velmora_dev_mark(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(EntryExports, SwitchesAndLogLevels)
{
    bridge::set_pad(true);
    EXPECT_TRUE(bridge::pad());
    bridge::set_pad(false);
    EXPECT_FALSE(bridge::pad());
    EXPECT_FALSE(bridge::host_log_enabled(-1));
    EXPECT_FALSE(bridge::host_log_enabled(5));
    EXPECT_FALSE(bridge::forward_host_log(9, "NyAppFFI", "", "", "out of range"));
}

TEST(NyAppExports, WithoutARunningMiniAppEveryExportGivesItsNeutralAnswer)
{
    EXPECT_EQ(bridge::get_current_nyapp(), bridge::CurrentNyApp {});
    EXPECT_EQ(bridge::get_nyapp_session_id("app.none"), 0u);
    EXPECT_FALSE(bridge::is_nyapp_restart_closing("app.none", 0));
    EXPECT_FALSE(bridge::is_nyapp_restart_closing("app.none", 4));
    EXPECT_FALSE(bridge::sync_nyapp_host_ui("app.none"));
    EXPECT_FALSE(bridge::on_device_orientation_changed("app.none", 0, "portrait"));
    EXPECT_FALSE(bridge::on_device_orientation_changed("app.none", 3, "Portrait"));
    EXPECT_FALSE(bridge::on_device_orientation_changed("app.none", 3, "reverse-landscape"));
    EXPECT_FALSE(bridge::on_nyapp_closed("app.none", 3));
    EXPECT_FALSE(bridge::on_nyapp_closed("app.none", 0));
    bridge::on_app_show("app.none");
    bridge::on_app_hide("app.none");
    bridge::on_user_capture_screen("app.none");
    bridge::on_host_appearance_changed();
    EXPECT_FALSE(bridge::notify_page_instance_mounted("6f1c1f0e-0000-4000-8000-000000000001"));
    EXPECT_FALSE(bridge::notify_page_instance_visible(""));
    EXPECT_FALSE(bridge::notify_page_instance_hidden("", "user"));
    EXPECT_FALSE(bridge::dispose_page_instance("", "close"));
    EXPECT_EQ(bridge::find_webview_by_page_instance_id("   "), 0u);
    EXPECT_EQ(bridge::find_webview_by_page_instance_id("6f1c1f0e-0000-4000-8000-000000000001"), 0u);
    EXPECT_EQ(bridge::page_binding("app.none", 0, ""), bridge::PageBindingResult {});
    EXPECT_EQ(bridge::page_binding("app.none", 3, ""), bridge::PageBindingResult {});
    EXPECT_EQ(bridge::page_binding_for_webtag("app.none", "app.none:/p#i#3"), bridge::PageBindingResult {});
    EXPECT_EQ(bridge::page_webtag(" 6f1c1f0e-0000-4000-8000-000000000001 "), "");
}

TEST(NyAppExports, AWaitForAPageThatIsNotThereIsAnsweredFalseAtOnce)
{
    auto mark = process_ui().calls().size();
    EXPECT_FALSE(bridge::await_page_webview("app.none", 3, "6f1c1f0e-0000-4000-8000-000000000001", 41));
    EXPECT_FALSE(bridge::await_page_webview("app.none", 3, "", 42));
    EXPECT_EQ(calls_since(mark),
        (std::vector<RecordingUi::Call> {
            { "page_webview_ready", { "41", "false" } },
            { "page_webview_ready", { "42", "false" } },
        }));
}

app_context::AppConfig configured()
{
    app_context::AppConfig config;
    config.product_name = "Test";
    config.product_version = "1.0.0";
    config.home_app_id = "app.home";
    config.theme = app_context::ThemeConfig {
        .light = app_context::ThemeStyle { .page_background_color = 0x112233, .muted_foreground_color = 0xabcdef },
        .dark = app_context::ThemeStyle { .accent_color = 0x0a84ff },
    };
    config.capabilities = app_context::CapabilitiesConfig { .notifications = true };
    config.panels = app_context::PanelsConfig { .items = {
        { .id = "files", .label = "Files", .icon = "folder", .position = app_context::PanelPosition::Left,
            .content = { .app_id = "app.files", .path = "pages/index",
                .query = app_context::JsonBox(nlohmann::ordered_json { { "tab", "recent" } }) } },
        { .id = "shell", .label = "Shell", .icon = "term", .position = app_context::PanelPosition::Bottom,
            .content = { .kind = app_context::PanelContentKind::Terminal } },
    } };
    return config;
}

TEST(ConfiguredExports, ThemeColoursPanelsCapabilitiesAndPanelClicks)
{
    VELMORA_NEEDS_OWN_PROCESS("the application's configuration is installed once per process and "
                              "stays; this test installs its own");
    ASSERT_TRUE(app_context::install_app_config(configured()));
    EXPECT_EQ(bridge::page_background_color(false), "#112233");
    EXPECT_EQ(bridge::page_background_color(true), "");
    EXPECT_EQ(bridge::refresh_indicator_color(false), "#ABCDEF");
    EXPECT_EQ(bridge::refresh_indicator_color(true), "#0A84FF");
    EXPECT_EQ(bridge::get_app_capabilities() & 2u, 2u);
    EXPECT_EQ(bridge::get_panels_config(),
        (bridge::PanelsConfig { { { .id = "files", .label = "Files", .icon = "folder", .position = "left",
                                      .content = { .app_id = "app.files", .path = "pages/index",
                                          .query = bridge::JsonText { R"({"tab":"recent"})" } } },
            { .id = "shell", .label = "Shell", .icon = "term", .position = "bottom", .content = { .terminal = true } } } }));
    EXPECT_TRUE(bridge::shell_pin_is_home_nyapp("nyapp", " app.home "));
    EXPECT_FALSE(bridge::shell_pin_is_home_nyapp("bookmark", "app.home"));

    std::vector<std::string> opened;
    bridge::AppEventContext context {
        .event_bus = {},
        .spawn = [](velmora::base::Task task) { task(); },
        .check_host_update = {},
        .open_panel_nyapp =
            [&](std::string const& panel, std::string const& app, std::string const& path) {
                opened.push_back(panel + " " + app + " " + path);
                return true;
            },
    };
    auto click = [&](std::string_view panel) {
        return bridge::on_app_event(static_cast<std::int32_t>(bridge::AppUiEventType::PanelIconClick), panel, context);
    };
    EXPECT_TRUE(click("files"));
    EXPECT_FALSE(click("shell"));
    EXPECT_FALSE(click("nothing"));
    EXPECT_EQ(opened, (std::vector<std::string> { "files app.files pages/index" }));
}

}

namespace {

TEST(NyAppExports, InformationUrisAndPageTargetsOfAMiniAppThatIsNotRunning)
{
    EXPECT_EQ(bridge::get_nyapp_info("app.none"), bridge::NyAppInfo {});
    // An http(s) address needs no running mini-app.
    EXPECT_EQ(bridge::resolve_ny_uri("app.none", "  https://example.org/a.png "), "https://example.org/a.png");
    EXPECT_EQ(bridge::resolve_ny_uri("app.none", "http://example.org"), "http://example.org");
    EXPECT_EQ(bridge::resolve_ny_uri("app.none", "   "), std::nullopt);
    EXPECT_EQ(bridge::resolve_ny_uri("app.none", "ny://resource/a.png"), std::nullopt);
    EXPECT_EQ(bridge::resolve_nyapp_page_target("app.none", "pages/home", { { "a", { "1" } } }),
        (bridge::ResolvePageTargetResult { .error = "nyapp not found: app.none" }));
}

TEST(NyAppExports, DisplayIconsKeepTheirFileAndMarkTheProductsOwn)
{
    using Icon = velmora::nyapp::app_display::NyAppIcon;
    struct Case {
        Icon icon;
        bridge::NyAppDisplayIcon expected;
    };
    Case const cases[] = {
        { { Icon::Kind::File, "/icons/a.png" }, { "/icons/a.png", false } },
        { { Icon::Kind::Home, "/icons/home.png" }, { "/icons/home.png", true } },
        { { Icon::Kind::Home, std::nullopt }, { "", true } },
        { {}, { "", false } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bridge::to_display_icon(c.icon), c.expected) << c.icon.path.value_or("(none)");
    EXPECT_EQ(bridge::get_nyapp_display_icon("app.none"), bridge::NyAppDisplayIcon {});
}

TEST(NyAppExports, HomeLogicCannotLaunchWithoutARunningHomeMiniApp)
{
    // Whether or not a Home mini-app is configured in this process, none is running.
    EXPECT_FALSE(bridge::launch_home_control_logic());
}

}
