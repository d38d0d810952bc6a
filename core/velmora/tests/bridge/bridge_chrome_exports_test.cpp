/*
 * Checks how the bridge turns page, tab bar and theme settings into the flat values of a
 * navigation bar or tab bar, mostly by calling the conversion functions with hand-built states.
 * Page and tab bar colours are given as separate channels and theme colours as RRGGBB without
 * alpha, while the resulting bar colours are AARRGGBB. The more specific setting wins: the page or
 * bar, then the theme, then a default for the light or dark appearance. The lookups by app id are
 * exercised only for an app that is not running, where they give fixed answers.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/nyapp/package/host_class.h>
#include <velmora/nyapp/package/page_config.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <gtest/gtest.h>

namespace app_context = velmora::app_context;
namespace bridge = velmora::bridge;
namespace nyapp = velmora::nyapp;

namespace {

nyapp::PageChromeColor color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return { .red = r, .green = g, .blue = b, .alpha = a };
}

TEST(NavigationBar, TextStyleFollowsTheForegroundsBrightness)
{
    // The input is RRGGBBAA, and the three colour channels are added up with alpha left out, so
    // black at full alpha is still "black". 0x80 + 0x80 + 0x7F is 128 + 128 + 127 = 383, one short
    // of the 384 where "white" begins.
    EXPECT_EQ(bridge::text_style_of(0xFFFFFFFF), "white");
    EXPECT_EQ(bridge::text_style_of(0x000000FF), "black");
    EXPECT_EQ(bridge::text_style_of(0x80807FFF), "black"); // 383
    EXPECT_EQ(bridge::text_style_of(0x808080FF), "white"); // 384
}

TEST(NavigationBar, RunTimeColoursWinOverConfigurationOverThemeOverDefaults)
{
    nyapp::NavigationBarState page;
    // Set at both levels so that the run-time value has something to beat; the divider below is
    // set only in the configuration.
    page.config.style.background_color = color(0x10, 0x20, 0x30);
    page.runtime_style.background_color = color(0xAA, 0xBB, 0xCC, 0x80);
    page.config.style.divider_color = color(0x01, 0x02, 0x03);
    app_context::ThemeStyle theme { .surface_background_color = 0x445566, .foreground_color = 0x0A0B0C };

    auto bar = bridge::navigation_bar_state_of(page, false, &theme, "Title", true);
    EXPECT_EQ(bar.background_color, 0x80AABBCCu); // run time, alpha moved to the top byte
    EXPECT_EQ(bar.foreground_color, 0xFF0A0B0Cu); // theme
    EXPECT_EQ(bar.divider_color, 0xFF010203u);    // configuration
    // Follows from the theme's foreground: 10 + 11 + 12 = 33, far below 384.
    EXPECT_EQ(bar.text_style, "black");
    EXPECT_EQ(bar.title_text, "Title");
    EXPECT_TRUE(bar.show_refresh_button);
    // The capsule takes the theme's surface, not the page's run-time background, and its divider
    // is the default although the page configures one.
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
    // Only the first case shows the button: the others lack the bar, are hidden by the preference,
    // or do not ask for the button.
    for (auto const& c : { Case { true, true, false, true }, Case { false, true, false, false },
             Case { true, true, true, false }, Case { true, false, false, false } }) {
        nyapp::NavigationBarState page;
        page.show_navbar = c.show_navbar;
        page.show_home_button = c.show_home;
        page.home_button = c.suppressed ? nyapp::VisibilityPreference::Hidden : nyapp::VisibilityPreference::Auto;
        page.show_back_button = true;
        auto bar = bridge::navigation_bar_state_of(page, false, nullptr, "", false);
        EXPECT_EQ(bar.show_home_button, c.expected);
        EXPECT_EQ(bar.show_navbar, c.show_navbar);
        // The back button is not tied to the bar: it stays true even in the case where show_navbar
        // is false.
        EXPECT_TRUE(bar.show_back_button);
    }
}

TEST(NavigationBar, AMiniAppThatIsNotRunningGetsTheFixedDefaults)
{
    auto bar = bridge::get_navigation_bar_state("app.none", "pages/home");
    // These are the struct's own defaults, not the light set above: the background is a fully
    // transparent 0 rather than white.
    EXPECT_EQ(bar, bridge::NavigationBarState {});
    EXPECT_EQ(bar.background_color, 0u);
    EXPECT_EQ(bar.foreground_color, 0xFF000000u);
    EXPECT_FALSE(bridge::is_pull_down_refresh_enabled("app.none", "pages/home"));
    EXPECT_EQ(bridge::get_nyapp_more_actions("app.none"), bridge::MoreActions {});
}

nyapp::TabBar six_items()
{
    nyapp::TabBar bar;
    for (int i = 0; i < 6; ++i) {
        nyapp::TabBarItem item;
        item.page_path = "pages/p" + std::to_string(i);
        item.runtime_text = "Tab " + std::to_string(i);
        bar.items.push_back(item);
    }
    return bar;
}

TEST(TabBar, OverflowStartsPastFiveItemsOrTenOnAPad)
{
    auto bar = six_items();
    auto phone = bridge::tab_bar_of(bar, false, nullptr, nyapp::HostClass::Mobile, false, false);
    EXPECT_EQ(phone.items_count, 6);
    // Items 0 to 3 come before the overflow, and 4 and 5 fall into it; -1 means that nothing
    // overflows, as with six items on a pad or five on a phone.
    EXPECT_EQ(phone.overflow_start_index, 4);
    auto pad = bridge::tab_bar_of(bar, false, nullptr, nyapp::HostClass::Mobile, true, false);
    EXPECT_EQ(pad.overflow_start_index, -1);
    bar.items.resize(5);
    EXPECT_EQ(bridge::tab_bar_of(bar, false, nullptr, nyapp::HostClass::Mobile, false, false).overflow_start_index, -1);
}

TEST(TabBar, ColoursComeFromTheBarThenTheThemeThenTheDefaults)
{
    auto bar = six_items();
    bar.style.foreground_color = color(0x11, 0x22, 0x33);
    app_context::ThemeStyle theme { .accent_color = 0x445566 };
    auto light = bridge::tab_bar_of(bar, false, &theme, nyapp::HostClass::Desktop, false, false);
    EXPECT_EQ(light.color, 0xFF112233u);
    EXPECT_EQ(light.selected_color, 0xFF445566u);
    EXPECT_EQ(light.background_color, 0xFFFFFFFFu);
    EXPECT_EQ(light.border_style, 0xFFF0F0F0u);
    EXPECT_EQ(light.dimension, 64);
    EXPECT_EQ(light.position, 0);
    // Bit 1 marks the foreground that the bar set itself; the accent taken from the theme sets no
    // bit.
    EXPECT_EQ(light.styled_mask, 1u);
    auto dark = bridge::tab_bar_of(six_items(), true, nullptr, nyapp::HostClass::Desktop, false, true);
    EXPECT_EQ(dark.color, 0xFFAEAEB2u);
    EXPECT_EQ(dark.selected_color, 0xFF0A84FFu);
    EXPECT_EQ(dark.background_color, 0xFF1C1C1Eu);
    EXPECT_EQ(dark.border_style, 0xFF38383Au);
}

TEST(TabBar, ATranslucentBarHasNoBackgroundOrBorderAndAStyledMaskOnlyInTheLight)
{
    auto bar = six_items();
    bar.presentation = nyapp::TabBarPresentation::Immersive;
    bar.style.background_color = color(1, 2, 3);
    bar.style.divider_color = color(4, 5, 6);
    bar.style.selected_foreground_color = color(7, 8, 9);
    bar.visibility = nyapp::TabBarVisibilityPreference::Hidden;
    auto light = bridge::tab_bar_of(bar, false, nullptr, nyapp::HostClass::Desktop, false, false);
    EXPECT_EQ(light.background_color, 0u);
    EXPECT_EQ(light.border_style, 0u);
    EXPECT_EQ(light.presentation, 1);
    // Three colours are set but only two bits show. Bit 1 is absent because this bar leaves its
    // foreground unset.
    EXPECT_EQ(light.styled_mask, 2u | 8u);
    EXPECT_FALSE(light.is_visible);
    EXPECT_TRUE(light.is_api_hidden);
    // Only the last argument differs from the call above, and it clears the mask.
    EXPECT_EQ(bridge::tab_bar_of(bar, false, nullptr, nyapp::HostClass::Desktop, false, true).styled_mask, 0u);
}

TEST(TabBar, ItemsCountOnlyWhatThisHostClassShows)
{
    auto bar = six_items();
    // Items without show_on appear on both classes; this one is dropped on Desktop.
    bar.items[1].show_on = std::vector { nyapp::HostClass::Mobile };
    bar.items[2].badge = "3";
    bar.items[2].red_dot = true;
    bar.selected_index = 2;
    // The position counts shown items, while the returned index is the one in the full list:
    // Desktop shows 0, 2, 3, 4 and 5, so position 1 is item 2, which is also the selected one.
    auto item = bridge::tab_bar_item_of(bar, 1, nyapp::HostClass::Desktop, "en");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item,
        (bridge::TabBarItem { .index = 2, .page_path = "pages/p2", .text = "Tab 2", .icon_path = "", .selected = true,
            .badge = "3", .has_red_dot = true }));
    EXPECT_EQ(bridge::tab_bar_of(bar, false, nullptr, nyapp::HostClass::Desktop, false, false).items_count, 5);
    EXPECT_EQ(bridge::tab_bar_item_of(bar, 1, nyapp::HostClass::Mobile, "en")->index, 1);
    EXPECT_EQ(bridge::tab_bar_item_of(bar, -1, nyapp::HostClass::Desktop, "en"), std::nullopt);
    // Desktop shows five items, so position 5 is the first past the end, though the full list has
    // an item 5.
    EXPECT_EQ(bridge::tab_bar_item_of(bar, 5, nyapp::HostClass::Desktop, "en"), std::nullopt);
}

TEST(TabBar, NoneForAMiniAppThatIsNotRunning)
{
    EXPECT_EQ(bridge::get_tab_bar("app.none"), std::nullopt);
    EXPECT_EQ(bridge::get_tab_bar_item("app.none", 0), std::nullopt);
    EXPECT_EQ(bridge::get_tab_bar_item("app.none", -1), std::nullopt);
}

TEST(HostClass, TheOverrideDecidesTheSimulatedClass)
{
    EXPECT_EQ(bridge::simulated_host_class(), nyapp::HostClass::Desktop);
    bridge::set_simulated_host_class(true);
    EXPECT_EQ(bridge::simulated_host_class(), nyapp::HostClass::Mobile);
    bridge::set_simulated_host_class(true);
    EXPECT_EQ(bridge::simulated_host_class(), nyapp::HostClass::Mobile);
    // The override stays in force until it is set again, so ending on Desktop keeps the simulated
    // Mobile class from reaching later tests.
    bridge::set_simulated_host_class(false);
    EXPECT_EQ(bridge::simulated_host_class(), nyapp::HostClass::Desktop);
}

}
