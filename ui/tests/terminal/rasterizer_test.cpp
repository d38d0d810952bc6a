// The glyph atlas, the sprites and the image path of the renderer, on the installed fonts. The
// rendered frame is compared with a reference image made once and checked by eye, pixel by pixel
// within a tolerance, since font versions may move an edge by a shade.

#include "scripted_runtime.h"

#include <velmora/ui/terminal/glyph_atlas.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace velmora::ui::terminal;
using velmora::ui::terminal::testing::ScriptedCell;
using velmora::ui::terminal::testing::ScriptedFrame;
using velmora::ui::terminal::testing::ScriptedRuntime;

namespace {

std::filesystem::path const REFERENCES = std::filesystem::path(VELMORA_SOURCE_DIR) / "ui/tests/terminal/references";

TerminalGpuFrame to_frame(ScriptedFrame const& script)
{
    std::vector<TerminalFrameCell> cells;
    std::string text;
    ScriptedRuntime::lay_out(script, cells, text);
    TerminalGpuFrame frame;
    frame.cols = script.cols;
    frame.rows = script.rows;
    frame.cells = cells;
    frame.text.assign(text.begin(), text.end());
    frame.defaultForeground = 0xd0d0d0ff;
    frame.defaultBackground = 0x202020ff;
    frame.cursorVisible = true;
    frame.cursorStyle = script.cursor_style;
    frame.cursorCol = script.cursor_col;
    frame.cursorRow = script.cursor_row;
    frame.scrollbarTotal = script.scrollbar_total;
    frame.scrollbarOffset = script.scrollbar_offset;
    frame.scrollbarLen = script.scrollbar_len;
    return frame;
}

// Text with colours, bold, underline, a wide character, a combining mark and box drawing.
ScriptedFrame mixed_frame()
{
    auto frame = ScriptedFrame::of_lines(
        {
            { "\xE2\x94\x8C", "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x80",
                "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x90" },
            { "\xE2\x94\x82", "l", "s", " ", "-", "l", "a", " ", "e\xCC\x81", "\xE2\x94\x82" },
            { "\xE2\x94\x82", "\xE4\xB8\xAD", "", "b", "o", "l", "d", " ", "\xE2\x96\x88", "\xE2\x94\x82" },
            { "\xE2\x94\x94", "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\xB4", "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x80",
                "\xE2\x94\x80", "\xE2\x94\x80", "\xE2\x94\x98" },
        },
        10);
    frame.cells[11].fg = 0x60c060ff;
    frame.cells[12].fg = 0x60c060ff;
    frame.cells[14].underline = 1;
    frame.cells[21].columns = 2;
    for (int i = 23; i < 27; ++i)
        frame.cells[std::size_t(i)].attrs = 1;
    frame.cells[28].fg = 0xe06040ff;
    frame.cursor_col = 3;
    frame.cursor_row = 1;
    frame.cursor_style = 1;
    return frame;
}

cairo_surface_t* render(ScriptedFrame const& script, TerminalGlyphs& glyphs, float scale)
{
    auto const metrics = glyphs.metrics();
    RenderContext context;
    context.cell_width = metrics.width;
    context.cell_height = metrics.height;
    context.baseline = metrics.baseline;
    context.scale = scale;
    context.view_width = metrics.width * float(script.cols);
    context.view_height = metrics.height * float(script.rows);
    auto const frame = to_frame(script);
    auto quads = build_frame_quads(frame, context, &glyphs);
    return rasterize_quads(quads, colour_of(frame.defaultBackground), context.view_width, context.view_height, scale, glyphs.atlas_surface());
}

// The share of pixels whose channels differ by more than 48 out of 255.
double differing_share(cairo_surface_t* a, cairo_surface_t* b)
{
    int const w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b))
        return 1;
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    int differing = 0;
    for (int y = 0; y < h; ++y) {
        auto const* pa = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
        auto const* pb = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
        for (int x = 0; x < w * 4; x += 4)
            for (int k = 0; k < 4; ++k)
                if (std::abs(int(pa[x + k]) - int(pb[x + k])) > 48) {
                    ++differing;
                    break;
                }
    }
    return double(differing) / double(w * h);
}

