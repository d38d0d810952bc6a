// Selections on the grid: their spans and the text they copy.

#include "scripted_runtime.h"

#include <velmora/ui/terminal/selection.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;
using velmora::ui::terminal::testing::ScriptedFrame;
using velmora::ui::terminal::testing::ScriptedRuntime;

namespace {

// Builds the frame through the scripted runtime's layout, then copies cells and text into it, so
// it stays valid after the local buffers are gone. Wide characters are marked by the caller
// afterwards.
TerminalGpuFrame grid(std::vector<std::vector<std::string>> const& lines, std::uint16_t cols)
{
    auto script = ScriptedFrame::of_lines(lines, cols);
    for (auto& cell : script.cells)
        cell.columns = 1;
    return [&] {
        std::vector<TerminalFrameCell> cells;
        std::string text;
        ScriptedRuntime::lay_out(script, cells, text);
        TerminalGpuFrame frame;
        frame.cols = cols;
        frame.rows = script.rows;
        frame.cells = cells;
        frame.text.assign(text.begin(), text.end());
        return frame;
    }();
}

}

TEST(TerminalSelection, SpansAndTextOfASelection)
{
    auto frame = grid({ { " ", "a", "b", " ", " " }, { "\xE4\xB8\xAD", "", "c", " ", "d" }, { "e", "f", "g", "h", "i" } }, 5);
    // Cell 5 is row 1, column 0. Its character covers two columns, so cell 6 is its empty second
    // half.
    frame.cells[5].columns = 2;
    frame.cells[6].columns = 0;
    struct Case {
        GridPoint anchor, focus;
        std::optional<std::string> text;
        std::size_t spans;
    };
    // In the last case row 0 gives just its blank column 4, which is trimmed to nothing, so the
    // text starts with a line break.
    std::vector<Case> const cases {
        { { 0, 0 }, { 0, 0 }, std::nullopt, 0 }, // a click
        { { 0, 0 }, { 0, 5 }, "ab", 1 }, // blanks trimmed at both ends
        { { 1, 5 }, { 0, 1 }, "ab\n\xE4\xB8\xAD" "c d", 2 }, // the ends in either order; the wide character once
        { { 0, 4 }, { 2, 2 }, "\n\xE4\xB8\xAD" "c d\nef", 3 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(selected_text(frame, c.anchor, c.focus), c.text);
        EXPECT_EQ(selection_spans(c.anchor, c.focus, 5).size(), c.spans);
    }
    // Cells are 8 by 17: x 17 falls in column 2 and y 40 in row 2. Points outside are clamped, the
    // column to 5, one past the last cell, so that a selection can take in the whole row.
    EXPECT_EQ(grid_point(17, 40, 8, 17, 3, 5), (GridPoint { 2, 2 }));
    EXPECT_EQ(grid_point(1000, -5, 8, 17, 3, 5), (GridPoint { 0, 5 }));
}
