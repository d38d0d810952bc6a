// Frames into quads, against a glyph source that records what it is asked to shape.

#include "scripted_runtime.h"

#include <velmora/ui/terminal/frame_builder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace velmora::ui::terminal;
using velmora::ui::terminal::testing::ScriptedCell;
using velmora::ui::terminal::testing::ScriptedRuntime;

namespace {

// Checks how build_frame_quads turns terminal cells and a RenderContext into background and
// foreground quads. frame_of lays out scripted cells as a frame, and this glyph source answers
// with fixed entries while recording each run and sprite it is asked for. The records show where
// runs split; the quads show colours and positions. Tests about lines, cursors and the scrollbar
// pass a null glyph source, so that no text quads mix in. The last test holds build_frame_quads to
// the result of build_frame_quads_cell_by_cell.
struct TableGlyphs final : GlyphSource {
    std::vector<std::string> runs;
    std::vector<std::pair<char32_t, int>> sprites;
    std::vector<ShapedGlyph> shape(std::string const& text, std::vector<std::int64_t> const& columns, int style, bool) override
    {
        runs.push_back(text + "/" + std::to_string(style));
        std::vector<ShapedGlyph> out;
        // One glyph per column entry, so a run of four single-column cells gives four foreground
        // quads.
        for (std::size_t i = 0; i < columns.size(); ++i)
            out.push_back({ std::uint32_t(i + 1), std::uint64_t(style), columns[i] });
        return out;
    }
    std::optional<GlyphEntry> glyph(std::uint64_t, std::uint32_t) override { return GlyphEntry { { 0, 0, 0.1f, 0.1f }, 6, 10, 1, -10, false }; }
    std::optional<GlyphEntry> sprite(char32_t scalar, int columns) override
    {
        sprites.emplace_back(scalar, columns);
        return GlyphEntry { { 0.5f, 0.5f, 0.6f, 0.6f }, 8.0f * float(columns), 17, 0, -13, false };
    }
};

// Red is in the top byte and alpha in the lowest. An alpha of zero means the default colour, so a
// scripted 0 gives a cell no colour of its own.
constexpr std::uint32_t RED = 0xff0000ff;
constexpr std::uint32_t BLUE = 0x0000ffff;

// Takes the cells in row order; lay_out fills the cell records and the text they index together.
// cols must not be zero, as the row count divides by it.
TerminalGpuFrame frame_of(std::vector<ScriptedCell> cells, std::uint16_t cols)
{
    std::vector<TerminalFrameCell> laid;
    std::string text;
    velmora::ui::terminal::testing::ScriptedFrame script;
    script.cells = std::move(cells);
    ScriptedRuntime::lay_out(script, laid, text);
    TerminalGpuFrame frame;
    frame.cols = cols;
    // Rounds up so that a partly filled last row counts: 8 cells in 4 columns are 2 rows, and so
    // are 5.
    frame.rows = std::int64_t((laid.size() + cols - 1) / cols);
    frame.cells = laid;
    frame.text.assign(text.begin(), text.end());
    frame.defaultForeground = 0xddddddff;
    frame.defaultBackground = 0x111111ff;
    return frame;
}

}

