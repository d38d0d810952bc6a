/*
 * Turns a terminal frame and its render context into background and foreground quads, in
 * device-pixel-snapped positions for the cells and glyphs. A Builder makes one pass over the grid,
 * laying cell backgrounds and gathering neighbouring cells of like style and colours into runs,
 * which go to the glyph source for shaping when something ends them. Search highlights, selection,
 * decorations, cursor, marked text and scrollbar are then appended in that order, and the later
 * ones count on lying over the earlier. The glyph pass also records whether decorations are needed
 * and caches the last cell's colours, so it has to come first.
 */
#include <velmora/ui/terminal/frame_builder.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::terminal {

namespace {

constexpr char32_t IMAGE_PLACEHOLDER = 0x10EEEE;

float rnd(float value) { return round_half_away(value); }

struct Geometry {
    RenderContext const& context;
    // The snapped edges of the grid's columns and rows, worked out once per frame.
    std::vector<float> lefts, tops;

    Geometry(RenderContext const& context_, std::int64_t cols, std::int64_t rows)
        : context(context_)
    {
        // The loop includes cols itself, so the table holds cols + 1 edges and the last column
        // finds its right edge there too. A negative count still leaves edge 0.
        for (std::int64_t col = 0; col <= std::max<std::int64_t>(cols, 0); ++col)
            lefts.push_back(snap(float(col) * context.cell_width));
        for (std::int64_t row = 0; row <= std::max<std::int64_t>(rows, 0); ++row)
            tops.push_back(snap(float(row) * context.cell_height));
    }

    // At scale 1 the product and the quotient change nothing, and the division is dear.
    float snap(float value) const { return context.scale == 1 ? rnd(value) : rnd(value * context.scale) / context.scale; }
    float left(std::int64_t col) const
    {
        // Columns outside the table are worked out by the same formula, so they line up with the
        // stored edges. Marked text that runs past the last column comes this way.
        return col >= 0 && std::size_t(col) < lefts.size() ? lefts[std::size_t(col)] : snap(float(col) * context.cell_width);
    }
    float top(std::int64_t row) const
    {
        return row >= 0 && std::size_t(row) < tops.size() ? tops[std::size_t(row)] : snap(float(row) * context.cell_height);
    }
    // Cell rectangles share device-pixel edges with their neighbours.
    Quad cell(std::int64_t row, std::int64_t col, std::int64_t width) const
    {
        // Width is the difference of two snapped edges, not the snapped cell width, so no gap or
        // overlap builds up along a row. With a cell width of 8.4 at scale 1 the edges are 0, 8,
        // 17 and 25, and the cells are 8, 9 and 8 wide.
        float const l = left(col), t = top(row), r = left(col + width), b = top(row + 1);
        return { l, t, r - l, b - t };
    }
    // Rounding a small cell's share can give 0, so one device pixel, 1 / scale, is the least a
    // line gets. A cell height of 20 gives 1.43, rounded to 1.
    float line_thickness() const { return std::max(rnd(context.cell_height / 14), 1 / context.scale); }
    float cursor_thickness() const { return std::max(rnd(context.cell_height / 12), 1 / context.scale); }
    // The baseline is measured up from the bottom of the cell, so it is taken off the height to
    // get the pen's distance from the top.
    float pen_y(Quad const& rect) const { return rect.y + context.cell_height - context.baseline; }
};

// Leaves the texture rectangle and the parameters that glyph_quad() fills at their defaults.
Quad solid(float x, float y, float width, float height, Colour colour) { return { x, y, width, height, colour }; }

// The low byte is the alpha, as in colour_of(). An alpha of 0 means the cell names no colour of
// its own and the default applies.
bool set(std::uint32_t packed) { return (packed & 0xff) != 0; }

// Decodes UTF-8 by the lead byte alone, without validating it; a sequence cut off at the end
// yields a scalar from the bytes there are. The bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
// summary() and marked_text() step by the same length rule, and the three must agree or columns
// and byte offsets drift apart.
std::u32string scalars(std::string const& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += length;
    }
    return out;
}

