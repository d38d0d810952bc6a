#pragma once

// One full render of the sidebar, worked out from the model before any widget is touched: the
// steps in the order the view takes them, what the list holds from the top down (pin grid,
// mini-app groups, browser section) and where, and the selection pass (which group is the
// active one and which of its pages is marked, which browser row is selected, whether the
// browser header is lit, and the rail's buttons with their highlight). The view applies the plan
// to the widgets it keeps; nothing here knows a toolkit. Main thread only.

#include <velmora/ui/shell/sidebar_model.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::shell {

enum class SidebarRenderStep {
    // The footer's action rows.
    panel_items,
    // The browser section's rows: made for new tabs, dropped for gone ones, reconfigured.
    browser_rows,
    pin_tiles,
    // The list from the top: the pin grid, the groups below it, the browser section below them.
    pin_grid,
    app_groups,
    browser_section,
    document_height,
    // Marks the rows, lights the group header, collapses every other expanded group.
    selection,
    // Only while the sidebar is the rail.
    rail,
};

inline constexpr double SIDEBAR_BROWSER_HEADER_ADVANCE = 44;
inline constexpr double SIDEBAR_BROWSER_ROW_ADVANCE = 44;
inline constexpr double SIDEBAR_BROWSER_ROW_HEIGHT = 40;
inline constexpr double SIDEBAR_ADD_BUTTON_ADVANCE = 36;

struct SidebarRenderInput {
    std::vector<ShellPinItem> pins;
    // Whether a pin has a tile (a bookmark pin whose bookmark is gone has none).
    std::function<bool(ShellPinItem const&)> has_tile;
    // A group's height as it lays out now (its header, and its rows while expanded).
    std::function<double(SidebarAppGroup const&)> group_height;
    // The page the core's tab bar of a mini-app has selected; none without a tab bar.
    std::function<std::optional<int>(std::string const& app_id)> tab_bar_selected_index;
    // The built-in browser is available: the section ends with its new-tab button.
    bool browser_available = false;
    bool compact = false;
    // Shown for a tab without a title.
    std::string new_tab_title;
    SidebarRailInput rail;
};

struct SidebarGroupRender {
    std::string app_id;
    double top = 0;
    // The selected group: it alone stays expanded and has its header lit.
    bool active = false;
    // The page row marked in the active group; none with `keep_marks` false clears every mark.
    std::optional<int> page_mark;
    // The core gave no tab bar for a group selected as a whole: its marks stay as they were.
    bool keep_marks = false;
    bool operator==(SidebarGroupRender const&) const = default;
};

struct SidebarBrowserRowRender {
    std::string id;
    // The title, or the new-tab text for a tab without one.
    std::string title;
    std::string tooltip;
    bool selected = false;
    double top = 0;
    bool operator==(SidebarBrowserRowRender const&) const = default;
};

struct SidebarRenderPlan {
    std::vector<SidebarRenderStep> steps;
    PinGridPlan pin_grid;
    std::vector<SidebarGroupRender> groups;
    // Present while the browser's root header shows; lit while a browser tab is selected.
    std::optional<double> browser_header_top;
    bool browser_header_lit = false;
    std::vector<SidebarBrowserRowRender> browser_rows;
    std::optional<double> add_button_top;
    double height = 0;
    // Present while the sidebar is the rail.
    std::optional<SidebarRailPlan> rail;
    bool operator==(SidebarRenderPlan const&) const = default;
};

SidebarRenderPlan plan_sidebar_render(SidebarModel const& model, SidebarRenderInput const& input);

std::string browser_tab_display_title(std::string const& title, std::string const& new_tab_title);
// The display title, and on a second line the address trimmed of white space when any is left.
std::string browser_tab_tooltip(std::string const& title, std::string const& url, std::string const& new_tab_title);

// How a browser row looks: the close button only on the selected row, the more button only
// under the pointer and only when the row has a menu; its plate and text by state.
struct SidebarBrowserRowLook {
    enum class Plate { clear, hover, selected };
    bool close_shown = false;
    bool more_shown = false;
    Plate plate = Plate::clear;
    // The title and the placeholder globe take the accent colour.
    bool accent = false;
    bool operator==(SidebarBrowserRowLook const&) const = default;
};
SidebarBrowserRowLook browser_row_look(bool selected, bool hovered, bool has_menu);

}
