/*
 * Supplies the terminal canvas with its grid data and its pictures. GridSizer turns a size in
 * points into columns and rows. For pictures, apply_image_snapshot decodes and keeps them,
 * visible_image_placements works out the rectangles for the present scroll position, including
 * those spelled as placeholder characters in cells, and paint_images draws that list. image_at
 * reads the same list backwards to find the picture on top.
 */
#include <velmora/ui/terminal/canvas.h>

#include <velmora/base/strings.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace velmora::ui::terminal {

// Without a frame the grid has its default values; with one it has at least one column and one
// row, even if the frame reports 0.
CanvasGrid canvas_snapshot(TerminalGpuFrame const* frame)
{
    if (!frame)
        return {};
    return {
        .cols = std::max<std::int64_t>(1, frame->cols),
        .rows = std::max<std::int64_t>(1, frame->rows),
        .generation = frame->generation,
        .default_foreground = frame->defaultForeground,
        .default_background = frame->defaultBackground,
        .cursor_row = frame->cursorRow,
        .cursor_col = frame->cursorCol,
        .cursor_visible = frame->cursorVisible,
        .cursor_style = cursor_style_of(frame->cursorStyle),
    };
}

// Gives a report only when columns or rows differ from the last one sent. A width of 805 with
// cells 8 wide gives 100 columns; a height of 484 with cells 16 high gives (484 - 4) / 16 = 30
// rows. At scale 2 the cell is reported as 16 by 32 pixels.
std::optional<GridReport> GridSizer::recalculate(double width, double height, double cell_width, double cell_height, double scale)
{
    constexpr double MOST = 65535;
    // A cell keeps at least a point each way; lengths are clamped before they become integers.
    cell_width = std::max(cell_width, 1.0);
    cell_height = std::max(cell_height, 1.0);
    scale = std::isfinite(scale) && scale > 0 ? scale : 1;
    auto cells = [&](double length, double cell, double least) {
        double const fitted = std::trunc(std::max(length, 0.0) / cell);
        // The clamp comes before the cast because converting a double outside the range of
        // uint16_t is undefined. A length that is not a number falls to the least count, as clamp
        // would let it through.
        return std::uint16_t(std::clamp(std::isnan(fitted) ? least : fitted, least, MOST));
    };
    auto pixels = [&](double length) { return std::uint16_t(std::clamp(std::round(length * scale), 1.0, MOST)); };
    GridReport report { cells(width, cell_width, 20), cells(height - 4, cell_height, 4), pixels(cell_width), pixels(cell_height) };
    std::pair const size { report.cols, report.rows };
    if (m_last_sent == size)
        return std::nullopt;
    m_last_sent = size;
    return report;
}

namespace {

int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict decoding: the length must be a multiple of 4, and line breaks or other foreign characters
// fail the whole text. Empty text gives an empty vector, not a failure.
std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool const last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            auto const c = static_cast<unsigned char>(text[i + std::size_t(k)]);
            // Padding is accepted only as the third or fourth character of the last group.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            // Once padding has begun nothing but padding may follow, so "=A" at the end fails.
            if (padding || (values[k] = base64_value(c)) < 0)
                return std::nullopt;
        }
        // Four 6-bit values make 24 bits, cut into up to three bytes. "TWE=" has the values 19,
        // 22, 4 and 0 with one padding, so two bytes come out, "Ma".
        std::uint32_t const bits = std::uint32_t(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
        out.push_back(static_cast<unsigned char>(bits >> 16));
        if (padding < 2)
            out.push_back(static_cast<unsigned char>(bits >> 8 & 0xff));
        if (padding < 1)
            out.push_back(static_cast<unsigned char>(bits & 0xff));
    }
    return out;
}

// Read position over bytes it does not own; the vector has to outlive the reading.
struct PngReader {
    std::vector<unsigned char> const& bytes;
    std::size_t at = 0;
};

