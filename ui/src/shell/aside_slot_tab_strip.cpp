/*
 * Works out where the tabs of a strip stand and which controls each one shows, without keeping any
 * state. The layout first finds how many tabs fit, then makes sure the active one is among them,
 * and sends the others to the overflow list. The shared width follows from the tabs left, and the
 * fit from that width. The controls are then chosen for one tab at a time from its fit and its
 * selected, hovered and header flags.
 */
#include <velmora/ui/shell/aside_slot_tab_strip.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::shell {

namespace {

constexpr double ROW_SPACING = 5;
constexpr double ROW_LEADING = 11.5;
constexpr double ROW_TRAILING = 7.5;
constexpr double ICON = 14;
constexpr double BUTTON = 16;
// With a close button, a compact row spends 11.5 + 7.5 + 14 + 16 + 2 * 5 = 59 on everything but
// the title, so the title needs a tab at least 87 wide.
constexpr double SHORTEST_TITLE = 28;

}

// The lower bounds are included: 110 is full, 109 and 64 are compact, 63 is icon.
AsideSlotTabFit aside_slot_tab_fit(double width)
{
    if (width >= 110)
        return AsideSlotTabFit::full;
    if (width >= 64)
        return AsideSlotTabFit::compact;
    return AsideSlotTabFit::icon;
}

AsideSlotTabLayout layout_aside_slot_tabs(
    std::vector<std::string> const& ids, std::optional<std::string> const& active_id, double available)
{
    using L = AsideSlotTabLayout;
    AsideSlotTabLayout layout;
    if (ids.empty())
        return layout;
    available = std::max(0.0, available);
    auto const count = ids.size();
    // Neighbours overlap, so n tabs of width w cover n * w - OVERLAP * (n - 1); this solves for w.
    // The early return for no ids keeps count - 1 from wrapping and the divisor from being zero.
    double const natural = (available + L::OVERLAP * double(count - 1)) / double(count);
    std::size_t shown = count;
    // A negative result is raised to 0 before the cast, as a negative double has no defined
    // unsigned value. The clamp keeps at least one tab, which back() and the division by visible
    // below rely on.
    if (natural < L::MIN_WIDTH)
        shown = std::clamp<std::size_t>(
            std::size_t(std::max(0.0, std::floor((available - L::OVERFLOW_ROOM - L::OVERLAP) / 32))), 1, count);
    for (std::size_t i = 0; i < shown; ++i)
        layout.visible.push_back(i);
    // The active tab takes the last place when it would be out of sight.
    if (active_id) {
        auto active = std::ranges::find(ids, *active_id);
        if (active != ids.end()) {
            auto const index = std::size_t(active - ids.begin());
            // With five tabs, three places and index 4 active, the visible tabs become 0, 1, 4.
            if (index >= shown)
                layout.visible.back() = index;
        }
    }
    // Filled after that swap, so the tab that lost its place is listed too: 2 and 3 in the same
    // case. The ids keep their original order.
    for (std::size_t i = 0; i < count; ++i)
        if (std::ranges::find(layout.visible, i) == layout.visible.end())
            layout.overflow_ids.push_back(ids[i]);
    // Room for the overflow button is taken off only when some tabs are hidden.
    double const room = layout.overflow_ids.empty() ? available : available - L::OVERFLOW_ROOM;
    auto const visible = double(layout.visible.size());
    // The minimum is applied last, so it holds even where the room would give less.
    layout.tab_width = std::max(L::MIN_WIDTH, std::min(L::MAX_WIDTH, (L::OVERLAP * (visible - 1) + room) / visible));
    layout.fit = aside_slot_tab_fit(layout.tab_width);
    double x = L::LEADING_INSET;
    for (std::size_t i = 0; i < layout.visible.size(); ++i) {
        layout.x.push_back(x);
        x += layout.tab_width - L::OVERLAP;
    }
    if (!layout.overflow_ids.empty())
        layout.overflow_x = x + 6;
    return layout;
}

AsideSlotTabControls aside_slot_tab_controls(
    AsideSlotTabFit fit, double width, bool selected, bool hovered, bool header, bool menu_enabled)
{
    AsideSlotTabControls controls;
    controls.title_shown = fit != AsideSlotTabFit::icon;
    // Shown depends on the fit and the menu setting; seen also needs the header or hover, so it is
    // never true alone.
    controls.menu_button_shown = fit == AsideSlotTabFit::full && menu_enabled;
    controls.menu_button_seen = controls.menu_button_shown && (header || hovered);
    switch (fit) {
    case AsideSlotTabFit::full:
        controls.close_shown = true;
        break;
    case AsideSlotTabFit::compact:
        controls.close_shown = selected || hovered || header;
        break;
    case AsideSlotTabFit::icon:
        // Hover alone isn't enough on an icon tab, and the button needs a width of 54 (5 + 49): at
        // 53 even a selected tab has none.
        controls.close_shown = (selected || header) && ROW_SPACING + 49 <= width;
        break;
    }
    // A compact tab whose close button leaves its title too little room shows no title.
    if (fit == AsideSlotTabFit::compact && controls.close_shown
        && width - ROW_LEADING - ROW_TRAILING - ICON - BUTTON - 2 * ROW_SPACING < SHORTEST_TITLE)
        controls.title_shown = false;
    return controls;
}

}
