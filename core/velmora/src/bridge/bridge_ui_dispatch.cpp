/*
 * Wraps a UiCallbacks so that work asked for on other threads reaches the user interface on the
 * main thread. An override takes one of four routes: `waits` blocks for an answer up to a
 * deadline, `queued` posts and returns, `main_or_queued` dispatches without passing an answer
 * back, and a direct call on m_ui stays on the calling thread. Several overrides first refuse
 * empty ids or replace unknown codes, before any hop. The opened tab id is kept per calling
 * thread, and main_thread_ui builds the wrapper.
 */
#include <velmora/bridge/ui_dispatch.h>

#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/start/logging.h>

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

namespace velmora::bridge {

namespace {

using platform::NativeClipboardReply;
using platform::PresentationPlan;
using platform::UiCallbacks;

constexpr std::string_view LOG_TARGET = "NyAppFFI";
constexpr int LOG_ERROR = 4;

// Used for rejected surface arguments and for waits that failed or ran out of time. The plain
// checks for an empty id or a zero session return false without passing through here, so they
// leave no trace in the log.
void log_refusal(std::string const& message) { logging::forward_host_log(LOG_ERROR, LOG_TARGET, "", "", message); }

// The tab that the last open_url of this thread opened; taken once by take_opened_url_tab_id.
thread_local std::string t_opened_tab_id;

// A code outside 0 to `last` becomes 0 rather than the nearest end: with last = 2, both 3 and -1
// give 0, while 2 stays 2.
std::int32_t one_of(std::int32_t code, std::int32_t last) { return code >= 0 && code <= last ? code : 0; }

// The [=] captures copy what reference parameters refer to, so a job does not depend on the
// caller's strings staying alive. A new override that needs the user interface's own result must
// use `waits`; one that returns true after `queued` or `main_or_queued` says no more than that the
// request was handed over.
class MainThreadUi final : public UiCallbacks {
public:
    MainThreadUi(std::shared_ptr<UiCallbacks> ui, MainThreadUiOptions options)
        : m_ui(std::move(ui))
        , m_options(options)
    {
    }

    // Mini-apps and pages.

    bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id,
        std::int32_t presentation, std::string const& panel_id) override
    {
        // Session 0 is refused on the calling thread, so it costs no hop and no wait. close_nyapp
        // applies the same rule.
        if (session_id == 0)
            return false;
        // Anything but 1 counts as 0, so 2 and -1 both open with presentation 0.
        presentation = presentation == 1 ? 1 : 0;
        return waits<bool>("open_nyapp", false,
            [=](UiCallbacks& ui) { return ui.open_nyapp(appid, webtag, session_id, presentation, panel_id); });
    }
    bool close_nyapp(std::string const& appid, std::uint64_t session_id) override
    {
        if (session_id == 0)
            return false;
        return waits<bool>("close_nyapp", false, [=](UiCallbacks& ui) { return ui.close_nyapp(appid, session_id); });
    }
    bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) override
    {
        // Codes 0 to 2 pass and, for example, 5 becomes 0. This is done before the capture so that
        // the job carries the corrected code.
        animation_type = one_of(animation_type, 2);
        return waits<bool>(
            "navigate", false, [=](UiCallbacks& ui) { return ui.navigate(appid, webtag, animation_type); });
    }
    void show_nyapp_unavailable(std::string const& status) override
    {
        // Blocks although there is nothing to return: the caller goes on once the call has run or
        // the deadline has passed. show_nyapp_failure below posts instead and does not hold its
        // caller.
        waits_void("show_nyapp_unavailable", [=](UiCallbacks& ui) { ui.show_nyapp_unavailable(status); });
    }
    void show_nyapp_failure(std::string const& appid, std::string const& text) override
    {
        queued([=](UiCallbacks& ui) { ui.show_nyapp_failure(appid, text); });
    }
    void page_webview_ready(std::uint64_t callback_id, bool ready) override
    {
        queued([=](UiCallbacks& ui) { ui.page_webview_ready(callback_id, ready); });
    }
    bool update_tabbar_ui(std::string const& appid) override
    {
        return waits<bool>("update_tabbar_ui", false, [=](UiCallbacks& ui) { return ui.update_tabbar_ui(appid); });
    }
    void update_tabbar_ui_async(std::string const& appid, std::uint64_t callback_id) override
    {
        // The callback id travels with the job, and this returns without knowing how the update
        // went. update_tabbar_ui is the form that waits for a result.
        queued([=](UiCallbacks& ui) { ui.update_tabbar_ui_async(appid, callback_id); });
    }
    bool update_navbar_ui(std::string const& appid) override
    {
        return waits<bool>("update_navbar_ui", false, [=](UiCallbacks& ui) { return ui.update_navbar_ui(appid); });
    }
    bool update_orientation_ui(std::string const& appid) override
    {
        return waits<bool>(
            "update_orientation_ui", false, [=](UiCallbacks& ui) { return ui.update_orientation_ui(appid); });
    }
    void on_home_first_ready() override
    {
        queued([](UiCallbacks& ui) { ui.on_home_first_ready(); });
    }
    void show_splash_campaign(std::string const& image_path, std::uint32_t duration_ms) override
    {
        queued([=](UiCallbacks& ui) { ui.show_splash_campaign(image_path, duration_ms); });
    }
    // Passed straight through on the calling thread, with no hop and no deadline, so the wrapped
    // object has to accept this call from whichever thread makes it.
    void end_background_grace(std::uint64_t token) override { m_ui->end_background_grace(token); }
    void get_capsule_rect(std::string const& appid, std::uint64_t callback_id) override
    {
        queued([=](UiCallbacks& ui) { ui.get_capsule_rect(appid, callback_id); });
    }
    bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        // The user interface's own result is dropped. The true below means that the request was
        // posted, not that the refresh has started; stop_pull_down_refresh answers the same way.
        queued([=](UiCallbacks& ui) { ui.start_pull_down_refresh(appid, webtag); });
        return true;
    }
    bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        queued([=](UiCallbacks& ui) { ui.stop_pull_down_refresh(appid, webtag); });
        return true;
    }

    // Surfaces and layout.

    bool present_surface(platform::PresentSurfaceArgs const& args) override
    {
        // All three are required, and the message carries their values so that the log shows which
        // one was empty or zero.
        if (args.id.empty() || args.appid.empty() || args.owner_session_id == 0) {
            log_refusal(fmt::format("presentSurface rejected invalid args id={} app={} session={}", args.id,
                args.appid, args.owner_session_id));
            return false;
        }
        // An unknown content code is refused rather than replaced by 0 as one_of would do, so a
        // surface is not presented with content nobody asked for.
        if (args.content != 0 && args.content != 1) {
            log_refusal(
                fmt::format("presentSurface: no content for id={} app={} webtag={}", args.id, args.appid, args.webtag));
            return false;
        }
        return waits<bool>("present_surface", false, [args](UiCallbacks& ui) { return ui.present_surface(args); });
    }
    bool close_surface(std::string const& id, std::string const& appid, std::string const& reason) override
    {
        // Both the surface id and the app id are required here, and likewise in show_surface and
        // hide_surface. An empty `reason` is allowed through.
        if (id.empty() || appid.empty())
            return false;
        return waits<bool>(
            "close_surface", false, [=](UiCallbacks& ui) { return ui.close_surface(id, appid, reason); });
    }
    bool show_surface(std::string const& id, std::string const& appid) override
    {
        if (id.empty() || appid.empty())
            return false;
        return waits<bool>("show_surface", false, [=](UiCallbacks& ui) { return ui.show_surface(id, appid); });
    }
    bool hide_surface(std::string const& id, std::string const& appid) override
    {
        if (id.empty() || appid.empty())
            return false;
        return waits<bool>("hide_surface", false, [=](UiCallbacks& ui) { return ui.hide_surface(id, appid); });
    }
    bool set_managed_surface_visible(
        std::string const& id, bool visible, std::string const& role, std::string const& edge) override
    {
        return waits<bool>("set_managed_surface_visible", false,
            [=](UiCallbacks& ui) { return ui.set_managed_surface_visible(id, visible, role, edge); });
    }
    bool open_managed_native_surface(std::string const& id, std::string const& capability,
        std::string const& instance_key, std::string const& role, std::string const& edge) override
    {
        return waits<bool>("open_managed_native_surface", false, [=](UiCallbacks& ui) {
            return ui.open_managed_native_surface(id, capability, instance_key, role, edge);
        });
    }
    bool destroy_managed_surface(std::string const& id, std::string const& role) override
    {
        // Just the id is checked before the hop; the role goes on as given, even when empty.
        if (id.empty())
            return false;
        return waits<bool>(
            "destroy_managed_surface", false, [=](UiCallbacks& ui) { return ui.destroy_managed_surface(id, role); });
    }
    bool present_layout(std::string const& window_id, PresentationPlan const& plan) override
    {
        if (window_id.empty())
            return false;
        // The job takes its own copy of the plan. The true below says that the plan was handed
        // over, and a later failure to present it does not come back to this caller.
        main_or_queued([=](UiCallbacks& ui) { ui.present_layout(window_id, plan); });
        return true;
    }
    void request_nyapp_main_activation(std::string const& appid) override
    {
        if (appid.empty())
            return;
        main_or_queued([=](UiCallbacks& ui) { ui.request_nyapp_main_activation(appid); });
    }

    // URLs and browser tabs.

    bool open_url(std::string const& owner_appid, std::uint64_t owner_session_id, std::string const& url,
        std::int32_t target) override
    {
        // Starts from an empty id. After a refusal or a time-out `opened` is its default value
        // too, so a failed open cannot be followed by a take that returns the tab of an earlier
        // one.
        t_opened_tab_id.clear();
        // Targets 0 to 3 pass; 4 or -1 becomes 0 and the URL is still opened.
        target = one_of(target, 3);
        struct Opened {
            bool ok = false;
            std::string tab_id;
        };
        // NB: the user interface keeps its own opened-tab answer on the main thread; it is taken
        // in the same main-thread turn so that no other request can overwrite it first.
        auto opened = waits<Opened>("open_url", {}, [=](UiCallbacks& ui) {
            bool ok = ui.open_url(owner_appid, owner_session_id, url, target);
            return Opened { ok, ui.take_opened_url_tab_id() };
        });
        // Written on the calling thread after the wait, not inside the main-thread job. The take
        // must therefore come from the thread that called open_url: another thread has its own
        // string and would not see this id.
        t_opened_tab_id = std::move(opened.tab_id);
        return opened.ok;
    }
    // The exchange empties the slot as it reads it, so a second take returns an empty string until
    // another open_url on this thread yields a tab.
    std::string take_opened_url_tab_id() override { return std::exchange(t_opened_tab_id, {}); }
    bool close_browser_tab(std::string const& tab_id) override
    {
        if (tab_id.empty())
            return false;
        return waits<bool>("close_browser_tab", false, [=](UiCallbacks& ui) { return ui.close_browser_tab(tab_id); });
    }
    bool activate_browser_tab(std::string const& tab_id) override
    {
        if (tab_id.empty())
            return false;
        return waits<bool>(
            "activate_browser_tab", false, [=](UiCallbacks& ui) { return ui.activate_browser_tab(tab_id); });
    }
    bool present_internal_browser_tab(std::string const& tab_id) override
    {
        return waits<bool>("present_internal_browser_tab", false,
            [=](UiCallbacks& ui) { return ui.present_internal_browser_tab(tab_id); });
    }
    bool prepare_internal_browser_tab_for_input(std::string const& tab_id) override
    {
        return waits<bool>("prepare_internal_browser_tab_for_input", false,
            [=](UiCallbacks& ui) { return ui.prepare_internal_browser_tab_for_input(tab_id); });
    }
    bool open_builtin_browser_page(std::int32_t page) override
    {
        // Page 1 is the single accepted value. Other codes are refused instead of falling back to
        // a default, unlike the target of open_url.
        if (page != 1)
            return false;
        return waits<bool>(
            "open_builtin_browser_page", false, [=](UiCallbacks& ui) { return ui.open_builtin_browser_page(page); });
    }
    void browser_tabs_changed(platform::BrowserTabList const& tabs) override
    {
        // The list is captured by value, so the job delivers the tabs as they were at this call.
        main_or_queued([=](UiCallbacks& ui) { ui.browser_tabs_changed(tabs); });
    }
    void browser_bookmarks_changed(platform::BookmarksChange const& change) override
    {
        queued([change](UiCallbacks& ui) { ui.browser_bookmarks_changed(change); });
    }

    // Shell chrome, tray, banners, application.

    void show_toast(platform::ToastOptions const& options) override
    {
        // Because both toast calls wait, a show followed by a hide from one thread keeps that
        // order unless the first wait runs out of time.
        waits_void("show_toast", [options](UiCallbacks& ui) { ui.show_toast(options); });
    }
    void hide_toast() override
    {
        waits_void("hide_toast", [](UiCallbacks& ui) { ui.hide_toast(); });
    }
    void show_modal(std::string const& appid, platform::ModalOptions const& options, std::uint64_t callback_id) override
    {
        // A dialog may stay open for long, so the caller is not held for it; the callback id goes
        // along with the job.
        queued([=](UiCallbacks& ui) { ui.show_modal(appid, options, callback_id); });
    }
    void show_action_sheet(
        std::string const& appid, platform::ActionSheetOptions const& options, std::uint64_t callback_id) override
    {
        queued([=](UiCallbacks& ui) { ui.show_action_sheet(appid, options, callback_id); });
    }
    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<platform::DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path) override
    {
        return waits<bool>("desktop_banner_show", false, [=](UiCallbacks& ui) {
            return ui.desktop_banner_show(
                id, title, body, actions, background, dismissible, source_name, source_icon_path);
        });
    }
    bool desktop_banner_hide() override
    {
        return waits<bool>("desktop_banner_hide", false, [](UiCallbacks& ui) { return ui.desktop_banner_hide(); });
    }
    bool set_tray_title(std::string const& text) override
    {
        // The tray setters all wait. A false can be the user interface's own answer or a wait that
        // failed, and the second case leaves a log entry with the method's name.
        return waits<bool>("set_tray_title", false, [=](UiCallbacks& ui) { return ui.set_tray_title(text); });
    }
    bool set_tray_badge(std::string const& text) override
    {
        return waits<bool>("set_tray_badge", false, [=](UiCallbacks& ui) { return ui.set_tray_badge(text); });
    }
    bool set_tray_icon(std::string const& icon) override
    {
        return waits<bool>("set_tray_icon", false, [=](UiCallbacks& ui) { return ui.set_tray_icon(icon); });
    }
    bool set_tray_menu(std::vector<platform::TrayMenuItem> const& items) override
    {
        return waits<bool>("set_tray_menu", false, [=](UiCallbacks& ui) { return ui.set_tray_menu(items); });
    }
    bool set_tray_visible(bool visible) override
    {
        return waits<bool>("set_tray_visible", false, [=](UiCallbacks& ui) { return ui.set_tray_visible(visible); });
    }
    bool set_tray_click_intercept(bool intercept) override
    {
        return waits<bool>(
            "set_tray_click_intercept", false, [=](UiCallbacks& ui) { return ui.set_tray_click_intercept(intercept); });
    }
    bool set_app_badge(std::string const& text) override
    {
        return waits<bool>("set_app_badge", false, [=](UiCallbacks& ui) { return ui.set_app_badge(text); });
    }
    bool set_control_session_indicator(bool visible) override
    {
        return waits<bool>("set_control_session_indicator", false,
            [=](UiCallbacks& ui) { return ui.set_control_session_indicator(visible); });
    }
    bool notify_app_update_ready(platform::UpdateReadyInfo const& info) override
    {
        return waits<bool>(
            "notify_app_update_ready", false, [=](UiCallbacks& ui) { return ui.notify_app_update_ready(info); });
    }
    bool set_sidebar_actions(std::vector<platform::SidebarAction> const& actions) override
    {
        // The list is copied into the job and true is returned without the user interface's
        // verdict. set_shell_pins below follows the same pattern.
        main_or_queued([=](UiCallbacks& ui) { ui.set_sidebar_actions(actions); });
        return true;
    }
    bool set_shell_pins(std::vector<platform::ShellPinItem> const& pins) override
    {
        main_or_queued([=](UiCallbacks& ui) { ui.set_shell_pins(pins); });
        return true;
    }
    void display_language_changed() override
    {
        queued([](UiCallbacks& ui) { ui.display_language_changed(); });
    }
    void nyapp_registry_changed() override
    {
        queued([](UiCallbacks& ui) { ui.nyapp_registry_changed(); });
    }
    bool exit_app() override
    {
        // The wait also fails when the main loop ends, so a false here does not prove that the
        // application is staying open.
        return waits<bool>("exit_app", false, [](UiCallbacks& ui) { return ui.exit_app(); });
    }
    // NB: both are asked while a mini-app is made, under its transition lock, which the main
    // thread itself may be waiting for (a person opening the browser while its warm-up makes it):
    // a wait for the main thread there held both until the wait gave up. The appearance is
    // answered where it is asked, and applied on the main thread's next turn.
    bool host_appearance_dark() override { return m_ui->host_appearance_dark(); }
    bool apply_appearance(std::string const& appid, bool dark) override
    {
        main_or_queued([=](UiCallbacks& ui) { ui.apply_appearance(appid, dark); });
        return true;
    }
    void set_host_color_mode(std::int32_t mode) override
    {
        // Modes 0 to 2 pass and 3 becomes 0. The parameter is overwritten before the lambda copies
        // it, so the posted job sees the corrected mode.
        mode = one_of(mode, 2);
        queued([=](UiCallbacks& ui) { ui.set_host_color_mode(mode); });
    }
    // The three autostart calls run on the calling thread and return the wrapped object's answer
    // directly, with no deadline over them.
    bool autostart_is_supported() override { return m_ui->autostart_is_supported(); }
    std::int32_t autostart_is_enabled() override { return m_ui->autostart_is_enabled(); }
    bool autostart_set_enabled(bool enabled) override { return m_ui->autostart_set_enabled(enabled); }

    // Clipboard, sharing and files.

    NativeClipboardReply clipboard_write(std::string const& kind, std::string const& payload, std::string const& appid) override
    {
        // An image is decoded where it is asked: only its placing waits for the main thread.
        if (kind == "image")
            return m_ui->clipboard_write(kind, payload, appid);
        // Kinds other than "image" do the whole write on the main thread. A refusal after a
        // time-out does not withdraw the job, so the payload may still reach the clipboard
        // afterwards.
        return waits<NativeClipboardReply>(
            "clipboard_write", refused_clipboard(), [=](UiCallbacks& ui) { return ui.clipboard_write(kind, payload, appid); });
    }
    NativeClipboardReply clipboard_read(std::string const& kind, std::string const& image_output_path) override
    {
        // A read that timed out may still run later with this output path, so a caller should not
        // take the path as unused just because it got a refusal.
        return waits<NativeClipboardReply>("clipboard_read", refused_clipboard(),
            [=](UiCallbacks& ui) { return ui.clipboard_read(kind, image_output_path); });
    }
    NativeClipboardReply clipboard_clear() override
    {
        return waits<NativeClipboardReply>(
            "clipboard_clear", refused_clipboard(), [](UiCallbacks& ui) { return ui.clipboard_clear(); });
    }
    NativeClipboardReply clipboard_types() override
    {
        return waits<NativeClipboardReply>(
            "clipboard_types", refused_clipboard(), [](UiCallbacks& ui) { return ui.clipboard_types(); });
    }
    bool share(std::string const& title, std::string const& text, std::string const& url,
        std::vector<std::string> const& files, std::uint64_t callback_id) override
    {
        // False after a time-out does not settle the matter: the share may still run later with
        // this callback id.
        return waits<bool>(
            "share", false, [=](UiCallbacks& ui) { return ui.share(title, text, url, files, callback_id); });
    }
    bool review_document(std::string const& file_path, std::string const& mime_type, bool show_menu) override
    {
        return waits<bool>("review_document", false,
            [=](UiCallbacks& ui) { return ui.review_document(file_path, mime_type, show_menu); });
    }
    bool open_document_external(std::string const& file_path, std::string const& mime_type, bool show_menu) override
    {
        return waits<bool>("open_document_external", false,
            [=](UiCallbacks& ui) { return ui.open_document_external(file_path, mime_type, show_menu); });
    }
    bool reveal_in_file_manager(std::string const& path) override
    {
        return waits<bool>(
            "reveal_in_file_manager", false, [=](UiCallbacks& ui) { return ui.reveal_in_file_manager(path); });
    }

    // Notifications, Wi-Fi and network: the capabilities take their own hops.

    std::string notification_permission() override { return m_ui->notification_permission(); }
    std::string notification_request_permission() override { return m_ui->notification_request_permission(); }
    std::string notification_show(std::string const& id, std::string const& title, std::string const& body,
        std::string const& activation_token, std::int64_t deliver_at_ms, bool silent) override
    {
        return m_ui->notification_show(id, title, body, activation_token, deliver_at_ms, silent);
    }
    bool notification_cancel(std::string const& id) override { return m_ui->notification_cancel(id); }
    bool notification_cancel_all() override { return m_ui->notification_cancel_all(); }
    std::string notification_last_error() override { return m_ui->notification_last_error(); }
    void start_wifi(std::uint64_t callback_id) override { m_ui->start_wifi(callback_id); }
    void stop_wifi(std::uint64_t callback_id) override { m_ui->stop_wifi(callback_id); }
    void connect_wifi(
        std::uint64_t callback_id, std::string const& ssid, std::optional<std::string> const& password) override
    {
        // The optional is passed on as it is, so an absent password stays distinct from an empty
        // one.
        m_ui->connect_wifi(callback_id, ssid, password);
    }
    void get_wifi_list(std::uint64_t callback_id) override { m_ui->get_wifi_list(callback_id); }
    void get_connected_wifi(std::uint64_t callback_id) override { m_ui->get_connected_wifi(callback_id); }
    bool is_wifi_enabled() override { return m_ui->is_wifi_enabled(); }
    std::optional<bool> wifi_power() override { return m_ui->wifi_power(); }
    void add_wifi_state_listener(std::uint64_t callback_id) override { m_ui->add_wifi_state_listener(callback_id); }
    void remove_wifi_state_listener(std::uint64_t callback_id) override
    {
        m_ui->remove_wifi_state_listener(callback_id);
    }
    void get_network_info(std::uint64_t callback_id) override { m_ui->get_network_info(callback_id); }
    void add_network_change_listener(std::uint64_t callback_id) override
    {
        m_ui->add_network_change_listener(callback_id);
    }
    void remove_network_change_listener(std::uint64_t callback_id) override
    {
        m_ui->remove_network_change_listener(callback_id);
    }

    // Media and video.

    bool preview_media(platform::PreviewMediaRequest const& request) override { return m_ui->preview_media(request); }
    bool cancel_preview_media(std::uint64_t callback_id) override { return m_ui->cancel_preview_media(callback_id); }
    bool pick_media(std::uint32_t max_count, std::string const& mode, std::vector<std::string> const& source_types,
        std::string const& camera_facing, std::optional<std::uint32_t> max_duration,
        std::uint64_t callback_id) override
    {
        // Posted, whereas the other media calls in this group go straight to m_ui on the calling
        // thread. The chooser's failure to open is known once this function has returned, which is
        // why it is handled inside the job.
        queued([=](UiCallbacks& ui) {
            // A chooser that cannot open would leave its waiter without an answer forever.
            if (!ui.pick_media(max_count, mode, source_types, camera_facing, max_duration, callback_id))
                messaging::remove_callback(callback_id);
        });
        // Says that the request was posted. A chooser that then refuses shows up through the
        // removed callback, not through this value.
        return true;
    }
    // Runs on the calling thread for as long as the wrapped object takes. No refusal value stands
    // in for its result, and an exception from it goes to the caller, since this path does not
    // pass through `waits`.
    platform::VideoInfoResult get_video_info(std::string const& uri) override { return m_ui->get_video_info(uri); }
    platform::VideoThumbnailResult extract_video_thumbnail(std::string const& source_uri, std::int32_t quality,
        std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms,
        std::string const& output_path) override
    {
        return m_ui->extract_video_thumbnail(source_uri, quality, target_width, target_height, time_ms, output_path);
    }
    bool compress_video(platform::CompressVideoArgs const& args) override { return m_ui->compress_video(args); }
    bool cancel_compress_video(std::uint64_t callback_id) override { return m_ui->cancel_compress_video(callback_id); }
    bool set_video_player_callback(std::string const& component_id, std::uint64_t callback_id) override
    {
        return m_ui->set_video_player_callback(component_id, callback_id);
    }
    bool dispatch_video_command(std::string const& component_id, platform::VideoCommand const& command) override
    {
        return m_ui->dispatch_video_command(component_id, command);
    }

