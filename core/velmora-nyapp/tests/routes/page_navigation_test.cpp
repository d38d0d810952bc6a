/*
 * Drives navigate_app_to and navigate_app_back against a RouteBed and checks each move by the
 * paths left on the page stack. Targets are given by configured page name through named(), while
 * the stack reports resolved paths such as pages/list/index.tsx. Tests that need a current page
 * call open_first before moving, because both functions fail without one. failure() flattens a
 * result to text, so that refusals can be compared whole.
 */
#include <velmora/nyapp/routes/page_navigation.h>

#include "routes/route_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using pages::NavigationKind;

namespace {

// The path stays unset because a path that is set, even to an empty string, gets the target
// refused.
PageTargetOptions named(std::string page, std::optional<json::Value> query = std::nullopt)
{
    return { .page = std::move(page), .path = std::nullopt, .query = std::move(query) };
}

// The error as a script sees its text: "code: message" for a coded host error.
std::string failure(std::expected<std::shared_ptr<pages::Page>, NyAppError> const& result)
{
    // A success reads "ok", so one string comparison covers both outcomes without reading the
    // error of a result that holds a page.
    if (result)
        return "ok";
    auto const& e = result.error();
    return e.kind() == NyAppError::Kind::ScriptRuntimeHost ? e.code() + ": " + e.text() : e.to_string();
}

}

TEST(PageNavigation, EachKindMovesTheStackFromTheCurrentPage)
{
    RouteBed bed;
    ASSERT_TRUE(bed.open_first());
    // The padded name still finds the list page. The query is stored as text with its keys in
    // order and its number turned into a string: b = 2 comes out last, as "b":"2".
    auto listed = navigate_app_to(bed.app, named(" list ", json::Value { { "b", 2 }, { "a", "x y" } }), NavigationKind::NavigateTo);
    ASSERT_TRUE(listed) << failure(listed);
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html", "pages/list/index.tsx" }));
    EXPECT_EQ((*listed)->state_snapshot().query, R"({"a":"x y","b":"2"})");

    // A redirect replaces only the top page: list goes, more takes its place and home stays below.
    // The two moves after it each leave their target as the lone page.
    ASSERT_TRUE(navigate_app_to(bed.app, named("more"), NavigationKind::RedirectTo));
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html", "pages/more/index.html" }));
    ASSERT_TRUE(navigate_app_to(bed.app, named("list"), NavigationKind::SwitchTab));
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/list/index.tsx" }));
    ASSERT_TRUE(navigate_app_to(bed.app, named("home"), NavigationKind::ReLaunch));
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
}

TEST(PageNavigation, RefusedTargetsLeaveTheStackAsItWas)
{
    // TABS makes home and list tab pages, which the redirectTo case needs in order to be refused.
    RouteBed bed(TABS);
    ASSERT_TRUE(bed.open_first());
    struct Case {
        PageTargetOptions options;
        NavigationKind kind;
        std::string error;
    };
    // A blank name fails with the same text as a missing one, and "List" is not found because
    // names match by case.
    Case const cases[] = {
        { { .page = "list", .path = "", .query = std::nullopt }, NavigationKind::NavigateTo,
            "Invalid parameter: path is not supported; pass the configured page name in page" },
        { named("  "), NavigationKind::SwitchTab, "Invalid parameter: page must be a non-empty configured page name" },
        { { .page = std::nullopt, .path = std::nullopt, .query = std::nullopt }, NavigationKind::ReLaunch,
            "Invalid parameter: page must be a non-empty configured page name" },
        { named("List"), NavigationKind::NavigateTo, "page name: List not found" },
        { named("list", json::Value::array({ 1 })), NavigationKind::NavigateTo, "Invalid parameter: query must be an object" },
        { named("list"), NavigationKind::RedirectTo, "E_INVALID_ARG: redirectTo cannot navigate to a tabBar page" },
        { named("home"), NavigationKind::NavigateTo,
            "E_INVALID_ARG: navigateTo target 'pages/home/index.html' is already on the page stack; use ny.switchTab or "
            "ny.navigateBack to return to it." },
        { named("home"), NavigationKind::NavigateBack, "Unsupported operation: should use navigate_back" },
    };
    // One bed serves all the cases, so each starts from the lone home page only because the ones
    // before it moved nothing.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(failure(navigate_app_to(bed.app, c.options, c.kind)), c.error);
        EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
    }
    // Not a tab page: a redirect goes through.
    EXPECT_EQ(failure(navigate_app_to(bed.app, named("more"), NavigationKind::RedirectTo)), "ok");
}

