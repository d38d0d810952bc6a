#pragma once

// How the tab strip across the top of an aside slot fits its tabs into its width: tabs share
// the room up to 200 points each and overlap by 4, and those that do not fit at 36 points go
// into an overflow menu, the active tab always staying in sight. A tab shows its icon, title,
// menu and close buttons as its width allows. Toolkit-neutral; the strip on screen applies it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::shell {

enum class AsideSlotTabFit {
    // Icon, title, menu button and close button.
    full,
    // Icon and title; the close button only on demand.
    compact,
    // The icon; the close button only on demand and when it fits.
    icon,
};

struct AsideSlotTabLayout {
    static constexpr double LEADING_INSET = 8;
    static constexpr double OVERLAP = 4;
    static constexpr double MIN_WIDTH = 36;
    static constexpr double MAX_WIDTH = 200;
    static constexpr double OVERFLOW_ROOM = 34;

    // Indices into the tab list of the tabs shown, in list order.
    std::vector<std::size_t> visible;
    // Ids of the tabs moved into the overflow menu, in list order.
    std::vector<std::string> overflow_ids;
    double tab_width = 0;
    AsideSlotTabFit fit = AsideSlotTabFit::full;
    // Left edge of each visible tab, and of the overflow button when there is one.
    std::vector<double> x;
    std::optional<double> overflow_x;
};

// `available` is the room from the leading inset to 6 points before the strip's buttons.
AsideSlotTabLayout layout_aside_slot_tabs(
    std::vector<std::string> const& ids, std::optional<std::string> const& active_id, double available);

AsideSlotTabFit aside_slot_tab_fit(double width);

// What one tab shows at its width.
struct AsideSlotTabControls {
    bool title_shown = true;
    bool menu_button_shown = false;
    // The menu button keeps its place but is seen only while the tab is a header or hovered.
    bool menu_button_seen = false;
    bool close_shown = false;
};

// `header`: the tab is the only one of its strip; `menu_enabled`: the strip offers tab menus.
AsideSlotTabControls aside_slot_tab_controls(
    AsideSlotTabFit fit, double width, bool selected, bool hovered, bool header, bool menu_enabled);

}
