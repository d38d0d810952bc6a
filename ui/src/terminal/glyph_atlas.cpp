#include <velmora/ui/terminal/glyph_atlas.h>

#include <velmora/ui/terminal/log.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fmt/format.h>
#include <hb-ft.h>
#include <hb.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace velmora::ui::terminal {

std::optional<std::pair<int, int>> ShelfPacker::allocate(int width, int height)
{
    if (width > ATLAS_SIZE)
        return std::nullopt;
    if (m_x + width > ATLAS_SIZE) {
        m_x = 0;
        m_y += m_shelf;
        m_shelf = 0;
    }
    if (m_y + height > ATLAS_SIZE)
        return std::nullopt;
    std::pair origin { m_x, m_y };
    m_x += width;
    m_shelf = std::max(m_shelf, height);
    return origin;
}

namespace {

double rnd(double v) { return std::round(v); }

// One face of the cascade with its shaping font.
struct Face {
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    bool colour = false;
    double size = 0; // pixels per em the face is set to (points x scale), for scalable faces
};

int style_weight(int style) { return (style & 1) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR; }
int style_slant(int style) { return (style & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN; }

std::optional<std::pair<std::string, int>> match(std::string const& family, int style, std::optional<char32_t> needs)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, style_weight(style));
    FcPatternAddInteger(pattern, FC_SLANT, style_slant(style));
    if (needs) {
        FcCharSet* set = FcCharSetCreate();
        FcCharSetAddChar(set, *needs);
        FcPatternAddCharSet(pattern, FC_CHARSET, set);
        FcCharSetDestroy(set);
        if (*needs >= 0x1F000)
            FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found)
        return std::nullopt;
    FcChar8* file = nullptr;
    int index = 0;
    std::optional<std::pair<std::string, int>> out;
    if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        out = std::pair { std::string(reinterpret_cast<char const*>(file)), index };
    }
    FcPatternDestroy(found);
    return out;
}

}

struct TerminalGlyphs::Impl {
    FT_Library library = nullptr;
    std::string family;
    double size = 13;
    double scale = 1;
    CellMetrics metrics;
    std::vector<Face> faces; // the key of a glyph's font is its index here
    std::map<std::pair<std::string, int>, std::size_t> face_by_file;
    std::array<std::size_t, 4> styles {};
    std::unordered_map<std::uint64_t, std::optional<std::size_t>> fallback; // (style << 32 | scalar) to face
    // Looked up once for every glyph of every frame.
    struct GlyphKeyHash {
        std::size_t operator()(std::pair<std::uint64_t, std::uint32_t> const& key) const
        {
            return std::hash<std::uint64_t> {}(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint32_t>, std::optional<GlyphEntry>, GlyphKeyHash> glyphs;
    // The same answers by face and glyph id, for the ids a face has: one in `entries` plus one,
    // or 0 when not yet asked. A frame asks for every glyph it shows.
    std::vector<std::vector<std::uint32_t>> glyph_index;
    std::vector<std::optional<GlyphEntry>> entries;
    std::string key; // the run cache's key, built in place
    std::map<std::pair<char32_t, int>, GlyphEntry> sprites;
    cairo_surface_t* atlas = nullptr;
    ShelfPacker packer;
    bool full = false;
    std::uint64_t generation = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    // Shaped runs by (style and ligatures, text): glyph, face and scalar index of each glyph.
    struct Shaped {
        std::uint32_t glyph;
        std::uint32_t face;
        std::uint32_t scalar;
        // The glyph's answer in `glyphs` once asked, whose nodes stay put.
        std::optional<GlyphEntry> const* entry = nullptr;
    };
    std::unordered_map<std::string, std::vector<Shaped>> runs;
    // In front of `runs`, which a frame asks for every run it shows: slots picked by a cheap
    // hash of the key, pointing into the map's nodes (which stay put until the map is emptied).
    struct RunSlot {
        std::uint64_t hash = 0;
        std::pair<std::string const, std::vector<Shaped>>* run = nullptr;
    };
    static constexpr int RUN_SLOT_BITS = 12;
    std::vector<RunSlot> run_slots = std::vector<RunSlot>(std::size_t(1) << RUN_SLOT_BITS);

    std::vector<Shaped>& run(std::string const& text, int style, bool ligatures);

    // The glyph's answer, made the first time it is asked; the map's nodes stay put.
    std::optional<GlyphEntry> const& glyph_entry(std::uint64_t font, std::uint32_t glyph)
    {
        auto const key = std::pair { font, glyph };
        auto found = glyphs.find(key);
        if (found == glyphs.end())
            found = glyphs.emplace(key, rasterize(font, glyph)).first;
        return found->second;
    }

    // The hash of the key `prefix` and then `text` make, read from the two without making it.
    static std::uint64_t run_hash(std::uint16_t prefix, std::string const& text)
    {
        std::uint64_t h = (0x9E3779B97F4A7C15ull ^ (text.size() + 2)) * 0xFF51AFD7ED558CCDull ^ prefix;
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + i, 8);
            h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 29;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, text.data() + i, text.size() - i);
        h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 31);
    }