// Whether fontconfig lists a face that has the character (in colour, if asked): without one the
// fallback has nowhere to go, which is a machine without the test fonts, not a fault.
bool some_face_has(char32_t scalar, bool colour)
{
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, scalar);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcCharSetDestroy(set);
    if (colour)
        FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    bool const found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

}

TEST(TerminalAtlas, ShelvesFillLeftToRightThenDownAndRefuseWhatDoesNotFit)
{
    ShelfPacker packer;
    EXPECT_EQ(packer.allocate(20, 30), (std::pair { 0, 0 }));
    EXPECT_EQ(packer.allocate(10, 10), (std::pair { 20, 0 }));
    EXPECT_EQ(packer.allocate(ATLAS_SIZE - 30, 5), (std::pair { 30, 0 })); // ends exactly at the edge
    EXPECT_EQ(packer.allocate(1, 1), (std::pair { 0, 30 })); // below the tallest of the shelf
    EXPECT_FALSE(packer.allocate(ATLAS_SIZE + 1, 1));
    EXPECT_FALSE(packer.allocate(10, ATLAS_SIZE));
    packer.reset();
    EXPECT_EQ(packer.allocate(1, 1), (std::pair { 0, 0 }));
}

TEST(TerminalAtlas, SpritesJoinAtTheCellEdges)
{
    // A light horizontal line reaches both edges at the same height; a full block fills the
    // cell; a character outside the painter's ranges paints nothing.
    struct Case {
        char32_t scalar;
        bool painted;
        std::vector<std::pair<int, int>> lit;
        std::vector<std::pair<int, int>> dark;
    };
    std::vector<Case> const cases {
        { 0x2500, true, { { 0, 7 }, { 7, 7 } }, { { 4, 0 }, { 4, 16 } } },
        { 0x2502, true, { { 4, 0 }, { 4, 16 } }, { { 0, 7 }, { 7, 7 } } },
        { 0x250C, true, { { 7, 7 }, { 4, 16 } }, { { 0, 7 }, { 4, 0 } } },
        { 0x2588, true, { { 0, 0 }, { 7, 16 } }, {} },
        { 0x2580, true, { { 3, 2 } }, { { 3, 14 } } },
        { 0x2550, true, { { 0, 6 }, { 0, 8 } }, { { 0, 7 } } },
        { 0x0041, false, {}, { { 4, 8 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(std::uint32_t(c.scalar)));
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 17);
        auto* cr = cairo_create(surface);
        EXPECT_EQ(draw_sprite(cr, c.scalar, 8, 17, 1), c.painted);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        auto alpha = [&](int x, int y) { return cairo_image_surface_get_data(surface)[y * cairo_image_surface_get_stride(surface) + 4 * x + 3]; };
        for (auto [x, y] : c.lit)
            EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
        for (auto [x, y] : c.dark)
            EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
        cairo_surface_destroy(surface);
    }
}

TEST(TerminalAtlas, GlyphsAreRasterisedOnceAndASpaceHasNoImage)
{
    auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, 2);
    if (!glyphs)
        GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    auto const metrics = glyphs->metrics();
    EXPECT_GT(metrics.width, 0);
    EXPECT_GT(metrics.height, metrics.width);
    auto shaped = glyphs->shape("a a", { 0, 1, 2 }, 0, false);
    ASSERT_EQ(shaped.size(), 3u);
    EXPECT_EQ(shaped[2].column, 2);
    auto first = glyphs->glyph(shaped[0].font, shaped[0].glyph);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uv[0], 0);
    EXPECT_FALSE(first->colour);
    EXPECT_FALSE(glyphs->glyph(shaped[1].font, shaped[1].glyph)); // the space
    EXPECT_EQ(glyphs->glyph(shaped[0].font, shaped[0].glyph)->uv, first->uv);
    // A character the face lacks comes from another installed face, when there is one.
    auto cjk = glyphs->shape("\xE4\xB8\xAD", { 0 }, 0, false);
    ASSERT_EQ(cjk.size(), 1u);
    auto sprite = glyphs->sprite(0x2500, 0);
    ASSERT_TRUE(sprite);
    EXPECT_FLOAT_EQ(sprite->width, metrics.width);
    EXPECT_FLOAT_EQ(sprite->bearing_y, metrics.baseline - metrics.height);
    EXPECT_FLOAT_EQ(glyphs->sprite(0x2500, 2)->width, 2 * metrics.width);
}

