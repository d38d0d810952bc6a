#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform {

// Records that cross between the core and the user-interface layer. Strings are never absent:
// an absent value is the empty string.

enum class ToastIcon : std::uint32_t { Success = 0, Error = 1, Loading = 2, None = 3 };
enum class ToastPosition : std::uint32_t { Top = 0, Center = 1, Bottom = 2 };

struct ToastOptions {
    std::string title;
    ToastIcon icon = ToastIcon::None;
    std::string image; // path of a custom image; empty for none
    double duration = 0; // seconds
    bool mask = false;
    ToastPosition position = ToastPosition::Center;
};

struct VideoInfoResult {
    bool success = false;
    std::string error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t size = 0;
    std::int32_t rotation = 0;
    bool has_rotation = false;
    std::uint64_t bitrate = 0;
    bool has_bitrate = false;
    float fps = 0;
    bool has_fps = false;
    std::string mime_type;
    std::string video_codec;
    bool has_audio = false;
    std::string audio_codec;
    bool operator==(VideoInfoResult const&) const = default;
};

struct VideoThumbnailResult {
    bool success = false;
    std::string error;
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string mime_type;
    bool operator==(VideoThumbnailResult const&) const = default;
};

// The twenty values of a surface presentation, in the order the user interface takes them.
struct PresentSurfaceArgs {
    std::string id;
    std::string appid;
    std::uint64_t owner_session_id = 0;
    std::int32_t content = 0; // 0 the page with `webtag`, 1 the `url`
    std::string webtag;
    std::string url;
    std::int32_t kind = 0; // 0 window, 1 overlay
    double width = 0;
    double height = 0;
    double width_ratio = 0;
    double height_ratio = 0;
    std::int32_t position = 0;
    std::int32_t role = 0;
    bool close_button = false;
    bool dismiss_on_outside = false;
    bool modal = false;
    bool ephemeral_web_data = false;
    bool url_callback = false;
    std::string browser_tab_id;
    std::int32_t chrome = 0;
    bool operator==(PresentSurfaceArgs const&) const = default;
};

struct CompressVideoArgs {
    std::string source_uri;
    std::optional<std::string> quality;
    std::uint32_t bitrate_kbps = 0; // 0 when not given
    std::uint32_t fps = 0; // 0 when not given
    float resolution_ratio = 0; // 0 when not given
    std::string output_path;
    std::uint64_t progress_callback_id = 0;
    std::uint64_t callback_id = 0;
    bool operator==(CompressVideoArgs const&) const = default;
};

// The functions of the user-interface layer that the core calls back. Any core thread may call
// any of them. Functions that return a value or a flag do their work on the main thread and
// return once it is done (inline when called on the main thread); functions that take a
// callback id return once the work has started, and the answer arrives later through the
// callback registry under that id. A false flag means the user interface did not do it; it
// gives no reason.
class UiCallbacks {
public:
    virtual ~UiCallbacks() = default;