    ~Impl()
    {
        hb_buffer_destroy(buffer);
        for (auto& face : faces) {
            hb_font_destroy(face.hb);
            FT_Done_Face(face.ft);
        }
        if (atlas)
            cairo_surface_destroy(atlas);
        if (library)
            FT_Done_FreeType(library);
    }

    std::optional<std::size_t> open(std::pair<std::string, int> const& file)
    {
        if (auto known = face_by_file.find(file); known != face_by_file.end())
            return known->second;
        FT_Face ft = nullptr;
        if (FT_New_Face(library, file.first.c_str(), file.second, &ft) != 0)
            return std::nullopt;
        Face face;
        face.ft = ft;
        face.colour = FT_HAS_COLOR(ft);
        if (FT_IS_SCALABLE(ft)) {
            face.size = size * scale;
            FT_Set_Char_Size(ft, 0, FT_F26Dot6(std::lround(face.size * 64)), 72, 72);
        } else if (ft->num_fixed_sizes > 0) {
            // A bitmap face (colour emoji) comes in fixed sizes; the nearest one is scaled to fit.
            FT_Select_Size(ft, 0);
            face.size = ft->available_sizes[0].y_ppem / 64.0;
        }
        face.hb = hb_ft_font_create_referenced(ft);
        faces.push_back(face);
        face_by_file.emplace(file, faces.size() - 1);
        return faces.size() - 1;
    }

    std::size_t face_for(char32_t scalar, int style)
    {
        auto const primary = styles[style & 3];
        if (FT_Get_Char_Index(faces[primary].ft, scalar) != 0)
            return primary;
        auto key = (std::uint64_t(style) << 32) | scalar;
        auto found = fallback.find(key);
        if (found == fallback.end()) {
            std::optional<std::size_t> face;
            if (auto file = match(family, style, scalar))
                if (auto opened = open(*file); opened && FT_Get_Char_Index(faces[*opened].ft, scalar) != 0)
                    face = opened;
            found = fallback.emplace(key, face).first;
        }
        return found->second.value_or(primary);
    }

