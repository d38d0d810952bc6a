/*
 * Pins down how a page's navigation bar settings become the flat state that the bridge hands out.
 * Each colour is settled by precedence: the run-time style, then the page's configuration, then
 * the theme, then a default for the light or dark appearance. Three tests build the page state by
 * hand and pass it in, so no mini app has to run. The last one goes in by app id and path instead,
 * to see what comes back when nothing is running under that id.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/nyapp/package/page_config.h>

#include <gtest/gtest.h>

namespace app_context = velmora::app_context;
namespace bridge = velmora::bridge;
namespace nyapp = velmora::nyapp;

namespace {

// Alpha defaults to 255, so a colour given by three parts is opaque and comes out with FF as its
// top byte.
nyapp::PageChromeColor color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return { .red = r, .green = g, .blue = b, .alpha = a };
}

TEST(NavigationBar, TextStyleFollowsTheForegroundsBrightness)
{
    EXPECT_EQ(bridge::text_style_of(0xFFFFFFFF), "white");
    EXPECT_EQ(bridge::text_style_of(0x000000FF), "black");
    // Input here is 0xRRGGBBAA. The trailing numbers add up red, green and blue without alpha: 128
    // + 128 + 127 = 383 is still black, one more is white.
    EXPECT_EQ(bridge::text_style_of(0x80807FFF), "black"); // 383
    EXPECT_EQ(bridge::text_style_of(0x808080FF), "white"); // 384
}

TEST(NavigationBar, RunTimeColoursWinOverConfigurationOverThemeOverDefaults)
{
    nyapp::NavigationBarState page;
    page.config.style.background_color = color(0x10, 0x20, 0x30);
    page.runtime_style.background_color = color(0xAA, 0xBB, 0xCC, 0x80);
    page.config.style.divider_color = color(0x01, 0x02, 0x03);
    // Theme colours carry no alpha; they come out opaque, 0x445566 as 0xFF445566.
    app_context::ThemeStyle theme { .surface_background_color = 0x445566, .foreground_color = 0x0A0B0C };

    auto bar = bridge::navigation_bar_state_of(page, false, &theme, "Title", true);
    EXPECT_EQ(bar.background_color, 0x80AABBCCu); // run time, alpha moved to the top byte
    EXPECT_EQ(bar.foreground_color, 0xFF0A0B0Cu); // theme
    EXPECT_EQ(bar.divider_color, 0xFF010203u);    // configuration
    EXPECT_EQ(bar.text_style, "black");
    EXPECT_EQ(bar.title_text, "Title");
    EXPECT_TRUE(bar.show_refresh_button);
    // The capsule takes its background from the theme and not from the page, whose 0x80AABBCC does
    // not show up here.
    EXPECT_EQ(bar.capsule_background_color, 0xFF445566u);
    EXPECT_EQ(bar.capsule_foreground_color, 0xFF0A0B0Cu);
    EXPECT_EQ(bar.capsule_divider_color, 0xFFD1D1D6u);
    EXPECT_EQ(bar.capsule_interaction_color, 0xFFE5E5EAu);
}

TEST(NavigationBar, DefaultsForEachAppearanceWithoutATheme)
{
    nyapp::NavigationBarState page;
    auto dark = bridge::navigation_bar_state_of(page, true, nullptr, "", false);
    EXPECT_EQ(dark.background_color, 0xFF1C1C1Eu);
    EXPECT_EQ(dark.foreground_color, 0xFFFFFFFFu);
    EXPECT_EQ(dark.divider_color, 0xFF38383Au);
    EXPECT_EQ(dark.text_style, "white");
    EXPECT_EQ(dark.capsule_divider_color, 0xFF545458u);
    EXPECT_EQ(dark.capsule_interaction_color, 0xFF3A3A3Cu);
    auto light = bridge::navigation_bar_state_of(page, false, nullptr, "", false);
    EXPECT_EQ(light.background_color, 0xFFFFFFFFu);
    EXPECT_EQ(light.foreground_color, 0xFF000000u);
    EXPECT_EQ(light.divider_color, 0xFFE5E5EAu);
    EXPECT_EQ(light.text_style, "black");
}

TEST(NavigationBar, TheHomeButtonShowsOnlyOnAVisibleBarThatAllowsIt)
{
    struct Case {
        bool show_navbar, show_home, suppressed, expected;
    };
    // The bar must be shown, and the button asked for and not suppressed; the last three cases
    // each break one of these conditions.
    for (auto const& c : { Case { true, true, false, true }, Case { false, true, false, false },
             Case { true, true, true, false }, Case { true, false, false, false } }) {
        nyapp::NavigationBarState page;
        page.show_navbar = c.show_navbar;
        page.show_home_button = c.show_home;
        page.home_button = c.suppressed ? nyapp::VisibilityPreference::Hidden : nyapp::VisibilityPreference::Auto;
        // The back button is no part of that rule: it stays on even where the bar itself is
        // hidden.
        page.show_back_button = true;
        auto bar = bridge::navigation_bar_state_of(page, false, nullptr, "", false);
        EXPECT_EQ(bar.show_home_button, c.expected);
        EXPECT_EQ(bar.show_navbar, c.show_navbar);
        EXPECT_TRUE(bar.show_back_button);
    }
}

TEST(NavigationBar, AMiniAppThatIsNotRunningGetsTheFixedDefaults)
{
    auto bar = bridge::get_navigation_bar_state("app.none", "pages/home");
    EXPECT_EQ(bar, bridge::NavigationBarState {});
    // Unlike the light default above, which is opaque white, this background is 0 and so fully
    // transparent.
    EXPECT_EQ(bar.background_color, 0u);
    EXPECT_EQ(bar.foreground_color, 0xFF000000u);
    EXPECT_FALSE(bridge::is_pull_down_refresh_enabled("app.none", "pages/home"));
    EXPECT_EQ(bridge::get_nyapp_more_actions("app.none"), R"({"generation":0,"items":[]})");
}

}
