/*
 * Checks how Platform turns its operations into calls on the user interface and the answers back
 * into results. A test builds a ForwardingBed, sets the flags or texts that the recording
 * interface answers with, calls an operation, and compares the error or the recorded call.
 * Asynchronous operations are answered through the callback registry by id, and AwaitResult
 * catches what reaches the caller. The last test installs no interface at all.
 */
#include <velmora/platform/platform.h>

#include <velmora/messaging/callback_registry.h>

#include <gtest/gtest.h>

#include "await_result.h"
#include <velmora/testing/recording_ui.h>

using namespace velmora::platform;
using velmora::platform::testing::AwaitResult;
using velmora::platform::testing::RecordingUi;
namespace messaging = velmora::messaging;

namespace {

// ui is declared first because platform is created with it; keeping it here lets a test change the
// answers afterwards and read the calls. The bundle directory does not exist, which is why
// get_app_identifier fails below.
struct ForwardingBed {
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    std::shared_ptr<Platform> platform = Platform::create({
        .data_dir = "/data",
        .cache_dir = "/cache",
        .locale = "en_US",
        .market_name = "Test Machine",
        .bundle_dirs = { "/nonexistent-bundle" },
        .ui = ui,
    });
};

}

// For each row, one user-interface function is made to answer false, and the operation that uses
// it has to fail with the exact error. The operation then runs against an agreeing interface, so a
// row that fails because of its own arguments is caught too.
TEST(Forwarding, FalseAnswersBecomeTheOperationsFailure)
{
    using Op = std::function<std::expected<void, PlatformError>(Platform const&)>;
    struct Case {
        char const* function; // the user-interface function that answers false
        // Runs twice, on two platforms, so it must not use up what it captures.
        Op op;
        PlatformError error;
    };
    auto platform_error = [](char const* text) { return PlatformError::platform(text); };
    SurfaceRequest url_overlay { .content = UrlContent { "https://x.test" }, .id = "s1", .appid = "app",
        .owner_session_id = 3, .kind = SurfaceKind::Overlay };
    // The first field is the key under which the recording interface finds its answer; a misspelt
    // one would leave that answer at yes and fail the row. The managed-surface rows expect
    // asset_not_found, the others a platform error.
    Case const cases[] = {
        { "open_nyapp",
            [](auto& p) {
                return p.show_nyapp({ .appid = "a", .title = "T", .webtag = "w", .session_id = 7,
                    .open_mode = NyAppOpenMode::Panel, .panel_id = "p" });
            },
            platform_error(R"(Failed to show nyapp: ShowNyApp { appid: "a", title: "T", webtag: "w", session_id: 7, open_mode: Panel, panel_id: "p" })") },
        { "close_nyapp", [](auto& p) { return p.hide_nyapp("a", 7); },
            platform_error("Failed to hide nyapp: appid=a, session_id=7") },
        { "navigate", [](auto& p) { return p.navigate("a", "w", AnimationType::Backward); },
            platform_error("Failed to navigate: appid=a, webtag=w, animation_type=Backward") },
        { "open_url",
            [](auto& p) -> std::expected<void, PlatformError> {
                // open_url gives back a tab rather than nothing, so the success value is dropped
                // to fit Op and only the error is passed on.
                auto r = p.open_url({ .owner_appid = "a", .url = "https://u.test", .owner_session_id = 2,
                    .target = OpenUrlTarget::NewBrowserTab });
                if (!r)
                    return std::unexpected(r.error());
                return {};
            },
            platform_error("Failed to open URL: owner_appid=a, owner_session_id=2, url=https://u.test, target=NewBrowserTab") },
        { "activate_browser_tab", [](auto& p) { return p.activate_browser_tab("t9"); },
            platform_error("Failed to activate browser tab: t9") },
        { "set_tray_visible", [](auto& p) { return p.set_tray_visible(true); },
            platform_error("Failed to set tray visibility") },
        { "set_tray_click_intercept", [](auto& p) { return p.set_tray_click_intercept(true); },
            platform_error("Failed to set tray click intercept") },
        { "set_tray_icon", [](auto& p) { return p.set_tray_icon("i"); }, platform_error("Failed to set tray icon") },
        { "set_tray_menu", [](auto& p) { return p.set_tray_menu({}); }, platform_error("Failed to set tray menu") },
        { "set_tray_title", [](auto& p) { return p.set_tray_title("t"); }, platform_error("Failed to set tray title") },
        { "autostart_set_enabled", [](auto& p) { return p.set_autostart_enabled(true); },
            platform_error("Failed to update login item registration") },
        { "exit_app", [](auto& p) { return p.exit(); }, platform_error("Failed to exit app") },
        { "update_navbar_ui", [](auto& p) { return p.update_navbar_ui("a"); },
            platform_error("Failed to update NavigationBar UI for appId: a") },
        { "apply_appearance", [](auto& p) { return p.apply_nyapp_appearance("a", true); },
            platform_error("Failed to apply appearance for appId: a") },
        { "present_surface", [url_overlay](auto& p) { return p.present_surface(url_overlay); },
            platform_error(R"(Failed to present surface: id=s1, appid=app, content=Url { url: "https://x.test" }, kind=Overlay)") },
        { "show_surface", [](auto& p) { return p.show_surface("app", "s1"); },
            platform_error("Failed to show surface: id=s1, appid=app") },
        { "hide_surface", [](auto& p) { return p.hide_surface("app", "s1"); },
            platform_error("Failed to hide surface: id=s1, appid=app") },
        { "set_managed_surface_visible",
            [](auto& p) {
                // A host provider is shown through set_managed_surface_visible, while a native one
                // goes through open_managed_native_surface. Both report the same text on refusal,
                // with their own id.
                return p.ensure_managed_surface_provider("m1", HostSurfaceProvider {}, ManagedSurfaceRole::Aside, {});
            },
            PlatformError::asset_not_found("cannot ensure managed surface provider: id=m1") },
        { "open_managed_native_surface",
            [](auto& p) {
                return p.ensure_managed_surface_provider(
                    "m2", NativeSurfaceProvider { "cap", std::nullopt }, ManagedSurfaceRole::Float, "left");
            },
            PlatformError::asset_not_found("cannot ensure managed surface provider: id=m2") },
        { "destroy_managed_surface",
            [](auto& p) { return p.destroy_managed_surface_provider("m3", ManagedSurfaceRole::Unspecified); },
            PlatformError::asset_not_found("cannot destroy managed surface provider: id=m3") },
        { "start_pull_down_refresh", [](auto& p) { return p.start_pull_down_refresh("a", "w"); },
            platform_error("Failed to start pull down refresh") },
        { "stop_pull_down_refresh", [](auto& p) { return p.stop_pull_down_refresh("a", "w"); },
            platform_error("Failed to stop pull down refresh") },
        { "preview_media",
            [](auto& p) { return p.preview_media({ .sources = { PreviewMediaItem { .path = "/a.png" } } }); },
            platform_error("Failed to preview media on Linux platform") },
        { "cancel_preview_media", [](auto& p) { return p.cancel_preview_media(4); },
            platform_error("Failed to cancel preview media on Linux platform") },
        { "compress_video", [](auto& p) { return p.compress_video({ .source_uri = "/v.mp4" }, 1, 2); },
            platform_error("compress_video failed to start") },
        { "cancel_compress_video", [](auto& p) { return p.cancel_compress_video(2); },
            platform_error("cancel_compress_video: no running job") },
        { "dispatch_video_command", [](auto& p) { return p.bind_player("c1")->dispatch(VideoSeek { 1.5 }); },
            platform_error("Failed to dispatch seek") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.function);
        // A new bed per row keeps one row's refusal from reaching the next.
        ForwardingBed f;
        f.ui->flags[c.function] = false;
        auto result = c.op(*f.platform);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // The same operation succeeds when the user interface agrees.
        ForwardingBed ok;
        EXPECT_TRUE(c.op(*ok.platform));
    }
}

TEST(Forwarding, PassesTheArgumentsInTheUserInterfacesForm)
{
    ForwardingBed f;
    ASSERT_TRUE(f.platform->show_nyapp({ .appid = "a", .title = "T", .webtag = "w", .session_id = 7,
        .open_mode = NyAppOpenMode::Panel, .panel_id = "p" }));
    // The recorder keeps arguments as text: session 7 is "7", and the Panel mode is passed as 1.
    // The title is not among the recorded arguments.
    EXPECT_EQ(f.ui->last_call(), (RecordingUi::Call { "open_nyapp", { "a", "w", "7", "1", "p" } }));

    ASSERT_TRUE(f.platform->ensure_managed_surface_provider(
        "m", NativeSurfaceProvider { "cap", "k1" }, ManagedSurfaceRole::Unspecified, std::nullopt));
    EXPECT_EQ(f.ui->last_call(), (RecordingUi::Call { "open_managed_native_surface", { "m", "cap", "k1", "", "" } }));
    ASSERT_TRUE(f.platform->ensure_managed_surface_provider("h", HostSurfaceProvider {}, ManagedSurfaceRole::Main, "top"));
    EXPECT_EQ(f.ui->last_call(), (RecordingUi::Call { "set_managed_surface_visible", { "h", "true", "main", "top" } }));

    ASSERT_TRUE(f.platform->present_surface({ .content = PageContent { "tag" }, .id = "s", .appid = "a",
        .owner_session_id = 5, .width = 300, .keep_on_outside_click = true, .modal = true }));
    auto surface = f.ui->last_surface();
    ASSERT_TRUE(surface);
    // A page arrives as content 0, with its tag in webtag.
    EXPECT_EQ(surface->content, 0);
    EXPECT_EQ(surface->webtag, "tag");
    EXPECT_EQ(surface->url, "");
    EXPECT_EQ(surface->browser_tab_id, "");
    // The sense is turned round on the way: keep_on_outside_click true becomes dismiss_on_outside
    // false.
    EXPECT_FALSE(surface->dismiss_on_outside);
    EXPECT_TRUE(surface->modal);
    EXPECT_EQ(surface->width, 300);

    // The request sets only the source, quality 80 and the output path. The 0, 0 and -1 between
    // them are how the options left out are passed on.
    ASSERT_TRUE(f.platform->extract_video_thumbnail({ .source_uri = "/v", .quality = 80, .output_path = "/o.jpg" }));
    EXPECT_EQ(f.ui->last_call(),
        (RecordingUi::Call { "extract_video_thumbnail", { "/v", "80", "0", "0", "-1", "/o.jpg" } }));
}

TEST(Forwarding, OpenUrlReportsTheTabTheUserInterfaceOpened)
{
    ForwardingBed f;
    auto none = f.platform->open_url({ .owner_appid = "a", .url = "u" });
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->tab_id);
    // The tab id comes from a separate question to the user interface; while that has no answer,
    // opening still succeeds and tab_id holds no value, as above.
    f.ui->texts["take_opened_url_tab_id"] = "tab-3";
    auto opened = f.platform->open_url({ .owner_appid = "a", .url = "u" });
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->tab_id, "tab-3");
}