TEST(TerminalAtlas, AFrameOfMixedTextMatchesItsReferenceImage)
{
    auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, 3);
    if (!glyphs)
        GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    auto* image = render(mixed_frame(), *glyphs, 3);
    auto const reference = REFERENCES / "mixed_frame.png";
    if (char const* write = std::getenv("TERMINAL_WRITE_REFERENCES"); write && std::string(write) == "1")
        cairo_surface_write_to_png(image, reference.c_str());
    auto* expected = cairo_image_surface_create_from_png(reference.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << reference;
    EXPECT_LT(differing_share(image, expected), 0.02);
    cairo_surface_destroy(expected);
    cairo_surface_destroy(image);
}

TEST(TerminalAtlas, FramesOfEveryKindOfCellKeepTheirPicturesToThePixel)
{
    // Exact, unlike the reference above: the image path is integer arithmetic from the glyphs
    // on, so a change to how frames are built or drawn that moves a single channel of a single
    // pixel is a change of what the terminal shows. The pictures were made by the code as it
    // was before frames were drawn faster; a new version of the font needs new ones.
    auto script = ScriptedFrame::of_lines(
        {
            { "l", "s", " ", "-", "l", "a", " ", "b", "o", "l", "d", "\xE2\x94\x82" },
            { "\xE4\xB8\xAD", "", "e\xCC\x81", "x", "d", "b", "u", "s", "i", "t", "\xE2\x96\x88", "\xE2\x96\x92" },
            { "s", "e", "l", "e", "c", "t", "e", "d", " ", "o", "k", "!" },
            { "\xE2\x94\x94", "\xE2\x94\x80", "\xE2\x94\xB4", "\xE2\x94\x98", "c", "u", "r", "W", "W", "f", "i", "=" },
        },
        12);
    auto at = [&](int row, int col) -> ScriptedCell& { return script.cells[std::size_t(row * 12 + col)]; };
    for (int col = 0; col < 2; ++col)
        at(0, col).fg = 0x60c060ff;
    for (int col = 7; col < 11; ++col)
        at(0, col).attrs = 1; // bold
    at(1, 0).columns = 2;
    at(1, 3).attrs = 0x10; // inverse
    at(1, 4).attrs = 0x20; // dim
    at(1, 5).bg = 0x3050a0ff;
    at(1, 6).underline = 1;
    at(1, 7).attrs = 0x08; // struck through
    at(1, 8).attrs = 2; // italic
    at(1, 9).fg = 0xe06040ff;
    at(1, 9).bg = 0xf0f0f0ff;
    at(2, 10).fg = 0x4080ffff;
    at(3, 7).fg = 0xffff00ff;
    at(3, 8).attrs = 0x11; // bold and inverse
    script.cursor_row = 3;
    script.cursor_col = 5;
    struct Case {
        char const* name;
        std::uint8_t cursor_style;
        float scale;
        bool selection;
    };
    Case const cases[] = {
        { "block_cursor_selection", 0, 1, true },
        { "bar_cursor", 1, 1, false },
        { "hollow_cursor_selection_x2", 3, 2, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, c.scale);
        if (!glyphs)
            GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
        script.cursor_style = c.cursor_style;
        auto const metrics = glyphs->metrics();
        RenderContext context;
        context.cell_width = metrics.width;
        context.cell_height = metrics.height;
        context.baseline = metrics.baseline;
        context.scale = c.scale;
        context.view_width = metrics.width * float(script.cols);
        context.view_height = metrics.height * float(script.rows);
        if (c.selection)
            context.selection = { { 2, 0, 8, false }, { 1, 9, 12, false } };
        auto const frame = to_frame(script);
        // Twice over one atlas: the first frame fills it, the second finds everything made.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            auto quads = build_frame_quads(frame, context, glyphs.get());
            auto* image = rasterize_quads(quads, colour_of(frame.defaultBackground), context.view_width, context.view_height, c.scale,
                glyphs->atlas_surface());
            auto const reference = REFERENCES / (std::string("exact_") + c.name + ".png");
            if (char const* write = std::getenv("TERMINAL_WRITE_REFERENCES"); write && std::string(write) == "1" && pass == 0)
                cairo_surface_write_to_png(image, reference.c_str());
            auto* expected = cairo_image_surface_create_from_png(reference.c_str());
            ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << reference;
            int const w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
            ASSERT_EQ(w, cairo_image_surface_get_width(expected));
            ASSERT_EQ(h, cairo_image_surface_get_height(expected));
            cairo_surface_flush(image);
            int differing = 0;
            for (int y = 0; y < h; ++y)
                differing += std::memcmp(cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image),
                                 cairo_image_surface_get_data(expected) + y * cairo_image_surface_get_stride(expected), std::size_t(4 * w))
                    != 0;
            EXPECT_EQ(differing, 0) << "rows that differ";
            cairo_surface_destroy(expected);
            cairo_surface_destroy(image);
        }
    }
}

