#pragma once

// A page's configuration file (navigation bar, pull-down refresh, orientation) and the run-time
// navigation bar state of one page instance with the patch the logic changes it by.

#include <velmora/json/decode.h>
#include <velmora/nyapp/package/chrome.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/localized_text.h>
#include <velmora/nyapp/package/patch.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class PackageHost;

enum class NavigationStyle : std::uint8_t { Default, Custom };
enum class PageOrientation : std::uint8_t { Portrait, Landscape, Auto };

struct NavigationBarStyle {
    std::optional<PageChromeColor> background_color;
    std::optional<PageChromeColor> foreground_color;
    std::optional<PageChromeColor> divider_color;
    friend bool operator==(NavigationBarStyle const&, NavigationBarStyle const&) = default;
};

struct NavigationBarConfig {
    LocalizedText title;
    NavigationBarStyle style;
    friend bool operator==(NavigationBarConfig const&, NavigationBarConfig const&) = default;
};

struct NavigationBarState {
    NavigationBarConfig config;
    std::optional<std::string> runtime_title;
    NavigationBarStyle runtime_style;
    NavigationStyle navigation_style = NavigationStyle::Default;
    VisibilityPreference home_button = VisibilityPreference::Auto;
    bool show_navbar = true;
    bool show_back_button = false;
    bool show_home_button = false;

    static NavigationBarState from_config(NavigationStyle style, NavigationBarConfig config);

    // The run-time title when set, else the configured title for the display language.
    std::string title(std::string_view display_language) const;
    void set_runtime_title(std::optional<std::string> title) { runtime_title = std::move(title); }
    // Each colour from the run-time style, else the configured one; none: the theme's default.
    NavigationBarStyle effective_style() const;
    bool home_button_visible() const
    {
        return home_button == VisibilityPreference::Auto && show_home_button && show_navbar;
    }

    friend bool operator==(NavigationBarState const&, NavigationBarState const&) = default;
};

struct PageConfig {
    NavigationStyle navigation_style = NavigationStyle::Default;
    NavigationBarConfig navigation_bar;
    bool enable_pull_down_refresh = false;
    std::optional<PageOrientation> page_orientation;

    // Finds, reads and checks the configuration file of `page_path` in the app's package. No
    // file: the default configuration. Unreadable: the read error. Invalid: InvalidJsonFile
    // whose text names the file.
    static std::expected<PageConfig, NyAppError> from_json(PackageHost const& host, std::string_view page_path);
    // The checks of an already read file named `config_file`.
    static std::expected<PageConfig, NyAppError> from_value(json::Value value, std::string_view config_file);

    NavigationBarState create_navbar_state() const { return NavigationBarState::from_config(navigation_style, navigation_bar); }

    friend bool operator==(PageConfig const&, PageConfig const&) = default;
};

// The configuration file of a page path ("pages/home/index.html" -> "pages/home/index.json";
// "/" -> "pages/index/index.json"); none for an empty or blank path.
std::optional<std::string> page_config_file(std::string_view page_path);

struct NavigationBarStylePatch {
    Patch<PageChromeColor> background_color;
    Patch<PageChromeColor> foreground_color;
    Patch<PageChromeColor> divider_color;
};

struct NavigationBarPatch {
    Patch<std::string> title;
    std::optional<VisibilityPreference> home_button; // null is refused
    Patch<NavigationBarStylePatch> style;
};

json::Result decode(json::Value const& value, NavigationBarPatch& out);
json::Result decode(json::Value const& value, NavigationBarStylePatch& out);

// Applies a patch; a translucent background or foreground colour fails with InvalidParameter
// "navigationBar.style.<key>: expected opaque #RRGGBB" and leaves the state unchanged.
std::expected<void, NyAppError> apply_navigation_bar_patch(NavigationBarState& state, NavigationBarPatch const& patch);

}