// The first scalar of a cell's text and how many it holds, which is all the glyph pass needs
// of nearly every cell, read without making the scalars.
struct ScalarSummary {
    char32_t first = 0;
    std::size_t count = 0;
};

ScalarSummary summary(std::string const& text)
{
    ScalarSummary out;
    for (std::size_t i = 0; i < text.size(); ++out.count) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Later scalars are only counted, so their continuation bytes are stepped over unread. The
        // count equals scalars(text).size().
        if (out.count == 0) {
            char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            out.first = code;
        }
        i += length;
    }
    return out;
}

// The weights add up to 1, so black gives 0 and white 1. Alpha plays no part.
float luminance(Colour const& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// Scalars in these ranges are asked of the glyph source as sprites sized in cells, and are not
// shaped with the text around them.
bool sprite_scalar(char32_t c) { return (c >= 0x2500 && c <= 0x259F) || (c >= 0xE0B0 && c <= 0xE0B3); }

// Serves a single build() call: the frame and context are held by reference and must outlive it,
// and the result is moved out at the end.
class Builder {
public:
    Builder(TerminalGpuFrame const& frame, RenderContext const& context, GlyphSource* glyphs, bool plain_runs)
        : m_frame(frame)
        , m_context(context)
        , m_geometry(context, frame.cols, frame.rows)
        , m_glyphs(glyphs)
        , m_default_fg(colour_of(frame.defaultForeground))
        , m_default_bg(colour_of(frame.defaultBackground))
        // A dim opacity that is not a number makes colours that equal nothing, themselves included.
        , m_colours_compare(context.selection.empty() && context.dim_opacity == context.dim_opacity)
        , m_plain_runs(plain_runs && m_colours_compare)
    {
    }

    FrameQuads build()
    {
        // Nearly every cell of a full screen holds a glyph.
        m_out.foreground.reserve(m_frame.cells.size() + 64);
        // The glyph pass also lays the cell backgrounds, in their own group, so the grid is walked
        // once; the highlights and the selection follow them there. Decorations need a walk of
        // their own only when some cell has one.
        glyph_rows();
        spans(m_context.search_highlights, true);
        spans(m_context.selection, false);
        if (m_decorated)
            decorations();
        cursor();
        marked_text();
        scrollbar();
        return std::move(m_out);
    }

private:
    // A cell that states 0 columns counts as one, which also keeps the row loops moving forward.
    static std::int64_t width_of(TerminalFrameCell const& cell) { return std::max<std::int64_t>(cell.columns, 1); }

    // Visits the cells of a row as the frame's cell(row, col) gives them, without copying each.
    template<typename Visit>
    void walk_row(std::int64_t row, Visit visit)
    {
        if (row < 0 || row >= m_frame.rows)
            return;
        auto const first = std::uint64_t(row * m_frame.cols);
        auto const count = std::uint64_t(m_frame.cells.size());
        for (std::int64_t col = 0; col < m_frame.cols;) {
            // The cell list may be shorter than rows * cols; the walk ends where the cells do.
            if (first + std::uint64_t(col) >= count)
                return;
            auto const& cell = m_frame.cells[first + std::uint64_t(col)];
            visit(cell, col);
            // Grid positions covered by a wide cell are skipped: a cell of 2 columns at column 4
            // is followed by column 6.
            col += width_of(cell);
        }
    }

    bool selected(std::int64_t row, std::int64_t col, std::int64_t width) const
    {
        // Spans are half open, and touching any column of a wide cell selects all of it. Span 3 to
        // 5 meets a cell at column 2 of width 2, since 3 < 4 and 5 > 2.
        return std::ranges::any_of(m_context.selection,
            [&](CellSpan const& span) { return span.row == row && span.startCol < col + width && span.endCol > col; });
    }

    Colour foreground(TerminalFrameCell const& cell, std::int64_t row, std::int64_t col) const
    {
        // Selection comes before inverse and dim, so selected text has one colour whatever its
        // attributes.
        if (selected(row, col, width_of(cell)))
            return m_context.selection_foreground;
        // Inverse swaps the two colours after defaults are filled in, so an inverse cell with
        // neither colour set shows the default background as its text colour.
        bool const inverse = cell.attrs & 0x10;
        Colour colour = inverse ? (set(cell.bg) ? colour_of(cell.bg) : m_default_bg) : (set(cell.fg) ? colour_of(cell.fg) : m_default_fg);
        if (cell.attrs & 0x20)
            colour[3] *= m_context.dim_opacity;
        return colour;
    }

    // The effective foreground and the reference background; a row's neighbours mostly share
    // them, so without a selection the last answer is kept.
    std::pair<Colour, Colour> const& text_colours(TerminalFrameCell const& cell, std::int64_t row, std::int64_t col)
    {
        // With a selection the colours depend on the position as well as the cell, so the key
        // could not stand for them and the stored answer is marked unknown. The returned reference
        // is overwritten by the next call; glyph_cell() copies the pair.
        if (m_context.selection.empty()) {
            // Holds everything foreground() and reference_background() read from a cell when
            // nothing is selected: both packed colours and the inverse and dim bits. An attribute
            // that starts to affect colour must join this mask and those in continues_run() and
            // glyph_cell().
            std::array const key { cell.fg, cell.bg, std::uint32_t(cell.attrs & 0x30) };
            if (m_colours_known && key == m_colours_key)
                return m_colours;
            m_colours_key = key;
            m_colours_known = true;
        } else {
            m_colours_known = false;
        }
        m_colours = { foreground(cell, row, col), reference_background(cell, row, col) };
        return m_colours;
    }

    // The colour the text is judged against when flush() picks its exponent; it lays no quad
    // itself.
    Colour reference_background(TerminalFrameCell const& cell, std::int64_t row, std::int64_t col) const
    {
        if (selected(row, col, width_of(cell)))
            return m_context.selection_colour;
        bool const inverse = cell.attrs & 0x10;
        return inverse ? (set(cell.fg) ? colour_of(cell.fg) : m_default_fg) : (set(cell.bg) ? colour_of(cell.bg) : m_default_bg);
    }

    void background(TerminalFrameCell const& cell, std::int64_t row, std::int64_t col)
    {
        bool const inverse = cell.attrs & 0x10;
        // An inverse cell needs a quad even with no colours set, because its background is then
        // the default foreground. Other cells without a background add nothing.
        if (!inverse && !set(cell.bg))
            return;
        auto rect = m_geometry.cell(row, col, width_of(cell));
        rect.colour = inverse ? (set(cell.fg) ? colour_of(cell.fg) : m_default_fg) : colour_of(cell.bg);
        m_out.background.push_back(rect);
    }

    void spans(std::vector<CellSpan> const& spans, bool search)
    {
        for (auto const& span : spans) {
            // Empty and reversed spans would make quads of zero or negative width.
            if (span.startCol >= span.endCol)
                continue;
            Colour colour = search ? (span.active ? Colour { 1.0f, 0.584f, 0.0f, 0.52f } : Colour { 1.0f, 0.8f, 0.0f, 0.25f })
                                   : m_context.selection_colour;
            m_out.background.push_back(solid(float(span.startCol) * m_context.cell_width, float(span.row) * m_context.cell_height,
                float(span.endCol - span.startCol) * m_context.cell_width, m_context.cell_height, colour));
        }
    }

    void glyph_quad(GlyphEntry const& entry, float pen_x, float pen_y, Colour colour, float exponent)
    {
        // Only the position is snapped; the size stays that of the glyph entry. The first
        // parameter is 2 for an entry with its own colours and 1 for the rest.
        Quad quad { m_geometry.snap(pen_x + entry.bearing_x), m_geometry.snap(pen_y + entry.bearing_y), entry.width, entry.height, colour,
            entry.uv, { entry.colour ? 2.0f : 1.0f, exponent, 0, 0 } };
        m_out.foreground.push_back(quad);
    }

    // Text waiting to be shaped together. The columns hold one entry per scalar of the text, not
    // per byte or cell, and style and colours mean something only while active is set.
    struct Run {
        std::string text;
        std::vector<std::int64_t> columns;
        int style = 0;
        Colour fg {}, bg {};
        bool active = false;
    };

    void flush(Run& run, std::int64_t row)
    {
        if (run.active && !run.text.empty() && m_glyphs) {
            // Text at least as light as its background gets 1 / 1.35, about 0.74, and darker text
            // gets 1.35. The choice is made once for the run, which is why a run may not mix
            // backgrounds any more than foregrounds.
            float const exponent = luminance(run.fg) >= luminance(run.bg) ? 1 / 1.35f : 1.35f;
            m_glyphs->place_into(run.text, run.columns, run.style, m_context.ligatures, m_placed);
            float const pen_y = m_geometry.top(row) + m_context.cell_height - m_context.baseline;
            // Each glyph starts from the snapped edge of its own column, so rounding does not add
            // up along the run. Those without an entry draw nothing.
            for (auto const& placed : m_placed)
                if (*placed.entry)
                    glyph_quad(**placed.entry, m_geometry.left(placed.column), pen_y, run.fg, exponent);
        }
        // Clearing happens even when nothing was drawn, for instance without a glyph source, so
        // old text cannot leak into the next run.
        run.text.clear();
        run.columns.clear();
        run.active = false;
    }

    // Whether the cell before left nothing for this one but its byte and column to add to the
    // run: one ASCII byte in the run's style and the colour key of the cell before, without a
    // selection (so that key alone decides its colours), a background, an inverse, a strike or
    // an underline, and not hidden. That is what a line of text is made of, and the general
    // step for such a cell comes to the same.
    bool continues_run(TerminalFrameCell const& cell, Run const& run) const
    {
        // 0x58 joins hidden 0x40, inverse 0x10 and strike 0x08. The sprite ranges and the image
        // placeholder lie above 0x7F, so the ASCII test rules them out as well. Anything new that
        // glyph_cell() does for such a cell must be excluded here, or the direct path will miss
        // it.
        return run.active && cell.textLen == 1 && (cell.attrs & 0x58) == 0 && (cell.attrs & 0x03) == run.style && cell.underline == 0
            && !set(cell.bg) && m_colours_known && cell.fg == m_colours_key[0] && cell.bg == m_colours_key[1]
            && (cell.attrs & 0x30u) == m_colours_key[2] && cell.textOffset < m_frame.text.size() && m_frame.text[cell.textOffset] < 0x80;
    }

    void glyph_rows()
    {
        Run run;
        for (std::int64_t row = 0; row < m_frame.rows; ++row) {
            // The same walk as walk_row(), with the direct append put in. For "ab" in red and "c"
            // in blue, a opens a run through glyph_cell(), b is appended directly, and c fails the
            // key test, so glyph_cell() flushes "ab" with columns 0 and 1 and opens another.
            if (m_plain_runs) {
                auto const first = std::uint64_t(row * m_frame.cols);
                auto const count = std::uint64_t(m_frame.cells.size());
                for (std::int64_t col = 0; col < m_frame.cols && first + std::uint64_t(col) < count;) {
                    auto const& cell = m_frame.cells[first + std::uint64_t(col)];
                    if (continues_run(cell, run)) {
                        run.text += char(m_frame.text[cell.textOffset]);
                        run.columns.push_back(col);
                    } else {
                        glyph_cell(cell, row, col, run);
                    }
                    col += width_of(cell);
                }
            } else {
                walk_row(row, [&](TerminalFrameCell const& cell, std::int64_t col) { glyph_cell(cell, row, col, run); });
            }
            // Runs end with their row, since flush() places all the glyphs of a run at one height.
            flush(run, row);
        }
    }

    // A cell's background and its part of the glyph runs.
    void glyph_cell(TerminalFrameCell const& cell, std::int64_t row, std::int64_t col, Run& run)
    {
        background(cell, row, col);
        // Background and decoration are noted before the early returns, so a cell that is blank or
        // hidden still gets its background and can still call for the decoration pass.
        m_decorated = m_decorated || cell.underline != 0 || (cell.attrs & 0x08);
        if (cell.textLen == 0 || (cell.attrs & 0x40))
            return flush(run, row);
        // One ASCII byte, which is most cells, is its own text and goes into the run as it is.
        bool const ascii = cell.textLen == 1 && cell.textOffset < m_frame.text.size() && m_frame.text[cell.textOffset] < 0x80;
        if (!ascii)
            m_text = m_frame.cell_text(cell);
        auto const code = ascii ? ScalarSummary { char32_t(m_frame.text[cell.textOffset]), 1 } : summary(m_text);
        // An image placeholder draws no glyph, but it ends the run as a blank cell does.
        if (code.count == 0 || code.first == IMAGE_PLACEHOLDER)
            return flush(run, row);
        // Must be worked out before text_colours(), which replaces the key with this cell's own.
        bool const same_colours = m_colours_known && m_colours_compare && m_colours_key[0] == cell.fg
            && m_colours_key[1] == cell.bg && m_colours_key[2] == std::uint32_t(cell.attrs & 0x30);
        auto const [fg, bg] = text_colours(cell, row, col);
        // A sprite scalar followed by combining marks has a count above 1 and is shaped as text
        // instead.
        if (code.count == 1 && sprite_scalar(code.first)) {
            flush(run, row);
            auto const width = width_of(cell);
            // The width asked for is capped at 8 columns. If there is no sprite the cell stays
            // without a glyph; it does not fall back to shaping.
            if (auto entry = m_glyphs ? m_glyphs->sprite(code.first, int(std::min<std::int64_t>(width, 8))) : std::nullopt) {
                auto const rect = m_geometry.cell(row, col, width);
                glyph_quad(*entry, rect.x, m_geometry.pen_y(rect), fg, 1.0f);
            }
            return;
        }
        int const style = cell.attrs & 0x03;
        // Colours of the cell before (kept from it without a selection) went into the run
        // or ended it, so an active run already holds them.
        if (!(run.active && run.style == style && (same_colours || (run.fg == fg && run.bg == bg)))) {
            flush(run, row);
            // The flush emptied the text and columns; their storage is kept.
            run.style = style;
            run.fg = fg;
            run.bg = bg;
            run.active = true;
        }
        if (ascii)
            run.text += char(code.first);
        else
            run.text += m_text;
        // Every scalar gets the column of its cell, so an e with a combining accent at column 7
        // adds 7 twice and both glyphs start from the same edge.
        if (code.count == 1)
            run.columns.push_back(col);
        else
            run.columns.insert(run.columns.end(), code.count, col);
    }

    void decorations()
    {
        float const t = m_geometry.line_thickness();
        for (std::int64_t row = 0; row < m_frame.rows; ++row)
            walk_row(row, [&](TerminalFrameCell const& cell, std::int64_t col) {
                bool const strike = cell.attrs & 0x08;
                if (cell.underline == 0 && !strike)
                    return;
                // The placeholder's cell is no text to decorate, so its underline and strike are
                // left out.
                if (auto code = summary(m_frame.cell_text(cell)); code.count > 0 && code.first == IMAGE_PLACEHOLDER)
                    return;
                auto const line = foreground(cell, row, col);
                auto const rect = m_geometry.cell(row, col, width_of(cell));
                if (cell.underline != 0) {
                    // The underline begins one thickness below the pen line. Without a colour of
                    // its own it takes the text's, with dimming and selection already applied.
                    auto quads = underline_quads(cell.underline, rect.x, m_geometry.pen_y(rect) + t, rect.width, t,
                        set(cell.underlineColor) ? colour_of(cell.underlineColor) : line);
                    m_out.foreground.insert(m_out.foreground.end(), quads.begin(), quads.end());
                }
                if (strike)
                    m_out.foreground.push_back(
                        solid(rect.x, rect.y + (m_context.cell_height - m_context.baseline) * 0.62f, rect.width, t, line));
            });
    }

    // Text laid at one pen position, each glyph placed by its bearing.
    void plain_text(std::string const& text, Quad const& rect, Colour colour)
    {
        if (text.empty() || !m_glyphs)
            return;
        // The shaper wants one column per scalar. All are 0 because the columns it returns are
        // ignored here and each glyph starts at the left of rect.
        std::vector<std::int64_t> columns(scalars(text).size(), 0);
        for (auto const& shaped : m_glyphs->shape(text, columns, 0, false))
            if (auto entry = m_glyphs->glyph(shaped.font, shaped.glyph))
                glyph_quad(*entry, rect.x, m_geometry.pen_y(rect), colour, 1.0f);
    }

    void cursor()
    {
        if (!m_context.draw_cursor || !m_frame.cursorVisible)
            return;
        auto const cell = m_frame.cell(m_frame.cursorRow, m_frame.cursorCol);
        // A cursor on a wide cell covers its full width; where the frame has no cell it is one
        // column wide.
        auto const rect = m_geometry.cell(m_frame.cursorRow, m_frame.cursorCol, cell ? width_of(*cell) : 1);
        float const c = m_geometry.cursor_thickness();
        auto const colour = m_context.cursor_colour;
        auto& out = m_out.foreground;
        // Style numbers above 3 are treated as 0 before the conversion.
        switch (cursor_style_of(m_frame.cursorStyle == 3 ? 3 : m_frame.cursorStyle > 3 ? 0 : m_frame.cursorStyle)) {
        case CursorStyle::bar:
            out.push_back(solid(rect.x, rect.y, c, rect.height, colour));
            return;
        case CursorStyle::underline:
            out.push_back(solid(rect.x, rect.y + rect.height - c, rect.width, c, colour));
            return;
        case CursorStyle::block_hollow:
            out.push_back(solid(rect.x, rect.y, rect.width, c, colour));
            out.push_back(solid(rect.x, rect.y + rect.height - c, rect.width, c, colour));
            out.push_back(solid(rect.x, rect.y, c, rect.height, colour));
            out.push_back(solid(rect.x + rect.width - c, rect.y, c, rect.height, colour));
            return;
        case CursorStyle::block:
            out.push_back(solid(rect.x, rect.y, rect.width, rect.height, colour));
            // The block hides the glyph laid earlier, so the cell's text is drawn again over it in
            // the default background colour.
            if (cell && cell->textLen != 0)
                plain_text(m_frame.cell_text(*cell), rect, m_default_bg);
            return;
        }
    }

    void marked_text()
    {
        if (m_context.marked_text.empty())
            return;
        float const t = m_geometry.line_thickness();
        auto col = m_context.marked_col;
        // One character per scalar, its combining marks kept with it.
        auto const code = scalars(m_context.marked_text);
        std::size_t byte = 0;
        auto const& text = m_context.marked_text;
        // Three positions advance together: i in scalars, byte in the UTF-8 text and col on the
        // grid. For e, U+0301 and U+4E2D the first step takes two scalars and 3 bytes in one
        // column, and the second takes the last scalar and 3 bytes in two columns.
        for (std::size_t i = 0; i < code.size();) {
            // Starting at i + 1 guarantees progress: a combining mark with nothing before it forms
            // a character of its own.
            std::size_t j = i + 1;
            while (j < code.size() && code[j] >= 0x300 && code[j] <= 0x36F)
                ++j;
            std::size_t end = byte;
            for (std::size_t k = i; k < j; ++k) {
                auto const lead = static_cast<unsigned char>(text[end]);
                end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            }
            bool const wide = std::any_of(code.begin() + std::ptrdiff_t(i), code.begin() + std::ptrdiff_t(j), [](char32_t c) { return c > 0x10FF; });
            auto const width = wide ? 2 : 1;
            auto rect = m_geometry.cell(m_context.marked_row, col, width);
            // The fill goes first to cover the grid's own glyphs, then the text, then its
            // underline.
            m_out.foreground.push_back(solid(rect.x, rect.y, rect.width, rect.height, m_context.marked_text_background));
            plain_text(text.substr(byte, end - byte), rect, m_context.marked_text_colour);
            m_out.foreground.push_back(solid(rect.x, rect.y + rect.height - t, rect.width, t, m_context.marked_text_colour));
            col += width;
            byte = end;
            i = j;
        }
    }

    void scrollbar()
    {
        // Nothing to scroll when all the lines fit in the rows.
        if (m_frame.scrollbarTotal <= std::uint64_t(std::max<std::int64_t>(m_frame.rows, 0)) || m_frame.scrollbarLen == 0)
            return;
        float const h = m_context.view_height;
        // With a view height of 600, a total of 1000 and a length of 100 the thumb is 60 and the
        // track 540; an offset of 450 gives 450 / 900 = 0.5, so the thumb starts at 270. The 24
        // keeps it visible in a long history.
        float const thumb = std::max(24.0f, h * float(m_frame.scrollbarLen) / float(m_frame.scrollbarTotal));
        float const track = std::max(0.0f, h - thumb);
        float position = 0;
        // The test keeps the unsigned difference from wrapping and the divisor from being 0.
        if (m_frame.scrollbarLen < m_frame.scrollbarTotal)
            position = std::clamp(float(m_frame.scrollbarOffset) / float(m_frame.scrollbarTotal - m_frame.scrollbarLen), 0.0f, 1.0f);
        m_out.foreground.push_back(solid(m_context.view_width - 4 - 2, position * track, 4, thumb, m_context.scrollbar_colour));
    }

    TerminalGpuFrame const& m_frame;
    RenderContext const& m_context;
    Geometry m_geometry;
    GlyphSource* m_glyphs;
    Colour m_default_fg;
    Colour m_default_bg;
    FrameQuads m_out;
    std::pair<Colour, Colour> m_colours;
    // Foreground, background and the 0x30 attribute bits of the last cell coloured; meaningful
    // only while m_colours_known is set.
    std::array<std::uint32_t, 3> m_colours_key {};
    bool m_colours_known = false;
    bool m_colours_compare; // whether cells of the last cell's colour key have its colours and they compare equal
    // Must stay declared after m_colours_compare, which its initialiser reads, because members are
    // initialised in declaration order.
    bool m_plain_runs; // whether plain cells that continue a run are appended to it directly
    bool m_decorated = false; // some cell has an underline or a strike line
    std::string m_text; // the cell text at hand
    std::vector<PlacedGlyph> m_placed; // the run at hand, shaped and with its glyphs' entries
};

}