TEST(TerminalAtlas, CoverageGlyphsBlendAsTheShaderSaysWhateverTheirCurveAlphaOrOrder)
{
    // Each frame is drawn twice over one atlas and compared, pixel by pixel, with the shader's
    // formula worked out in floating point here: coverage = texel alpha ^ exponent x colour alpha,
    // blended over in order. The same glyph comes in several curves and alphas within a frame and
    // from one frame to the next, glyphs of different colours overlap, and some hang off the edges.
    auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, 1);
    if (!glyphs)
        GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    auto const m_glyph = glyphs->shape("M", { 0 }, 0, false).at(0);
    auto const w_glyph = glyphs->shape("W", { 0 }, 1, false).at(0);
    auto const m_entry = glyphs->glyph(m_glyph.font, m_glyph.glyph).value();
    auto const w_entry = glyphs->glyph(w_glyph.font, w_glyph.glyph).value();
    float const light = 1 / 1.35f, dark = 1.35f;
    struct Placed {
        GlyphEntry entry;
        float x, y;
        Colour colour;
        float exponent;
    };
    std::vector<std::vector<Placed>> const frames {
        {
            { m_entry, 2, 1, { 0.9f, 0.8f, 0.7f, 1 }, light },
            { m_entry, 14, 1, { 0.9f, 0.8f, 0.7f, 0.5f }, light },
            { m_entry, 26, 1, { 0.9f, 0.8f, 0.7f, 1 }, dark },
            { w_entry, 5, 3, { 0.2f, 0.9f, 0.3f, 1 }, light }, // over the first M
            { m_entry, 7, 2, { 0.9f, 0.8f, 0.7f, 1 }, light }, // over the W, in the first colour again
            { w_entry, -4, -6, { 1, 0.2f, 0.2f, 0.75f }, dark },
            { m_entry, 36, 14, { 0.3f, 0.3f, 1, 1 }, light },
        },
        {
            { m_entry, 2, 1, { 0.9f, 0.8f, 0.7f, 0.5f }, dark },
            { m_entry, 14, 1, { 0.9f, 0.8f, 0.7f, 1 }, light },
            { w_entry, 26, 1, { 0.2f, 0.9f, 0.3f, 0.25f }, light },
        },
    };
    int const width = 40, height = 22;
    Colour const background { 0.1f, 0.15f, 0.2f, 1 };
    auto* atlas = glyphs->atlas_surface();
    cairo_surface_flush(atlas);
    auto texel_alpha = [&](GlyphEntry const& entry, int x, int y) -> double {
        int const ax = int(std::lround(entry.uv[0] * ATLAS_SIZE)), ay = int(std::lround(entry.uv[1] * ATLAS_SIZE));
        if (x < 0 || y < 0 || x >= int(std::lround(entry.width)) || y >= int(std::lround(entry.height)))
            return 0;
        return cairo_image_surface_get_data(atlas)[(ay + y) * cairo_image_surface_get_stride(atlas) + 4 * (ax + x) + 3] / 255.0;
    };
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        FrameQuads quads;
        std::vector<std::array<double, 4>> expected(std::size_t(width * height),
            { double(background[0]), double(background[1]), double(background[2]), 1.0 });
        for (auto const& placed : frames[f]) {
            quads.foreground.push_back({ placed.x, placed.y, placed.entry.width, placed.entry.height, placed.colour, placed.entry.uv,
                { 1, placed.exponent, 0, 0 } });
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    double const coverage = std::pow(texel_alpha(placed.entry, x - int(placed.x), y - int(placed.y)), placed.exponent)
                        * placed.colour[3];
                    auto& pixel = expected[std::size_t(y * width + x)];
                    for (int k = 0; k < 3; ++k)
                        pixel[std::size_t(k)] = placed.colour[std::size_t(k)] * coverage + pixel[std::size_t(k)] * (1 - coverage);
                }
        }
        auto* image = rasterize_quads(quads, background, float(width), float(height), 1, atlas);
        cairo_surface_flush(image);
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto const* pixel = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + 4 * x;
                auto const& want = expected[std::size_t(y * width + x)];
                // Bytes in memory: blue, green, red, alpha.
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(pixel[2 - k]) - int(std::lround(want[std::size_t(k)] * 255))));
                EXPECT_EQ(pixel[3], 255) << x << "," << y;
            }
        EXPECT_LE(worst, 2);
        cairo_surface_destroy(image);
    }
}

