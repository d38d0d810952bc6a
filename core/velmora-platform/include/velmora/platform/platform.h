#pragma once

// The platform: the one object through which the core reaches the host and the user interface, and
// the options it is made with.

#include <velmora/platform/app_runtime.h>
#include <velmora/platform/assets.h>
#include <velmora/platform/banners.h>
#include <velmora/platform/clipboard.h>
#include <velmora/platform/device.h>
#include <velmora/platform/error.h>
#include <velmora/platform/media.h>
#include <velmora/platform/location.h>
#include <velmora/platform/native_call.h>
#include <velmora/platform/share.h>
#include <velmora/platform/surfaces.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/platform/update_install.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class VideoPlayerHandle;

struct PlatformOptions {
    std::string data_dir;
    std::string cache_dir;
    std::string locale;
    // Read from the machine (read_market_name) when not given.
    std::optional<std::string> market_name;
    // The application's identifier (reverse-DNS); empty when the host has none.
    std::string app_identifier;
    // Bundle directories, main bundle first; default_bundle_dir() when empty.
    std::vector<std::filesystem::path> bundle_dirs;
    DeviceSources device_sources;
    // The user interface to call; the process-wide one (ui_callbacks()) when null.
    std::shared_ptr<UiCallbacks> ui;
};

template<typename T>
using Done = std::move_only_function<void(std::expected<T, PlatformError>)>;
using Result = std::expected<void, PlatformError>;

// The one object through which the core reaches the host and the user interface. It holds no
// mutable state after creation; every operation may be called from any core thread. Forwarding
// operations call the user-interface function on the calling thread and turn a false answer
// into the operation's "Failed to ..." platform error; operations answered later complete
// through a callback, on a host-executor worker.
class Platform {
public:
    static std::shared_ptr<Platform> create(PlatformOptions options);
    // Whether a platform object can be made of the options: its data and cache directories are
    // absolute paths (a relative one would follow the working directory of the moment).
    static std::expected<void, PlatformError> check_options(PlatformOptions const& options);

    std::string const& data_dir() const { return m_data_dir; }
    std::string const& cache_dir() const { return m_cache_dir; }
    std::string const& locale() const { return m_locale; }
    std::string const& market_name() const { return m_market_name; }
    BundleAssets const& assets() const { return m_assets; }

    // Application runtime.
    std::expected<std::string, PlatformError> read_asset(std::string_view path) const;
    Result show_nyapp(ShowNyApp const& request) const;
    Result hide_nyapp(std::string const& appid, std::uint64_t session_id) const;
    Result navigate(std::string const& appid, std::string const& webtag, AnimationType animation) const;
    std::expected<OpenUrlResult, PlatformError> open_url(OpenUrlRequest const& request) const;
    Result activate_browser_tab(std::string const& tab_id) const;
    void request_nyapp_main_activation(std::string const& appid) const;
    Result set_tray_visible(bool visible) const;
    Result set_tray_click_intercept(bool intercept) const;
    Result set_tray_icon(std::string const& icon) const;
    Result set_tray_menu(std::vector<TrayMenuItem> const& items) const;
    Result set_tray_title(std::string const& text) const;
    Result set_autostart_enabled(bool enabled) const;
    std::expected<std::string, PlatformError> notification_permission() const;
    Result notification_cancel(std::string const& id) const;
    std::expected<std::string, PlatformError> get_app_identifier() const;
    Result exit() const;

    // Device.
    DeviceInfo device_info() const;
    // The main screen from the desktop services; 0 x 0 at scale 1 without one.
    ScreenInfo screen_info() const;
    bool location_services_enabled() const;
    Result make_phone_call(std::string const& number) const;
    Result vibrate() const;

