#pragma once

// The terminal's font settings as the runtime hands them over, the catalogue of installed
// families the runtime is told of, and the choice of an installed family for the settings.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::terminal {

struct FontEntry {
    std::string family;
    bool monospace = false;
    bool ligatures = false;
    bool nerdIcons = false;
};

// The installed families (fontconfig), monospaced ones first, each group by name ignoring case.
std::vector<FontEntry> installed_fonts(bool include_proportional);
std::string installed_fonts_json(bool include_proportional);

struct TerminalSettings {
    std::vector<std::string> family;
    double size = 13;
    double lineHeight = 1;
    bool ligatures = true;

    // Strict: all four font keys with their types, else the defaults (logged).
    static TerminalSettings decode(std::string_view text);
    // Tells the runtime the installed families and the appearance, and reads its settings.
    static TerminalSettings load(bool dark);
    static TerminalSettings current();
    // The first configured family that is installed as a monospace family, as the catalogue
    // writes it; `catalogue` lists the installed monospace families.
    std::optional<std::string> resolved_font_family(std::vector<FontEntry> const& catalogue) const;
};

}