// The combining marks of the placeholder form, in their published order, as ranges.
constexpr std::pair<char32_t, char32_t> DIACRITIC_RANGES[] {
    { 0x0305, 0x0305 }, { 0x030D, 0x030E }, { 0x0310, 0x0310 }, { 0x0312, 0x0312 }, { 0x033D, 0x033F }, { 0x0346, 0x0346 },
    { 0x034A, 0x034C }, { 0x0350, 0x0352 }, { 0x0357, 0x0357 }, { 0x035B, 0x035B }, { 0x0363, 0x036F }, { 0x0483, 0x0487 },
    { 0x0592, 0x0595 }, { 0x0597, 0x0599 }, { 0x059C, 0x05A1 }, { 0x05A8, 0x05A9 }, { 0x05AB, 0x05AC }, { 0x05AF, 0x05AF },
    { 0x05C4, 0x05C4 }, { 0x0610, 0x0617 }, { 0x0657, 0x065B }, { 0x065D, 0x065E }, { 0x06D6, 0x06DC }, { 0x06DF, 0x06E2 },
    { 0x06E4, 0x06E4 }, { 0x06E7, 0x06E8 }, { 0x06EB, 0x06EC }, { 0x0730, 0x0730 }, { 0x0732, 0x0733 }, { 0x0735, 0x0736 },
    { 0x073A, 0x073A }, { 0x073D, 0x073D }, { 0x073F, 0x0741 }, { 0x0743, 0x0743 }, { 0x0745, 0x0745 }, { 0x0747, 0x0747 },
    { 0x0749, 0x074A }, { 0x07EB, 0x07F1 }, { 0x07F3, 0x07F3 }, { 0x0816, 0x0819 }, { 0x081B, 0x0823 }, { 0x0825, 0x0827 },
    { 0x0829, 0x082D }, { 0x0951, 0x0951 }, { 0x0953, 0x0954 }, { 0x0F82, 0x0F83 }, { 0x0F86, 0x0F87 }, { 0x135D, 0x135F },
    { 0x17DD, 0x17DD }, { 0x193A, 0x193A }, { 0x1A17, 0x1A17 }, { 0x1A75, 0x1A7C }, { 0x1B6B, 0x1B6B }, { 0x1B6D, 0x1B73 },
    { 0x1CD0, 0x1CD2 }, { 0x1CDA, 0x1CDB }, { 0x1CE0, 0x1CE0 }, { 0x1DC0, 0x1DC1 }, { 0x1DC3, 0x1DC9 }, { 0x1DCB, 0x1DCC },
    { 0x1DD1, 0x1DE6 }, { 0x1DFE, 0x1DFE }, { 0x20D0, 0x20D1 }, { 0x20D4, 0x20D7 }, { 0x20DB, 0x20DC }, { 0x20E1, 0x20E1 },
    { 0x20E7, 0x20E7 }, { 0x20E9, 0x20E9 }, { 0x20F0, 0x20F0 }, { 0x2CEF, 0x2CF1 }, { 0x2DE0, 0x2DFF }, { 0xA66F, 0xA66F },
    { 0xA67C, 0xA67D }, { 0xA6F0, 0xA6F1 }, { 0xA8E0, 0xA8F1 }, { 0xAAB0, 0xAAB0 }, { 0xAAB2, 0xAAB3 }, { 0xAAB7, 0xAAB8 },
    { 0xAABE, 0xAABF }, { 0xAAC1, 0xAAC1 }, { 0xFE20, 0xFE26 }, { 0x10A0F, 0x10A0F }, { 0x10A38, 0x10A38 }, { 0x1D185, 0x1D189 },
    { 0x1D1AA, 0x1D1AD }, { 0x1D242, 0x1D244 },
};

// Scalars of UTF-8 text, with a replacement for each invalid sequence.
std::vector<char32_t> scalars_of(std::string_view text)
{
    // Each step moves on by the length of the valid or the ill-formed sequence, so one bad
    // sequence costs one replacement and the text after it is still read.
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t value;
        if (auto const length = base::decode_utf8(text, i, value)) {
            out.push_back(value);
            i += length;
        } else {
            out.push_back(0xFFFD);
            i += base::ill_formed_utf8_length(text, i);
        }
    }
    return out;
}

constexpr char32_t PLACEHOLDER = 0x10EEEE;

}

ImageSurface decode_png_base64(std::string_view text)
{
    auto bytes = base64_bytes(text);
    if (!bytes)
        return nullptr;
    PngReader reader { *bytes };
    auto* surface = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) {
            auto* from = static_cast<PngReader*>(closure);
            // Cairo needs exactly the length it asked for, so a shorter rest is an error, not a
            // partial read. at never passes the size, so the subtraction cannot wrap.
            if (from->bytes.size() - from->at < length)
                return CAIRO_STATUS_READ_ERROR;
            std::copy_n(from->bytes.begin() + std::ptrdiff_t(from->at), length, data);
            from->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // On failure cairo returns a surface in an error state, not null, and it still has to be
    // destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return ImageSurface(surface, SurfaceRelease {});
}

// An unchanged snapshot leaves the kept pictures alone; a changed one replaces them all, so a
// picture missing from it is gone. Both new collections are complete before they are moved into
// images.
void apply_image_snapshot(CanvasImages& images, TerminalImageSnapshot const& snapshot)
{
    if (!snapshot.changed)
        return;
    // A repeated id keeps the last picture that decoded.
    std::map<std::uint32_t, ImageSurface> decoded;
    for (auto const& image : snapshot.images)
        if (auto surface = decode_png_base64(image.pngBase64))
            decoded[image.id] = std::move(surface);
    std::vector<TerminalImagePlacement> placements;
    // A placement whose picture did not decode is dropped here, so it takes no part in later
    // layout or hit tests.
    for (auto const& placement : snapshot.placements)
        if (decoded.contains(placement.imageId))
            placements.push_back(placement);
    std::ranges::stable_sort(placements, [](auto const& a, auto const& b) {
        return std::tie(a.zIndex, a.imageId, a.placementId) < std::tie(b.zIndex, b.imageId, b.placementId);
    });
    images.images = std::move(decoded);
    images.placements = std::move(placements);
}

