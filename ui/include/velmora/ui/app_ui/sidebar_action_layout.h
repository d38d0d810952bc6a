#pragma once

// Where the sidebar's action items go and how they look: the header's icon buttons beside the
// hide button (the trailing ones drop out when the sidebar is too narrow), the footer's cells
// in flowing rows (icon-only cells side by side, a cell with a value ends its row), the rail's
// column of action buttons, and the texts and icon kinds all three share. Pure geometry in
// points; the views measure texts and hand the widths in. Main thread only.

#include <velmora/ui/app_ui/runtime.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

// Two lists of items are the same for drawing when they differ at most in generations: a
// new generation alone never rebuilds the buttons (a click reads the item's present one).
bool same_sidebar_action_items(std::vector<NyAppUIActionItem> const& a, std::vector<NyAppUIActionItem> const& b);

// The tooltip: the label, or the label, the localised separator and the value when there is a
// value other than the label.
std::string sidebar_action_tooltip(std::string_view label, std::optional<std::string> const& value);

// An icon is a tinted mask for a symbol name ("SF:" prefix), an SVG file or a path without
// extension (the empty path too); any other image is drawn as a rounded square.
bool sidebar_action_icon_is_template(std::string_view path);

// The header's buttons (24 points, 2 apart) that fit between the leading clearance and the hide
// button (8 from the trailing edge, 24 wide, 2 before it) of a sidebar that wide.
inline constexpr double SIDEBAR_HEADER_BUTTON_SIZE = 24;
inline constexpr double SIDEBAR_DEFAULT_CLEARANCE = 56;
std::size_t sidebar_header_buttons_fitting(double sidebar_width, double clearance);

// The footer: cells 34 points high, icon-only cells 34 wide, 2 apart in a row, rows 4 apart.
inline constexpr double SIDEBAR_FOOTER_CELL = 34;
struct SidebarFooterCell {
    bool value_cell = false;
    // A value cell's own width (see sidebar_footer_value_cell_width); ignored otherwise.
    double minimum_width = SIDEBAR_FOOTER_CELL;
};
// A value cell asks for its text's width, but never more than the sample "一一…" needs, plus
// the icon, its insets and the gap.
double sidebar_footer_value_cell_width(double text_width, double sample_width);
struct SidebarFooterRow {
    std::size_t begin = 0;
    std::size_t end = 0; // past the row's last cell
    bool operator==(SidebarFooterRow const&) const = default;
};
std::vector<SidebarFooterRow> sidebar_footer_rows(std::vector<SidebarFooterCell> const& cells, double width);
struct SidebarFooterFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(SidebarFooterFrame const&) const = default;
};
// Each cell's frame in the flow, top-left origin: a value cell stretches to its row's end.
std::vector<SidebarFooterFrame> sidebar_footer_frames(std::vector<SidebarFooterCell> const& cells, double width);
// The flow's height for that many rows.
double sidebar_footer_flow_height(std::size_t rows);
// The footer's height: up to five rows show (more scroll) with the panel's insets of 7 and 6;
// none without items.
double sidebar_footer_height(std::size_t rows);
// In the rail the footer is a column of 32-point buttons 6 apart, up to five shown, for the
// header's and the footer's items together.
double sidebar_rail_footer_height(std::size_t items);

}
