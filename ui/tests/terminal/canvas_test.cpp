// The canvas apart from its widget: what it tells automation of its grid, and its inline images
// (decoding, placements, the placeholder form, painting, hit testing and the preview's fit).

#include "pictures.h"

#include <velmora/ui/terminal/canvas.h>
#include <velmora/ui/terminal/glyph_atlas.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace velmora::ui::terminal;
using velmora::ui::terminal::testing::base64;
using velmora::ui::terminal::testing::png_base64;

TEST(TerminalCanvas, TheSnapshotDescribesTheGridWithTheCanvasDefaultsBeforeAFrame)
{
    // Without a frame the answer is a fixed 120 by 32 grid. Colours carry alpha in their low byte,
    // so 0xFFFFFFFF is opaque white and 0xFF opaque black.
    EXPECT_EQ(canvas_snapshot(nullptr),
        (CanvasGrid { .cols = 120, .rows = 32, .generation = 0, .default_foreground = 0xFFFFFFFF, .default_background = 0xFF,
            .cursor_row = 0, .cursor_col = 0, .cursor_visible = true, .cursor_style = CursorStyle::block }));

    TerminalGpuFrame frame;
    frame.cols = 0;
    frame.rows = 0;
    frame.generation = 7;
    frame.defaultForeground = 0xd0d0d0ff;
    frame.defaultBackground = 0x101010ff;
    frame.cursorRow = 3;
    frame.cursorCol = 9;
    frame.cursorVisible = false;
    frame.cursorStyle = 7;
    auto const grid = canvas_snapshot(&frame);
    EXPECT_EQ(grid.cols, 1) << "a frame without cells still has one column";
    EXPECT_EQ(grid.rows, 1);
    EXPECT_EQ(grid.generation, 7u);
    EXPECT_EQ(grid.default_foreground, 0xd0d0d0ffu);
    EXPECT_EQ(grid.default_background, 0x101010ffu);
    EXPECT_EQ(grid.cursor_row, 3);
    EXPECT_EQ(grid.cursor_col, 9);
    EXPECT_FALSE(grid.cursor_visible);
    EXPECT_EQ(grid.cursor_style, CursorStyle::block_hollow);
}

namespace {

TerminalImagePlacement placement(std::uint32_t image, std::uint32_t id, std::int64_t line, std::int32_t z = 0)
{
    TerminalImagePlacement p;
    p.imageId = image;
    p.placementId = id;
    p.line = line;
    p.col = 2;
    p.columns = 4;
    p.rows = 2;
    p.sourceWidth = 40;
    p.sourceHeight = 20;
    p.zIndex = z;
    return p;
}

// One cell of placeholder text: the placeholder and its diacritics, in the image's colours.
void placeholder_cell(TerminalGpuFrame& frame, std::size_t index, std::u8string const& text, std::uint32_t image, std::uint32_t placement_id)
{
    auto& cell = frame.cells[index];
    // The offset is the text length before this cell's bytes go in, so it has to be read ahead of
    // the insert.
    cell.textOffset = std::uint32_t(frame.text.size());
    cell.textLen = std::uint8_t(text.size());
    // The image id sits above the alpha byte, leaving it 24 bits: image 5 becomes 0x5ff. The
    // placement id is shifted the same way, so 3 becomes 0x300.
    cell.fg = image << 8 | 0xff;
    cell.underlineColor = placement_id << 8;
    frame.text.insert(frame.text.end(), text.begin(), text.end());
}

}

TEST(TerminalCanvas, AChangedSnapshotKeepsDecodedPicturesAndTheirPlacementsInDrawingOrder)
{
    TerminalImageSnapshot snapshot;
    snapshot.changed = true;
    snapshot.images = { { 7, 4, 2, png_base64(4, 2) }, { 8, 1, 1, "not base64!" }, { 9, 1, 1, base64("plain text") } };
    // The placement of image 8 goes with its image, leaving three of the four. They sort by
    // zIndex, then placement id: z -1 puts 3 first, and the two at z 1, given as 2 then 1, come
    // out as 1 then 2.
    snapshot.placements = { placement(7, 2, 0, 1), placement(8, 1, 0), placement(7, 1, 0, 1), placement(7, 3, 0, -1) };
    CanvasImages images;
    apply_image_snapshot(images, snapshot);
    ASSERT_EQ(images.images.size(), 1u) << "bad Base64 and data that is no PNG are left out";
    EXPECT_EQ(cairo_image_surface_get_width(images.images.at(7).get()), 4);
    ASSERT_EQ(images.placements.size(), 3u);
    EXPECT_EQ(images.placements[0].placementId, 3u);
    EXPECT_EQ(images.placements[1].placementId, 1u);
    EXPECT_EQ(images.placements[2].placementId, 2u);

    TerminalImageSnapshot unchanged;
    // This snapshot lists images but no placements, so applying it by mistake would drop the count
    // from three to zero.
    unchanged.images = snapshot.images;
    apply_image_snapshot(images, unchanged);
    EXPECT_EQ(images.placements.size(), 3u) << "an unchanged snapshot is ignored, even with new contents";
}