    std::vector<Shaped> shape_uncached(std::string const& text, int style, bool ligatures)
    {
        std::u32string scalars;
        for (std::size_t i = 0; i < text.size();) {
            auto const lead = static_cast<unsigned char>(text[i]);
            std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            scalars.push_back(code);
            i += length;
        }
        std::vector<Shaped> out;
        hb_feature_t features[] = { { HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u }, { HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u } };
        // Segments of one face each; a combining mark stays with the face of its base.
        std::size_t start = 0;
        while (start < scalars.size()) {
            auto const face = face_for(scalars[start], style);
            std::size_t end = start + 1;
            while (end < scalars.size()) {
                auto const c = scalars[end];
                bool const mark = (c >= 0x300 && c <= 0x36F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
                if (!mark && face_for(c, style) != face)
                    break;
                ++end;
            }
            hb_buffer_clear_contents(buffer);
            for (std::size_t i = start; i < end; ++i)
                hb_buffer_add(buffer, scalars[i], unsigned(i));
            hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(faces[face].hb, buffer, ligatures ? nullptr : features, ligatures ? 0 : 2);
            unsigned count = 0;
            auto* info = hb_buffer_get_glyph_infos(buffer, &count);
            for (unsigned i = 0; i < count; ++i)
                out.push_back({ info[i].codepoint, std::uint32_t(face), info[i].cluster });
            start = end;
        }
        return out;
    }

    std::optional<GlyphEntry> rasterize(std::uint64_t font, std::uint32_t glyph)
    {
        if (full || font >= faces.size())
            return std::nullopt;
        auto const& face = faces[font];
        FT_Int32 const flags = FT_LOAD_DEFAULT | (face.colour ? FT_LOAD_COLOR : 0) | FT_LOAD_TARGET_NORMAL;
        if (FT_Load_Glyph(face.ft, glyph, flags) != 0 || FT_Render_Glyph(face.ft->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return std::nullopt;
        auto const* slot = face.ft->glyph;
        auto const& bitmap = slot->bitmap;
        if (bitmap.width == 0 || bitmap.rows == 0)
            return std::nullopt;
        // Images taller than a cell or wider than two shrink about the glyph origin.
        double const px_per_pt = scale;
        double const box_w = bitmap.width / px_per_pt, box_h = bitmap.rows / px_per_pt;
        double fit = 1;
        if (box_h > metrics.height || box_w > 2 * metrics.width)
            fit = std::min(2 * metrics.width / box_w, metrics.height / box_h);
        int const pad = int(rnd(2 * scale));
        int const w = int(std::ceil(bitmap.width * fit)) + 2 * pad;
        int const h = int(std::ceil(bitmap.rows * fit)) + 2 * pad;
        auto origin = packer.allocate(w, h);
        if (!origin) {
            full = true;
            return std::nullopt;
        }
        bool const colour = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
        // The glyph's own pixels, premultiplied: white with the coverage for outlines.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(bitmap.width), int(bitmap.rows));
        cairo_surface_flush(image);
        auto* data = cairo_image_surface_get_data(image);
        int const stride = cairo_image_surface_get_stride(image);
        for (unsigned y = 0; y < bitmap.rows; ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
            auto const* in = bitmap.buffer + y * bitmap.pitch;
            for (unsigned x = 0; x < bitmap.width; ++x) {
                if (colour) {
                    std::uint32_t pixel;
                    std::memcpy(&pixel, in + 4 * x, 4);
                    out[x] = pixel;
                } else {
                    std::uint32_t const a = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((in[x / 8] >> (7 - x % 8)) & 1) * 255 : in[x];
                    out[x] = (a << 24) | (a << 16) | (a << 8) | a;
                }
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_t* cr = cairo_create(atlas);
        cairo_rectangle(cr, origin->first, origin->second, w, h);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_translate(cr, origin->first + pad, origin->second + pad);
        cairo_scale(cr, fit, fit);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(image);
        ++generation;
        GlyphEntry entry;
        entry.uv = { float(origin->first) / ATLAS_SIZE, float(origin->second) / ATLAS_SIZE, float(origin->first + w) / ATLAS_SIZE,
            float(origin->second + h) / ATLAS_SIZE };
        entry.width = float(w / scale);
        entry.height = float(h / scale);
        entry.bearing_x = float(slot->bitmap_left * fit / scale - pad / scale);
        entry.bearing_y = float(-(slot->bitmap_top * fit / scale + pad / scale));
        entry.colour = colour;
        return entry;
    }

    std::optional<GlyphEntry> rasterize_sprite(char32_t scalar, int columns)
    {
        if (full)
            return std::nullopt;
        double const width = std::max(columns, 1) * metrics.width, height = metrics.height;
        int const w = int(std::ceil(width * scale)), h = int(std::ceil(height * scale));
        auto origin = w > 0 && h > 0 ? packer.allocate(w, h) : std::nullopt;
        if (!origin) {
            full = true;
            return std::nullopt;
        }
        cairo_t* cr = cairo_create(atlas);
        cairo_rectangle(cr, origin->first, origin->second, w, h);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_translate(cr, origin->first, origin->second);
        cairo_scale(cr, scale, scale);
        bool const painted = draw_sprite(cr, scalar, width, height, scale);
        cairo_destroy(cr);
        ++generation;
        if (!painted)
            return std::nullopt;
        GlyphEntry entry;
        entry.uv = { float(origin->first) / ATLAS_SIZE, float(origin->second) / ATLAS_SIZE, float(origin->first + w) / ATLAS_SIZE,
            float(origin->second + h) / ATLAS_SIZE };
        entry.width = float(width);
        entry.height = float(height);
        entry.bearing_y = -(metrics.height - metrics.baseline);
        return entry;
    }
};

TerminalGlyphs::TerminalGlyphs(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

TerminalGlyphs::~TerminalGlyphs() = default;

CellMetrics cell_metrics(FontMeasures const& font, double line_height_scale, double scale)
{
    scale = scale > 0 ? scale : 1;
    double const ascent = font.ascender - font.descender;
    double const line = std::ceil((std::max(font.leading, 2.0) + ascent) * line_height_scale * scale) / scale;
    CellMetrics cell;
    cell.width = float(std::max(font.advance, 1.0));
    cell.height = float(std::max(line, 1.0));
    cell.baseline = float(std::floor((std::max(0.0, (cell.height - ascent) / 2) - font.descender) * scale) / scale);
    return cell;
}

double glyph_font_size(double configured)
{
    constexpr double DEFAULT = 13;
    return std::isnan(configured) ? DEFAULT : std::clamp(configured, 1.0, 256.0);
}

std::unique_ptr<TerminalGlyphs> TerminalGlyphs::create(std::string const& family, double size, double scale, double line_height_scale)
{
    auto impl = std::make_unique<Impl>();
    impl->family = family;
    impl->size = glyph_font_size(size);
    impl->scale = scale;
    if (FT_Init_FreeType(&impl->library) != 0 || !FcInit())
        return nullptr;
    for (int style = 0; style < 4; ++style) {
        auto file = match(family, style, std::nullopt);
        auto face = file ? impl->open(*file) : std::nullopt;
        if (!face) {
            if (style == 0) {
                terminal_log(fmt::format("font.missing family={}", family), LogType::error);
                return nullptr;
            }
            face = impl->styles[0];
        }
        impl->styles[std::size_t(style)] = *face;
    }
    // The cell: the regular face's advance of "W" and its lines, in points.
    auto* regular = impl->faces[impl->styles[0]].ft;
    double const px = scale;
    FontMeasures measures;
    if (FT_Load_Char(regular, 'W', FT_LOAD_DEFAULT) == 0)
        measures.advance = std::ceil(regular->glyph->advance.x / 64.0) / px;
    auto const& m = regular->size->metrics;
    measures.ascender = std::ceil(m.ascender / 64.0) / px;
    measures.descender = std::floor(m.descender / 64.0) / px;
    measures.leading = std::max(0.0, (m.height - (m.ascender - m.descender)) / 64.0 / px);
    impl->metrics = cell_metrics(measures, line_height_scale, scale);
    impl->atlas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ATLAS_SIZE, ATLAS_SIZE);
    if (cairo_surface_status(impl->atlas) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return std::unique_ptr<TerminalGlyphs>(new TerminalGlyphs(std::move(impl)));
}

CellMetrics TerminalGlyphs::metrics() const { return m_impl->metrics; }
cairo_surface_t* TerminalGlyphs::atlas_surface() const { return m_impl->atlas; }
bool TerminalGlyphs::full() const { return m_impl->full; }
std::uint64_t TerminalGlyphs::generation() const { return m_impl->generation; }

std::vector<ShapedGlyph> TerminalGlyphs::shape(std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures)
{
    std::vector<ShapedGlyph> out;
    shape_into(text, columns, style, ligatures, out);
    return out;
}

// Rows repeat from frame to frame: a run is shaped once and then looked up.
std::vector<TerminalGlyphs::Impl::Shaped>& TerminalGlyphs::Impl::run(std::string const& text, int style, bool ligatures)
{
    constexpr std::size_t RUN_CACHE_LIMIT = 8192;
    // The key: the style and whether ligatures are on, then the text; made only when the slot
    // holds another run.
    char const first = char('0' + (style & 3)), second = ligatures ? 'l' : 'n';
    auto const hash = run_hash(std::uint16_t(std::uint8_t(first) | std::uint8_t(second) << 8), text);
    auto& slot = run_slots[hash >> (64 - RUN_SLOT_BITS)];
    auto holds = [&](std::string const& held) {
        return held.size() == text.size() + 2 && held[0] == first && held[1] == second
            && std::memcmp(held.data() + 2, text.data(), text.size()) == 0;
    };
    if (!(slot.run && slot.hash == hash && holds(slot.run->first))) {
        key.clear();
        key += first;
        key += second;
        key += text;
        auto cached = runs.find(key);
        if (cached == runs.end()) {
            if (runs.size() >= RUN_CACHE_LIMIT) {
                runs.clear();
                std::ranges::fill(run_slots, RunSlot {});
            }
            cached = runs.emplace(key, shape_uncached(text, style, ligatures)).first;
        }
        slot = { hash, &*cached };
    }
    return slot.run->second;
}

void TerminalGlyphs::shape_into(
    std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures, std::vector<ShapedGlyph>& out)
{
    out.clear();
    for (auto const& glyph : m_impl->run(text, style, ligatures))
        out.push_back({ glyph.glyph, glyph.face, glyph.scalar < columns.size() ? columns[glyph.scalar] : 0 });
}

void TerminalGlyphs::place_into(
    std::string const& text, std::vector<std::int64_t> const& columns, int style, bool ligatures, std::vector<PlacedGlyph>& out)
{
    auto& impl = *m_impl;
    out.clear();
    // A glyph's image is made the first time it is asked, so the run's glyphs are asked in
    // their order as before, and its answer never changes after: the run keeps where it is.
    for (auto& shaped : impl.run(text, style, ligatures)) {
        if (!shaped.entry)
            shaped.entry = &impl.glyph_entry(shaped.face, shaped.glyph);
        out.push_back({ shaped.entry, shaped.scalar < columns.size() ? columns[shaped.scalar] : 0 });
    }
}

std::optional<GlyphEntry> TerminalGlyphs::glyph(std::uint64_t font, std::uint32_t glyph)
{
    auto& impl = *m_impl;
    bool const indexed = font < impl.faces.size() && glyph < std::uint32_t(std::max<FT_Long>(impl.faces[font].ft->num_glyphs, 0));
    if (indexed) {
        if (impl.glyph_index.size() <= font)
            impl.glyph_index.resize(font + 1);
        auto& index = impl.glyph_index[font];
        if (index.empty())
            index.resize(std::size_t(impl.faces[font].ft->num_glyphs));
        if (auto const slot = index[glyph]; slot != 0)
            return impl.entries[slot - 1];
    }
    auto const& entry = impl.glyph_entry(font, glyph);
    if (indexed) {
        impl.entries.push_back(entry);
        impl.glyph_index[font][glyph] = std::uint32_t(impl.entries.size());
    }
    return entry;
}

std::optional<GlyphEntry> TerminalGlyphs::sprite(char32_t scalar, int columns)
{
    auto key = std::pair { scalar, std::clamp(columns, 1, 8) };
    if (auto found = m_impl->sprites.find(key); found != m_impl->sprites.end())
        return found->second;
    auto entry = m_impl->rasterize_sprite(scalar, key.second);
    if (entry)
        m_impl->sprites.emplace(key, *entry);
    return entry;
}

namespace {

// Where the ink of each atlas region lies: a region is written once, and its padding and the
// space around the glyph (most of its texels) need not be visited. Kept with the atlas image,
// in slots picked by the region's origin, next to the coverage masks made from those regions.
struct InkBoxes {
    struct Box {
        std::uint32_t key = 0;
        std::uint16_t width = 0, height = 0;
        std::uint16_t left = 0, top = 0, right = 0, bottom = 0;
    };
    std::vector<Box> slots = std::vector<Box>(8192);
    // Each coverage glyph's ink as an 8-bit mask with its coverage curve and alpha applied, so
    // that pixman composites glyphs of one colour with its vector code, as Cairo draws text.
    // Keyed by curve and alpha, and by the region.
    pixman_glyph_cache_t* masks = pixman_glyph_cache_create();

    InkBoxes() = default;
    InkBoxes(InkBoxes const&) = delete;
    InkBoxes& operator=(InkBoxes const&) = delete;
    ~InkBoxes()
    {
        if (masks)
            pixman_glyph_cache_destroy(masks);
    }

    static InkBoxes& of(cairo_surface_t* atlas)
    {
        static cairo_user_data_key_t const key {};
        if (auto* found = static_cast<InkBoxes*>(cairo_surface_get_user_data(atlas, &key)))
            return *found;
        auto* made = new InkBoxes;
        cairo_surface_set_user_data(atlas, &key, made, [](void* data) { delete static_cast<InkBoxes*>(data); });
        return *made;
    }

    Box const& box(std::uint8_t const* atlas, int stride, int ax, int ay, int w, int h)
    {
        std::uint32_t const key = (std::uint32_t(ax) << 16 | std::uint32_t(ay)) + 1;
        auto& slot = slots[(std::uint32_t(ax) * 2654435761u ^ std::uint32_t(ay) * 40503u) % slots.size()];
        if (slot.key == key && slot.width == w && slot.height == h)
            return slot;
        int left = w, top = h, right = 0, bottom = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (atlas[(ay + y) * stride + 4 * (ax + x) + 3] != 0) {
                    left = std::min(left, x), right = std::max(right, x + 1);
                    top = std::min(top, y), bottom = std::max(bottom, y + 1);
                }
        slot = { key, std::uint16_t(w), std::uint16_t(h), std::uint16_t(std::min(left, right)), std::uint16_t(std::min(top, bottom)),
            std::uint16_t(right), std::uint16_t(bottom) };
        return slot;
    }
};

int nearest(float v) { return int(round_half_away(v)); }

// Pixels of one premultiplied ARGB32 image, blended where a quad sits on whole device pixels
// and samples the atlas one to one: that is nearly every quad of a frame, and Cairo's general
// path costs a pattern and a clip for each. Coverage glyphs go to pixman in runs of one colour,
// through masks made once per glyph; the rest is blended here as whole words, two channels to
// a multiplication. Both round as pixman does (x * a / 255 rounded, exactly), so the two ways
// give the same pixels.
struct Blender {
    std::uint8_t* data;
    int stride, width, height;
    std::uint8_t const* atlas;
    int atlas_stride;
    InkBoxes* ink = nullptr;
    float exponent = 1;
    pixman_image_t* target = nullptr;

    struct Tint {
        std::uint32_t colour = 0;
        float exponent = 0;
        bool made = false;
        std::array<std::uint32_t, 256> at {};
    };
    std::array<Tint, 8> tints {};
    std::size_t next_tint = 0;
    std::map<float, std::array<std::uint8_t, 256>> curves;

    // Glyphs queued for pixman: all in the opaque colour `batch_colour`, each mask carrying its
    // own alpha, drawn in the order they came.
    std::vector<pixman_glyph_t> batch;
    std::uint32_t batch_colour = 0;
    struct Solid {
        std::uint32_t colour;
        pixman_image_t* image;
    };
    std::vector<Solid> solids;
    // The last quad colour as the opaque colour of a run and the alpha of its masks.
    Colour last_colour {};
    bool last_known = false;
    std::uint32_t last_rgb = 0, last_alpha = 0;
    // Atlas regions met in this frame, by their texture coordinates, curve and alpha: the masks
    // they come to, which stay put until the thaw.
    struct Region {
        std::array<float, 4> uv {};
        float exponent = 0;
        std::uint32_t alpha = 0;
        void const* mask = nullptr;
        bool known = false;
    };
    static constexpr int REGION_BITS = 10;
    std::vector<Region> regions = std::vector<Region>(std::size_t(1) << REGION_BITS);

    Blender(std::uint8_t* data_, int stride_, int width_, int height_, std::uint8_t const* atlas_, int atlas_stride_, InkBoxes* ink_)
        : data(data_)
        , stride(stride_)
        , width(width_)
        , height(height_)
        , atlas(atlas_)
        , atlas_stride(atlas_stride_)
        , ink(ink_)
    {
        if (ink && ink->masks) {
            target = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, reinterpret_cast<std::uint32_t*>(data), stride);
            // Looked-up masks stay put until the thaw.
            if (target)
                pixman_glyph_cache_freeze(ink->masks);
        }
    }

    Blender(Blender const&) = delete;
    Blender& operator=(Blender const&) = delete;

    ~Blender()
    {
        flush();
        for (auto const& solid : solids)
            pixman_image_unref(solid.image);
        if (target) {
            pixman_glyph_cache_thaw(ink->masks);
            pixman_image_unref(target);
        }
    }

    void set_exponent(float e) { exponent = e; }

    // v / 255 for v up to 255 x 255, rounded, without a division.
    static std::uint32_t div255(std::uint32_t v)
    {
        v += 128;
        return (v + (v >> 8)) >> 8;
    }

    static std::uint32_t load(std::uint8_t const* p)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    static void store(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

    // Premultiplied source over the destination word, each channel rounded as div255 does.
    static std::uint32_t over(std::uint32_t dst, std::uint32_t src)
    {
        std::uint32_t const keep = 255 - (src >> 24);
        if (keep == 0)
            return src;
        std::uint32_t rb = (dst & 0x00ff00ffu) * keep + 0x00800080u;
        rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
        std::uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * keep + 0x00800080u;
        ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
        return src + rb + ag;
    }

    static std::uint32_t channel(float v) { return std::uint32_t(nearest(v * 255)); }

    static std::uint32_t premultiplied(Colour const& c)
    {
        return channel(c[3]) << 24 | channel(c[0] * c[3]) << 16 | channel(c[1] * c[3]) << 8 | channel(c[2] * c[3]);
    }

    std::array<std::uint8_t, 256> const& curve(float e)
    {
        auto found = curves.find(e);
        if (found != curves.end())
            return found->second;
        std::array<std::uint8_t, 256> made {};
        for (int i = 0; i < 256; ++i)
            made[std::size_t(i)] = std::uint8_t(std::lround(std::pow(i / 255.0, double(e)) * 255.0));
        return curves.emplace(e, made).first->second;
    }

    // The tinted pixel of each coverage for a straight (not premultiplied) colour.
    std::array<std::uint32_t, 256> const& tint(std::uint32_t cr, std::uint32_t cg, std::uint32_t cb, std::uint32_t ca)
    {
        std::uint32_t const colour = ca << 24 | cr << 16 | cg << 8 | cb;
        for (auto const& t : tints)
            if (t.made && t.colour == colour && t.exponent == exponent)
                return t.at;
        auto& t = tints[next_tint];
        next_tint = (next_tint + 1) % tints.size();
        auto const& c = curve(exponent);
        for (std::size_t i = 0; i < 256; ++i) {
            auto const a = div255(c[i] * ca);
            t.at[i] = a << 24 | div255(cr * a) << 16 | div255(cg * a) << 8 | div255(cb * a);
        }
        t.colour = colour;
        t.exponent = exponent;
        t.made = true;
        return t.at;
    }

    pixman_image_t* solid(std::uint32_t colour)
    {
        for (auto const& known : solids)
            if (known.colour == colour)
                return known.image;
        pixman_color_t const c { std::uint16_t((colour >> 16 & 0xff) * 257), std::uint16_t((colour >> 8 & 0xff) * 257),
            std::uint16_t((colour & 0xff) * 257), 0xffff };
        auto* image = pixman_image_create_solid_fill(&c);
        if (image)
            solids.push_back({ colour, image });
        return image;
    }

    // Draws the queued glyphs; before anything else touches the pixels.
    void flush()
    {
        if (batch.empty())
            return;
        if (auto* source = solid(batch_colour))
            pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, source, target, 0, 0, 0, 0, ink->masks, int(batch.size()), batch.data());
        batch.clear();
    }

    // The mask of a coverage glyph in the curve and alpha at hand, made the first time; null
    // for a region without ink. False where the glyph must be blended here (pixman's cache is
    // full, or out of memory).
    [[gnu::noinline]] bool mask_of(int ax, int ay, int w, int h, std::uint32_t ca, void const*& mask)
    {
        static_assert(sizeof(std::uintptr_t) == 8, "mask keys pack a region into a pointer");
        auto* const curve_key = reinterpret_cast<void*>(std::uintptr_t(std::bit_cast<std::uint32_t>(exponent)) << 8 | ca);
        auto* const region_key = reinterpret_cast<void*>(
            std::uintptr_t(ax) << 36 | std::uintptr_t(ay) << 24 | std::uintptr_t(w) << 12 | std::uintptr_t(h));
        mask = pixman_glyph_cache_lookup(ink->masks, curve_key, region_key);
        if (mask)
            return true;
        auto const& box = ink->box(atlas, atlas_stride, ax, ay, w, h);
        int const bw = box.right - box.left, bh = box.bottom - box.top;
        if (bw <= 0 || bh <= 0)
            return true;
        pixman_image_t* image = pixman_image_create_bits(PIXMAN_a8, bw, bh, nullptr, 0);
        if (!image)
            return false;
        auto* bits = reinterpret_cast<std::uint8_t*>(pixman_image_get_data(image));
        int const bits_stride = pixman_image_get_stride(image);
        auto const& shape = curve(exponent);
        for (int y = 0; y < bh; ++y) {
            auto const* src = atlas + (ay + box.top + y) * atlas_stride + 4 * (ax + box.left) + 3;
            auto* out = bits + y * bits_stride;
            for (int x = 0; x < bw; ++x)
                out[x] = std::uint8_t(div255(shape[src[4 * x]] * ca));
        }
        mask = pixman_glyph_cache_insert(ink->masks, curve_key, region_key, -box.left, -box.top, image);
        pixman_image_unref(image);
        return mask != nullptr;
    }

    // Queues a coverage glyph whose top-left corner is at the device pixel (x0, y0) for pixman;
    // false where it must be blended here. What a quad's atlas region, curve and colour come to
    // is kept for the rest of the frame, which draws the same few glyphs over and over.
    bool queue(int x0, int y0, Quad const& quad)
    {
        if (!target)
            return false;
        if (quad.colour != last_colour || !last_known) {
            last_colour = quad.colour;
            last_known = true;
            last_rgb = 0xff000000u | channel(quad.colour[0]) << 16 | channel(quad.colour[1]) << 8 | channel(quad.colour[2]);
            last_alpha = channel(quad.colour[3]);
        }
        if (last_alpha == 0)
            return true;
        auto const uv = quad.uv;
        // Coordinates are multiples of 1 / 2048, whose low bits are all zero: the slot comes from
        // the top bits of the product.
        std::uint64_t const key = std::uint64_t(std::bit_cast<std::uint32_t>(uv[0])) << 32 | std::bit_cast<std::uint32_t>(uv[1]);
        auto& region = regions[(key * 0x9E3779B97F4A7C15ull) >> (64 - REGION_BITS)];
        if (!(region.known && region.uv == uv && region.exponent == exponent && region.alpha == last_alpha)) {
            int const ax = nearest(uv[0] * ATLAS_SIZE), ay = nearest(uv[1] * ATLAS_SIZE);
            int const w = nearest((uv[2] - uv[0]) * ATLAS_SIZE), h = nearest((uv[3] - uv[1]) * ATLAS_SIZE);
            void const* mask = nullptr;
            if (!mask_of(ax, ay, w, h, last_alpha, mask))
                return false;
            region = { uv, exponent, last_alpha, mask, true };
        }
        if (!region.mask)
            return true;
        if (last_rgb != batch_colour)
            flush();
        batch_colour = last_rgb;
        batch.push_back({ x0, y0, region.mask });
        return true;
    }

    [[gnu::noinline]] void fill(int x0, int y0, int x1, int y1, Colour const& c)
    {
        flush();
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
        auto const src = premultiplied(c);
        for (int y = y0; y < y1; ++y) {
            auto* row = data + y * stride;
            if ((src >> 24) == 255) {
                std::fill(reinterpret_cast<std::uint32_t*>(row) + x0, reinterpret_cast<std::uint32_t*>(row) + std::max(x0, x1), src);
                continue;
            }
            for (int x = x0; x < x1; ++x)
                store(row + 4 * x, over(load(row + 4 * x), src));
        }
    }

    [[gnu::noinline]] void glyph(int x0, int y0, int w, int h, int ax, int ay, Colour const& c, bool colour)
    {
        flush();
        auto const cr = channel(c[0]), cg = channel(c[1]), cb = channel(c[2]), ca = channel(c[3]);
        auto const* table = colour ? nullptr : &tint(cr, cg, cb, ca);
        auto const& box = ink->box(atlas, atlas_stride, ax, ay, w, h);
        int const first_x = std::max<int>(box.left, -x0), last_x = std::min<int>(box.right, width - x0);
        for (int y = std::max<int>(box.top, -y0); y < box.bottom && y0 + y < height; ++y) {
            auto const* src = atlas + (ay + y) * atlas_stride + 4 * ax;
            auto* row = data + (y0 + y) * stride;
            for (int x = first_x; x < last_x; ++x) {
                auto const texel = load(src + 4 * x);
                if ((texel >> 24) == 0)
                    continue;
                std::uint32_t tinted;
                if (table) {
                    tinted = (*table)[texel >> 24];
                } else if (ca == 255) {
                    tinted = texel;
                } else {
                    tinted = div255((texel >> 24) * ca) << 24 | div255((texel >> 16 & 0xff) * ca) << 16
                        | div255((texel >> 8 & 0xff) * ca) << 8 | div255((texel & 0xff) * ca);
                }
                auto* d = row + 4 * (x0 + x);
                store(d, over(load(d), tinted));
            }
        }
    }
};

bool whole(float v) { return std::abs(v - round_half_away(v)) < 0.01f; }

// An image of the frame's size whose pixels are left as the allocator gives them: the
// background's paint writes every one of them first, and clearing megabytes (a full screen of
// cells) only for them to be overwritten doubled the frame's writes to memory. A cleared one
// where that image cannot be had.
cairo_surface_t* frame_image(int width, int height)
{
    static cairo_user_data_key_t pixels_key;
    int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    auto* pixels = stride > 0 ? static_cast<unsigned char*>(std::malloc(std::size_t(stride) * std::size_t(height))) : nullptr;
    if (pixels) {
        cairo_surface_t* image = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS
            && cairo_surface_set_user_data(image, &pixels_key, pixels, std::free) == CAIRO_STATUS_SUCCESS)
            return image;
        cairo_surface_destroy(image);
        std::free(pixels);
    }
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

}

cairo_surface_t* rasterize_quads(FrameQuads const& quads, Colour background, float view_width, float view_height, float scale,
    cairo_surface_t* atlas, ImagePainter const& paint_images)
{
    int const w = int(std::ceil(view_width * scale)), h = int(std::ceil(view_height * scale));
    cairo_surface_t* target = frame_image(std::max(w, 1), std::max(h, 1));
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgba(cr, background[0], background[1], background[2], background[3]);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    cairo_surface_flush(target);
    if (atlas)
        cairo_surface_flush(atlas);
    Blender blender(cairo_image_surface_get_data(target), cairo_image_surface_get_stride(target), std::max(w, 1), std::max(h, 1),
        atlas ? cairo_image_surface_get_data(atlas) : nullptr, atlas ? cairo_image_surface_get_stride(atlas) : 0,
        atlas ? &InkBoxes::of(atlas) : nullptr);
    bool dirty = false;
    auto draw = [&](Quad const& quad) {
        float const x = quad.x * scale, y = quad.y * scale, qw = quad.width * scale, qh = quad.height * scale;
        if (quad.mode[0] == 0 && whole(x) && whole(y) && whole(x + qw) && whole(y + qh)) {
            blender.fill(nearest(x), nearest(y), nearest(x + qw), nearest(y + qh), quad.colour);
            dirty = true;
            return;
        }
        if (quad.mode[0] != 0 && atlas) {
            float const ax = quad.uv[0] * ATLAS_SIZE, ay = quad.uv[1] * ATLAS_SIZE;
            float const aw = (quad.uv[2] - quad.uv[0]) * ATLAS_SIZE, ah = (quad.uv[3] - quad.uv[1]) * ATLAS_SIZE;
            float const rx = round_half_away(x), ry = round_half_away(y);
            if (std::abs(x - rx) < 0.01f && std::abs(y - ry) < 0.01f && std::abs(aw - qw) < 0.01f && std::abs(ah - qh) < 0.01f) {
                blender.set_exponent(quad.mode[0] == 1 ? quad.mode[1] : 1);
                dirty = true;
                if (quad.mode[0] == 1 && blender.queue(int(rx), int(ry), quad))
                    return;
                blender.glyph(nearest(x), nearest(y), nearest(aw), nearest(ah), nearest(ax), nearest(ay), quad.colour, quad.mode[0] == 2);
                return;
            }
        }
        blender.flush();
        if (dirty) {
            cairo_surface_mark_dirty(target);
            dirty = false;
        }
        cairo_save(cr);
        cairo_rectangle(cr, quad.x, quad.y, quad.width, quad.height);
        if (quad.mode[0] == 0 || !atlas) {
            if (quad.mode[0] == 0) {
                cairo_set_source_rgba(cr, quad.colour[0], quad.colour[1], quad.colour[2], quad.colour[3]);
                cairo_fill(cr);
            }
            cairo_restore(cr);
            return;
        }
        cairo_clip(cr);
        // The atlas region is stretched over the quad: points of the quad per atlas pixel.
        double const region_w = (quad.uv[2] - quad.uv[0]) * ATLAS_SIZE, region_h = (quad.uv[3] - quad.uv[1]) * ATLAS_SIZE;
        cairo_translate(cr, quad.x, quad.y);
        cairo_scale(cr, quad.width / region_w, quad.height / region_h);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(atlas);
        cairo_matrix_t matrix;
        cairo_matrix_init_translate(&matrix, quad.uv[0] * ATLAS_SIZE, quad.uv[1] * ATLAS_SIZE);
        cairo_pattern_set_matrix(pattern, &matrix);
        if (quad.mode[0] == 2) {
            cairo_set_source(cr, pattern);
            cairo_paint_with_alpha(cr, quad.colour[3]);
        } else {
            cairo_set_source_rgba(cr, quad.colour[0], quad.colour[1], quad.colour[2], quad.colour[3]);
            cairo_mask(cr, pattern);
        }
        cairo_pattern_destroy(pattern);
        cairo_restore(cr);
        cairo_surface_flush(target);
    };
    auto images = [&](bool below_text) {
        if (!paint_images)
            return;
        blender.flush();
        if (dirty) {
            cairo_surface_mark_dirty(target);
            dirty = false;
        }
        cairo_save(cr);
        paint_images(cr, below_text);
        cairo_restore(cr);
        cairo_surface_flush(target);
    };
    for (auto const& quad : quads.background)
        draw(quad);
    images(true);
    for (auto const& quad : quads.foreground)
        draw(quad);
    images(false);
    blender.flush();
    cairo_destroy(cr);
    cairo_surface_mark_dirty(target);
    return target;
}

}
