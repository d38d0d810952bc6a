#pragma once

// The terminal's font settings as the runtime hands them over, the catalogue of installed
// families the runtime is told of, and the choice of an installed family for the settings.

#include <filesystem>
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

// The terminal's own settings file, "terminal.json" in the application's folder under the
// configuration base: $XDG_CONFIG_HOME when absolute, else ~/.config; none without a home.
std::optional<std::filesystem::path> settings_file_path(std::optional<std::string> const& config_home,
    std::optional<std::string> const& home, std::string_view bundle_id);
// The settings file of this process's environment and application.
std::optional<std::filesystem::path> default_settings_file();
// The document the settings are read from: the runtime's own, unless the runtime has none (an
// empty object, which is what a core without a terminal backend answers); then the file's text
// when it can be read, up to 64 KiB. None when neither holds settings: no file is the defaults,
// not an unreadable configuration.
std::optional<std::string> settings_document(std::string runtime_text, std::optional<std::filesystem::path> const& file);

struct TerminalSettings {
    std::vector<std::string> family;
    double size = 13;
    double lineHeight = 1;
    bool ligatures = true;

    // Strict: all four font keys with their types, else the defaults (logged).
    static TerminalSettings decode(std::string_view text);
    // Tells the runtime the installed families and the appearance, and reads its settings (or
    // the settings file's, when the runtime has none).
    static TerminalSettings load(bool dark);
    static TerminalSettings current();
    // The first configured family that is installed as a monospace family, as the catalogue
    // writes it; `catalogue` lists the installed monospace families.
    std::optional<std::string> resolved_font_family(std::vector<FontEntry> const& catalogue) const;
};

}
