#pragma once

// The application's bundle configuration as the user interface reads it before the core starts:
// "app.json" (the keys the windows, the status-bar item and the Settings entry need) and the
// declared user interface "ui.json" (surfaces, activators and launch settings). Decoding checks
// JSON types and enumeration texts only; the rules that bind values together are the
// validation's (validation.h).

#include <velmora/bridge/json_text.h>
#include <velmora/ui/nyapp/core/json_value.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::ui::app_ui {

using nyapp::NyAppJSONValue;
using JsonObject = std::map<std::string, NyAppJSONValue>;

// The error of the declared user interface: one message, prefix included.
struct NyAppUIError {
    std::string message;
    bool operator==(NyAppUIError const&) const = default;
};

inline constexpr std::string_view INVALID_PREFIX = "Invalid app UI config: ";
inline constexpr std::string_view UNSUPPORTED_PREFIX = "Unsupported app UI config: ";

// The platform name a surface's "platforms" list must hold for the surface to exist here.
inline constexpr std::string_view PLATFORM_NAME = "linux";
// The same name as the messages about the declaration write it.
inline constexpr std::string_view PLATFORM_LABEL = "Linux";

struct NyAppGeneratedCapabilitiesConfig {
    std::optional<bool> terminal;
    bool operator==(NyAppGeneratedCapabilitiesConfig const&) const = default;
};

struct NyAppGeneratedThemeStyle {
    std::optional<std::string> window_background_color;
    std::optional<std::string> surface_background_color;
    std::optional<std::string> foreground_color;
    std::optional<std::string> muted_foreground_color;
    std::optional<std::string> accent_color;
    std::optional<std::string> separator_color;
    std::optional<std::string> selection_background_color;
    bool operator==(NyAppGeneratedThemeStyle const&) const = default;
};

struct NyAppGeneratedThemeConfig {
    std::optional<NyAppGeneratedThemeStyle> light;
    std::optional<NyAppGeneratedThemeStyle> dark;
    bool operator==(NyAppGeneratedThemeConfig const&) const = default;
};

// Where the application's Settings entry leads.
struct ControlAppPage {
    std::string app_id;
    std::string page;
    std::optional<JsonObject> query;
    bool operator==(ControlAppPage const&) const = default;
};
struct BrowserControlPage {
    std::string route;
    std::optional<JsonObject> query;
    bool operator==(BrowserControlPage const&) const = default;
};
struct NativeAction {
    std::string action_id;
    bool operator==(NativeAction const&) const = default;
};
using NyAppGeneratedSettingsDestination = std::variant<ControlAppPage, BrowserControlPage, NativeAction>;

// The user interface's reading of "app.json"; every key but productName may be absent.
struct NyAppGeneratedAppConfig {
    std::string product_name;
    std::optional<std::string> product_version;
    std::optional<std::string> velmora_id;
    std::optional<std::string> velmora_server;
    std::optional<std::string> home_app_id;
    std::optional<std::string> home_app_version;
    std::optional<std::int64_t> cache_max_size_mb;
    std::optional<NyAppGeneratedCapabilitiesConfig> capabilities;
    std::optional<NyAppGeneratedThemeConfig> theme;
    std::optional<NyAppGeneratedSettingsDestination> settings_destination;
    bool operator==(NyAppGeneratedAppConfig const&) const = default;

    // Only an explicit true offers the terminal.
    bool terminal_enabled() const { return capabilities && capabilities->terminal.value_or(false); }
};

struct NyAppUIConfig {
    enum class Role { Main, Aside, Float };
    enum class Edge { Left, Right, Top, Bottom };
    enum class Anchor { Activator };

    struct Launch {
        std::string initial_surface;
        std::optional<bool> open_on_launch;
        std::optional<bool> hide_dock_icon;
        bool operator==(Launch const&) const = default;
    };

    struct Size {
        std::optional<double> width;
        std::optional<double> height;
        bool operator==(Size const&) const = default;
        // A size counts only with both values present and positive.
        bool counts() const { return width && height && *width > 0 && *height > 0; }
        // The largest side a window can have: the display server counts window sides in 16
        // signed bits. A longer declared side (the file may say 1e300) is taken as this one.
        static constexpr double MAX_WINDOW_SIDE = 32767;
        // The size a window is given, each side at most MAX_WINDOW_SIDE; none when it does not count.
        std::optional<std::pair<double, double>> window_size() const
        {
            if (!counts())
                return std::nullopt;
            return std::pair(std::min(*width, MAX_WINDOW_SIDE), std::min(*height, MAX_WINDOW_SIDE));
        }
    };

