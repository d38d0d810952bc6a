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

struct CellMetrics {
    float width = 0, height = 0, baseline = 0;
};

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
    // The family as fontconfig names it ("monospace" for the system's choice) at a size in points.
    static std::unique_ptr<TerminalGlyphs> create(std::string const& family, double size, double scale);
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
