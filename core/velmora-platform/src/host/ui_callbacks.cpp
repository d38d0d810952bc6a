#include <velmora/platform/ui_callbacks.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/messaging/callback_registry.h>

namespace velmora::platform {

namespace {

NativeClipboardReply headless_clipboard_reply()
{
    return { .ok = false, .detail = "no user interface is available" };
}

// Answers "not available" to everything. An id is removed at once so that nobody waits on it.
class HeadlessUi final : public UiCallbacks {
public:
    bool open_nyapp(std::string const&, std::string const&, std::uint64_t, std::int32_t, std::string const&) override
    {
        return false;
    }
    bool close_nyapp(std::string const&, std::uint64_t) override { return false; }
    bool navigate(std::string const&, std::string const&, std::int32_t) override { return false; }
    void show_nyapp_unavailable(std::string const&) override { }
    // Nobody shows the page, so its web view is never ready.
    void page_webview_ready(std::uint64_t, bool) override { }
    bool update_tabbar_ui(std::string const&) override { return false; }
    bool update_orientation_ui(std::string const&) override { return false; }
    void request_nyapp_main_activation(std::string const&) override { }
    bool update_navbar_ui(std::string const&) override { return false; }
    void update_tabbar_ui_async(std::string const&, std::uint64_t callback_id) override { drop(callback_id); }
    void get_capsule_rect(std::string const&, std::uint64_t callback_id) override { drop(callback_id); }
    bool start_pull_down_refresh(std::string const&, std::string const&) override { return false; }
    bool stop_pull_down_refresh(std::string const&, std::string const&) override { return false; }
    bool apply_appearance(std::string const&, bool) override { return false; }
    void on_home_first_ready() override { }
    void show_splash_campaign(std::string const&, std::uint32_t) override { }
    void end_background_grace(std::uint64_t) override { }

    bool present_surface(PresentSurfaceArgs const&) override { return false; }
    bool show_surface(std::string const&, std::string const&) override { return false; }
    bool close_surface(std::string const&, std::string const&, std::string const&) override { return false; }
    bool hide_surface(std::string const&, std::string const&) override { return false; }
    bool set_managed_surface_visible(std::string const&, bool, std::string const&, std::string const&) override
    {
        return false;
    }
    bool open_managed_native_surface(
        std::string const&, std::string const&, std::string const&, std::string const&, std::string const&) override
    {
        return false;
    }
    bool destroy_managed_surface(std::string const&, std::string const&) override { return false; }
    bool present_layout(std::string const&, PresentationPlan const&) override { return false; }

    bool open_url(std::string const&, std::uint64_t, std::string const&, std::int32_t) override { return false; }
    std::string take_opened_url_tab_id() override { return {}; }
    bool close_browser_tab(std::string const&) override { return false; }
    bool activate_browser_tab(std::string const&) override { return false; }
    bool present_internal_browser_tab(std::string const&) override { return false; }
    bool prepare_internal_browser_tab_for_input(std::string const&) override { return false; }
    bool open_builtin_browser_page(std::int32_t) override { return false; }
    void browser_tabs_changed(BrowserTabList const&) override { }
    void browser_bookmarks_changed(BookmarksChange const&) override { }

    void show_toast(ToastOptions const&) override { }
    void hide_toast() override { }
    void show_modal(std::string const&, ModalOptions const&, std::uint64_t callback_id) override { drop(callback_id); }
    void show_action_sheet(std::string const&, ActionSheetOptions const&, std::uint64_t callback_id) override
    {
        drop(callback_id);
    }
    bool desktop_banner_show(std::string const&, std::string const&, std::string const&,
        std::vector<DesktopBannerAction> const&, std::string const&, bool, std::string const&, std::string const&) override
    {
        return false;
    }
    bool desktop_banner_hide() override { return false; }
    bool set_tray_visible(bool) override { return false; }
    bool set_tray_click_intercept(bool) override { return false; }
    bool set_tray_icon(std::string const&) override { return false; }
    bool set_tray_menu(std::vector<TrayMenuItem> const&) override { return false; }
    bool set_tray_title(std::string const&) override { return false; }
    bool set_tray_badge(std::string const&) override { return false; }
    bool set_app_badge(std::string const&) override { return false; }
    bool set_control_session_indicator(bool) override { return false; }
    bool autostart_is_supported() override { return false; }
    std::int32_t autostart_is_enabled() override { return -1; }
    bool autostart_set_enabled(bool) override { return false; }
    bool set_shell_pins(std::vector<ShellPinItem> const&) override { return false; }
    bool set_sidebar_actions(std::vector<SidebarAction> const&) override { return false; }
    bool notify_app_update_ready(UpdateReadyInfo const&) override { return false; }
    void display_language_changed() override { }
    void nyapp_registry_changed() override { }
    bool exit_app() override { return false; }
    bool host_appearance_dark() override { return false; }
    void set_host_color_mode(std::int32_t) override { }

