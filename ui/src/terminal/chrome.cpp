#include <velmora/ui/terminal/chrome.h>

#include <velmora/json/lenient.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <map>

namespace velmora::ui::terminal {

namespace {

// Never destroyed: views that outlive the statics (a shell window torn down at exit) still
// leave their listeners here.
ChromePalette& palette()
{
    static auto* current = new ChromePalette;
    return *current;
}

std::map<int, std::function<void()>>& listeners()
{
    static auto* all = new std::map<int, std::function<void()>>;
    return *all;
}

}

std::optional<Colour> hex_colour(std::string_view text)
{
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return Colour { float((value >> 16) & 0xff) / 255.0f, float((value >> 8) & 0xff) / 255.0f, float(value & 0xff) / 255.0f, 1 };
}

std::optional<ChromePalette> decode_palette(std::string_view text)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(text);
    if (!parsed.is_object())
        return std::nullopt;
    ChromePalette out;
    std::pair<char const*, Colour*> const members[] = { { "surface", &out.surface }, { "header", &out.header },
        { "separator", &out.separator }, { "text", &out.text }, { "textMuted", &out.textMuted }, { "cursor", &out.cursor },
        { "selectionBackground", &out.selectionBackground }, { "selectionForeground", &out.selectionForeground } };
    for (auto const& [key, colour] : members) {
        if (!parsed.contains(key) || !parsed[key].is_string())
            return std::nullopt;
        auto read = hex_colour(parsed[key].get<std::string>());
        if (!read)
            return std::nullopt;
        *colour = *read;
    }
    return out;
}

ChromePalette const& chrome() { return palette(); }

bool reload_chrome(std::string_view text)
{
    auto read = decode_palette(text);
    if (!read || *read == palette())
        return false;
    palette() = *read;
    auto const snapshot = listeners();
    for (auto const& [id, listener] : snapshot)
        listener();
    return true;
}

std::function<void()> on_chrome_change(std::function<void()> listener)
{
    static int next = 0;
    int const id = next++;
    listeners().emplace(id, std::move(listener));
    return [id] { listeners().erase(id); };
}

}