// Gives a mark's place in the order of DIACRITIC_RANGES, which is the number it stands for: 0x0305
// is 0, 0x030D is 1, 0x030E is 2 and 0x0310 is 3. Inserting or reordering a range would shift the
// numbers after it. The table is built once, on the first call.
std::optional<int> placeholder_diacritic_index(char32_t scalar)
{
    static auto const table = [] {
        std::unordered_map<char32_t, int> made;
        int index = 0;
        for (auto [first, last] : DIACRITIC_RANGES)
            for (auto c = first; c <= last; ++c)
                made.emplace(c, index++);
        return made;
    }();
    if (auto found = table.find(scalar); found != table.end())
        return found->second;
    return std::nullopt;
}

// Finds cells whose text starts with PLACEHOLDER and gives each its piece of a virtual placement's
// picture. Up to three marks after it give row, column and the top byte of the image id; marks
// left out are taken from the cell to the left where the run continues. The foreground and
// underline colours carry the lower id bits and the placement id.
std::vector<RenderImagePlacement> unicode_placeholder_placements(
    TerminalGpuFrame const& frame, std::vector<TerminalImagePlacement> const& placements, CellGeometry const& cell)
{
    std::vector<TerminalImagePlacement const*> virtuals;
    for (auto const& placement : placements)
        if (placement.virtualPlacement)
            virtuals.push_back(&placement);
    std::vector<RenderImagePlacement> out;
    if (virtuals.empty() || frame.rows <= 0)
        return out;
    struct Run {
        bool set = false;
        int row = 0, col = 0, msb = 0;
        std::uint32_t image = 0, placement = 0;
    };
    for (std::int64_t r = 0; r < frame.rows; ++r) {
        // A run starts afresh on each line, so a cell never continues from the end of the line
        // above.
        Run run;
        for (std::int64_t c = 0; c < frame.cols; ++c) {
            auto const index = std::uint64_t(r * frame.cols + c);
            if (index >= frame.cells.size())
                continue;
            auto const& data = frame.cells[index];
            std::string_view text;
            // Summed in 64 bits so that a large offset cannot wrap past the check; text out of
            // bounds counts as empty and ends the run.
            if (std::uint64_t(data.textOffset) + data.textLen <= frame.text.size())
                text = std::string_view(reinterpret_cast<char const*>(frame.text.data()) + data.textOffset, data.textLen);
            auto const scalars = scalars_of(text);
            if (scalars.empty() || scalars[0] != PLACEHOLDER) {
                run = {};
                continue;
            }
            auto diacritic = [&](std::size_t k) -> std::optional<int> {
                return k < scalars.size() && k <= 3 ? placeholder_diacritic_index(scalars[k]) : std::nullopt;
            };
            auto const row_mark = diacritic(1), col_mark = diacritic(2), msb_mark = diacritic(3);
            // The top byte of a 32-bit id cannot exceed 255, though the table has marks that count
            // higher.
            if (msb_mark && *msb_mark > 255)
                continue;
            std::uint32_t const image_low = data.fg >> 8;
            std::uint32_t const placement_id = data.underlineColor >> 8;
            bool const continuing = run.set && run.image == image_low && run.placement == placement_id;
            int row = row_mark.value_or(0), col = col_mark.value_or(0), msb = msb_mark.value_or(0);
            // With no row mark the cell is the next column of the run: after a cell marked row 0,
            // column 0, two bare cells of the same colours become columns 1 and 2.
            if (continuing && !row_mark) {
                row = run.row, col = run.col + 1, msb = run.msb;
            } else if (continuing && row == run.row && !col_mark) {
                col = run.col + 1, msb = run.msb;
            } else if (continuing && row == run.row && col_mark && !msb_mark) {
                // Row and column are given but not the top byte. It carries over only if the
                // column is the direct successor; otherwise the cell starts anew with 0.
                msb = col == run.col + 1 ? run.msb : 0;
            }
            // With a top byte of 1 and a lower part of 42 the id is 16777216 + 42 = 16777258.
            std::uint32_t const image = std::uint32_t(msb) << 24 | image_low;
            // Recorded before a placement is looked up, so the following cells can continue the
            // run even if this one draws nothing.
            run = Run { true, row, col, msb, image_low, placement_id };
            // A placement id of 0 names none in particular, so the first virtual placement of the
            // image is taken.
            bool const any_placement = data.underlineColor < 256;
            auto found = std::ranges::find_if(virtuals, [&](auto const* p) {
                return p->imageId == image && (any_placement || p->placementId == placement_id);
            });
            if (found == virtuals.end())
                continue;
            auto const& p = **found;
            // Cells outside the placement's grid draw nothing. As row and col are never negative,
            // this also keeps zero rows or columns from the divisions below.
            if (row >= p.rows || col >= p.columns)
                continue;
            // A source of 100 by 40 over 10 columns and 2 rows has pieces of 10 by 20, so row 1,
            // column 3 starts at 30, 20 in the source.
            double const piece_w = double(p.sourceWidth) / p.columns, piece_h = double(p.sourceHeight) / p.rows;
            out.push_back({ image, double(c) * cell.width, double(r) * cell.height, cell.width, cell.height, p.sourceX + col * piece_w,
                p.sourceY + row * piece_h, piece_w, piece_h, p.zIndex });
        }
    }
    return out;
}

