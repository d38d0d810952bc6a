/*
 * Works out what sidebar actions show and where they go: tooltips, icon treatment, the number of
 * header buttons that fit, and the footer's flow and heights. sidebar_footer_rows splits the cells
 * into half-open index ranges, and sidebar_footer_frames turns those ranges into rectangles for
 * the same width. The results depend on the arguments and fixed sizes, with no state kept between
 * calls.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/app_ui/sidebar_action_layout.h>

#include <velmora/ui/desktop/l10n.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace velmora::ui::app_ui {

// Order and length count, but lists that differ only in generation are the same: left is a copy,
// so its generation can be overwritten before the comparison.
bool same_sidebar_action_items(std::vector<NyAppUIActionItem> const& a, std::vector<NyAppUIActionItem> const& b)
{
    return std::ranges::equal(a, b, [](NyAppUIActionItem left, NyAppUIActionItem const& right) {
        left.generation = right.generation;
        return left == right;
    });
}

std::string sidebar_action_tooltip(std::string_view label, std::optional<std::string> const& value)
{
    if (!value || *value == label)
        return std::string(label);
    return std::string(label) + l10n::text("ny_sidebar_action_value_separator") + *value;
}

bool sidebar_action_icon_is_template(std::string_view path)
{
    if (path.starts_with("SF:"))
        return true;
    auto extension = std::filesystem::path(path).extension().string();
    // No extension counts as a template; otherwise only SVG does, so "gear.SVG" gives true and
    // "gear.png" false.
    if (extension.empty())
        return true;
    extension = base::to_ascii_lower(extension);
    return extension == ".svg";
}

std::size_t sidebar_header_buttons_fitting(double sidebar_width, double clearance)
{
    constexpr double spacing = 2;
    double available = sidebar_width - clearance - 8 - SIDEBAR_HEADER_BUTTON_SIZE - 2;
    // NaN and infinity become 0 as well, which keeps the conversion to std::size_t below defined.
    if (!std::isfinite(available) || available < 0)
        available = 0;
    if (available < SIDEBAR_HEADER_BUTTON_SIZE)
        return 0;
    // n buttons need n * size + (n - 1) * spacing, as the last has no gap after it; hence the
    // extra spacing in the dividend.
    return std::size_t(std::floor((available + spacing) / (SIDEBAR_HEADER_BUTTON_SIZE + spacing)));
}

// Text counts up to the sample's width: text 120.3 with sample 90 gives 90 + 42 = 132.
double sidebar_footer_value_cell_width(double text_width, double sample_width)
{
    return std::ceil(std::min(text_width, sample_width)) + 42;
}

std::vector<SidebarFooterRow> sidebar_footer_rows(std::vector<SidebarFooterCell> const& cells, double width)
{
    std::vector<SidebarFooterRow> rows;
    if (cells.empty())
        return rows;
    width = std::max(width, 1.0);
    std::size_t start = 0;
    double used = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto const& cell = cells[i];
        double const own = std::min(width, cell.value_cell ? cell.minimum_width : SIDEBAR_FOOTER_CELL);
        bool const starts = i == start;
        double const tentative = starts ? own : used + 2 + own;
        // A value cell stays after exactly one cell even when the row overflows: it is squeezed.
        bool const stays = cell.value_cell && i - start == 1;
        // If two plain cells fit but a value cell after them does not, the rows are { 0, 2 } and {
        // 2, 3 }; one plain cell and a value cell stay together as { 0, 2 }.
        if (!starts && tentative > width && !stays) {
            rows.push_back({ start, i });
            start = i;
            used = own;
        } else {
            used = tentative;
        }
        // A value cell ends its row, so the next cell starts a new one with nothing used.
        if (cell.value_cell) {
            rows.push_back({ start, i + 1 });
            start = i + 1;
            used = 0;
        }
    }
    if (start < cells.size())
        rows.push_back({ start, cells.size() });
    return rows;
}

std::vector<SidebarFooterFrame> sidebar_footer_frames(std::vector<SidebarFooterCell> const& cells, double width)
{
    std::vector<SidebarFooterFrame> frames(cells.size());
    width = std::max(width, 1.0);
    double y = 0;
    for (auto const& row : sidebar_footer_rows(cells, width)) {
        double x = 0;
        for (auto i = row.begin; i < row.end; ++i) {
            double const left = width - x;
            double const own = cells[i].value_cell ? left : std::min(left, SIDEBAR_FOOTER_CELL);
            // A plain cell that fills the width leaves -2 for a value cell after it; the floor
            // still gives that frame a width of 1.
            frames[i] = { x, y, std::max(own, 1.0), SIDEBAR_FOOTER_CELL };
            x += own + 2;
        }
        y += SIDEBAR_FOOTER_CELL + 4;
    }
    return frames;
}

double sidebar_footer_flow_height(std::size_t rows)
{
    return rows == 0 ? 0 : SIDEBAR_FOOTER_CELL * double(rows) + 4 * double(rows - 1);
}

double sidebar_footer_height(std::size_t rows)
{
    if (rows == 0)
        return 0;
    return sidebar_footer_flow_height(std::min<std::size_t>(rows, 5)) + 13;
}

// Three items give 96 + 12 + 13 = 121; from five items on the height stays at 197.
double sidebar_rail_footer_height(std::size_t items)
{
    auto const shown = std::min<std::size_t>(items, 5);
    return shown == 0 ? 0 : 32 * double(shown) + 6 * double(shown - 1) + 13;
}

}
