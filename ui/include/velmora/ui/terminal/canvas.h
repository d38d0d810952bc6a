#pragma once

// The canvas's own logic, apart from its widget: what it tells automation of the grid it
// shows, and its inline images (decoding a snapshot's pictures, keeping the placements whose
// picture is known, where each visible one is drawn, the placeholder form in which cells carry
// the pieces of a virtual placement, and which image lies under a point).

#include <velmora/ui/terminal/records.h>
#include <velmora/ui/terminal/runtime.h>

#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::ui::terminal {

// The grid the canvas shows: the frame's size (one cell at least each way), colours and cursor,
// or the canvas's own defaults before its first frame.
struct CanvasGrid {
    std::int64_t cols = 120, rows = 32;
    std::uint64_t generation = 0;
    std::uint32_t default_foreground = 0xFFFFFFFF;
    std::uint32_t default_background = 0xFF;
    std::int64_t cursor_row = 0, cursor_col = 0;
    bool cursor_visible = true;
    CursorStyle cursor_style = CursorStyle::block;
    bool operator==(CanvasGrid const&) const = default;
};
CanvasGrid canvas_snapshot(TerminalGpuFrame const* frame);

// The grid the canvas asks of its session: columns and rows in view points, the cell in device
// pixels.
struct GridReport {
    std::uint16_t cols = 0, rows = 0;
    std::uint16_t cell_width = 0, cell_height = 0;
    bool operator==(GridReport const&) const = default;
};

// The grid a canvas of a size holds in cells of a size: as many whole cells as fit across
// (20 ... 65535) and down below the 4 points the rows leave free (4 ... 65535). It reports
// only a grid whose columns or rows differ from the last one it reported, so a resize within
// a cell, or a new font of the same grid, sends the session nothing.
class GridSizer {
public:
    std::optional<GridReport> recalculate(double width, double height, double cell_width, double cell_height, double scale);

private:
    std::optional<std::pair<std::uint16_t, std::uint16_t>> m_last_sent;
};

// Where and how one image is drawn: view points from the top-left, and a rectangle of the
// image's pixels.
struct RenderImagePlacement {
    std::uint32_t imageID = 0;
    double x = 0, y = 0, width = 0, height = 0;
    double sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    std::int32_t zIndex = 0;
    bool operator==(RenderImagePlacement const&) const = default;
};

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using ImageSurface = std::shared_ptr<cairo_surface_t>;

// Standard Base64 of a PNG picture; nothing for a character outside the alphabet or data that
// is not a PNG.
ImageSurface decode_png_base64(std::string_view text);

// A changed snapshot's pictures and the placements whose picture decoded, in drawing order.
struct CanvasImages {
    std::map<std::uint32_t, ImageSurface> images;
    std::vector<TerminalImagePlacement> placements;
};
// A snapshot that is not marked changed leaves the images as they are.
void apply_image_snapshot(CanvasImages& images, TerminalImageSnapshot const& snapshot);

// The index of a row or column diacritic of the placeholder form, or nothing.
std::optional<int> placeholder_diacritic_index(char32_t scalar);

struct CellGeometry {
    double width = 1, height = 1;
    double scale = 1;
};
std::vector<RenderImagePlacement> unicode_placeholder_placements(
    TerminalGpuFrame const& frame, std::vector<TerminalImagePlacement> const& placements, CellGeometry const& cell);
std::vector<RenderImagePlacement> visible_image_placements(
    TerminalGpuFrame const* frame, std::vector<TerminalImagePlacement> const& placements, CellGeometry const& cell);
// Paints the drawn images below the text (negative z) or above it, each clipped to its
// rectangle and stretched from its source pixels.
void paint_images(cairo_t* cr, CanvasImages const& images, std::vector<RenderImagePlacement> const& drawn, bool below_text);
// The rectangle of a picture fitted into a box with its proportions kept, centred.
struct FittedImage {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(FittedImage const&) const = default;
};
FittedImage fit_image(double image_width, double image_height, double box_width, double box_height);
// The topmost drawn image under (x, y), view points from the top-left.
std::optional<std::uint32_t> image_at(std::vector<RenderImagePlacement> const& drawn, double x, double y);

}
