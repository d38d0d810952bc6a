#pragma once

// The callbacks the user interface answers the core through, and the records that cross with them.

#include <velmora/platform/clipboard.h>
#include <velmora/platform/presentation_plan.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::platform {

// Records that cross between the core and the user-interface layer. Strings are never absent:
// an absent value is the empty string.

enum class ToastIcon : std::uint32_t { Success = 0, Error = 1, Loading = 2, None = 3 };
enum class ToastPosition : std::uint32_t { Top = 0, Center = 1, Bottom = 2 };

// The most a toast's picture may take: a symbol beside a title, shown at 40 pixels.
inline constexpr std::size_t MAX_TOAST_IMAGE_BYTES = 524'288;

struct ToastOptions {
    std::string title;
    ToastIcon icon = ToastIcon::None;
    // Before the toast route reads it, the path the app named; then the picture's encoded
    // bytes, as read from the app's file. Empty for none.
    std::string image;
    double duration = 0; // seconds
    bool mask = false;
    ToastPosition position = ToastPosition::Center;
    // The mini-app that asked for the toast, none for the host's own: its picture is decoded in
    // that app's share of the picture loader.
    std::string appid;
};

// A browser tab as the user interface lists it: one of the main browser's, an aside's in a side
// panel, or a docked one of its own. What its page shows (its address, its title) the user
// interface hears from the tab's web view alone.
enum class BrowserTabPlace : std::uint32_t { Main = 0, Aside = 1, Docked = 2 };
struct BrowserTabRecord {
    std::string tab_id;
    BrowserTabPlace place = BrowserTabPlace::Main;
    bool operator==(BrowserTabRecord const&) const = default;
};
// Every browser tab, in the order they opened, and the main browser's current tab (empty for
// none).
struct BrowserTabList {
    std::vector<BrowserTabRecord> tabs;
    std::string current_tab_id;
    bool operator==(BrowserTabList const&) const = default;
};

// A bookmark as the user interface keeps it, and what one change of the bookmark store changed:
// the interface mends its copy with it, rather than reading the whole store again to find out.
struct BookmarkRecord {
    std::string id;
    std::string url;
    std::string title;
    std::optional<std::string> group_id;
    bool operator==(BookmarkRecord const&) const = default;
};
struct BookmarksChange {
    // Bookmarks added or changed (a title, an address, a group), as they now are, in store order;
    // an added one follows every bookmark the copy has.
    std::vector<BookmarkRecord> entries;
    // The ids of bookmarks that are gone.
    std::vector<std::string> removed;
    // The groups changed (a name, the order, one made or gone); a bookmark a gone group held is
    // among `entries` with no group.
    bool groups = false;
    // A favicon of a bookmark's site arrived: the store is as it was.
    bool favicon = false;
    // A change that names no parts (an import, a reorder, a store read again from its file):
    // anything may have changed, and the copy is read again.
    bool whole = false;
    bool operator==(BookmarksChange const&) const = default;
};