private:
    // A complete reply rather than an empty one, so a caller reads `ok` and `detail` as it would
    // for any failed clipboard call. The detail text is general; the precise cause is in the log
    // entry that `waits` writes.
    static NativeClipboardReply refused_clipboard()
    {
        return { .ok = false, .detail = "the user interface did not answer" };
    }

    // Runs `body` on the main thread and waits for its answer up to the deadline; `refusal` when
    // it did not run in time or failed. The body owns copies of every argument, since after a
    // time-out it may still run.
    template<typename T, typename Body>
    T waits(char const* name, T refusal, Body body)
    {
        // On the main thread the body runs in place. Posting it and waiting would block the very
        // thread that has to run it, so it would end in a refusal. The deadline does not apply on
        // this branch.
        if (platform::is_main_thread()) {
            try {
                return body(*m_ui);
            } catch (std::exception const& error) {
                // Turns the exception into the same refusal that a waiting thread gets when its
                // job throws, so callers handle one outcome on either thread.
                log_refusal(fmt::format("{} failed: {}", name, error.what()));
                return refusal;
            }
        }
        // The slot lives on the heap and is shared with the job. After a time-out the caller has
        // left this frame, and a late job must still have somewhere valid to put its answer.
        auto answer = std::make_shared<std::optional<T>>();
        // The job holds its own reference to the user interface and does not capture `this`, so it
        // can run late even if the wrapper has been destroyed by then.
        auto ran = platform::run_on_main_and_wait(
            [ui = m_ui, answer, body = std::move(body)]() mutable { answer->emplace(body(*ui)); },
            m_options.wait_deadline);
        if (!ran) {
            // Either the deadline passed or the main loop has ended: the wait says which.
            log_refusal(fmt::format("{}: {}", name, ran.error().text()));
            return refusal;
        }
        // The job ended without an answer only when it threw; the main loop has logged that.
        return answer->has_value() ? std::move(**answer) : refusal;
    }

    template<typename Body>
    void waits_void(char const* name, Body body)
    {
        // The bool is a filler: `waits` stores its answer in a std::optional<T>, which cannot hold
        // void. The result is ignored, so a failure is visible in the log alone.
        waits<bool>(name, false, [body = std::move(body)](UiCallbacks& ui) mutable {
            body(ui);
            return true;
        });
    }

    template<typename Body>
    void queued(Body body)
    {
        // Nothing waits here, so the job has to own all it uses: its reference to the user
        // interface and the body with its captured copies. The lambda is mutable so that a body
        // that changes its captures can be called.
        platform::post_to_main([ui = m_ui, body = std::move(body)]() mutable { body(*ui); });
    }

    template<typename Body>
    void main_or_queued(Body body)
    {
        // Same ownership as in `queued`, but handed to dispatch_on_main. No answer is passed back,
        // which is why present_layout, apply_appearance and the sidebar and pin setters return a
        // fixed true.
        platform::dispatch_on_main([ui = m_ui, body = std::move(body)]() mutable { body(*ui); });
    }

    // Shared rather than unique so that each posted job can keep the user interface alive until it
    // has run. The methods dereference it without a test and count on the null check in
    // main_thread_ui.
    std::shared_ptr<UiCallbacks> m_ui;
    // Its wait_deadline bounds how long a call from another thread may block in `waits`; the
    // posted and direct routes do not read it.
    MainThreadUiOptions m_options;
};

}

std::shared_ptr<platform::UiCallbacks> main_thread_ui(
    std::shared_ptr<platform::UiCallbacks> ui, MainThreadUiOptions options)
{
    // Null in gives null out, so the caller can still tell that there is no user interface instead
    // of receiving a wrapper around nothing.
    if (!ui)
        return nullptr;
    return std::make_shared<MainThreadUi>(std::move(ui), options);
}

}