    // User-interface updates, appearance, surfaces, pull-down refresh.
    Result update_navbar_ui(std::string const& appid) const;
    void update_tabbar_ui_async(std::string const& appid, Done<void> done) const;
    // The capsule rectangle as JSON, or none when no capsule is shown.
    void measure_page_chrome_capsule(std::string const& appid, Done<std::optional<std::string>> done,
        std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;
    void apply_page_chrome_revision(std::string const& appid, Done<void> done) const;
    Result apply_nyapp_appearance(std::string const& appid, bool dark) const;
    Result present_surface(SurfaceRequest const& request) const;
    Result show_surface(std::string const& appid, std::string const& id) const;
    Result hide_surface(std::string const& appid, std::string const& id) const;
    Result ensure_managed_surface_provider(std::string const& id, ManagedSurfaceProvider const& provider,
        ManagedSurfaceRole role, std::optional<std::string> const& edge) const;
    Result destroy_managed_surface_provider(std::string const& id, ManagedSurfaceRole role) const;
    Result start_pull_down_refresh(std::string const& appid, std::string const& webtag) const;
    Result stop_pull_down_refresh(std::string const& appid, std::string const& webtag) const;

    // Media.
    Result preview_media(PreviewMediaRequest const& request) const;
    Result cancel_preview_media(std::uint64_t callback_id) const;
    // The picker's answer text.
    void pick_media(PickMediaRequest const& request, Done<std::string> done,
        std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;
    Result save_image_to_photos_album(std::string const& path) const;
    Result save_video_to_photos_album(std::string const& path) const;
    Result compress_video(CompressVideoRequest const& request, std::uint64_t progress_callback_id,
        std::uint64_t result_callback_id) const;
    Result cancel_compress_video(std::uint64_t callback_id) const;
    std::expected<VideoInfoResult, PlatformError> get_video_info(std::string const& uri) const;
    std::expected<VideoThumbnailResult, PlatformError> extract_video_thumbnail(
        ExtractVideoThumbnailRequest const& request) const;
    Result copy_album_media_to_file(std::string const& source, std::string const& destination) const;
    std::unique_ptr<VideoPlayerHandle> bind_player(std::string const& component_id) const;

    // Sharing and network information.
    void share(ShareRequest request, Done<ShareResult> done,
        std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;
    void get_network_info(
        Done<std::string> done, std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;

    // Clipboard.
    // `appid`: the mini-app that asks, none for the host.
    Result clipboard_write(ClipboardKind kind, std::string const& payload, std::string const& appid) const;
    std::expected<NativeClipboardReply, PlatformError> clipboard_read(
        std::optional<ClipboardKind> kind, std::optional<std::string> const& image_output_path) const;
    Result clipboard_clear() const;
    std::expected<std::vector<ClipboardKind>, PlatformError> clipboard_types() const;

    // Desktop banners: queued on the process-wide banner queue.
    std::expected<DesktopBannerPending, PlatformError> show_desktop_banner(
        DesktopBannerShow show, std::optional<DesktopBannerSource> source = std::nullopt) const;

    // Location: one fix from the system's location service, resolved on the blocking pool.
    void request_location(LocationRequest request, Done<std::string> done) const;

    // Host-application updates.
    bool installed_from_store() const;
    // Stages the downloaded package and offers the restart through this platform's interface.
    Result install_update(std::filesystem::path const& root, std::filesystem::path const& package,
        UpdateReadyInfo const& update) const;

    UiCallbacks& ui() const;

private:
    explicit Platform(PlatformOptions options);

    std::string m_data_dir;
    std::string m_cache_dir;
    std::string m_locale;
    std::string m_market_name;
    std::string m_app_identifier;
    DeviceSources m_device_sources;
    BundleAssets m_assets;
    std::shared_ptr<UiCallbacks> m_ui;
};

// A native video player bound to one page component.
class VideoPlayerHandle {
public:
    VideoPlayerHandle(std::string component_id, std::shared_ptr<UiCallbacks> ui);
    std::string const& component_id() const { return m_component_id; }
    // "Failed to dispatch {name}" when the component does not take it.
    Result dispatch(VideoCommand const& command) const;

private:
    std::string m_component_id;
    std::shared_ptr<UiCallbacks> m_ui;
};

}
