/*
 * Keeps one terminal palette for the process and calls listeners when it changes. reload_chrome()
 * decodes a bridge colour set, compares it with the stored palette and overwrites that in place
 * before calling the listeners, so chrome() already gives them the new colours. Nothing here
 * locks, so callers on several threads must do their own ordering.
 */
#include <velmora/ui/terminal/chrome.h>

#include <charconv>
#include <map>
#include <string>
#include <utility>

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
    // Parsing stops at the first character that is no hex digit, so "12345g" ends one short and is
    // refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // "#ff8000" gives red 1, green 128 / 255 = 0.502 and blue 0.
    return Colour { float((value >> 16) & 0xff) / 255.0f, float((value >> 8) & 0xff) / 255.0f, float(value & 0xff) / 255.0f, 1 };
}

std::optional<ChromePalette> decode_palette(bridge::TerminalChrome const& colours)
{
    ChromePalette out;
    std::pair<std::string const*, Colour*> const members[] = { { &colours.surface, &out.surface }, { &colours.header, &out.header },
        { &colours.separator, &out.separator }, { &colours.text, &out.text }, { &colours.textMuted, &out.textMuted },
        { &colours.cursor, &out.cursor }, { &colours.selectionBackground, &out.selectionBackground },
        { &colours.selectionForeground, &out.selectionForeground } };
    for (auto const& [text, colour] : members) {
        auto read = hex_colour(*text);
        // One unreadable member rejects the whole set, so a half-filled palette never gets out.
        if (!read)
            return std::nullopt;
        *colour = *read;
    }
    return out;
}

ChromePalette const& chrome() { return palette(); }

bool reload_chrome(std::optional<bridge::TerminalChrome> const& colours)
{
    auto read = colours ? decode_palette(*colours) : std::nullopt;
    if (!read || *read == palette())
        return false;
    palette() = *read;
    // Walking a copy lets a listener add or remove listeners without upsetting the loop.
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
    // Holds only the id, so a second call finds nothing to erase.
    return [id] { listeners().erase(id); };
}

}
