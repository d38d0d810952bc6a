#pragma once

// The host theme: seven colour roles of the shell's native chrome that an application may set,
// separately for light and dark, in the "theme" member of its app configuration as "#RRGGBB".
// A role that is not set, or not set to such a colour, keeps the toolkit theme's colour.

#include <velmora/ui/app_ui/config.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::app_ui {

enum class NyAppHostThemeRole {
    windowBackground,
    surfaceBackground,
    foreground,
    mutedForeground,
    accent,
    separator,
    selectionBackground,
};

struct ThemeColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(ThemeColor const&) const = default;
};

namespace host_theme {

// "#" and exactly six hexadecimal digits, opaque; anything else is no colour.
std::optional<ThemeColor> parse_color(std::string_view text);

// The configured colour of the role in the dark or the light style; none when the chosen style,
// the role's string or its colour is missing (the other style is never consulted).
std::optional<ThemeColor> resolve(
    NyAppHostThemeRole role, std::optional<NyAppGeneratedThemeConfig> const& config, bool dark);

// The process-wide configuration, set from the bundle's app configuration before the shell
// window is made; absent until then.
std::optional<NyAppGeneratedThemeConfig> const& config();
void set_config(std::optional<NyAppGeneratedThemeConfig> config);

// The style sheet that paints the shell's chrome with the configured roles for the appearance;
// empty when no role is configured for it.
std::string shell_css(std::optional<NyAppGeneratedThemeConfig> const& config, bool dark);

}

}
