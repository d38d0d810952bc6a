#include <velmora/ui/shell/sidebar_visibility.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using velmora::ui::shell::SidebarMode;
using velmora::ui::shell::SidebarState;
using velmora::ui::shell::SidebarVisibility;

namespace {

char const* name(SidebarState state)
{
    switch (state) {
    case SidebarState::hidden:
        return "hidden";
    case SidebarState::rail:
        return "rail";
    case SidebarState::expanded:
        return "expanded";
    case SidebarState::peeking:
        return "peeking";
    }
    return "?";
}

}

TEST(SidebarVisibility, TheSizeClassAndTheUsersChoiceDecideBetweenRailAndExpanded)
{
    struct Case {
        std::optional<std::pair<SidebarMode, double>> saved;
        bool chrome;
        std::string size_class;
        bool show_in_medium; // the user expanded it while medium
        SidebarState expected;
        double width;
    };
    std::vector<Case> const cases {
        { std::nullopt, true, "expanded", false, SidebarState::expanded, 148 },
        { std::pair { SidebarMode::expanded, 260.0 }, true, "expanded", false, SidebarState::expanded, 260 },
        { std::pair { SidebarMode::rail, 300.0 }, true, "expanded", false, SidebarState::rail, 56 },
        { std::pair { SidebarMode::expanded, 260.0 }, true, "compact", false, SidebarState::rail, 56 },
        { std::pair { SidebarMode::expanded, 260.0 }, true, "medium", false, SidebarState::rail, 56 },
        { std::pair { SidebarMode::rail, 260.0 }, true, "medium", true, SidebarState::expanded, 260 },
        { std::pair { SidebarMode::expanded, 260.0 }, false, "expanded", false, SidebarState::hidden, 0 },
        // Saved widths outside 148 to 400 points are brought within them.
        { std::pair { SidebarMode::expanded, 90.0 }, true, "expanded", false, SidebarState::expanded, 148 },
        { std::pair { SidebarMode::expanded, 1000.0 }, true, "expanded", false, SidebarState::expanded, 400 },
    };
    for (auto const& c : cases) {
        SidebarVisibility sidebar;
        sidebar.restore(c.saved);
        sidebar.set_chrome_enabled(c.chrome);
        sidebar.apply_size_class(c.size_class);
        if (c.show_in_medium)
            sidebar.show();
        SCOPED_TRACE(c.size_class + (c.saved ? " saved " + std::to_string(c.saved->second) : " unsaved"));
        EXPECT_STREQ(name(sidebar.state()), name(c.expected));
        EXPECT_EQ(sidebar.width(), c.width);
    }
}

TEST(SidebarVisibility, TheKeyboardToggleMovesBetweenRailAndExpandedOutsideCompact)
{
    SidebarVisibility sidebar;
    sidebar.restore(std::pair { SidebarMode::expanded, 240.0 });
    EXPECT_TRUE(sidebar.toggle_from_keyboard());
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
    EXPECT_EQ(sidebar.last_expanded_width(), 240);
    EXPECT_TRUE(sidebar.toggle_from_keyboard());
    EXPECT_EQ(sidebar.state(), SidebarState::expanded);
    EXPECT_EQ(sidebar.width(), 240);

    // In medium the user's expansion holds until the size class changes again.
    sidebar.apply_size_class("medium");
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
    EXPECT_TRUE(sidebar.toggle_from_keyboard());
    EXPECT_EQ(sidebar.state(), SidebarState::expanded);
    EXPECT_TRUE(sidebar.medium_expanded_by_user());
    sidebar.apply_size_class("expanded");
    sidebar.apply_size_class("medium");
    EXPECT_FALSE(sidebar.medium_expanded_by_user());
    EXPECT_EQ(sidebar.state(), SidebarState::rail);

    // In compact it stays a rail: show and hide requests change nothing, and the key opens
    // and closes the peek over the content.
    sidebar.apply_size_class("compact");
    sidebar.show();
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
    sidebar.collapse_to_rail();
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
    EXPECT_FALSE(sidebar.reveal_button_shown());
    EXPECT_TRUE(sidebar.toggle_from_keyboard());
    EXPECT_EQ(sidebar.state(), SidebarState::peeking);
    EXPECT_TRUE(sidebar.toggle_from_keyboard());
    EXPECT_EQ(sidebar.state(), SidebarState::rail);

    // Without chrome the key is not used and the sidebar stays hidden.
    sidebar.apply_size_class("expanded");
    sidebar.set_chrome_enabled(false);
    EXPECT_FALSE(sidebar.toggle_from_keyboard());
    EXPECT_EQ(sidebar.state(), SidebarState::hidden);
    EXPECT_EQ(sidebar.width(), 0);
}

