/*
 * Turns the configured theme colours into CSS for the shell's chrome. For each styled role,
 * shell_css asks resolve for a colour, which picks the light or dark style, takes the role's text
 * and parses it. The configuration kept by set_config is separate from this path: resolve and
 * shell_css use only the one passed to them.
 */
#include <velmora/ui/app_ui/host_theme.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <cmath>

namespace velmora::ui::app_ui::host_theme {

namespace {

// Returns a reference into the style, which must outlive it. The last role leaves the switch so
// that the function ends in a return.
std::optional<std::string> const& role_text(NyAppGeneratedThemeStyle const& style, NyAppHostThemeRole role)
{
    switch (role) {
    case NyAppHostThemeRole::windowBackground:
        return style.window_background_color;
    case NyAppHostThemeRole::surfaceBackground:
        return style.surface_background_color;
    case NyAppHostThemeRole::foreground:
        return style.foreground_color;
    case NyAppHostThemeRole::mutedForeground:
        return style.muted_foreground_color;
    case NyAppHostThemeRole::accent:
        return style.accent_color;
    case NyAppHostThemeRole::separator:
        return style.separator_color;
    case NyAppHostThemeRole::selectionBackground:
        break;
    }
    return style.selection_background_color;
}

std::string css_color(ThemeColor const& color)
{
    // Rounding undoes the division by 255 made in parse_color, where truncation could lose one
    // step; 128 comes back as 80 in hexadecimal. Alpha is not written.
    auto byte = [](double component) { return static_cast<int>(std::lround(component * 255)); };
    return fmt::format("#{:02x}{:02x}{:02x}", byte(color.r), byte(color.g), byte(color.b));
}

std::optional<NyAppGeneratedThemeConfig>& stored()
{
    static std::optional<NyAppGeneratedThemeConfig> config;
    return config;
}

}

std::optional<ThemeColor> parse_color(std::string_view text)
{
    if (text.size() != 7 || text.front() != '#')
        return std::nullopt;
    // The digits read as an unsigned number: a sign may lead them, a minus only for zero.
    auto digits = text.substr(1);
    // The sign uses up one of the six places, so five digits follow it: "#+00ff0" reads as
    // 0x00ff0, which is red 0, green 15 and blue 240.
    char const sign = digits.front() == '+' || digits.front() == '-' ? digits.front() : '\0';
    if (sign)
        digits.remove_prefix(1);
    unsigned value = 0;
    for (char c : digits) {
        int digit = base::hex_digit_value(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + unsigned(digit);
    }
    if (sign == '-' && value != 0)
        return std::nullopt;
    return ThemeColor { double((value >> 16) & 0xff) / 255, double((value >> 8) & 0xff) / 255, double(value & 0xff) / 255, 1 };
}

// A missing configuration, style or colour gives nullopt, and so does text that does not parse.
// The light style never stands in for a missing dark one, or the reverse.
std::optional<ThemeColor> resolve(NyAppHostThemeRole role, std::optional<NyAppGeneratedThemeConfig> const& config, bool dark)
{
    if (!config)
        return std::nullopt;
    auto const& style = dark ? config->dark : config->light;
    if (!style)
        return std::nullopt;
    auto const& text = role_text(*style, role);
    return text ? parse_color(*text) : std::nullopt;
}

std::optional<NyAppGeneratedThemeConfig> const& config() { return stored(); }

void set_config(std::optional<NyAppGeneratedThemeConfig> config) { stored() = std::move(config); }

std::string shell_css(std::optional<NyAppGeneratedThemeConfig> const& config, bool dark)
{
    // Where each role shows in the shell's chrome.
    struct Rule {
        NyAppHostThemeRole role;
        char const* selectors;
        char const* declaration;
    };
    static constexpr Rule RULES[] = {
        { NyAppHostThemeRole::windowBackground, "#velmora-workspace, #velmora-sidebar-slot", "background-color: {}" },
        { NyAppHostThemeRole::surfaceBackground, ".velmora-panel-card, .velmora-content-card", "background-color: {}" },
        { NyAppHostThemeRole::foreground, "#velmora-sidebar-slot label, .velmora-update-callout label", "color: {}" },
        { NyAppHostThemeRole::mutedForeground,
            "#velmora-sidebar-slot label.dim-label, .velmora-update-callout label.dim-label, #velmora-titlebar-actions image",
            "color: {}" },
        // The card's primary button, whose theme gradient would hide the colour.
        { NyAppHostThemeRole::accent, "#velmora-update-restart", "background-image: none; background-color: {}" },
        { NyAppHostThemeRole::separator, ".velmora-slot-strip", "border-bottom-color: {}" },
    };
    // A role without a colour adds no rule, so a theme that sets only the accent styles just the
    // restart button, and no theme gives an empty string.
    std::string css;
    for (auto const& rule : RULES)
        if (auto color = resolve(rule.role, config, dark))
            css += fmt::format("{} {{ {}; }}\n", rule.selectors, fmt::format(fmt::runtime(rule.declaration), css_color(*color)));
    return css;
}

}
