#include <velmora/ui/app_ui/layout_plan.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::app_ui;
using Json = nlohmann::json;

namespace {

Json required_members()
{
    return { { "sizeClass", "expanded" }, { "bottomOwner", "none" }, { "switcherForm", "sidebar" },
        { "splitForm", "side" }, { "mains", Json::array() }, { "asides", Json::array() }, { "floats", Json::array() } };
}

Json slot()
{
    return { { "kind", "panel" }, { "children", { "a", "b" } }, { "visible", true }, { "overlay", false } };
}

TEST(LayoutPlanReading, ReadsTheRequiredMembersAlone)
{
    auto plan = decode_presentation_plan(required_members().dump());
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->size_class, "expanded");
    EXPECT_FALSE(plan->sequence);
    EXPECT_FALSE(plan->aside_slots);
    EXPECT_FALSE(plan->main_switcher);
    EXPECT_FALSE(plan->active_main_id);
}

TEST(LayoutPlanReading, ReadsTheWholePlanAndIgnoresUnknownMembers)
{
    auto json = required_members();
    json["sequence"] = 7;
    json["activeMainId"] = "home";
    json["future"] = { { "x", 1 } };
    json["tree"] = { { "anything", true } };
    json["asides"] = { { { "id", "a" }, { "edge", "left" }, { "preferredSize", 320.5 } } };
    auto maximised = slot();
    maximised["maximized"] = nullptr;
    maximised["collapsed"] = true;
    maximised["activeChild"] = "a";
    json["asideSlots"] = { maximised, [] { auto s = slot(); s["kind"] = "other"; return s; }() };
    json["floats"] = { { { "id", "f" } } };
    json["mainSwitcher"] = { { "revision", 3 },
        { "items", { { { "surfaceId", "home" }, { "content", { { "kind", "nyapp" }, { "appId", "app.home" } } } } } } };
    auto plan = decode_presentation_plan(json.dump());
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->sequence, 7u);
    EXPECT_EQ(plan->asides, (std::vector<PlanAside> { { "a", "left", 320.5 } }));
    ASSERT_EQ(plan->aside_slots->size(), 2u);
    auto const& first = plan->aside_slots->at(0);
    EXPECT_FALSE(first.maximized);
    EXPECT_TRUE(first.is_collapsed());
    EXPECT_EQ(first.child(), "a");
    EXPECT_EQ(plan->aside_slots->at(1).child(), "b");
    EXPECT_EQ(plan->floats, (std::vector<std::string> { "f" }));
    EXPECT_EQ(plan->main_switcher->items.at(0).app_id, "app.home");
}

TEST(LayoutPlanReading, OneBadMemberFailsTheWholePlan)
{
    std::vector<std::pair<std::string, Json>> const faults {
        { "empty object", Json::object() },
        { "negative sequence", [] { auto j = required_members(); j["sequence"] = -1; return j; }() },
        { "fractional sequence", [] { auto j = required_members(); j["sequence"] = 1.5; return j; }() },
        { "null size class", [] { auto j = required_members(); j["sizeClass"] = nullptr; return j; }() },
        { "mains as text", [] { auto j = required_members(); j["mains"] = "home"; return j; }() },
        { "switcher without items", [] { auto j = required_members(); j["mainSwitcher"] = { { "revision", 1 } }; return j; }() },
        { "visible as number", [] { auto j = required_members(); auto s = slot(); s["visible"] = 1; j["asideSlots"] = { s }; return j; }() },
        { "float without id", [] { auto j = required_members(); j["floats"] = { Json::object() }; return j; }() },
        { "aside id as number", [] { auto j = required_members(); j["asides"] = { { { "id", 3 } } }; return j; }() },
    };
    for (auto const& [name, json] : faults)
        EXPECT_FALSE(decode_presentation_plan(json.dump())) << name;
    EXPECT_FALSE(decode_presentation_plan("not json"));
}

TEST(LayoutPlanFreshness, DropsOlderSequencesAndRevisionsPerWindow)
{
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
    EXPECT_FALSE(freshness.admit("primary", plan(7, 9)));
    EXPECT_TRUE(freshness.admit("primary", plan(8, 3)));
}

}