TEST(Forwarding, NotificationQueriesFallBackToTheLastError)
{
    ForwardingBed f;
    EXPECT_EQ(f.platform->notification_permission().error(), PlatformError::platform("notification request failed"));
    f.ui->texts["notification_last_error"] = "denied by policy";
    EXPECT_EQ(f.platform->notification_permission().error(), PlatformError::platform("denied by policy"));
    // The last error from above is still set, so this shows that an answer to the query goes
    // before it.
    f.ui->texts["notification_permission"] = "granted";
    EXPECT_EQ(f.platform->notification_permission(), std::string("granted"));

    // A new bed, since f still holds a last error text.
    ForwardingBed g;
    g.ui->flags["notification_cancel"] = false;
    EXPECT_EQ(g.platform->notification_cancel("n").error(), PlatformError::platform(""));
}

TEST(Forwarding, RefusedOperationsNeverReachTheUserInterface)
{
    ForwardingBed f;
    EXPECT_EQ(f.platform->make_phone_call("1").error().kind(), PlatformError::Kind::NotSupported);
    EXPECT_EQ(f.platform->vibrate().error().kind(), PlatformError::Kind::NotSupported);
    EXPECT_EQ(f.platform->save_image_to_photos_album("x").error(),
        PlatformError::platform("save_image_to_photos_album is only supported on iOS"));
    EXPECT_EQ(f.platform->preview_media({}).error(), PlatformError::platform("previewMedia requires at least one item"));
    EXPECT_EQ(f.platform->get_app_identifier().error(), PlatformError::platform("Failed to get bundle identifier"));
    // Support is asked first, and a no ends the operation there. That question is the one call the
    // check below allows; autostart_set_enabled must not appear.
    f.ui->flags["autostart_is_supported"] = false;
    EXPECT_EQ(f.platform->set_autostart_enabled(true).error().kind(), PlatformError::Kind::Platform);
    auto calls = f.ui->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "autostart_is_supported");
}

