/*
 * Checks two pieces of chrome state against a FakeCore that records what reaches it. The
 * navigation bar test subscribes to the manager and reads it back inside the callback, which
 * exposes the order in which its fields change. The capsule test answers rect requests by callback
 * id and reads the recorded answers from the core afterwards. The rect provider is set on the
 * class, not on an instance, so the test clears it at both ends.
 */
#include "nyapp/fake_core.h"

#include <velmora/ui/nyapp/chrome/capsule.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::nyapp;
using velmora::ui::nyapp::testing::FakeCore;

TEST(NavigationBarStateManager, PublishesEveryUpdateAndKeepsTheAppIdWhenCleared)
{
    auto fake = std::make_shared<FakeCore>();
    NavigationBarStateManager manager(fake);
    EXPECT_FALSE(manager.current_state());
    EXPECT_FALSE(manager.current_app_id());

    std::vector<std::pair<NavigationBarStateManager::Field, std::optional<std::string>>> seen;
    auto subscription = manager.subscribe([&](NavigationBarStateManager::Field const& field) {
        seen.emplace_back(field, manager.current_app_id());
    });
    fake->bar.title_text = "Home";
    manager.update_state("a", "/p");
    manager.update_state("a", "/p");
    EXPECT_EQ(fake->bar_fetches, 2);
    // The second update has the same arguments as the first, yet it fetches and notifies again:
    // two updates, four notifications, with no check for equal values.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, NavigationBarStateManager::Field::CurrentState);
    EXPECT_EQ(seen[0].second, std::nullopt) << "the state is published before the app id changes";
    EXPECT_EQ(manager.current_state()->title_text, "Home");

    // An empty path drops the state without asking the core, so the fetch count stays at 2.
    manager.update_state("a", "");
    EXPECT_EQ(fake->bar_fetches, 2);
    EXPECT_FALSE(manager.current_state());
    EXPECT_EQ(manager.current_app_id(), "a");
    manager.update_state("", "/p");
    EXPECT_EQ(manager.current_app_id(), "a");
}

TEST(NyAppCapsuleButtons, AnswersTheProvidersMapOrNull)
{
    FakeCore core;
    NyAppCapsuleButtons::set_capsule_rect_provider(nullptr);
    NyAppCapsuleButtons::answer_capsule_rect(core, "a", 11);

    NyAppCapsuleButtons::set_capsule_rect_provider([](std::string const& app) -> std::optional<NyAppCapsuleButtons::Rect> {
        if (app != "b")
            return std::nullopt;
        return NyAppCapsuleButtons::Rect { { "width", 80 }, { "height", 32 }, { "top", 8 }, { "right", 12 } };
    });
    // The provider knows nothing of this app, and id 12 must get the same JSON null as id 11 got
    // with no provider.
    NyAppCapsuleButtons::answer_capsule_rect(core, "a", 12);
    NyAppCapsuleButtons::answer_capsule_rect(core, "b", 13);
    NyAppCapsuleButtons::answer_capsule_rect(core, "b", 14);
    NyAppCapsuleButtons::set_capsule_rect_provider(nullptr);

    ASSERT_EQ(core.callbacks.size(), 4u);
    EXPECT_EQ(core.callbacks[0], std::make_tuple(std::uint64_t(11), true, std::string("null")));
    EXPECT_EQ(core.callbacks[1], std::make_tuple(std::uint64_t(12), true, std::string("null")));
    auto rect = nlohmann::json::parse(std::get<2>(core.callbacks[2]));
    EXPECT_EQ(rect, nlohmann::json::parse(R"({"width":80,"height":32,"top":8,"right":12})"));
    EXPECT_EQ(std::get<0>(core.callbacks[3]), 14u);
}
