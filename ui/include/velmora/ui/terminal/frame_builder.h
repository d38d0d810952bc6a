#pragma once

// Turning a frame into the renderer's quads: backgrounds, search highlights and the selection
// below; glyphs, sprites, decorations, the cursor, marked text and the scrollbar above. Rectangles
// are in view points from the top-left corner, y growing downward. Glyph shapes and bitmaps come
// from a glyph source (the shaper over the atlas in the product, a table in tests).

#include <velmora/ui/terminal/runtime.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::terminal {

using Colour = std::array<float, 4>; // straight-alpha red, green, blue, alpha

// A packed colour (red in the top byte, alpha in the lowest) as a drawing colour.
Colour colour_of(std::uint32_t packed);

// std::round, halves away from zero, without the library call it is for the baseline
// instruction set and without branches on the fraction, which no predictor guesses: frames
// round every edge and position they place.
inline float round_half_away(float value)
{
    if (!(std::abs(value) < 8388608.0f)) [[unlikely]] // from 2^23 on every float is whole; NaN stays NaN
        return std::round(value);
    auto whole = std::int32_t(value);
    float const rest = value - float(whole); // exact below 2^23
    whole += std::int32_t(rest >= 0.5f) - std::int32_t(rest <= -0.5f);
    return std::copysign(float(whole), value);
}

struct Quad {
    float x = 0, y = 0, width = 0, height = 0;
    Colour colour {};
    std::array<float, 4> uv {}; // atlas left, top, right, bottom (0 to 1)
    std::array<float, 4> mode {}; // 0 solid, 1 coverage glyph, 2 colour glyph; then the coverage exponent
    bool operator==(Quad const&) const = default;
};

struct GlyphEntry {
    std::array<float, 4> uv {};
    float width = 0, height = 0; // points
    float bearing_x = 0, bearing_y = 0; // from the pen on the baseline to the bitmap's top-left
    bool colour = false;
    bool operator==(GlyphEntry const&) const = default;
};

struct ShapedGlyph {
    std::uint32_t glyph = 0;
    std::uint64_t font = 0;
    std::int64_t column = 0;
};

// A glyph of a shaped run at its grid column, with what the source's glyph() answers for it,
// held by the source until its next call.
struct PlacedGlyph {
    std::optional<GlyphEntry> const* entry = nullptr;
    std::int64_t column = 0;
};

class GlyphSource {
public:
    virtual ~GlyphSource() = default;
    // Shapes a run: `columns` holds the grid column of each Unicode scalar of the text.
    virtual std::vector<ShapedGlyph> shape(std::string const& text, std::vector<std::int64_t> const& columns, int style,
        bool ligatures)
        = 0;
    // The same into `out`, whose storage a frame reuses from run to run.
    virtual void shape_into(std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures,
        std::vector<ShapedGlyph>& out)
    {
        out = shape(text, columns, style, ligatures);
    }
    virtual std::optional<GlyphEntry> glyph(std::uint64_t font, std::uint32_t glyph) = 0;
    // shape_into and then glyph() for each glyph, in order, into `out`; a source that keeps
    // shaped runs keeps their entries with them, and a frame asks this once for every run.
    virtual void place_into(std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures,
        std::vector<PlacedGlyph>& out)
    {
        shape_into(text, columns, style, ligatures, m_shaped);
        m_entries.clear();
        for (auto const& shaped : m_shaped)
            m_entries.push_back(glyph(shaped.font, shaped.glyph));
        out.clear();
        for (std::size_t i = 0; i < m_shaped.size(); ++i)
            out.push_back({ &m_entries[i], m_shaped[i].column });
    }
    virtual std::optional<GlyphEntry> sprite(char32_t scalar, int columns) = 0;

private:
    // place_into's run at hand and its glyphs' entries, whose storage is kept.
    std::vector<ShapedGlyph> m_shaped;
    std::vector<std::optional<GlyphEntry>> m_entries;
};

struct CellSpan {
    std::int64_t row = 0, startCol = 0, endCol = 0;
    bool active = false;
};

struct RenderContext {
    float cell_width = 8, cell_height = 17, baseline = 4;
    float scale = 1;
    float view_width = 0, view_height = 0;
    float dim_opacity = 0.5f;
    bool ligatures = false;
    bool draw_cursor = true;
    Colour cursor_colour { 1, 1, 1, 0.8f };
    Colour selection_colour { 0.2f, 0.4f, 0.8f, 0.5f };
    Colour selection_foreground { 1, 1, 1, 1 };
    Colour scrollbar_colour { 1, 1, 1, 0.35f };
    Colour marked_text_colour { 1, 1, 1, 1 };
    Colour marked_text_background { 0.3f, 0.3f, 0.3f, 1 };
    std::vector<CellSpan> selection;
    std::vector<CellSpan> search_highlights;
    std::string marked_text;
    std::int64_t marked_row = 0, marked_col = 0;
};

struct FrameQuads {
    std::vector<Quad> background;
    std::vector<Quad> foreground;
};

FrameQuads build_frame_quads(TerminalGpuFrame const& frame, RenderContext const& context, GlyphSource* glyphs);
// The same, each cell through the general step, without the shortcut build_frame_quads takes
// for plain cells that continue a run: what tests hold that shortcut to.
FrameQuads build_frame_quads_cell_by_cell(TerminalGpuFrame const& frame, RenderContext const& context, GlyphSource* glyphs);

// The quads of an underline style in a cell rectangle, with line thickness t.
std::vector<Quad> underline_quads(int style, float left, float y, float width, float t, Colour colour);

}