TEST(TerminalAtlas, PlacedRunsAnswerWhatShapingAndThenAskingEachGlyphAnswer)
{
    // place_into keeps each glyph's entry with the shaped run; it must give what shape_into and
    // glyph() give, whichever of the two a glyph meets first (the first makes its image), and
    // place the same images in the atlas. The runs: plain and bold text, a combining mark on
    // one column, a wide character and an emoji from other faces, spaces without an image, box
    // drawing, ligatures on and off, columns that do not start at 0, and a run placed again
    // after more runs than the run cache keeps.
    struct Run {
        std::string text;
        std::vector<std::int64_t> columns;
        int style;
        bool ligatures;
    };
    std::vector<Run> const runs {
        { "ls -la", { 0, 1, 2, 3, 4, 5 }, 0, false },
        { "bold", { 7, 8, 9, 10 }, 1, false },
        { "e\xCC\x81x", { 3, 3, 4 }, 0, false },
        { "\xE4\xB8\xAD!", { 0, 2 }, 0, false },
        { "a\xF0\x9F\x98\x80" "b", { 0, 1, 3 }, 2, false },
        { "  ", { 5, 6 }, 0, false },
        { "\xE2\x94\x82=", { 0, 1 }, 3, false },
        { "fi == ->", { 0, 1, 2, 3, 4, 5, 6, 7 }, 0, true },
        { "fi == ->", { 0, 1, 2, 3, 4, 5, 6, 7 }, 0, false },
        { "ls -la", { 10, 11, 12, 13, 14, 15 }, 0, false },
        { "x", {}, 0, false },
    };
    using Answer = std::vector<std::pair<std::optional<GlyphEntry>, std::int64_t>>;
    auto general = [](TerminalGlyphs& glyphs, Run const& run) {
        Answer out;
        for (auto const& shaped : glyphs.shape(run.text, run.columns, run.style, run.ligatures))
            out.emplace_back(glyphs.glyph(shaped.font, shaped.glyph), shaped.column);
        return out;
    };
    auto placed = [](TerminalGlyphs& glyphs, Run const& run) {
        std::vector<PlacedGlyph> out { { nullptr, 99 } }; // emptied first
        glyphs.place_into(run.text, run.columns, run.style, run.ligatures, out);
        Answer answer;
        for (auto const& glyph : out)
            answer.emplace_back(*glyph.entry, glyph.column);
        return answer;
    };
    auto placed_first = TerminalGlyphs::create("DejaVu Sans Mono", 13, 1);
    auto asked_first = TerminalGlyphs::create("DejaVu Sans Mono", 13, 1);
    if (!placed_first || !asked_first)
        GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    for (auto const& run : runs) {
        SCOPED_TRACE(run.text);
        auto const fast = placed(*placed_first, run);
        EXPECT_EQ(general(*placed_first, run), fast);
        EXPECT_EQ(placed(*placed_first, run), fast);
        auto const slow = general(*asked_first, run);
        EXPECT_EQ(placed(*asked_first, run), slow);
        EXPECT_EQ(fast, slow);
        EXPECT_EQ(placed_first->generation(), asked_first->generation());
    }
    for (int i = 0; i < 9000; ++i)
        placed(*placed_first, { std::to_string(i), { 0 }, 0, false });
    for (auto const& run : runs) {
        SCOPED_TRACE(run.text + " after the cache was emptied");
        EXPECT_EQ(placed(*placed_first, run), general(*asked_first, run));
    }
}

