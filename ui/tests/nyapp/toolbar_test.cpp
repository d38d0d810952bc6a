// The navigation toolbar's look for a page's navigation bar state, and the shell toolbar's
// configuration in its JSON forms.

#include <velmora/ui/nyapp/chrome/navigation_toolbar.h>
#include <velmora/ui/nyapp/chrome/toolbar_configuration.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::toolbar_test {
using velmora::bridge::NavigationBarState;
using Background = NavigationToolbarLook::Background;

namespace {

// Builds a state whose bar is shown and titled "Page", so a case varies only the buttons and the
// colour.
NavigationBarState bar(bool back, bool home, bool refresh, std::uint32_t background = 0)
{
    NavigationBarState state;
    state.show_navbar = true;
    state.show_back_button = back;
    state.show_home_button = home;
    state.show_refresh_button = refresh;
    state.background_color = background;
    state.title_text = "Page";
    return state;
}

}

TEST(NavigationToolbarLook, FollowsTheStateTheActionsAndTheOwner)
{
    struct Case {
        char const* name;
        std::optional<NavigationBarState> state;
        bool collapses;
        std::size_t actions;
        bool force_hidden;
        int height;
        bool separator;
        bool back, home, refresh, refresh_after_navigation;
        std::string title;
    };
    // Height is 38 or 0, and the separator goes with it. Without a page, two actions are enough to
    // open the bar. Collapsing closes it only when no button is asked for: "title only,
    // collapsing" gives height 0 and an empty title, while "home alone" also collapses yet stays
    // at 38. Back and home share one slot and back wins, so home reads false when both are set.
    // Refresh sits after navigation only when that slot is filled. Hiding by the owner zeroes the
    // height and separator but leaves the buttons and title as they were.
    Case const cases[] = {
        { "no page, no actions", std::nullopt, false, 0, false, 0, false, false, false, false, false, "" },
        { "no page, two actions", std::nullopt, false, 2, false, 38, true, false, false, false, false, "" },
        { "title only, collapsing", bar(false, false, false), true, 0, false, 0, false, false, false, false, false, "" },
        { "title only", bar(false, false, false), false, 0, false, 38, true, false, false, false, false, "Page" },
        { "back wins the slot", bar(true, true, true), false, 0, false, 38, true, true, false, true, true, "Page" },
        { "home alone", bar(false, true, false), true, 0, false, 38, true, false, true, false, true, "Page" },
        { "refresh at the leading edge", bar(false, false, true), true, 0, false, 38, true, false, false, true, false, "Page" },
        { "hidden by the owner", bar(true, false, false), false, 1, true, 0, false, true, false, false, true, "Page" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto look = navigation_toolbar_look(c.state, c.collapses, c.actions, c.force_hidden);
        EXPECT_EQ(look.height, c.height);
        EXPECT_EQ(look.separator, c.separator);
        EXPECT_EQ(look.back, c.back);
        EXPECT_EQ(look.home, c.home);
        EXPECT_EQ(look.refresh, c.refresh);
        EXPECT_EQ(look.refresh_after_navigation, c.refresh_after_navigation);
        EXPECT_EQ(look.title, c.title);
    }
}

TEST(NavigationToolbarLook, AClearBackgroundTakesTheThemesAndNoPageClearsIt)
{
    // The top byte decides. With 0x00FF0000 it is zero and the theme's background is used; with
    // 0x01FF0000 it is 1, which is enough to use the state's own colour, kept whole with that
    // byte.
    auto themed = navigation_toolbar_look(bar(true, false, false, 0x00FF0000), false, 0, false);
    EXPECT_EQ(themed.background, Background::Theme);
    auto own = navigation_toolbar_look(bar(true, false, false, 0x01FF0000), false, 0, false);
    EXPECT_EQ(own.background, Background::State);
    EXPECT_EQ(own.background_color, 0x01FF0000u);
    // Two actions open the bar here, yet with no page the background is still clear.
    EXPECT_EQ(navigation_toolbar_look(std::nullopt, false, 2, false).background, Background::Clear);
    NavigationBarState hidden = bar(true, true, true);
    hidden.show_navbar = false;
    auto collapsed = navigation_toolbar_look(hidden, false, 0, false);
    // The whole look equals a default one, so the three buttons set in the state must not leak
    // through.
    EXPECT_EQ(collapsed, NavigationToolbarLook {}) << "a page without a navigation bar shows nothing";
}

TEST(NyAppToolbarMode, EncodesAndDecodesItsForms)
{
    // The encoder's text is compared as a string, so member order and spacing are part of what is
    // checked.
    EXPECT_EQ(to_json(NyAppToolbarMode { NyAppToolbarMode::Hidden {} }), R"({"type":"hidden"})");
    EXPECT_EQ(to_json(NyAppToolbarMode { NyAppToolbarMode::Declarative { NyAppToolbarSpec::DEFAULT } }),
        R"({"type":"declarative","spec":{"height":38,"showBackButton":true,"showHomeButton":true,"showTitle":true,"showCapsule":true}})");
    auto declared = toolbar_mode_from_json(
        R"({"type":"declarative","spec":{"height":38,"showBackButton":true,"showHomeButton":false,"showTitle":true,"showCapsule":false}})");
    ASSERT_TRUE(declared);
    // The minimal spec differs from the default in two members: it has no home button and no
    // capsule.
    EXPECT_EQ(*declared, (NyAppToolbarMode { NyAppToolbarMode::Declarative { NyAppToolbarSpec::MINIMAL } }));

    struct Case {
        char const* json;
        bool hidden; // else a failure
    };
    // A declarative mode needs its spec complete and correctly typed: a missing showCapsule or a
    // height of "38" as text is a failure, with no default filled in. The type must be present and
    // a string. An unknown string such as "sidebar" is not a failure but reads as hidden, and a
    // hidden mode never looks at its spec.
    Case const cases[] = {
        { R"({"type":"declarative"})", false },
        { R"({"type":"declarative","spec":{"height":38,"showBackButton":true,"showHomeButton":true,"showTitle":true}})", false },
        { R"({"type":"declarative","spec":{"height":"38","showBackButton":true,"showHomeButton":true,"showTitle":true,"showCapsule":true}})", false },
        { R"({"spec":{}})", false },
        { R"({"type":3})", false },
        { R"({"type":"sidebar"})", true },
        { R"({"type":"hidden","spec":"ignored"})", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto mode = toolbar_mode_from_json(c.json);
        EXPECT_EQ(mode.has_value(), c.hidden);
        if (mode) {
            EXPECT_EQ(*mode, NyAppToolbarMode { NyAppToolbarMode::Hidden {} });
        }
    }
}

TEST(NyAppToolbarMode, AProvidersToolbarReadsBackHiddenAndHandlesResolveTheirProvider)
{
    struct Provider : NyAppToolbarProviding {
        void* toolbar_view() override { return nullptr; }
    };
    // This local pointer keeps the provider alive through the lookups below.
    auto provider = std::make_shared<Provider>();
    auto first = NyAppToolbarHandle::register_provider(provider);
    auto second = NyAppToolbarHandle::register_provider(provider);
    // Registering one provider twice gives two handles, so a handle identifies a registration and
    // not the provider. Both still resolve to the same object, and an unknown handle gives null.
    EXPECT_NE(first, second);
    EXPECT_EQ(NyAppToolbarRegistry::shared().resolve(first), provider);
    EXPECT_EQ(NyAppToolbarRegistry::shared().resolve(second), provider);
    EXPECT_EQ(NyAppToolbarRegistry::shared().resolve(NyAppToolbarHandle { "never-registered" }), nullptr);

    NyAppToolbarMode native { NyAppToolbarMode::NativeProvider { first } };
    // A native provider does not survive JSON: decoding succeeds, but as hidden, so a round trip
    // loses the handle.
    auto back = toolbar_mode_from_json(to_json(native));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, NyAppToolbarMode { NyAppToolbarMode::Hidden {} });
    EXPECT_NE(*back, native);
}

TEST(NyAppTrafficLightPlacement, RawValuesAreExact)
{
    for (auto placement : { NyAppTrafficLightPlacement::Sidebar, NyAppTrafficLightPlacement::Toolbar, NyAppTrafficLightPlacement::System }) {
        EXPECT_EQ(traffic_light_placement_from_raw(raw_value(placement)), placement);
        EXPECT_EQ(traffic_light_placement_from_json(to_json(placement)), placement);
    }
    // Matching is case sensitive. Unlike an unknown toolbar type, an unknown placement is a
    // failure and has no fallback, as is JSON that is not a string.
    EXPECT_EQ(traffic_light_placement_from_raw("Sidebar"), std::nullopt);
    EXPECT_FALSE(traffic_light_placement_from_json(R"("dock")"));
    EXPECT_FALSE(traffic_light_placement_from_json("1"));
}

}