TEST(Forwarding, PageChromeRevisionStopsAtAFailedNavigationBar)
{
    ForwardingBed f;
    // With the navigation bar refused, the callback still has to run and carry that error; the
    // loop then checks that the tab bar was never asked.
    f.ui->flags["update_navbar_ui"] = false;
    AwaitResult<void> result;
    f.platform->apply_page_chrome_revision("a", result.callback());
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::platform("Failed to update NavigationBar UI for appId: a")));
    for (auto const& call : f.ui->calls())
        EXPECT_NE(call.name, "update_tabbar_ui_async");
}

TEST(Forwarding, PageChromeRevisionWaitsForTheTabBarConfirmation)
{
    ForwardingBed f;
    // Set before the operation starts, because the answer is sent from inside the user interface's
    // call, perhaps before apply_page_chrome_revision returns. AwaitResult copes with that, as its
    // future keeps the value until wait is called. Failure code 12 has to come out as
    // business(12).
    f.ui->on_callback_id = [](std::string const&, std::uint64_t id) {
        messaging::invoke_callback(id, messaging::CallbackResult::failure(12));
    };
    AwaitResult<void> result;
    f.platform->apply_page_chrome_revision("a", result.callback());
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::business(12)));
}

TEST(Forwarding, CapsuleMeasurementReadsNullAsNoCapsule)
{
    // The answer is JSON text: null has to become an absent capsule, while {} is handed on
    // unchanged as a string.
    for (auto [answer, expected] : { std::pair<char const*, std::optional<std::string>> { "null", std::nullopt },
             { "{}", std::string("{}") } }) {
        ForwardingBed f;
        f.ui->on_callback_id = [answer](std::string const&, std::uint64_t id) {
            messaging::invoke_callback(id, messaging::CallbackResult::success(answer));
        };
        // The result is itself an optional, so got has three layers: whether an answer came in
        // time, whether it succeeded, and whether there is a capsule. The two ASSERTs open the
        // first two, and **got is the third.
        AwaitResult<std::optional<std::string>> result;
        f.platform->measure_page_chrome_capsule("a", result.callback());
        auto got = result.wait();
        ASSERT_TRUE(got);
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, expected);
    }
}

TEST(HeadlessUi, AnswersNotAvailableAndNeverLeavesACallerWaiting)
{
    // No user interface installed: the process-wide headless one answers.
    auto platform = Platform::create({ .market_name = "m", .bundle_dirs = { "/nonexistent-bundle" } });
    EXPECT_EQ(platform->exit().error(), PlatformError::platform("Failed to exit app"));
    EXPECT_EQ(platform->clipboard_clear().error().kind(), PlatformError::Kind::Platform);
    // No interface is there to answer this request, so the callback must be told it was dropped.
    // If it were simply kept, wait would give up after 5 s and the ASSERT would fail.
    AwaitResult<std::string> network;
    platform->get_network_info(network.callback());
    auto got = network.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::callback_dropped()));
}