    // Mini-apps and pages.
    virtual bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id,
        std::int32_t presentation, std::string const& panel_id) = 0;
    virtual bool close_nyapp(std::string const& appid, std::uint64_t session_id) = 0;
    virtual bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) = 0;
    virtual void request_nyapp_main_activation(std::string const& appid) = 0;
    virtual bool update_navbar_ui(std::string const& appid) = 0;
    virtual void update_tabbar_ui_async(std::string const& appid, std::uint64_t callback_id) = 0;
    virtual void get_capsule_rect(std::string const& appid, std::uint64_t callback_id) = 0;
    virtual bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) = 0;
    virtual bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) = 0;
    virtual bool apply_appearance(std::string const& appid, bool dark) = 0;
    virtual void on_home_first_ready() = 0;
    virtual void show_splash_campaign(std::string const& image_path, std::uint32_t duration_ms) = 0;
    virtual void end_background_grace(std::uint64_t token) = 0;

    // Surfaces.
    virtual bool present_surface(PresentSurfaceArgs const& args) = 0;
    virtual bool show_surface(std::string const& id, std::string const& appid) = 0;
    virtual bool hide_surface(std::string const& id, std::string const& appid) = 0;
    virtual bool set_managed_surface_visible(
        std::string const& id, bool visible, std::string const& role, std::string const& edge)
        = 0;
    virtual bool open_managed_native_surface(std::string const& id, std::string const& capability,
        std::string const& instance_key, std::string const& role, std::string const& edge)
        = 0;
    virtual bool destroy_managed_surface(std::string const& id, std::string const& role) = 0;

    // URLs and browser tabs. take_opened_url_tab_id answers, once, the tab that the last
    // open_url on the calling thread opened; empty when none.
    virtual bool open_url(std::string const& owner_appid, std::uint64_t owner_session_id, std::string const& url,
        std::int32_t target)
        = 0;
    virtual std::string take_opened_url_tab_id() = 0;
    virtual bool activate_browser_tab(std::string const& tab_id) = 0;
    virtual bool present_internal_browser_tab(std::string const& tab_id) = 0;

    // Shell chrome, tray, banners, application.
    virtual void show_toast(ToastOptions const& options) = 0;
    virtual bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::string const& actions_json, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path)
        = 0;
    virtual bool desktop_banner_hide() = 0;
    virtual bool set_tray_visible(bool visible) = 0;
    virtual bool set_tray_click_intercept(bool intercept) = 0;
    virtual bool set_tray_icon(std::string const& icon) = 0;
    virtual bool set_tray_menu(std::string const& items_json) = 0;
    virtual bool set_tray_title(std::string const& text) = 0;
    virtual bool autostart_is_supported() = 0;
    virtual bool autostart_set_enabled(bool enabled) = 0;
    virtual bool set_shell_pins(std::string const& items_json) = 0;
    virtual bool set_sidebar_actions(std::string const& items_json) = 0;
    virtual bool notify_app_update_ready(std::string const& info_json) = 0;
    virtual bool exit_app() = 0;

    // Local notifications. notification_permission answers a word, or empty when the query
    // failed; notification_last_error answers the last failure text and clears it.
    virtual std::string notification_permission() = 0;
    virtual bool notification_cancel(std::string const& id) = 0;
    virtual std::string notification_last_error() = 0;

    // Clipboard: each answers a JSON reply text.
    virtual std::string clipboard_write(std::string const& kind, std::string const& payload) = 0;
    virtual std::string clipboard_read(std::string const& kind, std::string const& image_output_path) = 0;
    virtual std::string clipboard_clear() = 0;
    virtual std::string clipboard_types() = 0;

    // Sharing, network, files.
    virtual bool share(std::string const& title, std::string const& text, std::string const& url,
        std::string const& files_json, std::uint64_t callback_id)
        = 0;
    virtual void get_network_info(std::uint64_t callback_id) = 0;
    virtual void add_network_change_listener(std::uint64_t callback_id) = 0;
    virtual void remove_network_change_listener(std::uint64_t callback_id) = 0;
    virtual bool review_document(std::string const& file_path, std::string const& mime_type, bool show_menu) = 0;
    virtual bool open_document_external(std::string const& file_path, std::string const& mime_type, bool show_menu)
        = 0;
    virtual bool reveal_in_file_manager(std::string const& path) = 0;

    // Media and video.
    virtual bool preview_media(std::string const& items_json, std::uint64_t callback_id,
        std::uint64_t presented_callback_id, std::uint64_t change_callback_id)
        = 0;
    virtual bool cancel_preview_media(std::uint64_t callback_id) = 0;
    virtual bool pick_media(std::uint32_t max_count, std::string const& mode, std::string const& source_types_json,
        std::string const& camera_facing, std::optional<std::uint32_t> max_duration, std::uint64_t callback_id)
        = 0;
    virtual bool compress_video(CompressVideoArgs const& args) = 0;
    virtual bool cancel_compress_video(std::uint64_t callback_id) = 0;
    virtual VideoInfoResult get_video_info(std::string const& uri) = 0;
    virtual VideoThumbnailResult extract_video_thumbnail(std::string const& source_uri, std::int32_t quality,
        std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string const& output_path)
        = 0;
    virtual bool dispatch_video_command(
        std::string const& component_id, std::string const& name, std::string const& params_json)
        = 0;
};

// The process-wide user interface. The first installation wins; later ones return false.
bool install_ui_callbacks(std::shared_ptr<UiCallbacks> ui);

// The installed user interface, or the headless one while none is installed. The headless
// user interface does nothing and says so: flags are false, texts empty, clipboard replies
// refusals, and a callback id handed to it is removed at once, so that the waiting side ends
// with "Callback dropped" rather than waiting for an answer that cannot come.
UiCallbacks& ui_callbacks();

// A fresh headless user interface, for hosts that run without one and for tests.
std::shared_ptr<UiCallbacks> make_headless_ui();

}
