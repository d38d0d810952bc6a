#pragma once

// The page chrome the user interface draws for a mini-app page, with every colour resolved:
// colours leave as 32-bit words 0xAARRGGBB.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app_context {
struct ThemeStyle;
}
namespace velmora::nyapp {
struct NavigationBarState;
}

namespace velmora::bridge {

struct NavigationBarState {
    std::uint32_t background_color = 0;
    std::uint32_t foreground_color = 0xFF000000;
    std::uint32_t divider_color = 0xFFD1D1D6;
    std::string text_style;
    std::string title_text;
    bool show_navbar = false;
    bool show_back_button = false;
    bool show_home_button = false;
    bool show_refresh_button = false;
    std::uint32_t capsule_background_color = 0xFFFFFFFF;
    std::uint32_t capsule_foreground_color = 0xFF000000;
    std::uint32_t capsule_divider_color = 0xFFD1D1D6;
    std::uint32_t capsule_interaction_color = 0xFFE5E5EA;
    bool operator==(NavigationBarState const&) const = default;
};

// "black" when the red, green and blue bytes of the foreground (0xRRGGBBAA) add up to less than
// 384, else "white".
std::string text_style_of(std::uint32_t foreground_rgba);

// The bar of one page: each bar colour from the page's run-time style, else its configuration,
// else the theme style, else the default for the appearance; capsule colours from the theme
// style, else the default.
NavigationBarState navigation_bar_state_of(nyapp::NavigationBarState const& page, bool dark,
    app_context::ThemeStyle const* theme, std::string title, bool refresh_enabled);

// The bar of the running mini-app's page at `path` (a query or fragment is ignored); the
// defaults above when the mini-app is not running or has no such page.
NavigationBarState get_navigation_bar_state(std::string_view app_id, std::string_view path);

// Whether pull-down refresh is enabled for the page; false when the mini-app is not running.
bool is_pull_down_refresh_enabled(std::string_view app_id, std::string_view path);

// The mini-app's more-actions menu as JSON {"generation": n, "items": [{"label", "iconPath"}]};
// {"generation":0,"items":[]} when it is not running.
std::string get_nyapp_more_actions(std::string_view app_id);

}
