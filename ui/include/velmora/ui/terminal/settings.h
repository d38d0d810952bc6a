#pragma once

// The terminal's font settings as the runtime or the settings file gives them, the catalogue of
// installed families the runtime is told of, and the choice of an installed family for them.

#include <velmora/bridge/terminal_exports.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::terminal {

using FontEntry = bridge::TerminalFont;

// The installed families (fontconfig), monospaced ones first, each group by name ignoring case.
std::vector<FontEntry> installed_fonts(bool include_proportional);

// The terminal's own settings file, "terminal.json" in the application's folder under the
// configuration base: $XDG_CONFIG_HOME when absolute, else ~/.config; none without a home.
std::optional<std::filesystem::path> settings_file_path(std::optional<std::string> const& config_home,
    std::optional<std::string> const& home, std::string_view bundle_id);
// The settings file of this process's environment and application.
std::optional<std::filesystem::path> default_settings_file();
// The settings file's text when it can be read, up to 64 KiB (a larger one reads as empty). None
// without a file: no file is the defaults, not an unreadable configuration.
std::optional<std::string> settings_file_text(std::optional<std::filesystem::path> const& file);

struct TerminalSettings {
    std::vector<std::string> family;
    double size = 13;
    double lineHeight = 1;
    bool ligatures = true;

    // A settings file's document. Strict: all four font keys with their types, else the
    // defaults (logged).
    static TerminalSettings decode(std::string_view text);
    // The runtime's own settings, unless the runtime has none (which is what a core without a
    // terminal backend answers); then the file's, and the defaults without one.
    static TerminalSettings of(
        std::optional<bridge::TerminalConfig> const& runtime, std::optional<std::filesystem::path> const& file);
    // Tells the runtime the installed families and the appearance, and reads its settings (or
    // the settings file's, when the runtime has none).
    static TerminalSettings load(bool dark);
    static TerminalSettings current();
    // The first configured family that is installed as a monospace family, as the catalogue
    // writes it; `catalogue` lists the installed monospace families.
    std::optional<std::string> resolved_font_family(std::vector<FontEntry> const& catalogue) const;
};

}