TEST(SidebarVisibility, OnlyASettledVisibleSidebarOfTheExpandedSizeClassIsSaved)
{
    SidebarVisibility sidebar;
    sidebar.restore(std::pair { SidebarMode::expanded, 200.0 });
    auto saved = sidebar.settle_for_saving();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first, SidebarMode::expanded);
    EXPECT_EQ(saved->second, 200);

    // Collapsing to the rail keeps the expanded width as the one to come back to.
    sidebar.collapse_to_rail();
    saved = sidebar.settle_for_saving();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first, SidebarMode::rail);
    EXPECT_EQ(saved->second, 200);
    EXPECT_EQ(sidebar.user_mode(), SidebarMode::rail);

    sidebar.apply_size_class("medium");
    EXPECT_FALSE(sidebar.settle_for_saving());
    sidebar.apply_size_class("expanded");
    sidebar.set_chrome_enabled(false);
    EXPECT_FALSE(sidebar.settle_for_saving());
    EXPECT_EQ(sidebar.user_mode(), SidebarMode::rail);
}

// The person's rail holds from the moment they choose it: the shell applies its configuration
// again whenever it changes (a mini-app starting is enough), and that came before the choice
// was settled and saved, which expanded the sidebar under the person's pointer.
TEST(SidebarVisibility, ARailChosenByThePersonHoldsThroughTheConfigurationAppliedAgainBeforeItIsSaved)
{
    struct Case {
        char const* how;
        void (*choose_rail)(SidebarVisibility&);
    };
    Case const cases[] = {
        { "collapse button", [](SidebarVisibility& sidebar) { sidebar.collapse_to_rail(); } },
        { "keyboard", [](SidebarVisibility& sidebar) { EXPECT_TRUE(sidebar.toggle_from_keyboard()); } },
        { "edge dragged", [](SidebarVisibility& sidebar) { sidebar.end_drag(20); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.how);
        SidebarVisibility sidebar;
        sidebar.restore(std::pair { SidebarMode::expanded, 240.0 });
        sidebar.apply_size_class("expanded");
        c.choose_rail(sidebar);
        ASSERT_STREQ(name(sidebar.state()), "rail");
        sidebar.set_visible(true);
        EXPECT_STREQ(name(sidebar.state()), "rail");
        sidebar.set_chrome_enabled(true);
        EXPECT_STREQ(name(sidebar.state()), "rail");
        // Expanded again by the person, it stays expanded the same way.
        sidebar.show();
        sidebar.set_visible(true);
        sidebar.set_chrome_enabled(true);
        EXPECT_STREQ(name(sidebar.state()), "expanded");
        EXPECT_EQ(sidebar.width(), 240);
    }
}

TEST(SidebarVisibility, TheSidebarHidesItselfWhenItHasNothingToShow)
{
    using velmora::ui::shell::SidebarContent;
    struct Case {
        char const* what;
        SidebarContent content;
        bool shown;
    };
    std::vector<Case> const cases {
        { "one main and nothing else", { .main_entries = 1 }, false },
        { "two mains", { .main_entries = 2 }, true },
        { "a footer action", { .host_actions = true, .main_entries = 1 }, true },
        { "a header action (Settings)", { .header_actions = true }, true },
        { "a shell pin", { .shell_pins = 1 }, true },
        { "the browser root", { .browser_root_visible = true }, true },
        { "a browser tab", { .browser_items = 1 }, true },
        { "the main mini-app's tab bar", { .active_app_has_tab_bar = true, .main_entries = 1 }, true },
        { "suppressed by a floating root", { .suppressed = true, .header_actions = true, .main_entries = 3 }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        SidebarVisibility sidebar;
        sidebar.restore(std::pair { SidebarMode::expanded, 220.0 });
        sidebar.reconcile_auto_hide(c.content);
        EXPECT_EQ(sidebar.chrome_enabled(), c.shown);
        EXPECT_EQ(sidebar.state(), c.shown ? SidebarState::expanded : SidebarState::hidden);
        EXPECT_EQ(sidebar.width(), c.shown ? 220 : 0);
        // An auto-hidden sidebar has no reveal button; it comes back with its content.
        EXPECT_FALSE(sidebar.reveal_button_shown());
    }

    // The main entries: tabs outside asides that no managed surface shows, plus the managed
    // surfaces, each once.
    using velmora::ui::shell::count_main_entries;
    EXPECT_EQ(count_main_entries({ { "a", false } }, {}, {}), 1u);
    EXPECT_EQ(count_main_entries({ { "a", false }, { "b", true } }, {}, {}), 1u);
    EXPECT_EQ(count_main_entries({ { "a", false } }, { { "a", "home" } }, { "home" }), 1u);
    EXPECT_EQ(count_main_entries({ { "a", false }, { "b", false } }, { { "a", "home" } }, { "home" }), 2u);
    EXPECT_EQ(count_main_entries({}, {}, { "home", "notes" }), 2u);
}

TEST(SidebarVisibility, DraggingTheEdgeResizesLiveAndSettlesAtTheRailOrWithinTheLimits)
{
    struct Case {
        std::string size_class;
        std::vector<double> live; // widths the pointer passes
        double released;
        SidebarState state;
        double width;
        double remembered; // the width an expansion comes back to
    };
    std::vector<Case> const cases {
        { "expanded", { 200, 280 }, 260, SidebarState::expanded, 260, 260 },
        // Beyond the largest width or between the rail and the smallest expanded width.
        { "expanded", { 500 }, 520, SidebarState::expanded, 400, 400 },
        { "expanded", { 140 }, 135, SidebarState::expanded, 148, 148 },
        // Let go below 128 it is the rail and the expanded width stays what it was.
        { "expanded", { 100, 20 }, 90, SidebarState::rail, 56, 220 },
        { "expanded", { -40 }, -40, SidebarState::rail, 56, 220 },
        // From the rail of medium, dragged out: the user expanded it there.
        { "medium", { 200 }, 240, SidebarState::expanded, 240, 240 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size_class + " released at " + std::to_string(c.released));
        SidebarVisibility sidebar;
        sidebar.restore(std::pair { SidebarMode::expanded, 220.0 });
        sidebar.apply_size_class(c.size_class);
        for (double width : c.live) {
            sidebar.drag_width(width);
            // Live, the width follows within 0..400, never narrower than the rail, and nothing
            // is remembered yet.
            EXPECT_EQ(sidebar.width(), std::clamp(width, 56.0, 400.0));
            EXPECT_EQ(sidebar.state(), width < 128 ? SidebarState::rail : SidebarState::expanded);
            EXPECT_EQ(sidebar.last_expanded_width(), 220);
        }
        sidebar.end_drag(c.released);
        EXPECT_STREQ(name(sidebar.state()), name(c.state));
        EXPECT_EQ(sidebar.width(), c.width);
        EXPECT_EQ(sidebar.last_expanded_width(), c.remembered);
        EXPECT_EQ(sidebar.medium_expanded_by_user(), c.size_class == "medium" && c.state == SidebarState::expanded);
    }

    // A drag settled in the expanded size class is saved with the user's choice.
    SidebarVisibility sidebar;
    sidebar.restore(std::nullopt);
    sidebar.end_drag(300);
    EXPECT_EQ(sidebar.settle_for_saving(), (std::pair { SidebarMode::expanded, 300.0 }));
    sidebar.end_drag(60);
    EXPECT_EQ(sidebar.settle_for_saving(), (std::pair { SidebarMode::rail, 300.0 }));
}

TEST(SidebarVisibility, APeekShowsTheWholeSidebarOverTheRailUntilItEndsOrIsPinned)
{
    SidebarVisibility sidebar;
    sidebar.restore(std::pair { SidebarMode::expanded, 260.0 });
    // Only from the rail.
    sidebar.begin_peek();
    EXPECT_EQ(sidebar.state(), SidebarState::expanded);
    sidebar.apply_size_class("compact");
    sidebar.begin_peek();
    EXPECT_EQ(sidebar.state(), SidebarState::peeking);
    // The layout keeps the rail; the sidebar is drawn at its expanded width.
    EXPECT_EQ(sidebar.width(), 56);
    EXPECT_EQ(sidebar.shown_width(), 260);
    // Any projection ends it.
    sidebar.apply_effective_projection();
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
    EXPECT_EQ(sidebar.shown_width(), 56);

    // In medium a show request pins the peek: the sidebar stays expanded.
    sidebar.apply_size_class("medium");
    sidebar.begin_peek();
    EXPECT_EQ(sidebar.state(), SidebarState::peeking);
    sidebar.show();
    EXPECT_EQ(sidebar.state(), SidebarState::expanded);
    EXPECT_EQ(sidebar.width(), 260);
    EXPECT_TRUE(sidebar.medium_expanded_by_user());

    // What the sidebar lists changing under an open peek (a mini-app's tab bar, a browser tab)
    // leaves it open while there is still something to show; nothing left hides the sidebar.
    using velmora::ui::shell::SidebarContent;
    SidebarVisibility listing;
    listing.restore(std::pair { SidebarMode::expanded, 260.0 });
    listing.apply_size_class("compact");
    listing.reconcile_auto_hide({ .main_entries = 2 });
    listing.begin_peek();
    for (SidebarContent const content : { SidebarContent { .main_entries = 2 },
             SidebarContent { .active_app_has_tab_bar = true, .main_entries = 1 }, SidebarContent { .browser_items = 1 } }) {
        listing.reconcile_auto_hide(content);
        EXPECT_STREQ(name(listing.state()), "peeking");
        EXPECT_EQ(listing.shown_width(), 260);
    }
    listing.reconcile_auto_hide({ .main_entries = 1 });
    EXPECT_STREQ(name(listing.state()), "hidden");
    listing.reconcile_auto_hide({ .main_entries = 2 });
    EXPECT_STREQ(name(listing.state()), "rail");

    // A peek never opens over a hidden sidebar; the peek's width is at least 148.
    SidebarVisibility hidden;
    hidden.restore(std::pair { SidebarMode::rail, 90.0 });
    hidden.set_chrome_enabled(false);
    hidden.begin_peek();
    EXPECT_EQ(hidden.state(), SidebarState::hidden);
    hidden.set_chrome_enabled(true);
    hidden.begin_peek();
    EXPECT_EQ(hidden.shown_width(), 148);
}

TEST(SidebarVisibility, AConfigurationThatHidesTheSidebarLeavesTheRevealButtonToBringItBack)
{
    struct Case {
        std::string size_class;
        bool by_keyboard;
        SidebarState after;
    };
    std::vector<Case> const cases {
        { "expanded", false, SidebarState::expanded },
        { "expanded", true, SidebarState::expanded },
        { "medium", false, SidebarState::expanded },
        // The keyboard brings it back as the size class has it.
        { "medium", true, SidebarState::rail },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size_class + (c.by_keyboard ? " keyboard" : " reveal button"));
        SidebarVisibility sidebar;
        sidebar.restore(std::pair { SidebarMode::expanded, 250.0 });
        sidebar.apply_size_class(c.size_class);
        sidebar.set_visible(false);
        EXPECT_EQ(sidebar.state(), SidebarState::hidden);
        EXPECT_TRUE(sidebar.reveal_button_shown());
        // A hidden sidebar saves nothing, and another projection keeps it hidden.
        EXPECT_FALSE(sidebar.settle_for_saving());
        sidebar.apply_effective_projection();
        EXPECT_EQ(sidebar.state(), SidebarState::hidden);
        if (c.by_keyboard) {
            EXPECT_TRUE(sidebar.toggle_from_keyboard());
        } else {
            sidebar.show();
        }
        EXPECT_STREQ(name(sidebar.state()), name(c.after));
        EXPECT_FALSE(sidebar.reveal_button_shown());
        EXPECT_EQ(sidebar.width(), c.after == SidebarState::expanded ? 250 : 56);
    }

    // In compact there is no reveal button; a configuration that shows the sidebar again does.
    SidebarVisibility sidebar;
    sidebar.restore(std::nullopt);
    sidebar.apply_size_class("compact");
    sidebar.set_visible(false);
    EXPECT_FALSE(sidebar.reveal_button_shown());
    sidebar.set_visible(true);
    EXPECT_EQ(sidebar.state(), SidebarState::expanded);
    sidebar.apply_effective_projection();
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
}

TEST(SidebarVisibility, TheKeyboardToggleAnimatesAWholeSidebarComingBackLongerThanAWidthChange)
{
    using velmora::ui::shell::SidebarTransition;
    using velmora::ui::shell::transition_duration;
    EXPECT_EQ(transition_duration(SidebarTransition::immediate), 0);
    EXPECT_EQ(transition_duration(SidebarTransition::width), 0.2);
    EXPECT_EQ(transition_duration(SidebarTransition::visibility), 0.25);
    EXPECT_EQ(velmora::ui::shell::PINNED_PEEK_REMOVAL_SECONDS, 0.22);

    struct Case {
        std::string size_class;
        bool hidden_by_configuration;
        bool chrome;
        SidebarTransition transition;
    };
    Case const cases[] = {
        { "expanded", false, true, SidebarTransition::width }, // expanded collapses to the rail
        { "medium", false, true, SidebarTransition::width }, // the rail expands
        { "expanded", true, true, SidebarTransition::visibility }, // hidden comes back
        { "medium", true, true, SidebarTransition::visibility },
        { "compact", false, true, SidebarTransition::immediate }, // the peek is its own
        { "expanded", false, false, SidebarTransition::immediate }, // the key is not used
    };
    for (auto const& c : cases) {
        SidebarVisibility sidebar;
        sidebar.restore(std::nullopt);
        sidebar.apply_size_class(c.size_class);
        sidebar.set_visible(!c.hidden_by_configuration);
        sidebar.set_chrome_enabled(c.chrome);
        EXPECT_EQ(sidebar.toggle_transition(), c.transition)
            << c.size_class << " hidden " << c.hidden_by_configuration << " chrome " << c.chrome << " " << name(sidebar.state());
    }
}
