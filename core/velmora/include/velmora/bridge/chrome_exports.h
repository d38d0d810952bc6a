#pragma once

// The page chrome the user interface draws for a mini-app page, with every colour resolved:
// colours leave as 32-bit words 0xAARRGGBB.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app_context {
struct ThemeStyle;
}
namespace velmora::nyapp {
struct NavigationBarState;
struct TabBar;
enum class HostClass : std::uint8_t;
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

struct MoreActionItem {
    std::string label;
    std::string icon_path; // absolute; empty when the entry has no icon
    bool operator==(MoreActionItem const&) const = default;
};
// A mini-app's more-actions list. The generation in each choice's token lets the core ignore a
// choice made from a list it has since replaced.
struct MoreActions {
    std::uint64_t generation = 0;
    std::vector<MoreActionItem> items;
    bool operator==(MoreActions const&) const = default;
};
// The mini-app's more-actions menu; generation 0 and no items when it is not running or an
// entry's text is not UTF-8.
MoreActions get_nyapp_more_actions(std::string_view app_id);

struct TabBar {
    std::uint32_t color = 0;
    std::uint32_t selected_color = 0;
    std::uint32_t background_color = 0; // 0 unless the bar is opaque (presentation 0)
    std::uint32_t border_style = 0;     // 0 unless the bar is opaque
    std::int32_t position = 0;
    std::int32_t presentation = 0;
    std::int32_t dimension = 64;
    std::int32_t items_count = 0; // items shown on this host class
    bool is_visible = false;
    bool is_api_hidden = false;
    std::int32_t selected_index = 0;
    std::int32_t overflow_start_index = -1;
    std::uint32_t styled_mask = 0;
    bool operator==(TabBar const&) const = default;
};

struct TabBarItem {
    std::int32_t index = 0; // position among every configured item
    std::string page_path;
    std::string text;
    std::string icon_path;
    bool selected = false;
    std::string badge;
    bool has_red_dot = false;
    bool operator==(TabBarItem const&) const = default;
};

// The simulated host class: mobile while the override says so, desktop otherwise.
nyapp::HostClass simulated_host_class();
// Stores the host class override (mobile or desktop) and, when the effective class changed,
// serves every live page of every running mini-app again so that pages pick the class up
// ("failed to re-serve page after a host class change: {}" logged per failure).
void set_simulated_host_class(bool mobile);

// The tab bar as the user interface draws it: default colours for the appearance, replaced by
// the theme style, then by the tab bar's own; `host_dark` clears the styled mask; at most 5
// items fit (10 on a pad) before the overflow starts.
TabBar tab_bar_of(nyapp::TabBar const& bar, bool dark, app_context::ThemeStyle const* theme,
    nyapp::HostClass host_class, bool pad, bool host_dark);
// The index-th item shown on this host class, labelled for `language`; none past the end or
// for a negative index.
std::optional<TabBarItem> tab_bar_item_of(
    nyapp::TabBar const& bar, std::int32_t index, nyapp::HostClass host_class, std::string_view language);

// The running mini-app's tab bar; none when it is not running or has none.
std::optional<TabBar> get_tab_bar(std::string_view app_id);
std::optional<TabBarItem> get_tab_bar_item(std::string_view app_id, std::int32_t index);

}