TEST(TerminalCanvas, VisiblePlacementsFollowTheScrollAndTheScreen)
{
    TerminalGpuFrame frame;
    frame.cols = 20;
    frame.rows = 5;
    frame.scrollbarOffset = 10;
    CellGeometry const cell { 8, 16, 2 };
    auto shifted = placement(1, 1, 9);
    shifted.xOffset = 4;
    shifted.yOffset = 6;
    auto alternate = placement(2, 1, 11);
    alternate.alternateScreen = true;
    std::vector<TerminalImagePlacement> const placements { shifted, alternate, placement(3, 1, 8), placement(4, 1, 15) };
    auto const drawn = visible_image_placements(&frame, placements, cell);
    // The first starts a row above the view and still shows its last row; the one on the other
    // screen, the one wholly above and the one below the view are not drawn.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], (RenderImagePlacement { 1, 2 * 8 + 2, -16 + 3, 32, 32, 0, 0, 40, 20, 0 }));
    EXPECT_TRUE(visible_image_placements(nullptr, placements, cell).empty());
}

TEST(TerminalCanvas, PlaceholderCellsShowPiecesOfTheirVirtualPlacement)
{
    EXPECT_EQ(placeholder_diacritic_index(0x0305), 0);
    EXPECT_EQ(placeholder_diacritic_index(0x030D), 1);
    EXPECT_EQ(placeholder_diacritic_index(0x1D244), 296);
    EXPECT_FALSE(placeholder_diacritic_index(0x0301));

    TerminalGpuFrame frame;
    frame.cols = 6;
    frame.rows = 2;
    frame.cells.resize(12);
    auto image = placement(5, 3, 0);
    image.virtualPlacement = true;
    // Six by two cells over a 60 by 20 source give each cell a 10 by 10 piece.
    image.columns = 6;
    image.rows = 2;
    image.sourceWidth = 60;
    image.sourceHeight = 20;
    // Row 0: column 3 given by diacritics, then one without any, which continues the run; then
    // a placeholder for another placement and one with no diacritics starting over.
    placeholder_cell(frame, 0, u8"\U0010EEEE\u0305\u0310", 5, 3);
    placeholder_cell(frame, 1, u8"\U0010EEEE", 5, 3);
    placeholder_cell(frame, 2, u8"\U0010EEEE", 5, 9);
    // Row 1: the first placeholder of a row without diacritics is row 0 column 0.
    placeholder_cell(frame, 6, u8"\U0010EEEE", 5, 3);
    placeholder_cell(frame, 7, u8"x", 5, 3);
    CellGeometry const cell { 8, 16, 1 };
    auto const drawn = unicode_placeholder_placements(frame, { image }, cell);
    // The pieces come from cells 0, 1 and 6. U+0310 names column 3, so cell 0 reads from source x
    // 30 and cell 1 goes on to 40.
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], (RenderImagePlacement { 5, 0, 0, 8, 16, 30, 0, 10, 10, 0 }));
    EXPECT_EQ(drawn[1], (RenderImagePlacement { 5, 8, 0, 8, 16, 40, 0, 10, 10, 0 }));
    EXPECT_EQ(drawn[2], (RenderImagePlacement { 5, 0, 16, 8, 16, 0, 0, 10, 10, 0 }));

    // A cell whose underline colour carries no placement id matches any placement.
    frame.cells[2].underlineColor = 0x80;
    // 0x80 lies wholly in the low byte, so shifting it out leaves id 0, and cell 2 now adds a
    // fourth piece.
    EXPECT_EQ(unicode_placeholder_placements(frame, { image }, cell).size(), 4u);
}

TEST(TerminalCanvas, TheImageDrawnLastIsTheOneUnderThePoint)
{
    std::vector<RenderImagePlacement> const drawn {
        { 1, 0, 0, 100, 100, 0, 0, 1, 1, 0 },
        { 2, 50, 50, 100, 100, 0, 0, 1, 1, 1 },
    };
    EXPECT_EQ(image_at(drawn, 10, 10), 1u);
    EXPECT_EQ(image_at(drawn, 60, 60), 2u);
    EXPECT_FALSE(image_at(drawn, 200, 10));
}