// An update of the host application that is ready: downloaded and staged for a restart, or
// waiting in the system's store (`open_store`, with the listing's address when one is known).
struct UpdateReadyInfo {
    std::string version;
    std::vector<std::string> release_notes; // one line each, as the update gives them
    bool open_store = false;
    std::string store_url;
    bool operator==(UpdateReadyInfo const&) const = default;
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

// A modal dialog a mini-app's page asks for. Colours are the page's own texts ("#RRGGBB" as a
// rule); empty ones leave the dialog's default look.
struct ModalOptions {
    std::string title;
    std::string content;
    bool show_cancel = true;
    std::string cancel_text;
    std::string cancel_color;
    std::string confirm_text;
    std::string confirm_color;
    bool operator==(ModalOptions const&) const = default;
};

// Records the bridge declares for both layers although no function carries them yet.
struct ModalResult {
    bool confirm = false;
    bool cancel = false;
    bool operator==(ModalResult const&) const = default;
};

// An action sheet: one button per entry of `options`, in order, and a cancel button.
struct ActionSheetOptions {
    std::vector<std::string> options;
    std::string cancel_text;
    std::string item_color;
    bool operator==(ActionSheetOptions const&) const = default;
};

struct ImageInfoResult {
    bool success = false;
    std::string error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string mime_type;
    bool operator==(ImageInfoResult const&) const = default;
};

struct CompressImageResult {
    bool success = false;
    std::string error;
    std::string path;
    bool operator==(CompressImageResult const&) const = default;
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

// An entry of the status-bar item's menu: a separator, or a label that may be greyed or ticked.
struct TrayMenuItem {
    std::string label;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    bool operator==(TrayMenuItem const&) const = default;
};

// A pin of the shell's sidebar: `kind` "nyapp" (the key an app id) or "bookmark" (a URL).
struct ShellPinItem {
    std::string kind;
    std::string key;
    bool operator==(ShellPinItem const&) const = default;
};

// An action button the home mini-app put into the shell's sidebar, as the core resolved it.
struct SidebarAction {
    std::uint64_t generation = 0;
    std::string id;
    // "header" or "footer"; the user interface shows another placement nowhere.
    std::string placement;
    std::string label;
    std::optional<std::string> value;
    // The icon's file, under the home mini-app's package.
    std::optional<std::string> icon_path;
    bool disabled = false;
    bool operator==(SidebarAction const&) const = default;
};

// A button of a desktop banner: the id the answer names and the label it shows.
enum class DesktopBannerActionStyle : std::uint8_t { Default, Primary, Destructive };
struct DesktopBannerAction {
    std::string id;
    std::string label;
    DesktopBannerActionStyle style = DesktopBannerActionStyle::Default;
    bool operator==(DesktopBannerAction const&) const = default;
};

// A media preview: the items in order, where to start and how to move on.
enum class PreviewMediaType { Image, Video };
enum class ObjectFit { Cover, Contain, Fill, Fit };

struct PreviewMediaItem {
    std::string path; // a file path or an http(s) URL
    PreviewMediaType media_type = PreviewMediaType::Image;
    std::optional<std::uint16_t> rotate;
    std::optional<ObjectFit> object_fit;
    std::optional<std::uint64_t> duration_ms;
    bool operator==(PreviewMediaItem const&) const = default;
};

struct PreviewMediaRequest {
    std::vector<PreviewMediaItem> sources;
    // As the script asked, not yet clamped into the item range.
    std::int32_t start_index = 0;
    std::string advance; // "manual", "next", "loop"
    bool show_index_indicator = false;
    // Where the user interface reports the outcome, the presentation and index changes.
    std::uint64_t callback_id = 0;
    std::uint64_t presented_callback_id = 0;
    std::uint64_t change_callback_id = 0;
    bool operator==(PreviewMediaRequest const&) const = default;
};

// Commands of a native video player bound to a page component.
struct VideoPlay {
    bool operator==(VideoPlay const&) const = default;
};
struct VideoPause {
    bool operator==(VideoPause const&) const = default;
};
struct VideoStop {
    bool operator==(VideoStop const&) const = default;
};
struct VideoNotifyEnded {
    bool operator==(VideoNotifyEnded const&) const = default;
};
struct VideoSeek {
    double seconds = 0;
    bool operator==(VideoSeek const&) const = default;
};
struct VideoSetDuration {
    double seconds = 0;
    bool operator==(VideoSetDuration const&) const = default;
};
struct VideoEnterFullscreen {
    bool operator==(VideoEnterFullscreen const&) const = default;
};
struct VideoExitFullscreen {
    bool operator==(VideoExitFullscreen const&) const = default;
};
using VideoCommand = std::variant<VideoPlay, VideoPause, VideoStop, VideoNotifyEnded, VideoSeek, VideoSetDuration,
    VideoEnterFullscreen, VideoExitFullscreen>;

// The word a player and its page know the command by: "play", "seek", "setDuration", ...
char const* video_command_name(VideoCommand const& command);

// The functions of the user-interface layer that the core calls back: the whole catalogue. Any
// core thread may call any of them; the user interface takes them to its main thread itself
// (`velmora::bridge::main_thread_ui` does it for a user interface whose code may only run there).
// The thread note of each function says how:
//   waits           the work runs on the main thread and the caller blocks until it is done
//                   (inline when the caller is the main thread);
//   queued          put on the main loop; the caller returns at once, even on the main thread;
//   main-or-queued  inline on the main thread, else queued without waiting;
//   task            started on the main loop; the caller returns at once with true;
//   caller          runs on the calling thread (the capability behind it hops on its own).
// Functions that take a callback id return once the work has started, and the answer arrives
// later through the callback registry under that id. A false flag means the user interface did
// not do it; it gives no reason. An empty text argument stands for an absent value wherever the
// operation takes an optional one.
class UiCallbacks {
public:
    virtual ~UiCallbacks() = default;

