/*
 * Checks the path from configured colour text to what the shell paints: parse_color reads the
 * text, resolve picks a role's colour from the light or dark style, and shell_css writes the style
 * sheet. Each stage answers bad or absent input with nothing, an empty optional or an empty sheet,
 * rather than a substitute colour.
 */
#include <velmora/ui/app_ui/host_theme.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

TEST(HostTheme, OnlyAHashAndSixHexDigitsAreAColour)
{
    // Each pair of digits is one channel over 255: 1E is 30, 90 is 144 and FF is 255, which gives
    // 1. Alpha is 1.
    EXPECT_EQ(host_theme::parse_color("#1E90FF"), (ThemeColor { 30.0 / 255, 144.0 / 255, 1, 1 }));
    EXPECT_EQ(host_theme::parse_color("#1e90ff"), host_theme::parse_color("#1E90FF"));
    EXPECT_EQ(host_theme::parse_color("#000000"), (ThemeColor { 0, 0, 0, 1 }));
    // The six characters read as an unsigned number, which a sign may lead (a minus only for zero).
    EXPECT_EQ(host_theme::parse_color("#+1E90F"), (ThemeColor { 1.0 / 255, 0xE9 / 255.0, 0x0F / 255.0, 1 }));
    EXPECT_EQ(host_theme::parse_color("#-00000"), (ThemeColor { 0, 0, 0, 1 }));
    // Refused are a missing hash, any length other than six, non-hex digits, a minus before a
    // non-zero value, two signs, and a leading space.
    for (char const* text : { "1E90FF", "#1E90F", "#1E90FF00", "#FFF", "#GG0000", "#-00001", "#+-0000", "#++0000", "", "blue", " #1E90FF" })
        EXPECT_EQ(host_theme::parse_color(text), std::nullopt) << text;
}

TEST(HostTheme, ARoleTakesTheAppearancesOwnStyleOrNothing)
{
    NyAppGeneratedThemeConfig config;
    config.light = NyAppGeneratedThemeStyle {};
    config.light->accent_color = "#FF0000";
    config.light->foreground_color = "red";
    EXPECT_EQ(host_theme::resolve(NyAppHostThemeRole::accent, config, false), (ThemeColor { 1, 0, 0, 1 }));
    EXPECT_EQ(host_theme::resolve(NyAppHostThemeRole::accent, config, true), std::nullopt) << "no dark style";
    // Text that does not parse gives the same empty answer as a role left unset.
    EXPECT_EQ(host_theme::resolve(NyAppHostThemeRole::foreground, config, false), std::nullopt) << "not a colour";
    EXPECT_EQ(host_theme::resolve(NyAppHostThemeRole::separator, config, false), std::nullopt) << "not set";
    EXPECT_EQ(host_theme::resolve(NyAppHostThemeRole::accent, std::nullopt, false), std::nullopt);
}

TEST(HostTheme, TheShellsStyleSheetPaintsOnlyTheConfiguredRoles)
{
    NyAppGeneratedThemeConfig config;
    config.dark = NyAppGeneratedThemeStyle {};
    config.dark->window_background_color = "#102030";
    config.dark->separator_color = "#FFFFFF";
    config.dark->selection_background_color = "#00FF00";
    // Colours come out in lower case, and the selection background, though configured, adds no
    // rule.
    EXPECT_EQ(host_theme::shell_css(config, true),
        "#velmora-workspace, #velmora-sidebar-slot { background-color: #102030; }\n"
        ".velmora-slot-strip { border-bottom-color: #ffffff; }\n");
    EXPECT_EQ(host_theme::shell_css(config, false), "");
    EXPECT_EQ(host_theme::shell_css(std::nullopt, true), "");
}