TEST(TerminalAtlas, ShapedRunsComeBackTheSameAfterTheRunCacheIsEmptied)
{
    // More distinct runs than the cache keeps empty it; what was shaped before must then be
    // shaped again, not read from what the emptied cache held.
    auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, 1);
    if (!glyphs)
        GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    auto glyph_ids = [&](std::string const& text, int style) {
        std::vector<std::int64_t> columns(text.size());
        for (std::size_t i = 0; i < columns.size(); ++i)
            columns[i] = std::int64_t(i);
        std::vector<std::uint32_t> ids;
        for (auto const& shaped : glyphs->shape(text, columns, style, false))
            ids.push_back(shaped.glyph);
        return ids;
    };
    auto const plain = glyph_ids("fox", 0);
    auto const bold = glyph_ids("fox", 1);
    ASSERT_EQ(plain.size(), 3u);
    for (int i = 0; i < 9000; ++i)
        glyph_ids(std::to_string(i), 0);
    EXPECT_EQ(glyph_ids("fox", 0), plain);
    EXPECT_EQ(glyph_ids("fox", 1), bold);
    EXPECT_EQ(glyph_ids("fo", 0), std::vector(plain.begin(), plain.begin() + 2));
}

TEST(TerminalAtlas, WideCharactersTheFaceLacksComeFromAnotherFaceAndInkBothCells)
{
    // An emoji must reach a colour face and keep its own colours, whatever the cell's colour; a
    // CJK character must reach a face that has it rather than the primary's missing-glyph box.
    // Each sits in a two-column cell between two letters and must ink both of its cells.
    struct Case {
        char const* name;
        std::string text;
        char32_t scalar;
        bool colour;
        char const* package;
    };
    std::vector<Case> const cases {
        { "emoji", "\xF0\x9F\x98\x80", 0x1F600, true, "fonts-noto-color-emoji" },
        { "cjk", "\xE4\xB8\xAD", 0x4E2D, false, "fonts-wqy-microhei" },
    };
    // Whole scales draw the atlas regions pixel for pixel; 1.5 puts them off the pixel grid.
    for (float const scale : { 1.0f, 1.5f, 2.0f }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 13, scale);
            if (!glyphs)
                GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
            auto const primary = glyphs->shape("M", { 0 }, 0, false).at(0).font;
            auto const metrics = glyphs->metrics();
            if (!some_face_has(c.scalar, c.colour)) {
                ADD_FAILURE() << "no installed face has U+" << std::hex << std::uint32_t(c.scalar) << " (" << c.package << ")";
                continue;
            }
            auto const shaped = glyphs->shape(c.text, { 1 }, 0, false);
            ASSERT_EQ(shaped.size(), 1u);
            EXPECT_NE(shaped[0].font, primary);
            EXPECT_NE(shaped[0].glyph, 0u); // not the missing-glyph box
            EXPECT_EQ(shaped[0].column, 1);
            auto const entry = glyphs->glyph(shaped[0].font, shaped[0].glyph);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->colour, c.colour);
            // At most one cell high and two wide (to the pixel), inside the border of 2 points.
            float const border = 2 * std::round(2 * scale) / scale;
            EXPECT_LE(entry->height - border, metrics.height + 1 / scale);
            EXPECT_LE(entry->width - border, 2 * metrics.width + 1 / scale);

            auto frame = ScriptedFrame::of_lines({ { "a", c.text, "", "b", " " } }, 5);
            frame.cells[1].columns = 2;
            frame.cells[1].fg = 0x3050ffff; // blue: a tinted image could hold no warm pixel
            frame.cursor_col = 4;
            auto* image = render(frame, *glyphs, scale);
            cairo_surface_flush(image);
            auto const* data = cairo_image_surface_get_data(image);
            int const stride = cairo_image_surface_get_stride(image);
            int const cell_w = int(std::lround(metrics.width * scale)), cell_h = int(std::lround(metrics.height * scale));
            // Bytes in memory: blue, green, red, alpha; the background is 0x202020.
            auto inked_in_cell = [&](int col, std::vector<std::array<int, 3>>* pixels) {
                int inked = 0;
                for (int y = 0; y < cell_h; ++y)
                    for (int x = col * cell_w; x < (col + 1) * cell_w; ++x) {
                        auto const* p = data + y * stride + 4 * x;
                        std::array<int, 3> const rgb { p[2], p[1], p[0] };
                        if (std::ranges::any_of(rgb, [](int v) { return std::abs(v - 0x20) > 48; })) {
                            ++inked;
                            if (pixels)
                                pixels->push_back(rgb);
                        }
                    }
                return inked;
            };
            std::vector<std::array<int, 3>> pixels;
            EXPECT_GT(inked_in_cell(1, &pixels), cell_w * cell_h / 10);
            EXPECT_GT(inked_in_cell(2, &pixels), cell_w * cell_h / 10);
            EXPECT_GT(inked_in_cell(3, nullptr), 0); // the letter after it keeps its own cell
            if (c.colour) {
                // Saturated pixels of more than one hue: warm ones no blue tint could give, and
                // others well apart from them.
                auto hue = [](std::array<int, 3> const& rgb) {
                    double const r = rgb[0], g = rgb[1], b = rgb[2];
                    return std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) * 180 / M_PI;
                };
                std::vector<double> hues;
                for (auto const& rgb : pixels)
                    if (std::ranges::max(rgb) - std::ranges::min(rgb) > 80)
                        hues.push_back(hue(rgb));
                auto const warm = std::ranges::count_if(pixels, [](auto const& rgb) { return rgb[0] > 150 && rgb[0] > rgb[2] + 80; });
                EXPECT_GT(warm, cell_w * cell_h / 10);
                EXPECT_FALSE(hues.empty());
                if (!hues.empty()) {
                    auto const [low, high] = std::ranges::minmax(hues);
                    EXPECT_GT(high - low, 20.0);
                }
            }
            cairo_surface_destroy(image);
        }
    }
}

