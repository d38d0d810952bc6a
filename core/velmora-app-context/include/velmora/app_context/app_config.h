#pragma once

// The application configuration: the product's static description of itself, read once at
// start-up from the bundle's app.json (completed with aside panels declared in ui.json),
// validated, and then installed process-wide (see access.h). Every record compares field by
// field, which the set-once installation relies on.

#include <velmora/app_context/json_box.h>
#include <velmora/app_context/settings_destination.h>
#include <velmora/json/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::app_context {

// The service environment of a build ("dev" or "prod" in JSON and as text).
enum class AppEnv : std::uint8_t { Dev = 0, Prod = 1 };
std::string_view as_str(AppEnv env);

enum class AppearancePreference : std::uint8_t { Auto = 0, Light = 1, Dark = 2 };
std::string_view as_str(AppearancePreference preference);
// "auto", "light" or "dark"; anything else fails with
// "appearance: expected auto, light, or dark; received '<text>'".
std::expected<AppearancePreference, std::string> appearance_preference_from_str(std::string_view text);
// The same three strings from an already parsed value.
std::expected<AppearancePreference, json::Error> appearance_preference_from_json(json::Value const& value);

// How the host application itself is updated.
enum class UpdateChannel : std::uint8_t { Direct = 0, Store = 1 };
std::string_view as_str(UpdateChannel channel);

struct VelmoraServers {
    std::optional<std::string> dev;
    std::optional<std::string> prod;

    // The entry for `env` with surrounding white space removed; nothing when absent or blank.
    std::optional<std::string> get(AppEnv env) const;
    friend bool operator==(VelmoraServers const&, VelmoraServers const&) = default;
};

// Size limits in mebibytes.
struct StorageConfig {
    std::uint64_t temp_max_size_mb = 1024;
    std::uint64_t cache_max_size_mb = 2048;
    std::uint64_t data_max_size_mb = 4096;
    std::uint64_t app_storage_max_size_mb = 16384;
    friend bool operator==(StorageConfig const&, StorageConfig const&) = default;
};

struct SplashConfig {
    std::optional<std::uint32_t> min_duration; // milliseconds from core start-up
    friend bool operator==(SplashConfig const&, SplashConfig const&) = default;
};

struct AppLinkHostsByEnv {
    std::optional<std::vector<std::string>> dev;
    std::optional<std::vector<std::string>> prod;
    friend bool operator==(AppLinkHostsByEnv const&, AppLinkHostsByEnv const&) = default;
};

struct AppLinksConfig {
    std::vector<std::string> hosts;
    AppLinkHostsByEnv hosts_by_env;
    friend bool operator==(AppLinksConfig const&, AppLinksConfig const&) = default;
};

// An opaque colour 0xRRGGBB.
using Color = std::uint32_t;
// "#RRGGBB" with upper-case digits, as the user-interface layer receives colours.
std::string color_text(Color color);

struct ThemeStyle {
    std::optional<Color> page_background_color;
    std::optional<Color> window_background_color;
    std::optional<Color> surface_background_color;
    std::optional<Color> foreground_color;
    std::optional<Color> muted_foreground_color;
    std::optional<Color> accent_color;
    std::optional<Color> separator_color;
    std::optional<Color> selection_background_color;

    bool is_empty() const;
    friend bool operator==(ThemeStyle const&, ThemeStyle const&) = default;
};

struct ThemeConfig {
    std::optional<ThemeStyle> light;
    std::optional<ThemeStyle> dark;
    std::optional<AppearancePreference> default_appearance;
    friend bool operator==(ThemeConfig const&, ThemeConfig const&) = default;
};

struct MediaCaptureConfig {
    bool visual = false;
    bool system_audio = false;
    bool microphone = false;
    friend bool operator==(MediaCaptureConfig const&, MediaCaptureConfig const&) = default;
};

struct CapabilitiesConfig {
    bool notifications = false;
    bool browser = false;
    bool terminal = false;
    bool proxy = false;
    bool autostart = false;
    bool app_use = false;
    bool computer_use = false;
    bool browser_use = false;
    MediaCaptureConfig media_capture;
    friend bool operator==(CapabilitiesConfig const&, CapabilitiesConfig const&) = default;
};

