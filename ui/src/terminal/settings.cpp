#include <velmora/base/text/strings.h>
#include <velmora/ui/terminal/settings.h>

#include <velmora/bridge/entry.h>
#include <velmora/bridge/terminal_exports.h>
#include <velmora/json/lenient.h>
#include <velmora/ui/runtime.h>
#include <velmora/ui/terminal/chrome.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

namespace velmora::ui::terminal {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

// Whether shaping the probes with the face's ligature features differs from shaping without.
bool has_ligatures(hb_font_t* font)
{
    hb_feature_t off[] = { { HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u }, { HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u },
        { HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u }, { HB_TAG('d', 'l', 'i', 'g'), 0, 0, ~0u } };
    auto glyphs = [&](char const* probe, bool plain) {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, probe, -1, 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, plain ? off : nullptr, plain ? 4 : 0);
        unsigned count = 0;
        auto* info = hb_buffer_get_glyph_infos(buffer, &count);
        std::vector<unsigned> ids;
        for (unsigned i = 0; i < count; ++i)
            ids.push_back(info[i].codepoint);
        hb_buffer_destroy(buffer);
        return ids;
    };
    for (auto const* probe : { "!=", "=>", "->", "<=", "www" })
        if (glyphs(probe, false) != glyphs(probe, true))
            return true;
    return false;
}

}

std::vector<FontEntry> installed_fonts(bool include_proportional)
{
    std::vector<FontEntry> entries;
    if (!FcInit())
        return entries;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return entries;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_FILE, FC_INDEX, FC_STYLE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::map<std::string, FontEntry> by_family;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch
            || FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        std::string const name(reinterpret_cast<char const*>(family));
        if (by_family.contains(name))
            continue;
        int spacing = FC_PROPORTIONAL, index = 0;
        FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        FontEntry entry { name, spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL };
        FT_Face face = nullptr;
        if (FT_New_Face(library, reinterpret_cast<char const*>(file), index, &face) == 0) {
            FT_Set_Char_Size(face, 0, 13 * 64, 72, 72);
            entry.nerdIcons = FT_Get_Char_Index(face, 0xE0B0) != 0;
            hb_font_t* font = hb_ft_font_create_referenced(face);
            entry.ligatures = has_ligatures(font);
            hb_font_destroy(font);
        }
        if (entry.monospace || include_proportional)
            by_family.emplace(name, std::move(entry));
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FT_Done_FreeType(library);
    for (auto& [name, entry] : by_family)
        entries.push_back(std::move(entry));
    std::ranges::stable_sort(entries, [](FontEntry const& a, FontEntry const& b) {
        if (a.monospace != b.monospace)
            return a.monospace;
        return lower(a.family) < lower(b.family);
    });
    return entries;
}

TerminalSettings TerminalSettings::decode(std::string_view text)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(text);
    auto const* font = parsed.is_object() && parsed.contains("font") ? &parsed["font"] : nullptr;
    bool const readable = font && font->is_object() && font->contains("family") && (*font)["family"].is_array()
        && std::ranges::all_of((*font)["family"], [](auto const& name) { return name.is_string(); }) && font->contains("size")
        && (*font)["size"].is_number() && font->contains("lineHeight") && (*font)["lineHeight"].is_number()
        && font->contains("ligatures") && (*font)["ligatures"].is_boolean();
    if (!readable) {
        bridge::forward_host_log(4, "MacTerminal", "", "", "terminal configuration unreadable; using built-in defaults");
        return {};
    }
    TerminalSettings settings;
    settings.family = (*font)["family"].get<std::vector<std::string>>();
    settings.size = (*font)["size"].get<double>();
    settings.lineHeight = (*font)["lineHeight"].get<double>();
    settings.ligatures = (*font)["ligatures"].get<bool>();
    return settings;
}

std::optional<std::filesystem::path> settings_file_path(std::optional<std::string> const& config_home,
    std::optional<std::string> const& home, std::string_view bundle_id)
{
    // Relative values are ignored, as the base-directory rules say.
    if (config_home && config_home->starts_with('/'))
        return std::filesystem::path(*config_home) / bundle_id / "terminal.json";
    if (home && home->starts_with('/'))
        return std::filesystem::path(*home) / ".config" / bundle_id / "terminal.json";
    return std::nullopt;
}

std::optional<std::filesystem::path> default_settings_file()
{
    auto variable = [](char const* name) -> std::optional<std::string> {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return settings_file_path(variable("XDG_CONFIG_HOME"), variable("HOME"), bundle_identifier());
}

std::optional<std::string> settings_file_text(std::optional<std::filesystem::path> const& file)
{
    if (!file)
        return std::nullopt;
    constexpr std::size_t LIMIT = 64 * 1024;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(LIMIT + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    // A larger file is no settings document; it reads as unreadable, not as its first part.
    return text.size() > LIMIT ? std::string() : text;
}

TerminalSettings TerminalSettings::of(
    std::optional<bridge::TerminalConfig> const& runtime, std::optional<std::filesystem::path> const& file)
{
    if (runtime) {
        auto const& font = runtime->font;
        return { .family = font.family, .size = font.size, .lineHeight = font.lineHeight, .ligatures = font.ligatures };
    }
    auto const text = settings_file_text(file);
    return text ? decode(*text) : TerminalSettings {};
}

TerminalSettings TerminalSettings::load(bool dark)
{
    bridge::terminal_register_fonts(installed_fonts(false));
    auto settings = of(bridge::terminal_load_config(dark), default_settings_file());
    reload_chrome(bridge::terminal_surface_chrome());
    return settings;
}

TerminalSettings TerminalSettings::current() { return of(bridge::terminal_current_config(), default_settings_file()); }

std::optional<std::string> TerminalSettings::resolved_font_family(std::vector<FontEntry> const& catalogue) const
{
    if (family.empty())
        return std::nullopt;
    std::vector<std::string> missing;
    for (auto const& name : family) {
        auto found = std::ranges::find_if(catalogue, [&](FontEntry const& entry) { return lower(entry.family) == lower(name); });
        if (found == catalogue.end()) {
            missing.push_back(name);
            continue;
        }
        if (!missing.empty()) {
            std::string joined;
            for (auto const& m : missing)
                joined += (joined.empty() ? "" : ", ") + m;
            bridge::forward_host_log(2, "MacTerminal", "", "", "terminal font: using " + found->family + "; not installed: " + joined);
        }
        return found->family;
    }
    std::string joined;
    for (auto const& m : family)
        joined += (joined.empty() ? "" : ", ") + m;
    bridge::forward_host_log(4, "MacTerminal", "", "", "terminal font: none of " + joined + " is an installed monospace family; falling back");
    return std::nullopt;
}

}
