#pragma once

// The renderer's glyphs on fontconfig, FreeType and HarfBuzz: the four faces of one text setup
// with a cascade to other installed fonts for characters the face lacks, a shaper that turns
// runs into glyphs of those faces, and one 2048 x 2048 atlas (a Cairo image surface) holding
// every glyph image and every box-drawing sprite, packed shelf by shelf and never evicted.

#include <velmora/ui/terminal/frame_builder.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace velmora::ui::terminal {

inline constexpr int ATLAS_SIZE = 2048;

// One cell of the grid in points: its width and height, and the baseline measured up from
// the cell's bottom edge.
struct CellMetrics {
    float width = 0, height = 0, baseline = 0;
    bool operator==(CellMetrics const&) const = default;
};

// What a face tells of its lines, in points: the advance of a cell's character, the ascender,
// the descender (negative below the baseline) and the leading between lines.
struct FontMeasures {
    double advance = 0, ascender = 0, descender = 0, leading = 0;
};

// The cell of a face: the advance (at least a point), the line with at least 2 points of
// leading times the line-height factor rounded up to the device pixel (at least a point), and
// the baseline that centres the face's ascent and descent in it, on the device pixel below.
CellMetrics cell_metrics(FontMeasures const& font, double line_height_scale, double scale);

// The point size the glyphs are made at: the configured size held to 1 ... 256 points, which a
// face and the atlas can take (a size the settings give as 1e308 would overflow the face's
// fixed-point size).
double glyph_font_size(double configured);

// Shelf allocation inside the atlas: regions edge to edge, left to right, shelf below shelf.
class ShelfPacker {
public:
    std::optional<std::pair<int, int>> allocate(int width, int height);
    void reset() { m_x = m_y = m_shelf = 0; }

private:
    int m_x = 0, m_y = 0, m_shelf = 0;
};

// Paints a box-drawing, block, shade or separator character into a cell of width x height
// points at the origin of `cr` (y downward, device pixels = points x scale); false for a
// character it does not draw.
bool draw_sprite(cairo_t* cr, char32_t scalar, double width, double height, double scale);

class TerminalGlyphs final : public GlyphSource {
public:
    // The family as fontconfig names it ("monospace" for the system's choice) at a size in
    // points, its cells `line_height_scale` times the height of its lines.
    static std::unique_ptr<TerminalGlyphs> create(std::string const& family, double size, double scale, double line_height_scale = 1);
    ~TerminalGlyphs() override;

    CellMetrics metrics() const;
    cairo_surface_t* atlas_surface() const;
    bool full() const;
    // Counts the images placed in the atlas, so a copy of it knows when to refresh.
    std::uint64_t generation() const;

    std::vector<ShapedGlyph> shape(std::string const& text, std::vector<std::int64_t> const& columns, int style,
        bool ligatures) override;
    void shape_into(std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures,
        std::vector<ShapedGlyph>& out) override;
    std::optional<GlyphEntry> glyph(std::uint64_t font, std::uint32_t glyph) override;
    void place_into(std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures,
        std::vector<PlacedGlyph>& out) override;
    std::optional<GlyphEntry> sprite(char32_t scalar, int columns) override;

private:
    struct Impl;
    explicit TerminalGlyphs(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Draws the quads over the default background into an image of the view's size in device
// pixels: the path of screenshots, snapshots and tests, and the fallback where no GL context
// can be had. Inline images are painted twice, in view points: those below the text after the
// backgrounds, and the rest over everything.
using ImagePainter = std::function<void(cairo_t* cr, bool below_text)>;
cairo_surface_t* rasterize_quads(FrameQuads const& quads, Colour background, float view_width, float view_height, float scale,
    cairo_surface_t* atlas, ImagePainter const& paint_images = {});

}
