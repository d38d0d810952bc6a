/*
 * Checks two pieces of plan logic: which child an aside slot shows, and which plans are fresh
 * enough to apply. The freshness checks share one object, so each expectation depends on the calls
 * before it and they can't be reordered.
 */
#include <velmora/ui/app_ui/layout_plan.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

namespace {

TEST(LayoutPlanSlot, ShowsTheActiveChildElseTheLastAndReadsAbsentFlagsAsFalse)
{
    PlanAsideSlot slot { .kind = "panel", .children = { "a", "b" }, .visible = true };
    EXPECT_EQ(slot.child(), "b");
    EXPECT_FALSE(slot.is_maximized());
    EXPECT_FALSE(slot.is_collapsed());
    slot.active_child = "a";
    slot.collapsed = true;
    EXPECT_EQ(slot.child(), "a");
    EXPECT_TRUE(slot.is_collapsed());
    // Without children there is no last one to fall back on, so the answer is empty.
    EXPECT_EQ((PlanAsideSlot { .kind = "panel" }).child(), std::nullopt);
}

TEST(LayoutPlanFreshness, DropsOlderSequencesAndRevisionsPerWindow)
{
    // Builds a plan with just the counters under test; the revision travels in the main switcher,
    // which stays unset without one.
    auto plan = [](std::optional<std::uint64_t> sequence, std::optional<std::uint64_t> revision) {
        PresentationPlan p;
        p.sequence = sequence;
        if (revision)
            p.main_switcher = MainSwitcher { *revision, {} };
        return p;
    };
    PlanFreshness freshness;
    EXPECT_TRUE(freshness.admit("primary", plan(5, std::nullopt)));
    EXPECT_TRUE(freshness.admit("primary", plan(5, std::nullopt)));
    EXPECT_FALSE(freshness.admit("primary", plan(4, std::nullopt)));
    // No sequence, or 0, neither checks nor records.
    EXPECT_TRUE(freshness.admit("primary", plan(std::nullopt, std::nullopt)));
    EXPECT_TRUE(freshness.admit("primary", plan(0, std::nullopt)));
    EXPECT_FALSE(freshness.admit("primary", plan(4, std::nullopt)));
    // Windows keep their own counters.
    EXPECT_TRUE(freshness.admit("other", plan(1, std::nullopt)));

    EXPECT_TRUE(freshness.admit("primary", plan(6, 3)));
    // An older revision is dropped even with a newer sequence, whose sequence still counts.
    EXPECT_FALSE(freshness.admit("primary", plan(8, 2)));
    // Sequence 7 is behind the 8 recorded by the refused plan above. Its revision 9 must not be
    // recorded, or the next plan, with revision 3, would be refused too.
    EXPECT_FALSE(freshness.admit("primary", plan(7, 9)));
    EXPECT_TRUE(freshness.admit("primary", plan(8, 3)));
}

}