// A navigateTo that links its target to the caller holds the target's onLoad for the link; a
// refused one leaves no page and drops the holder untold.
TEST(PageNavigation, ANavigateToWithAHolderHoldsItsTargetsLoadAndARefusalDropsTheHolder)
{
    RouteBed bed(TABS);
    ASSERT_TRUE(bed.open_first());
    auto holder = std::make_shared<int>(0);
    // The callback takes the only strong reference by move, so this weak pointer expires exactly
    // when the callback is destroyed.
    std::weak_ptr<int> held = holder;
    auto refused = navigate_app_to(bed.app, named("home"), NavigationKind::NavigateTo,
        [holder = std::move(holder)](pages::LoadOutcome const&) { ++*holder; });
    EXPECT_FALSE(refused);
    EXPECT_TRUE(held.expired()) << "a refused navigation kept its holder";
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));

    // The callback does nothing: passing one is enough to hold the target's load until
    // release_load_hold.
    auto moved = navigate_app_to(bed.app, named("more"), NavigationKind::NavigateTo, [](pages::LoadOutcome const&) { });
    ASSERT_TRUE(moved) << failure(moved);
    EXPECT_TRUE((*moved)->state_snapshot().load_held);
    (*moved)->release_load_hold();
    EXPECT_FALSE((*moved)->state_snapshot().load_held);
    // Without a holder nothing is held.
    auto plain = navigate_app_to(bed.app, named("list"), NavigationKind::NavigateTo);
    ASSERT_TRUE(plain) << failure(plain);
    EXPECT_FALSE((*plain)->state_snapshot().load_held);
}

TEST(PageNavigation, WithoutACurrentPageNothingMoves)
{
    // The app exists, but open_first is not called, so it has no current page to move from.
    RouteBed bed;
    EXPECT_EQ(failure(navigate_app_to(bed.app, named("list"), NavigationKind::NavigateTo)), "Runtime error: No current page found");
    EXPECT_EQ(failure(navigate_app_back(bed.app, 1)), "Runtime error: No current page found");
    EXPECT_TRUE(bed.stack_paths().empty());
}

TEST(PageNavigation, BackClosesUpToDeltaPagesAboveTheFirst)
{
    RouteBed bed;
    ASSERT_TRUE(bed.open_first());
    // Refills the stack to home, list and more before each case. It adds just the missing pages,
    // since navigateTo refuses a page already on the stack.
    auto grow = [&] {
        if (bed.stack_paths().size() < 2) {
            ASSERT_TRUE(navigate_app_to(bed.app, named("list"), NavigationKind::NavigateTo));
        }
        if (bed.stack_paths().size() < 3) {
            ASSERT_TRUE(navigate_app_to(bed.app, named("more"), NavigationKind::NavigateTo));
        }
    };
    struct Case {
        std::uint32_t delta;
        std::size_t left;
    };
    // From three pages, delta 1 leaves two and delta 0 closes nothing. 99 stops at the first page,
    // and so must the largest 32-bit value, which would show any wrap-around in the arithmetic.
    for (auto const& c : { Case { 1, 2 }, Case { 0, 3 }, Case { 99, 1 }, Case { 4294967295u, 1 } }) {
        SCOPED_TRACE(c.delta);
        grow();
        auto shown = navigate_app_back(bed.app, c.delta);
        ASSERT_TRUE(shown) << failure(shown);
        EXPECT_EQ(bed.stack_paths().size(), c.left);
        // The result is the page now on top, given even when delta 0 closed nothing.
        ASSERT_TRUE(*shown);
        EXPECT_EQ((*shown)->path(), bed.stack_paths().back());
    }
    // A lone page stays.
    EXPECT_TRUE(navigate_app_back(bed.app, 1));
    // Going back from the lone page counts as a success, not an error.
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
}