std::vector<RenderImagePlacement> visible_image_placements(
    TerminalGpuFrame const* frame, std::vector<TerminalImagePlacement> const& placements, CellGeometry const& cell)
{
    std::vector<RenderImagePlacement> out;
    if (!frame)
        return out;
    // Limited before the cast, since an offset beyond the signed range would turn negative.
    auto const top = std::int64_t(std::min<std::uint64_t>(frame->scrollbarOffset, std::uint64_t(std::numeric_limits<std::int64_t>::max())));
    for (auto const& p : placements) {
        if (p.virtualPlacement || p.alternateScreen != frame->alternateScreen)
            continue;
        auto const row = p.line - top;
        if (row >= frame->rows || row + p.rows < 1)
            continue;
        out.push_back({ p.imageId, p.col * cell.width + p.xOffset / cell.scale, double(row) * cell.height + p.yOffset / cell.scale,
            p.columns * cell.width, p.rows * cell.height, double(p.sourceX), double(p.sourceY), double(p.sourceWidth),
            double(p.sourceHeight), p.zIndex });
    }
    auto placeholders = unicode_placeholder_placements(*frame, placements, cell);
    out.insert(out.end(), placeholders.begin(), placeholders.end());
    // Lower z first, as later entries are painted over earlier ones; image_at relies on this order
    // too.
    std::ranges::stable_sort(out, [](auto const& a, auto const& b) { return std::tie(a.zIndex, a.imageID) < std::tie(b.zIndex, b.imageID); });
    return out;
}

// Draws one layer: negative z with below_text, the rest without. A full picture takes both passes,
// one on each side of the text.
void paint_images(cairo_t* cr, CanvasImages const& images, std::vector<RenderImagePlacement> const& drawn, bool below_text)
{
    for (auto const& placement : drawn) {
        if ((placement.zIndex < 0) != below_text || placement.sourceWidth <= 0 || placement.sourceHeight <= 0)
            continue;
        auto found = images.images.find(placement.imageID);
        if (found == images.images.end())
            continue;
        cairo_save(cr);
        cairo_rectangle(cr, placement.x, placement.y, placement.width, placement.height);
        cairo_clip(cr);
        // The origin moves to the placement before scaling, so the source offset set afterwards is
        // in the picture's own pixels. The clip hides the parts of the picture outside the wanted
        // piece.
        cairo_translate(cr, placement.x, placement.y);
        cairo_scale(cr, placement.width / placement.sourceWidth, placement.height / placement.sourceHeight);
        cairo_set_source_surface(cr, found->second.get(), -placement.sourceX, -placement.sourceY);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Padding repeats the picture's edge pixels, so smoothing at its border does not blend in
        // transparency.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
}

// Scales the image, up or down, to the largest size that fits with its proportions kept, and
// centres it. An image of 200 by 100 in a box of 100 by 100 has factor 0.5 and lands at 0, 25 with
// size 100 by 50.
FittedImage fit_image(double image_width, double image_height, double box_width, double box_height)
{
    if (image_width <= 0 || image_height <= 0)
        return {};
    double const factor = std::min(box_width / image_width, box_height / image_height);
    double const width = image_width * factor, height = image_height * factor;
    return { (box_width - width) / 2, (box_height - height) / 2, width, height };
}

std::optional<std::uint32_t> image_at(std::vector<RenderImagePlacement> const& drawn, double x, double y)
{
    // Searched from the end because the last one drawn lies on top. Right and bottom edges are
    // excluded, so a point on the border of two neighbouring cells belongs to just one.
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
        if (x >= it->x && x < it->x + it->width && y >= it->y && y < it->y + it->height)
            return it->imageID;
    return std::nullopt;
}

}