TEST(TerminalAtlas, ACellHoldsTheLineWithItsLeadingAndTheFaceCentredInIt)
{
    struct Case {
        char const* name;
        FontMeasures font;
        double line_height_scale, scale;
        CellMetrics expected;
    };
    std::vector<Case> const cases {
        { "a face without leading gets 2 points", { 7.8, 12, -3, 0 }, 1, 2, { 7.8f, 17, 4 } },
        { "a face's own larger leading", { 7.8, 12, -3, 3 }, 1, 2, { 7.8f, 18, 4.5f } },
        { "a taller line, to the device pixel", { 7.8, 12, -3, 0 }, 1.25, 2, { 7.8f, 21.5f, 6 } },
        { "a face of no width or height", { 0, 0, 0, 0 }, 0, 2, { 1, 1, 0.5f } },
    };
    for (auto const& c : cases) {
        auto const cell = cell_metrics(c.font, c.line_height_scale, c.scale);
        EXPECT_FLOAT_EQ(cell.width, c.expected.width) << c.name;
        EXPECT_FLOAT_EQ(cell.height, c.expected.height) << c.name;
        EXPECT_FLOAT_EQ(cell.baseline, c.expected.baseline) << c.name;
    }
}

TEST(TerminalAtlas, AFontSizeOutsideWhatAFaceTakesIsHeldToIt)
{
    struct Case {
        double configured, made;
    };
    std::vector<Case> const cases {
        { 13, 13 }, { 1e308, 256 }, { HUGE_VAL, 256 }, { 0, 1 }, { -4, 1 }, { std::nan(""), 13 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(glyph_font_size(c.configured), c.made) << c.configured;
    auto glyphs = TerminalGlyphs::create("DejaVu Sans Mono", 1e308, 1);
    if (!glyphs)
        GTEST_SKIP() << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    auto const metrics = glyphs->metrics();
    EXPECT_GT(metrics.width, 100) << "the face is made at the largest size";
    EXPECT_LT(metrics.height, 400);
}
