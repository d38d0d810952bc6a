#include <velmora/ui/shell/sidebar_visibility.h>

#include <gtest/gtest.h>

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

    // In compact it stays a rail: show and hide requests and the key change nothing.
    sidebar.apply_size_class("compact");
    EXPECT_FALSE(sidebar.toggle_from_keyboard());
    sidebar.show();
    EXPECT_EQ(sidebar.state(), SidebarState::rail);
    EXPECT_FALSE(sidebar.reveal_button_shown());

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