TEST(TerminalCanvas, ImagesArePaintedOnTheImagePathAtTheirPlace)
{
    TerminalImageSnapshot snapshot;
    snapshot.changed = true;
    snapshot.images = { { 1, 4, 2, png_base64(4, 2) } };
    CanvasImages images;
    apply_image_snapshot(images, snapshot);
    std::vector<RenderImagePlacement> const drawn { { 1, 2, 2, 4, 4, 0, 0, 4, 2, 0 } };
    FrameQuads const none;
    auto* image = rasterize_quads(none, { 0, 0, 0, 1 }, 10, 10, 2, nullptr,
        [&](cairo_t* cr, bool below_text) { paint_images(cr, images, drawn, below_text); });
    // Cairo may hold drawing back, so the surface is flushed before its bytes are read directly.
    cairo_surface_flush(image);
    auto pixel = [&](int x, int y) {
        // Rows are stepped by the stride, which may exceed four bytes per pixel of width. On a
        // little-endian machine the bytes run blue, green, red.
        auto const* data = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + 4 * x;
        return std::uint32_t(data[2]) << 16 | std::uint32_t(data[1]) << 8 | data[0];
    };
    // Points 2 to 6 are device pixels 4 to 12 at scale 2.
    EXPECT_EQ(pixel(6, 6), 0xff0000u);
    EXPECT_EQ(pixel(11, 11), 0xff0000u);
    EXPECT_EQ(pixel(2, 2), 0u);
    EXPECT_EQ(pixel(13, 6), 0u);
    cairo_surface_destroy(image);
}

TEST(TerminalCanvas, ThePreviewFitsTheImageKeepingItsProportions)
{
    // The smaller ratio sets the size: 760 / 40 is 19 and 560 / 20 is 28, so 19 gives 760 by 380,
    // and the 180 points left over are split into 90 above and below.
    EXPECT_EQ(fit_image(40, 20, 760, 560), (FittedImage { 0, 90, 760, 380 }));
    EXPECT_EQ(fit_image(20, 40, 760, 560), (FittedImage { 240, 0, 280, 560 }));
    EXPECT_EQ(fit_image(1000, 1000, 500, 500), (FittedImage { 0, 0, 500, 500 }));
    EXPECT_EQ(fit_image(0, 10, 500, 500), FittedImage {});
}

TEST(TerminalCanvas, TheGridIsTheWholeCellsThatFitHeldToItsBounds)
{
    struct Case {
        char const* name;
        double width, height, cell_width, cell_height, scale;
        GridReport expected;
    };
    // Counts are rounded down and the cell's pixel size to the nearest: 1000 / 7.8 is 128.2,
    // giving 128, while 7.8 * 2 is 15.6, giving 16. In the case without a cell size, 104 points of
    // height give 100 rows, so four points are not counted.
    std::vector<Case> const cases {
        { "a 1000 by 500 view of 7.8 by 15 cells", 1000, 500, 7.8, 15, 2, { 128, 33, 16, 30 } },
        { "narrower than 20 cells and shorter than 4 rows", 100, 50, 7.8, 15, 1, { 20, 4, 8, 15 } },
        { "no bounds yet", 0, 0, 7.8, 15, 1, { 20, 4, 8, 15 } },
        { "cells of no size count a point each", 300, 104, 0, 0, 1, { 300, 100, 1, 1 } },
        { "a view larger than the grid can count", 1e9, 1e9, 7.8, 15, 1, { 65535, 65535, 8, 15 } },
        { "cells wider than a pixel count can hold", 1e6, 1e6, 40000, 15, 2, { 25, 65535, 65535, 30 } },
        { "no scale", 1000, 500, 7.8, 15, 0, { 128, 33, 8, 15 } },
    };
    for (auto const& c : cases) {
        // A sizer remembers its last grid, so each case needs a new one: the second and third
        // expect the same grid, and a shared sizer would answer the third with nullopt.
        GridSizer sizer;
        EXPECT_EQ(sizer.recalculate(c.width, c.height, c.cell_width, c.cell_height, c.scale), c.expected) << c.name;
    }
}

TEST(TerminalCanvas, OnlyAGridOfOtherColumnsOrRowsIsReported)
{
    GridSizer sizer;
    EXPECT_EQ(sizer.recalculate(1000, 500, 7.8, 15, 1), (GridReport { 128, 33, 8, 15 }));
    EXPECT_EQ(sizer.recalculate(1000, 500, 7.8, 15, 1), std::nullopt) << "the same size again";
    EXPECT_EQ(sizer.recalculate(1005, 505, 7.8, 15, 1), std::nullopt) << "less than a cell more";
    // The cell would now be 16 by 30 pixels, but only columns and rows decide: 1000 / 7.81 is
    // still 128 whole cells.
    EXPECT_EQ(sizer.recalculate(1000, 500, 7.81, 15.01, 2), std::nullopt) << "another cell, the same grid";
    EXPECT_EQ(sizer.recalculate(1010, 500, 7.8, 15, 1), (GridReport { 129, 33, 8, 15 }));
    EXPECT_EQ(sizer.recalculate(1000, 500, 7.8, 15, 1), (GridReport { 128, 33, 8, 15 })) << "back to the first size";
}