struct BrowserChromeConfig {
    bool bookmarks = true;
    friend bool operator==(BrowserChromeConfig const&, BrowserChromeConfig const&) = default;
};

enum class PanelPosition : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
std::string_view as_str(PanelPosition position);

enum class PanelContentKind : std::uint8_t { Nyapp = 0, Terminal = 1 };
std::string_view as_str(PanelContentKind kind);

struct PanelContent {
    PanelContentKind kind = PanelContentKind::Nyapp;
    std::string app_id;
    std::optional<std::string> path;
    std::optional<std::string> page;
    std::optional<JsonBox> query; // any JSON value but null
    friend bool operator==(PanelContent const&, PanelContent const&) = default;
};

struct PanelItem {
    std::string id;
    std::string label;
    std::string icon;
    PanelPosition position = PanelPosition::Right;
    PanelContent content;
    friend bool operator==(PanelItem const&, PanelItem const&) = default;
};

struct PanelsConfig {
    std::vector<PanelItem> items;
    friend bool operator==(PanelsConfig const&, PanelsConfig const&) = default;
};

struct AppConfig {
    std::string product_name;
    std::map<std::string, std::string> product_names; // locale tag -> localised name, by key
    std::string product_version;
    std::optional<std::string> velmora_id;
    std::optional<std::string> velmora_server;
    VelmoraServers velmora_servers;
    AppEnv env = AppEnv::Prod;
    std::string home_app_id;
    std::string home_app_version;
    std::uint64_t cache_max_size_mb = 2048;
    std::optional<StorageConfig> storage;
    std::optional<SplashConfig> splash;
    std::optional<std::string> dev_ws_url;
    std::optional<std::string> dev_bundle_base_url;
    std::optional<AppLinksConfig> app_links;
    std::optional<ThemeConfig> theme;
    std::optional<SettingsDestination> settings_destination;
    std::optional<CapabilitiesConfig> capabilities;
    BrowserChromeConfig browser;
    std::optional<PanelsConfig> panels;
    std::vector<std::string> update_trusted_public_keys;
    std::optional<UpdateChannel> update_channel;
    std::map<std::string, UpdateChannel> update_channels; // platform name -> channel, by key
    std::optional<std::uint64_t> update_check_interval_secs;
    std::map<std::string, std::string> store_listing_ids; // platform name -> store listing id
    // What the reader passed over: a note for each top-level key it does not know.
    std::vector<std::string> ignored_keys;

    friend bool operator==(AppConfig const&, AppConfig const&) = default;
};

// The error of loading or installing the configuration.
struct AppContextError {
    enum class Kind : std::uint8_t {
        InvalidJson,   // "invalid app.json: <message>"
        InvalidConfig, // "invalid app config: <message>"
    };
    Kind kind;
    std::string message;

    static AppContextError invalid_json(std::string message) { return { Kind::InvalidJson, std::move(message) }; }
    static AppContextError invalid_config(std::string message) { return { Kind::InvalidConfig, std::move(message) }; }
    std::string text() const;
    friend bool operator==(AppContextError const&, AppContextError const&) = default;
};

// Reads a named file of the application bundle whole: its bytes, or the display text of the
// failure. The platform's asset reader is adapted to this at start-up.
using AssetReader = std::function<std::expected<std::string, std::string>(std::string_view name)>;

// Parses, normalises and validates app.json text, then merges the aside panels that
// `ui_json` declares (absent or malformed ui.json adds nothing).
std::expected<AppConfig, AppContextError> read_app_config(
    std::string_view app_json, std::optional<std::string_view> ui_json);

// Loads "app.json" (and "ui.json") through the asset reader. Failures are logged at error
// level under "velmora::bootstrap" and give nothing.
std::optional<AppConfig> load_app_config(AssetReader const& read_asset);

// The panels derived from ui.json's aside surfaces, in order; nothing for unusable text.
std::vector<PanelItem> panels_from_ui_json(std::string_view ui_json);

}
