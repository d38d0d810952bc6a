#pragma once

// What the navigation toolbar above a page shows: back or home in one leading slot, an optional
// refresh button, the page title and the host's action buttons, drawn from the navigation bar
// state of the page (none for no page). Toolkit-neutral; main thread only.

#include <velmora/bridge/chrome_exports.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

// An action button the host adds to the toolbar: its press reports `id`; `label` is its tool
// tip; the icon comes from `icon_url` when that loads.
struct NyAppUIActionItem {
    std::string id;
    std::string label;
    std::optional<std::string> icon_url;
    bool operator==(NyAppUIActionItem const&) const = default;
};

inline constexpr int NAVIGATION_TOOLBAR_HEIGHT = 38;

struct NavigationToolbarLook {
    enum class Background { Clear, Theme, State };

    bool show_navbar = false;
    int height = 0;
    bool separator = false;
    bool back = false;
    bool home = false;
    bool refresh = false;
    // The refresh button sits right after the back or home button; else at the leading edge.
    bool refresh_after_navigation = false;
    std::string title;
    // Colours are ARGB (alpha in the top byte); read only while the navigation part shows.
    std::uint32_t foreground = 0;
    std::uint32_t divider = 0;
    Background background = Background::Clear;
    std::uint32_t background_color = 0;
    bool operator==(NavigationToolbarLook const&) const = default;
};

// The toolbar for a state, given whether it collapses when no navigation button is wanted,
// how many host actions it has and whether its owner hides it.
NavigationToolbarLook navigation_toolbar_look(std::optional<bridge::NavigationBarState> const& state,
    bool collapses_without_navigation, std::size_t host_actions, bool force_hidden);

}
