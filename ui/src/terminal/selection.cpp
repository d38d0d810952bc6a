#include <velmora/ui/terminal/selection.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::terminal {

namespace {

std::optional<std::pair<GridPoint, GridPoint>> ordered(std::optional<GridPoint> anchor, std::optional<GridPoint> focus)
{
    if (!anchor || !focus || *anchor == *focus)
        return std::nullopt;
    auto a = *anchor, b = *focus;
    if (b.row < a.row || (b.row == a.row && b.col < a.col))
        std::swap(a, b);
    return std::pair { a, b };
}

std::string trim_blanks(std::string const& text)
{
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}

GridPoint grid_point(double x, double y, double cell_width, double cell_height, std::int64_t rows, std::int64_t cols)
{
    auto row = std::int64_t(std::trunc(y / std::max(cell_height, 1.0)));
    auto col = std::int64_t(std::trunc(x / std::max(cell_width, 1.0)));
    return { std::clamp<std::int64_t>(row, 0, std::max<std::int64_t>(0, rows - 1)), std::clamp<std::int64_t>(col, 0, std::max<std::int64_t>(0, cols)) };
}

std::vector<CellSpan> selection_spans(std::optional<GridPoint> anchor, std::optional<GridPoint> focus, std::int64_t cols)
{
    std::vector<CellSpan> spans;
    auto ends = ordered(anchor, focus);
    if (!ends)
        return spans;
    auto const [start, end] = *ends;
    for (auto row = start.row; row <= end.row; ++row) {
        auto const from = row == start.row ? start.col : 0;
        auto const to = row == end.row ? end.col : cols;
        if (from < to)
            spans.push_back({ row, from, to });
    }
    return spans;
}

std::string row_text(TerminalGpuFrame const& frame, std::int64_t row, std::int64_t start_col, std::int64_t end_col)
{
    std::string out;
    auto const end = std::min(frame.cols, end_col);
    for (auto col = start_col; col < end && row >= 0 && row < frame.rows && col >= 0;) {
        auto const index = std::size_t(row * frame.cols + col);
        if (index >= frame.cells.size())
            break;
        auto const& cell = frame.cells[index];
        auto const text = frame.cell_text(cell);
        if (cell.columns >= 2) {
            out += text.empty() ? " " : text;
            col += cell.columns;
            continue;
        }
        if (!text.empty())
            out += text;
        else if (cell.columns == 1)
            out += ' ';
        ++col;
    }
    return trim_blanks(out);
}

std::optional<std::string> selected_text(TerminalGpuFrame const& frame, std::optional<GridPoint> anchor, std::optional<GridPoint> focus)
{
    auto ends = ordered(anchor, focus);
    if (!ends)
        return std::nullopt;
    auto const [start, end] = *ends;
    std::string out;
    for (auto row = start.row; row <= end.row; ++row) {
        auto const from = row == start.row ? start.col : 0;
        auto const last = row == end.row ? end.col : frame.cols;
        if (row != start.row)
            out += '\n';
        if (from < last)
            out += row_text(frame, row, from, last);
    }
    return out;
}

}