    // Mini-apps and pages.

    // waits. Session 0 is refused. `presentation` 1 opens as a panel, anything else normally.
    virtual bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id,
        std::int32_t presentation, std::string const& panel_id)
        = 0;
    // waits. Session 0 is refused.
    virtual bool close_nyapp(std::string const& appid, std::uint64_t session_id) = 0;
    // waits. `animation_type` 1 push, 2 pop, anything else none.
    virtual bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) = 0;
    // waits. Tells the user that a mini-app cannot be opened; `status` is a registry status word
    // ("maintain" and "suspended" show an alert, other words nothing).
    virtual void show_nyapp_unavailable(std::string const& status) = 0;
    // queued. Says in the app's window why the app is not there (its restart failed), where its
    // pages would be; an empty text takes the words away. A user interface without such a
    // window shows nothing.
    virtual void show_nyapp_failure(std::string const& /*appid*/, std::string const& /*text*/) { }
    // queued. Answers the core's wait for a page web view.
    virtual void page_webview_ready(std::uint64_t callback_id, bool ready) = 0;
    // waits.
    virtual bool update_tabbar_ui(std::string const& appid) = 0;
    // queued; later, the answer (true, "{}") once the tab bar took the change.
    virtual void update_tabbar_ui_async(std::string const& appid, std::uint64_t callback_id) = 0;
    // waits.
    virtual bool update_navbar_ui(std::string const& appid) = 0;
    // waits.
    virtual bool update_orientation_ui(std::string const& appid) = 0;
    // queued.
    virtual void on_home_first_ready() = 0;
    // queued.
    virtual void show_splash_campaign(std::string const& image_path, std::uint32_t duration_ms) = 0;
    // caller.
    virtual void end_background_grace(std::uint64_t token) = 0;
    // task; later, the capsule rectangle.
    virtual void get_capsule_rect(std::string const& appid, std::uint64_t callback_id) = 0;
    // task.
    virtual bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) = 0;
    // task.
    virtual bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) = 0;

    // Surfaces and layout.

    // waits. An empty id or app id, owner session 0, or a content code other than 0 (the page
    // with `webtag`) or 1 (the `url`) is refused.
    virtual bool present_surface(PresentSurfaceArgs const& args) = 0;
    // waits. An empty id or app id is refused.
    virtual bool close_surface(std::string const& id, std::string const& appid, std::string const& reason) = 0;
    // waits. An empty id or app id is refused.
    virtual bool show_surface(std::string const& id, std::string const& appid) = 0;
    // waits. An empty id or app id is refused.
    virtual bool hide_surface(std::string const& id, std::string const& appid) = 0;
    // waits.
    virtual bool set_managed_surface_visible(
        std::string const& id, bool visible, std::string const& role, std::string const& edge)
        = 0;
    // waits.
    virtual bool open_managed_native_surface(std::string const& id, std::string const& capability,
        std::string const& instance_key, std::string const& role, std::string const& edge)
        = 0;
    // waits. An empty id is refused.
    virtual bool destroy_managed_surface(std::string const& id, std::string const& role) = 0;
    // main-or-queued. Applies a window's layout plan; an empty window id is refused.
    virtual bool present_layout(std::string const& window_id, PresentationPlan const& plan) = 0;
    // main-or-queued. An empty app id is refused.
    virtual void request_nyapp_main_activation(std::string const& appid) = 0;

    // URLs and browser tabs.

    // caller, with waits inside. `target` 0 external, 1 self, 2 new browser tab, 3 side-panel
    // browser; anything else external.
    virtual bool open_url(std::string const& owner_appid, std::uint64_t owner_session_id, std::string const& url,
        std::int32_t target)
        = 0;
    // caller. Answers, once, the tab that the last open_url on the calling thread opened; empty
    // when none.
    virtual std::string take_opened_url_tab_id() = 0;
    // waits. An empty tab id is refused.
    virtual bool close_browser_tab(std::string const& tab_id) = 0;
    // waits. An empty tab id is refused.
    virtual bool activate_browser_tab(std::string const& tab_id) = 0;
    // waits.
    virtual bool present_internal_browser_tab(std::string const& tab_id) = 0;
    // waits. Brings the tab forward and focuses it for trusted native input.
    virtual bool prepare_internal_browser_tab_for_input(std::string const& tab_id) = 0;
    // waits. `page` 1 is the downloads page; other pages are refused.
    virtual bool open_builtin_browser_page(std::int32_t page) = 0;
    // main-or-queued. The whole tab list after it changed, as it was when it was handed over.
    virtual void browser_tabs_changed(BrowserTabList const& tabs) = 0;
    // queued. The bookmark store changed: the user interface mends its copy of the bookmarks
    // and refreshes what shows them.
    virtual void browser_bookmarks_changed(BookmarksChange const& change) = 0;

    // Shell chrome, tray, banners, application.

    // waits.
    virtual void show_toast(ToastOptions const& options) = 0;
    // waits. Removes the toast on screen, if any.
    virtual void hide_toast() = 0;
    // queued. A dialog owned by the window that shows the app; once the user closed it, the
    // answer (true, {"confirm": bool}) under the callback id.
    virtual void show_modal(std::string const& appid, ModalOptions const& options, std::uint64_t callback_id) = 0;
    // queued. A sheet owned by the window that shows the app; once the user chose, the answer
    // (true, {"tapIndex": position}), -1 for the cancel button or a dismissal.
    virtual void show_action_sheet(std::string const& appid, ActionSheetOptions const& options, std::uint64_t callback_id)
        = 0;
    // waits.
    virtual bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path)
        = 0;
    // waits.
    virtual bool desktop_banner_hide() = 0;
    // waits (each tray function).
    virtual bool set_tray_title(std::string const& text) = 0;
    virtual bool set_tray_badge(std::string const& text) = 0;
    virtual bool set_tray_icon(std::string const& icon) = 0;
    // No entries remove the menu.
    virtual bool set_tray_menu(std::vector<TrayMenuItem> const& items) = 0;
    virtual bool set_tray_visible(bool visible) = 0;
    virtual bool set_tray_click_intercept(bool intercept) = 0;
    // waits. Empty text removes the badge.
    virtual bool set_app_badge(std::string const& text) = 0;
    // waits.
    virtual bool set_control_session_indicator(bool visible) = 0;
    // waits.
    virtual bool notify_app_update_ready(UpdateReadyInfo const& info) = 0;
    // main-or-queued. The whole list, in order, after each change.
    virtual bool set_sidebar_actions(std::vector<SidebarAction> const& actions) = 0;
    // main-or-queued.
    virtual bool set_shell_pins(std::vector<ShellPinItem> const& pins) = 0;
    // queued.
    virtual void display_language_changed() = 0;
    // queued.
    virtual void nyapp_registry_changed() = 0;
    // waits.
    virtual bool exit_app() = 0;
    // caller, on any thread: never a wait for the main thread. Whether the host application
    // currently looks dark.
    virtual bool host_appearance_dark() = 0;
    // main-or-queued.
    virtual bool apply_appearance(std::string const& appid, bool dark) = 0;
    // queued. `mode` 1 light, 2 dark, anything else follows the system.
    virtual void set_host_color_mode(std::int32_t mode) = 0;
    // caller (the three autostart functions). autostart_is_enabled answers -1 where autostart is
    // not supported, 1 when enabled, 0 otherwise.
    virtual bool autostart_is_supported() = 0;
    virtual std::int32_t autostart_is_enabled() = 0;
    virtual bool autostart_set_enabled(bool enabled) = 0;

    // Clipboard (waits). `kind` is "text" or "image"; a read takes an empty kind for both. The
    // write of an image is caller: the user interface reads and decodes the file on the asking
    // thread, in the share of picture decoding of `appid` (the mini-app that asks, none for the
    // host), and waits for the main thread only to put the picture on the clipboard.
    virtual NativeClipboardReply clipboard_write(std::string const& kind, std::string const& payload, std::string const& appid) = 0;
    virtual NativeClipboardReply clipboard_read(std::string const& kind, std::string const& image_output_path) = 0;
    virtual NativeClipboardReply clipboard_clear() = 0;
    virtual NativeClipboardReply clipboard_types() = 0;

    // Sharing and files (waits). share answers whether the picker opened; the outcome comes later.
    // `files` are paths or file URIs.
    virtual bool share(std::string const& title, std::string const& text, std::string const& url,
        std::vector<std::string> const& files, std::uint64_t callback_id)
        = 0;
    virtual bool review_document(std::string const& file_path, std::string const& mime_type, bool show_menu) = 0;
    virtual bool open_document_external(std::string const& file_path, std::string const& mime_type, bool show_menu)
        = 0;
    virtual bool reveal_in_file_manager(std::string const& path) = 0;

    // Local notifications (caller). The permission functions answer a word, or empty when the
    // query failed; notification_show answers its reply text; notification_last_error answers the
    // last failure text and clears it.
    virtual std::string notification_permission() = 0;
    virtual std::string notification_request_permission() = 0;
    virtual std::string notification_show(std::string const& id, std::string const& title, std::string const& body,
        std::string const& activation_token, std::int64_t deliver_at_ms, bool silent)
        = 0;
    virtual bool notification_cancel(std::string const& id) = 0;
    virtual bool notification_cancel_all() = 0;
    virtual std::string notification_last_error() = 0;

    // Wi-Fi and network (caller); the answers come later under the callback id, and a listener
    // receives every later change under its id.
    virtual void start_wifi(std::uint64_t callback_id) = 0;
    virtual void stop_wifi(std::uint64_t callback_id) = 0;
    virtual void connect_wifi(
        std::uint64_t callback_id, std::string const& ssid, std::optional<std::string> const& password)
        = 0;
    virtual void get_wifi_list(std::uint64_t callback_id) = 0;
    virtual void get_connected_wifi(std::uint64_t callback_id) = 0;
    virtual bool is_wifi_enabled() = 0;
    // The same question with its third answer: none when the system did not answer in time.
    // Blocks the calling thread for as long as the question takes.
    virtual std::optional<bool> wifi_power() { return is_wifi_enabled(); }
    virtual void add_wifi_state_listener(std::uint64_t callback_id) = 0;
    virtual void remove_wifi_state_listener(std::uint64_t callback_id) = 0;
    virtual void get_network_info(std::uint64_t callback_id) = 0;
    virtual void add_network_change_listener(std::uint64_t callback_id) = 0;
    virtual void remove_network_change_listener(std::uint64_t callback_id) = 0;

    // Media and video (caller, except pick_media: queued, true at once, every outcome later).
    virtual bool preview_media(PreviewMediaRequest const& request) = 0;
    virtual bool cancel_preview_media(std::uint64_t callback_id) = 0;
    // `source_types` holds "album" and "camera" words.
    virtual bool pick_media(std::uint32_t max_count, std::string const& mode, std::vector<std::string> const& source_types,
        std::string const& camera_facing, std::optional<std::uint32_t> max_duration, std::uint64_t callback_id)
        = 0;
    virtual VideoInfoResult get_video_info(std::string const& uri) = 0;
    virtual VideoThumbnailResult extract_video_thumbnail(std::string const& source_uri, std::int32_t quality,
        std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string const& output_path)
        = 0;
    virtual bool compress_video(CompressVideoArgs const& args) = 0;
    virtual bool cancel_compress_video(std::uint64_t callback_id) = 0;
    // The native video component reports its player events under this callback id.
    virtual bool set_video_player_callback(std::string const& component_id, std::uint64_t callback_id) = 0;
    virtual bool dispatch_video_command(std::string const& component_id, VideoCommand const& command) = 0;
};

// The process-wide user interface. The first installation wins; later ones return false.
bool install_ui_callbacks(std::shared_ptr<UiCallbacks> ui);

// The installed user interface, or the headless one while none is installed. The headless
// user interface does nothing and says so: flags are false, texts empty, clipboard replies
// refusals, and a callback id handed to it is removed at once, so that the waiting side ends
// with "Callback dropped" rather than waiting for an answer that cannot come.
UiCallbacks& ui_callbacks();
// Whether a user interface was installed (ui_callbacks() is the headless one until then).
bool ui_callbacks_installed();

// A fresh headless user interface, for hosts that run without one and for tests.
std::shared_ptr<UiCallbacks> make_headless_ui();

}