// Red is in the top byte and alpha in the lowest: 0xFF8000FF gives 1, 0.502, 0 and 1.
Colour colour_of(std::uint32_t packed)
{
    return { float((packed >> 24) & 0xff) / 255.0f, float((packed >> 16) & 0xff) / 255.0f, float((packed >> 8) & 0xff) / 255.0f,
        float(packed & 0xff) / 255.0f };
}

// The thickness t must be above 0, since the dashed styles step by multiples of it and would not
// advance otherwise. line_thickness() ensures that for the decoration pass.
std::vector<Quad> underline_quads(int style, float left, float y, float width, float t, Colour colour)
{
    std::vector<Quad> quads;
    auto dashes = [&](float length, float every) {
        // The last dash is cut at the right edge: with t = 1 and a width of 9, style 4 starts
        // dashes at 0, 4 and 8 with lengths 2, 2 and 1. The pattern starts afresh at each cell.
        for (float x = left; x < left + width; x += every)
            quads.push_back(solid(x, y, std::min(length, left + width - x), t, colour));
    };
    switch (style) {
    case 2:
        quads.push_back(solid(left, y, width, t, colour));
        quads.push_back(solid(left, y + 2 * t, width, t, colour));
        break;
    case 3:
        quads.push_back(solid(left, y, width, 2 * t, colour));
        break;
    case 4:
        dashes(2 * t, 4 * t);
        break;
    case 5:
        dashes(4 * t, 8 * t);
        break;
    // Style 1 and numbers not listed above get a single line.
    default:
        quads.push_back(solid(left, y, width, t, colour));
        break;
    }
    return quads;
}

// The glyph source may be null: backgrounds, decorations, cursor shapes and the scrollbar are
// still built, only glyphs are left out.
FrameQuads build_frame_quads(TerminalGpuFrame const& frame, RenderContext const& context, GlyphSource* glyphs)
{
    return Builder(frame, context, glyphs, true).build();
}

// Sends every cell through glyph_cell(), without the direct append for plain cells. The two
// functions should give equal quads, so a change to either path has to hold for both.
FrameQuads build_frame_quads_cell_by_cell(TerminalGpuFrame const& frame, RenderContext const& context, GlyphSource* glyphs)
{
    return Builder(frame, context, glyphs, false).build();
}

}