    struct Content {
        enum class Kind { NyApp, Page, Url, Native };
        enum class NativeName { Terminal, Browser };
        Kind kind = Kind::NyApp;
        std::optional<std::string> app_id;
        std::optional<std::string> page;
        std::optional<JsonObject> query;
        std::optional<std::string> path;
        std::optional<std::string> url;
        std::optional<NativeName> name;
        std::optional<std::string> instance_key;
        bool operator==(Content const&) const = default;

        bool is_native_terminal() const { return kind == Kind::Native && name == NativeName::Terminal; }
        bool is_native_browser() const { return kind == Kind::Native && name == NativeName::Browser; }
    };

    struct Surface {
        std::string id;
        Role role = Role::Main;
        std::optional<Edge> edge;
        std::optional<std::string> attach_to;
        std::optional<Size> size;
        std::optional<Anchor> anchor;
        std::optional<bool> resizable;
        std::optional<bool> show_traffic_lights;
        Content content;
        std::optional<std::vector<std::string>> platforms;
        bool operator==(Surface const&) const = default;

        // Absent or empty platforms, or one entry naming this platform in any letter case.
        bool available_here() const;
    };

    struct Action {
        enum class Kind { ToggleSurface, OpenSurface };
        Kind kind = Kind::OpenSurface;
        std::string surface;
        bool operator==(Action const&) const = default;
    };

    struct Activator {
        enum class Kind { MenuBarItem, SidebarItem, ToolbarItem, TitlebarItem, AppActivation };
        std::string id;
        Kind kind = Kind::MenuBarItem;
        std::optional<std::string> host_surface;
        std::optional<std::string> label;
        std::optional<std::string> icon;
        Action action;
        bool operator==(Activator const&) const = default;
    };

    Launch launch;
    std::vector<Surface> surfaces;
    std::vector<Activator> activators;
    bool operator==(NyAppUIConfig const&) const = default;
};

// The texts of the enumerations, as the declaration and the core write them.
std::string_view to_string(NyAppUIConfig::Role role);
std::string_view to_string(NyAppUIConfig::Edge edge);
std::string_view to_string(NyAppUIConfig::Activator::Kind kind);
std::optional<NyAppUIConfig::Edge> edge_from_string(std::string_view text);
std::optional<NyAppUIConfig::Role> role_from_string(std::string_view text);

struct NyAppGeneratedBundleConfig {
    NyAppGeneratedAppConfig app;
    NyAppUIConfig ui;
    std::filesystem::path app_url;
    std::filesystem::path ui_url;
};

// Decoders: the decoder's description of the first failure (which key, what was wrong).
std::expected<NyAppGeneratedAppConfig, std::string> decode_app_config(std::string_view json_text);
std::expected<NyAppUIConfig, std::string> decode_ui_config(std::string_view json_text);

// Loads "app.json" and "ui.json" from the bundle's resources directory. Failures:
// "Missing required bundle resource: app.json", "Missing required bundle resource: ui.json",
// a read failure's own text, and "Invalid app UI config: failed to decode generated bundle
// config: " with the decoder's description.
std::expected<NyAppGeneratedBundleConfig, NyAppUIError> load_from_bundle(std::filesystem::path const& resources);

// A declared resource path (an activator's icon) next to the declaration file: the regular
// file at that relative path, or none.
std::optional<std::filesystem::path> resolve_relative_resource(
    std::string_view path, std::filesystem::path const& base_url);

// The core's answer to a page target: the page's path, or the core's error text.
using PageTargetResolver = std::function<std::expected<std::string, std::string>(
    std::string_view app_id, std::string_view page, bridge::PageQuery const& query)>;

// The page path a "nyapp" content opens at; empty for the mini-app's default page. A page or
// query needs a usable appId and is resolved by the core.
std::expected<std::string, NyAppUIError> resolved_nyapp_path(
    NyAppUIConfig::Content const& content, PageTargetResolver const& resolve);

}
