#pragma once

// A mouse selection on the grid: its ends as grid points, the spans it highlights and the text
// it copies.

#include <velmora/ui/terminal/frame_builder.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::terminal {

struct GridPoint {
    std::int64_t row = 0, col = 0;
    bool operator==(GridPoint const&) const = default;
};

// The cell under a point of the view (y downward), clamped to the grid; the column one past the
// last cell is reachable at the right edge.
GridPoint grid_point(double x, double y, double cell_width, double cell_height, std::int64_t rows, std::int64_t cols);

// The highlighted spans: none for a click (both ends equal); whole rows between the ends.
std::vector<CellSpan> selection_spans(std::optional<GridPoint> anchor, std::optional<GridPoint> focus, std::int64_t cols);

// A row's text between two columns, a wide character counted once and blanks trimmed at both ends.
std::string row_text(TerminalGpuFrame const& frame, std::int64_t row, std::int64_t start_col, std::int64_t end_col);
// The selected rows' text joined by line feeds; nothing for a click.
std::optional<std::string> selected_text(TerminalGpuFrame const& frame, std::optional<GridPoint> anchor, std::optional<GridPoint> focus);

}