    std::string notification_permission() override { return {}; }
    std::string notification_request_permission() override { return {}; }
    std::string notification_show(std::string const&, std::string const&, std::string const&, std::string const&,
        std::int64_t, bool) override
    {
        return {};
    }
    bool notification_cancel(std::string const&) override { return false; }
    bool notification_cancel_all() override { return false; }
    std::string notification_last_error() override { return {}; }

    NativeClipboardReply clipboard_write(std::string const&, std::string const&, std::string const&) override { return headless_clipboard_reply(); }
    NativeClipboardReply clipboard_read(std::string const&, std::string const&) override { return headless_clipboard_reply(); }
    NativeClipboardReply clipboard_clear() override { return headless_clipboard_reply(); }
    NativeClipboardReply clipboard_types() override { return headless_clipboard_reply(); }

    bool share(std::string const&, std::string const&, std::string const&, std::vector<std::string> const&,
        std::uint64_t) override
    {
        return false;
    }
    void start_wifi(std::uint64_t callback_id) override { drop(callback_id); }
    void stop_wifi(std::uint64_t callback_id) override { drop(callback_id); }
    void connect_wifi(std::uint64_t callback_id, std::string const&, std::optional<std::string> const&) override
    {
        drop(callback_id);
    }
    void get_wifi_list(std::uint64_t callback_id) override { drop(callback_id); }
    void get_connected_wifi(std::uint64_t callback_id) override { drop(callback_id); }
    bool is_wifi_enabled() override { return false; }
    void add_wifi_state_listener(std::uint64_t callback_id) override { drop(callback_id); }
    void remove_wifi_state_listener(std::uint64_t) override { }
    void get_network_info(std::uint64_t callback_id) override { drop(callback_id); }
    void add_network_change_listener(std::uint64_t callback_id) override { drop(callback_id); }
    void remove_network_change_listener(std::uint64_t) override { }
    bool review_document(std::string const&, std::string const&, bool) override { return false; }
    bool open_document_external(std::string const&, std::string const&, bool) override { return false; }
    bool reveal_in_file_manager(std::string const&) override { return false; }

    bool preview_media(PreviewMediaRequest const&) override { return false; }
    bool cancel_preview_media(std::uint64_t) override { return false; }
    bool pick_media(std::uint32_t, std::string const&, std::vector<std::string> const&, std::string const&,
        std::optional<std::uint32_t>, std::uint64_t) override
    {
        return false;
    }
    bool compress_video(CompressVideoArgs const&) override { return false; }
    bool cancel_compress_video(std::uint64_t) override { return false; }
    VideoInfoResult get_video_info(std::string const&) override
    {
        return { .success = false, .error = "no user interface is available" };
    }
    VideoThumbnailResult extract_video_thumbnail(std::string const&, std::int32_t, std::int32_t, std::int32_t,
        std::int64_t, std::string const&) override
    {
        return { .success = false, .error = "no user interface is available" };
    }
    bool set_video_player_callback(std::string const&, std::uint64_t) override { return false; }
    bool dispatch_video_command(std::string const&, VideoCommand const&) override { return false; }

private:
    static void drop(std::uint64_t callback_id) { messaging::remove_callback(callback_id); }
};

base::SetOnce<std::shared_ptr<UiCallbacks>>& slot()
{
    static base::SetOnce<std::shared_ptr<UiCallbacks>> s_slot;
    return s_slot;
}

}

char const* video_command_name(VideoCommand const& command)
{
    struct Visitor {
        char const* operator()(VideoPlay) const { return "play"; }
        char const* operator()(VideoPause) const { return "pause"; }
        char const* operator()(VideoStop) const { return "stop"; }
        char const* operator()(VideoNotifyEnded) const { return "notifyEnded"; }
        char const* operator()(VideoSeek) const { return "seek"; }
        char const* operator()(VideoSetDuration) const { return "setDuration"; }
        char const* operator()(VideoEnterFullscreen) const { return "enterFullscreen"; }
        char const* operator()(VideoExitFullscreen) const { return "exitFullscreen"; }
    };
    return std::visit(Visitor {}, command);
}

bool install_ui_callbacks(std::shared_ptr<UiCallbacks> ui)
{
    if (!ui)
        return false;
    return slot().set(std::move(ui));
}

UiCallbacks& ui_callbacks()
{
    if (auto const* installed = slot().get())
        return **installed;
    static HeadlessUi s_headless;
    return s_headless;
}

bool ui_callbacks_installed() { return slot().get() != nullptr; }

std::shared_ptr<UiCallbacks> make_headless_ui() { return std::make_shared<HeadlessUi>(); }

}