TEST(TerminalFrameBuilding, RunsBackgroundsAndSprites)
{
    struct Case {
        std::string name;
        // After the text come foreground, background, attribute bits, underline style and width in
        // columns. The attribute bits are 0x01 bold, 0x02 italic, 0x08 strike, 0x10 inverse, 0x20
        // dim and 0x40 hidden.
        std::vector<ScriptedCell> cells;
        std::vector<std::string> runs;
        // Cells that need a background quad. An inverse cell with default colours needs one, since
        // its background becomes the default foreground.
        std::size_t backgrounds;
        std::size_t glyphs;
        std::vector<std::pair<char32_t, int>> sprites = {};
    };
    ScriptedCell a { "a", RED }, b { "b", RED }, c { "c", RED, 0, 1 }, d { "d", RED, 0, 1 };
    std::vector<Case> const cases {
        { "a blank coloured cell splits runs", { { "x" }, { "", 0, BLUE }, { "y" } }, { "x/0", "y/0" }, 1, 2 },
        { "bold starts a run of its own", { a, b, c, d }, { "ab/0", "cd/1" }, 0, 4 },
        { "one style and colour make one run", { a, b, { "c", RED }, { "d", RED } }, { "abcd/0" }, 0, 4 },
        { "a hidden cell draws its background only", { { "h", 0, BLUE, 0x40 } }, {}, 1, 0 },
        { "an image placeholder draws no glyph", { { "\xF4\x8E\xBB\xAE", 0, BLUE } }, {}, 1, 0 },
        { "a box line is a sprite", { { "\xE2\x94\x80" } }, {}, 0, 1, { { 0x2500, 1 } } },
        { "a wide half block is a sprite two columns wide", { { "\xE2\x96\x8C", 0, 0, 0, 0, 2 }, {} }, {}, 0, 1, { { 0x258C, 2 } } },
        { "any width above eight uses eight", { { "\xE2\x96\x88", 0, 0, 0, 0, 12 } }, {}, 0, 1, { { 0x2588, 8 } } },
        { "an inverse cell with default colours", { { "i", 0, 0, 0x10 } }, { "i/0" }, 1, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TableGlyphs glyphs;
        RenderContext context;
        context.draw_cursor = false;
        // All cells share one row, so no row end can split a run. The minimum of 1 keeps frame_of
        // from dividing by zero.
        auto const frame = frame_of(c.cells, std::uint16_t(std::max<std::size_t>(c.cells.size(), 1)));
        auto quads = build_frame_quads(frame, context, &glyphs);
        EXPECT_EQ(glyphs.runs, c.runs);
        EXPECT_EQ(quads.background.size(), c.backgrounds);
        EXPECT_EQ(quads.foreground.size(), c.glyphs);
        EXPECT_EQ(glyphs.sprites, c.sprites);
    }
}

TEST(TerminalFrameBuilding, ColoursOfInverseDimAndSelectedCells)
{
    TableGlyphs glyphs;
    RenderContext context;
    context.draw_cursor = false;
    context.dim_opacity = 0.5f;
    // Row 0 from column 2 up to but not including 3, so only the third cell is selected.
    context.selection = { { 0, 2, 3 } };
    // The third cell is both dim and selected; it is expected in the unchanged selection colour,
    // so selection wins over dim.
    auto const frame = frame_of({ { "i", 0, 0, 0x10 }, { "d", RED, BLUE, 0x20 }, { "s", RED, 0, 0x20 } }, 3);
    auto quads = build_frame_quads(frame, context, &glyphs);
    ASSERT_EQ(quads.background.size(), 3u); // the inverse cell, the blue cell and the selection
    EXPECT_EQ(quads.background[0].colour, colour_of(0xddddddff));
    EXPECT_EQ(quads.background[1].colour, colour_of(BLUE));
    ASSERT_EQ(quads.foreground.size(), 3u);
    EXPECT_EQ(quads.foreground[0].colour, colour_of(0x111111ff));
    auto dim = colour_of(RED);
    dim[3] = 0.5f;
    EXPECT_EQ(quads.foreground[1].colour, dim);
    EXPECT_EQ(quads.foreground[2].colour, context.selection_foreground);
    // Light text on dark gets fuller coverage, dark on light thinner.
    EXPECT_FLOAT_EQ(quads.foreground[0].mode[1], 1.35f);
    // The inverse cell is 0x11 grey on 0xdd grey, the dark on light case, and holds 1.35; the
    // selected cell holds the reciprocal.
    EXPECT_FLOAT_EQ(quads.foreground[2].mode[1], 1 / 1.35f);
    EXPECT_EQ(quads.foreground[0].mode[0], 1.0f);
}

TEST(TerminalFrameBuilding, NeighboursThatDifferOnlyInInverseOrDimKeepTheirOwnColours)
{
    // One colour pair throughout, with and without selection, so only the attributes tell the
    // cells apart.
    Colour dim_red = colour_of(RED), dim_blue = colour_of(BLUE);
    dim_red[3] = dim_blue[3] = 0.5f;
    struct Case {
        std::string name;
        std::vector<CellSpan> selection;
        std::vector<Colour> colours;
    };
    // Read only for its default selection_foreground, which the contexts in the loop leave
    // unchanged.
    RenderContext selecting;
    std::vector<Case> const cases {
        { "no selection", {}, { colour_of(RED), colour_of(BLUE), dim_red, dim_blue, colour_of(RED) } },
        { "the middle selected", { { 0, 2, 3 } },
            { colour_of(RED), colour_of(BLUE), selecting.selection_foreground, dim_blue, colour_of(RED) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TableGlyphs glyphs;
        RenderContext context;
        context.draw_cursor = false;
        context.dim_opacity = 0.5f;
        context.selection = c.selection;
        // Inverse cells take BLUE as text colour, dim ones an alpha of 0.5, and the cell with 0x30
        // both. Joining neighbours by their raw colour fields alone would paint all five like the
        // first.
        auto const frame
            = frame_of({ { "a", RED, BLUE }, { "b", RED, BLUE, 0x10 }, { "c", RED, BLUE, 0x20 }, { "d", RED, BLUE, 0x30 }, { "e", RED, BLUE } }, 5);
        auto const quads = build_frame_quads(frame, context, &glyphs);
        // One glyph per cell in column order, so index i is column i. A wrong count must stop the
        // test before the loop indexes past the end.
        ASSERT_EQ(quads.foreground.size(), c.colours.size());
        for (std::size_t i = 0; i < c.colours.size(); ++i)
            EXPECT_EQ(quads.foreground[i].colour, c.colours[i]) << i;
    }
}

TEST(TerminalFrameBuilding, DecorationsLinesAndDashes)
{
    struct Case {
        std::uint8_t underline;
        float cell_height;
        float scale;
        // Each pair is the x and width of one mark in an 8 wide cell. Style 4 gives two marks
        // starting 4 apart, style 5 one 4 wide dash, and style 9 the same unbroken line as style
        // 1.
        std::vector<std::pair<float, float>> xs_and_widths;
        // Depends on cell height and scale: a 17 high cell gives 1 at either scale, while a 6 high
        // cell at scale 2 gives 0.5, which is 1 / scale.
        float thickness;
    };
    std::vector<Case> const cases {
        { 4, 17, 2, { { 0, 2 }, { 4, 2 } }, 1 },
        { 5, 17, 2, { { 0, 4 } }, 1 },
        { 1, 6, 2, { { 0, 8 } }, 0.5f },
        { 9, 17, 1, { { 0, 8 } }, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.underline));
        RenderContext context;
        context.draw_cursor = false;
        context.cell_height = c.cell_height;
        context.scale = c.scale;
        auto quads = build_frame_quads(frame_of({ { "", 0, 0, 0, c.underline } }, 1), context, nullptr);
        ASSERT_EQ(quads.foreground.size(), c.xs_and_widths.size());
        for (std::size_t i = 0; i < c.xs_and_widths.size(); ++i) {
            EXPECT_FLOAT_EQ(quads.foreground[i].x, c.xs_and_widths[i].first);
            EXPECT_FLOAT_EQ(quads.foreground[i].width, c.xs_and_widths[i].second);
            EXPECT_FLOAT_EQ(quads.foreground[i].height, c.thickness);
        }
    }
    // Double underline, then the strike line, on a hidden cell.
    RenderContext context;
    context.draw_cursor = false;
    // 0x48 joins hidden (0x40) and strike (0x08). Hiding a cell removes its text but not its
    // lines.
    auto quads = build_frame_quads(frame_of({ { "h", 0, 0, 0x48, 2 } }, 1), context, nullptr);
    ASSERT_EQ(quads.foreground.size(), 3u);
    EXPECT_FLOAT_EQ(quads.foreground[1].y - quads.foreground[0].y, 2);
    EXPECT_FLOAT_EQ(quads.foreground[2].y, (17 - 4) * 0.62f);
}

TEST(TerminalFrameBuilding, CursorsAndTheScrollbar)
{
    struct Case {
        std::uint8_t style;
        std::int64_t col;
        // Listed in the order the builder emits them. For an 8 by 17 cell, style 3 gives the top,
        // bottom, left and right edges, the right one at x = 8 - 1 = 7. Style 7 fills the cell as
        // style 0 does.
        std::vector<std::array<float, 4>> rects; // x, y, width, height
    };
    std::vector<Case> const cases {
        { 0, 0, { { 0, 0, 8, 17 } } },
        { 7, 0, { { 0, 0, 8, 17 } } },
        { 1, 1, { { 8, 0, 1, 17 } } },
        { 2, 0, { { 0, 16, 8, 1 } } },
        { 3, 0, { { 0, 0, 8, 1 }, { 0, 16, 8, 1 }, { 0, 0, 1, 17 }, { 7, 0, 1, 17 } } },
        // Past the last column the cursor is one cell wide beyond it.
        { 1, 2, { { 16, 0, 1, 17 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.style));
        auto frame = frame_of({ {}, {} }, 2);
        frame.cursorVisible = true;
        frame.cursorStyle = c.style;
        frame.cursorCol = c.col;
        RenderContext context;
        auto quads = build_frame_quads(frame, context, nullptr);
        ASSERT_EQ(quads.foreground.size(), c.rects.size());
        for (std::size_t i = 0; i < c.rects.size(); ++i)
            EXPECT_EQ((std::array { quads.foreground[i].x, quads.foreground[i].y, quads.foreground[i].width, quads.foreground[i].height }),
                c.rects[i]);
    }

    auto frame = frame_of({ {} }, 1);
    // The thumb is scaled to the view: y = 75 / 100 * 400 = 300 and height = 25 / 100 * 400 = 100.
    // Its left edge is 6 in from the right, 200 - 6 = 194.
    frame.scrollbarTotal = 100;
    frame.scrollbarLen = 25;
    frame.scrollbarOffset = 75;
    RenderContext context;
    context.view_width = 200;
    context.view_height = 400;
    auto quads = build_frame_quads(frame, context, nullptr);
    ASSERT_EQ(quads.foreground.size(), 1u);
    EXPECT_FLOAT_EQ(quads.foreground[0].y, 300);
    EXPECT_FLOAT_EQ(quads.foreground[0].height, 100);
    EXPECT_FLOAT_EQ(quads.foreground[0].x, 194);
    // A length of 25 now exceeds the total of 1, so there is nothing to scroll and no thumb is
    // expected.
    frame.scrollbarTotal = 1;
    EXPECT_TRUE(build_frame_quads(frame, context, nullptr).foreground.empty());
}

TEST(TerminalFrameBuilding, MarkedTextTakesTwoCellsForAWideCharacter)
{
    TableGlyphs glyphs;
    RenderContext context;
    context.draw_cursor = false;
    context.marked_text = "a\xED\x95\x9C";
    // Column 3 lies outside the one-column grid, yet the marked text is drawn there, from x = 3 *
    // 8 = 24.
    context.marked_col = 3;
    auto quads = build_frame_quads(frame_of({ {} }, 1), context, &glyphs);
    // Per character: background, glyph, underline.
    ASSERT_EQ(quads.foreground.size(), 6u);
    EXPECT_FLOAT_EQ(quads.foreground[0].x, 24);
    EXPECT_FLOAT_EQ(quads.foreground[0].width, 8);
    // Quad 3 is the second character's background. It starts one cell after the first, at 24 + 8 =
    // 32, and spans two cells.
    EXPECT_FLOAT_EQ(quads.foreground[3].x, 32);
    EXPECT_FLOAT_EQ(quads.foreground[3].width, 16);
}

TEST(TerminalFrameBuilding, PlainCellsAppendedToTheirRunGiveWhatTheCellByCellStepGives)
{
    // build_frame_quads appends a plain ASCII cell that continues a run without the general
    // step; every neighbour that must not be appended so (another colour, style, background,
    // inverse, dim, strike, underline, hidden, wide or non-ASCII text, a sprite, a blank, an
    // image placeholder, a byte past the text) and every context where colours are not a
    // function of the cell (a selection, a dim opacity that is not a number) must give the same
    // quads, bit for bit, and the same runs shaped.
    ScriptedCell const plain { "p", RED };
    std::vector<std::pair<std::string, ScriptedCell>> const neighbours {
        { "the same", plain },
        { "the default colour", { "q" } },
        { "another colour", { "q", BLUE } },
        { "bold", { "q", RED, 0, 1 } },
        { "italic", { "q", RED, 0, 2 } },
        { "a background", { "q", RED, BLUE } },
        { "a background without alpha", { "q", RED, 0x0000ff00 } },
        { "inverse", { "q", RED, 0, 0x10 } },
        { "dim", { "q", RED, 0, 0x20 } },
        { "inverse and dim of the default colours", { "q", 0, 0, 0x30 } },
        { "struck through", { "q", RED, 0, 0x08 } },
        { "an unknown attribute", { "q", RED, 0, 0x04 } },
        { "underlined", { "q", RED, 0, 0, 1 } },
        { "hidden", { "q", RED, 0, 0x40 } },
        { "two columns", { "q", RED, 0, 0, 0, 2 } },
        { "a wide character", { "\xE4\xB8\xAD", RED, 0, 0, 0, 2 } },
        { "a combining mark", { "e\xCC\x81", RED } },
        { "two bytes", { "\xC3\xA9", RED } },
        { "a box line", { "\xE2\x94\x80", RED } },
        { "a blank", { "", RED } },
        { "an image placeholder", { "\xF4\x8E\xBB\xAE", RED } },
    };
    struct Context {
        std::string name;
        RenderContext context;
    };
    std::vector<Context> contexts(3);
    contexts[0].name = "plain";
    contexts[1].name = "a selection";
    // Covers the neighbour in column 1 and the plain cell in column 2 of the first row, so the
    // selection begins and ends between cells that could otherwise share a run.
    contexts[1].context.selection = { { 0, 1, 3, false } };
    contexts[2].name = "a dim opacity that is not a number";
    // NaN is not equal even to itself, so a colour with this alpha never matches the previous
    // cell's colour under ==.
    contexts[2].context.dim_opacity = std::nanf("");
    // Compares bytes because == would call two identical NaN alphas different. Any padding in Quad
    // would take part as well. The check for empty keeps a null data pointer away from memcmp.
    auto same_bits = [](std::vector<Quad> const& a, std::vector<Quad> const& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Quad)) == 0);
    };
    for (auto const& [name, neighbour] : neighbours)
        for (auto const& context : contexts) {
            SCOPED_TRACE(name + " with " + context.name);
            // The neighbour before, between and after plain cells, on two rows.
            auto frame = frame_of({ plain, neighbour, plain, plain, neighbour, neighbour, plain, neighbour }, 4);
            TableGlyphs fast_glyphs, general_glyphs;
            auto const fast = build_frame_quads(frame, context.context, &fast_glyphs);
            auto const general = build_frame_quads_cell_by_cell(frame, context.context, &general_glyphs);
            EXPECT_TRUE(same_bits(fast.background, general.background));
            EXPECT_TRUE(same_bits(fast.foreground, general.foreground));
            EXPECT_EQ(fast_glyphs.runs, general_glyphs.runs);
            EXPECT_EQ(fast_glyphs.sprites, general_glyphs.sprites);
            // A cell whose byte lies past the text.
            frame.cells[2].textOffset = std::uint32_t(frame.text.size());
            TableGlyphs past_fast, past_general;
            EXPECT_TRUE(same_bits(build_frame_quads(frame, context.context, &past_fast).foreground,
                build_frame_quads_cell_by_cell(frame, context.context, &past_general).foreground));
            EXPECT_EQ(past_fast.runs, past_general.runs);
        }
}
