/*
 * Turns each call on this object into the same call on the object behind m_fallback, with the
 * arguments in the same order and any result handed back unchanged. The call runs at once on the
 * caller's thread: nothing here queues, locks, checks a value or catches an exception. The pointer
 * is the only state, so whatever a request leaves behind lives in the object that answered it. A
 * subclass takes over one virtual at a time, and calls that belong together, such as a start and
 * its cancel, are routed separately. A subclass that overrides only one of such a pair splits it
 * between two objects.
 */
#pragma once

#include <velmora/platform/ui_callbacks.h>

#include <memory>

namespace velmora::ui {

// A user interface that hands every request to another one; the GTK user interface derives
// from it and takes over the requests it answers itself, leaving the rest to the headless one.
class ForwardingUi : public platform::UiCallbacks {
public:
    // The fallback must not be null: the methods below dereference it without a test, so a null
    // would show only at the first forwarded request, not here. Ownership is shared, so the
    // fallback lives at least as long as this object holds it, and the caller may drop its own
    // pointer.
    explicit ForwardingUi(std::shared_ptr<platform::UiCallbacks> fallback)
        : m_fallback(std::move(fallback))
    {
    }

    // The word override ties each signature to UiCallbacks: a parameter changed there stops the
    // build here instead of leaving a method that is never called. It does not report a virtual
    // added there with a body of its own. Without a forwarder here, that body would run and the
    // fallback would not be asked.
    bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id) override { return m_fallback->open_nyapp(appid, webtag, session_id, presentation, panel_id); }
    bool close_nyapp(std::string const& appid, std::uint64_t session_id) override { return m_fallback->close_nyapp(appid, session_id); }
    bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) override { return m_fallback->navigate(appid, webtag, animation_type); }
    void show_nyapp_unavailable(std::string const& status) override { m_fallback->show_nyapp_unavailable(status); }
    void show_nyapp_failure(std::string const& appid, std::string const& text) override
    {
        m_fallback->show_nyapp_failure(appid, text);
    }
    // The callback id passes through as a plain number, and nothing is recorded or answered here.
    // A subclass that overrides a method taking such an id, without passing the call on, keeps the
    // fallback from ever seeing that id.
    void page_webview_ready(std::uint64_t callback_id, bool ready) override { m_fallback->page_webview_ready(callback_id, ready); }
    bool update_tabbar_ui(std::string const& appid) override { return m_fallback->update_tabbar_ui(appid); }
    // This goes to the fallback's own asynchronous method, not through update_tabbar_ui above. A
    // subclass that overrides only the synchronous one leaves this path with the fallback, so both
    // need overriding to change how the tab bar is updated.
    void update_tabbar_ui_async(std::string const& appid, std::uint64_t callback_id) override { m_fallback->update_tabbar_ui_async(appid, callback_id); }
    bool update_navbar_ui(std::string const& appid) override { return m_fallback->update_navbar_ui(appid); }
    bool update_orientation_ui(std::string const& appid) override { return m_fallback->update_orientation_ui(appid); }
    void on_home_first_ready() override { m_fallback->on_home_first_ready(); }
    void show_splash_campaign(std::string const& image_path, std::uint32_t duration_ms) override { m_fallback->show_splash_campaign(image_path, duration_ms); }
    void end_background_grace(std::uint64_t token) override { m_fallback->end_background_grace(token); }
    void get_capsule_rect(std::string const& appid, std::uint64_t callback_id) override { m_fallback->get_capsule_rect(appid, callback_id); }
    bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) override { return m_fallback->start_pull_down_refresh(appid, webtag); }
    bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) override { return m_fallback->stop_pull_down_refresh(appid, webtag); }
    // The argument object is passed by reference and not copied here. An override that finishes
    // its work after returning should copy what it needs, since the caller's object may be gone
    // once the call ends.
    bool present_surface(platform::PresentSurfaceArgs const& args) override { return m_fallback->present_surface(args); }
    // The surface calls take the surface id first and the appid second, while close_nyapp and
    // navigate start with the appid. Both are strings, so a swapped pair compiles without
    // complaint.
    bool close_surface(std::string const& id, std::string const& appid, std::string const& reason) override { return m_fallback->close_surface(id, appid, reason); }
    bool show_surface(std::string const& id, std::string const& appid) override { return m_fallback->show_surface(id, appid); }
    bool hide_surface(std::string const& id, std::string const& appid) override { return m_fallback->hide_surface(id, appid); }
    bool set_managed_surface_visible( std::string const& id, bool visible, std::string const& role, std::string const& edge) override { return m_fallback->set_managed_surface_visible(id, visible, role, edge); }
    // Five strings in a row: the compiler cannot tell role from edge or capability from
    // instance_key, so the order here has to be checked by eye against the declaration whenever a
    // parameter is added or moved.
    bool open_managed_native_surface(std::string const& id, std::string const& capability, std::string const& instance_key, std::string const& role, std::string const& edge) override { return m_fallback->open_managed_native_surface(id, capability, instance_key, role, edge); }
    bool destroy_managed_surface(std::string const& id, std::string const& role) override { return m_fallback->destroy_managed_surface(id, role); }
    bool present_layout(std::string const& window_id, platform::PresentationPlan const& plan) override { return m_fallback->present_layout(window_id, plan); }
    void request_nyapp_main_activation(std::string const& appid) override { m_fallback->request_nyapp_main_activation(appid); }
    bool open_url(std::string const& owner_appid, std::uint64_t owner_session_id, std::string const& url, std::int32_t target) override { return m_fallback->open_url(owner_appid, owner_session_id, url, target); }
    // Takes no argument, so its answer can rest only on what the answering object remembers. If a
    // subclass handles open_url itself and leaves this one alone, the question goes to a fallback
    // that was never told of that open.
    std::string take_opened_url_tab_id() override { return m_fallback->take_opened_url_tab_id(); }
    bool close_browser_tab(std::string const& tab_id) override { return m_fallback->close_browser_tab(tab_id); }
    bool activate_browser_tab(std::string const& tab_id) override { return m_fallback->activate_browser_tab(tab_id); }
    bool present_internal_browser_tab(std::string const& tab_id) override { return m_fallback->present_internal_browser_tab(tab_id); }
    bool prepare_internal_browser_tab_for_input(std::string const& tab_id) override { return m_fallback->prepare_internal_browser_tab_for_input(tab_id); }
    bool open_builtin_browser_page(std::int32_t page) override { return m_fallback->open_builtin_browser_page(page); }
    // News rather than a request: an override that does not also call
    // ForwardingUi::browser_tabs_changed, or the fallback directly, cuts the fallback off from
    // later tab lists. The same holds for the bookmark, language and registry notices.
    void browser_tabs_changed(platform::BrowserTabList const& tabs) override { m_fallback->browser_tabs_changed(tabs); }
    void browser_bookmarks_changed(platform::BookmarksChange const& change) override { m_fallback->browser_bookmarks_changed(change); }
    void show_toast(platform::ToastOptions const& options) override { m_fallback->show_toast(options); }
    void hide_toast() override { m_fallback->hide_toast(); }
    void show_modal(std::string const& appid, platform::ModalOptions const& options, std::uint64_t callback_id) override { m_fallback->show_modal(appid, options, callback_id); }
    void show_action_sheet(std::string const& appid, platform::ActionSheetOptions const& options, std::uint64_t callback_id) override { m_fallback->show_action_sheet(appid, options, callback_id); }
    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body, std::vector<platform::DesktopBannerAction> const& actions, std::string const& background, bool dismissible, std::string const& source_name, std::string const& source_icon_path) override { return m_fallback->desktop_banner_show(id, title, body, actions, background, dismissible, source_name, source_icon_path); }
    bool desktop_banner_hide() override { return m_fallback->desktop_banner_hide(); }
    bool set_tray_title(std::string const& text) override { return m_fallback->set_tray_title(text); }
    bool set_tray_badge(std::string const& text) override { return m_fallback->set_tray_badge(text); }
    bool set_tray_icon(std::string const& icon) override { return m_fallback->set_tray_icon(icon); }
    bool set_tray_menu(std::vector<platform::TrayMenuItem> const& items) override { return m_fallback->set_tray_menu(items); }
    bool set_tray_visible(bool visible) override { return m_fallback->set_tray_visible(visible); }
    bool set_tray_click_intercept(bool intercept) override { return m_fallback->set_tray_click_intercept(intercept); }
    bool set_app_badge(std::string const& text) override { return m_fallback->set_app_badge(text); }
    bool set_control_session_indicator(bool visible) override { return m_fallback->set_control_session_indicator(visible); }
    bool notify_app_update_ready(platform::UpdateReadyInfo const& info) override { return m_fallback->notify_app_update_ready(info); }
    bool set_sidebar_actions(std::vector<platform::SidebarAction> const& actions) override { return m_fallback->set_sidebar_actions(actions); }
    bool set_shell_pins(std::vector<platform::ShellPinItem> const& pins) override { return m_fallback->set_shell_pins(pins); }
    void display_language_changed() override { m_fallback->display_language_changed(); }
    void nyapp_registry_changed() override { m_fallback->nyapp_registry_changed(); }
    bool exit_app() override { return m_fallback->exit_app(); }
    bool host_appearance_dark() override { return m_fallback->host_appearance_dark(); }
    bool apply_appearance(std::string const& appid, bool dark) override { return m_fallback->apply_appearance(appid, dark); }
    void set_host_color_mode(std::int32_t mode) override { m_fallback->set_host_color_mode(mode); }
    bool autostart_is_supported() override { return m_fallback->autostart_is_supported(); }
    // The result is a number where autostart_is_supported gives a bool, and it has to stay one on
    // the way through: turned into a bool, 1, 2 and -1 would all become true and the caller could
    // no longer tell them apart.
    std::int32_t autostart_is_enabled() override { return m_fallback->autostart_is_enabled(); }
    bool autostart_set_enabled(bool enabled) override { return m_fallback->autostart_set_enabled(enabled); }
    platform::NativeClipboardReply clipboard_write(std::string const& kind, std::string const& payload, std::string const& appid) override { return m_fallback->clipboard_write(kind, payload, appid); }
    platform::NativeClipboardReply clipboard_read(std::string const& kind, std::string const& image_output_path) override { return m_fallback->clipboard_read(kind, image_output_path); }
    platform::NativeClipboardReply clipboard_clear() override { return m_fallback->clipboard_clear(); }
    platform::NativeClipboardReply clipboard_types() override { return m_fallback->clipboard_types(); }
    bool share(std::string const& title, std::string const& text, std::string const& url, std::vector<std::string> const& files, std::uint64_t callback_id) override { return m_fallback->share(title, text, url, files, callback_id); }
    bool review_document(std::string const& file_path, std::string const& mime_type, bool show_menu) override { return m_fallback->review_document(file_path, mime_type, show_menu); }
    bool open_document_external(std::string const& file_path, std::string const& mime_type, bool show_menu) override { return m_fallback->open_document_external(file_path, mime_type, show_menu); }
    bool reveal_in_file_manager(std::string const& path) override { return m_fallback->reveal_in_file_manager(path); }
    std::string notification_permission() override { return m_fallback->notification_permission(); }
    std::string notification_request_permission() override { return m_fallback->notification_request_permission(); }
    std::string notification_show(std::string const& id, std::string const& title, std::string const& body, std::string const& activation_token, std::int64_t deliver_at_ms, bool silent) override { return m_fallback->notification_show(id, title, body, activation_token, deliver_at_ms, silent); }
    bool notification_cancel(std::string const& id) override { return m_fallback->notification_cancel(id); }
    // Reaches only what the fallback knows of. A subclass that shows notifications itself has to
    // override this as well, or its own would stay up when all are cancelled.
    bool notification_cancel_all() override { return m_fallback->notification_cancel_all(); }
    // Asks the fallback about its own last error, so a failure inside a subclass's
    // notification_show is not reported here unless the subclass overrides this too.
    std::string notification_last_error() override { return m_fallback->notification_last_error(); }
    void start_wifi(std::uint64_t callback_id) override { m_fallback->start_wifi(callback_id); }
    void stop_wifi(std::uint64_t callback_id) override { m_fallback->stop_wifi(callback_id); }
    // The optional is forwarded whole, so no password and an empty password remain two different
    // requests. Unwrapping it here with value_or("") would merge them.
    void connect_wifi(std::uint64_t callback_id, std::string const& ssid, std::optional<std::string> const& password) override { m_fallback->connect_wifi(callback_id, ssid, password); }
    void get_wifi_list(std::uint64_t callback_id) override { m_fallback->get_wifi_list(callback_id); }
    void get_connected_wifi(std::uint64_t callback_id) override { m_fallback->get_connected_wifi(callback_id); }
    bool is_wifi_enabled() override { return m_fallback->is_wifi_enabled(); }
    // Three answers are possible: on, off and no value. Testing the optional itself as a condition
    // tells only whether there is a value, so an optional holding false counts as true there;
    // is_wifi_enabled has no such third state.
    std::optional<bool> wifi_power() override { return m_fallback->wifi_power(); }
    void add_wifi_state_listener(std::uint64_t callback_id) override { m_fallback->add_wifi_state_listener(callback_id); }
    // The id has to reach the object that got it in add_wifi_state_listener, so the two are
    // overridden together or not at all. The network change listeners further down follow the same
    // rule.
    void remove_wifi_state_listener(std::uint64_t callback_id) override { m_fallback->remove_wifi_state_listener(callback_id); }
    void get_network_info(std::uint64_t callback_id) override { m_fallback->get_network_info(callback_id); }
    void add_network_change_listener(std::uint64_t callback_id) override { m_fallback->add_network_change_listener(callback_id); }
    void remove_network_change_listener(std::uint64_t callback_id) override { m_fallback->remove_network_change_listener(callback_id); }
    bool preview_media(platform::PreviewMediaRequest const& request) override { return m_fallback->preview_media(request); }
    bool cancel_preview_media(std::uint64_t callback_id) override { return m_fallback->cancel_preview_media(callback_id); }
    bool pick_media(std::uint32_t max_count, std::string const& mode, std::vector<std::string> const& source_types, std::string const& camera_facing, std::optional<std::uint32_t> max_duration, std::uint64_t callback_id) override { return m_fallback->pick_media(max_count, mode, source_types, camera_facing, max_duration, callback_id); }
    platform::VideoInfoResult get_video_info(std::string const& uri) override { return m_fallback->get_video_info(uri); }
    // Quality, width and height are neighbours of the same type, so their order is all that tells
    // them apart: 80, 320, 180 means quality 80, width 320 and height 180. Zero and negative
    // values are passed on as they come, and any range check is left to the answering object.
    platform::VideoThumbnailResult extract_video_thumbnail(std::string const& source_uri, std::int32_t quality, std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string const& output_path) override { return m_fallback->extract_video_thumbnail(source_uri, quality, target_width, target_height, time_ms, output_path); }
    bool compress_video(platform::CompressVideoArgs const& args) override { return m_fallback->compress_video(args); }
    // Carries only the id, while compress_video carries a whole argument object. A subclass that
    // compresses video itself has to take this over too, or the cancel goes to a fallback that
    // never started the work.
    bool cancel_compress_video(std::uint64_t callback_id) override { return m_fallback->cancel_compress_video(callback_id); }
    bool set_video_player_callback(std::string const& component_id, std::uint64_t callback_id) override { return m_fallback->set_video_player_callback(component_id, callback_id); }
    bool dispatch_video_command(std::string const& component_id, platform::VideoCommand const& command) override { return m_fallback->dispatch_video_command(component_id, command); }

protected:
    // Protected so that an override can do its own part and still pass the request on. Calls the
    // fallback makes on itself stay within the fallback: it holds no link back to this object
    // through this class, so a subclass's overrides are not reached from there. Nothing in this
    // class changes the pointer after construction, and the forwarders read it without a lock, so
    // a subclass that replaced it while another thread was calling would cause a data race.
    std::shared_ptr<platform::UiCallbacks> m_fallback;
};

}
