/*
 * Drives the navigation routes against a real page stack and checks both the answer and the stack
 * that remains. NavBed adds these routes to the shared route fixture, whose app has the pages
 * home, list and more; a test opens the first page and then calls routes by name with JSON text. A
 * successful call answers "null", and a refusal must leave the stack as it was. The later tests
 * cover leave guards, which turn a user's back into a request to the page, and the registration of
 * the built-in routes in the process-wide registry.
 */
#include <velmora/nyapp/routes/leave.h>
#include <velmora/nyapp/routes/navigation_routes.h>
#include <velmora/nyapp/runtime/runtime_bootstrap.h>

#include "routes/route_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

// The extra text goes to the base fixture, which must be built first because the registry filled
// here belongs to it. Tests that need tab pages pass TABS.
struct NavBed : RouteBed {
    explicit NavBed(std::string_view extra = "") : RouteBed(extra) { EXPECT_TRUE(register_navigation_routes(registry)); }
};

}

TEST(NavigationRoutes, NavigateToOpensTheNamedPageWithItsQueryEncoded)
{
    NavBed bed;
    auto home = bed.open_first();
    ASSERT_TRUE(home);
    // The page name is trimmed before it is looked up.
    EXPECT_EQ(bed.call("navigation.navigateTo", R"({"page":"  list ","query":{"b":2,"a":"x y","c":null,"d":true}})"),
        "null");
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html", "pages/list/index.tsx" }));
    // The stored query has its keys in sorted order and its values as strings: 2 becomes "2" and
    // true becomes "true", while the null entry c is dropped.
    EXPECT_EQ(bed.top()->state_snapshot().query, R"({"a":"x y","b":"2","d":"true"})");

    // Array form, with a null query: the page has the query its configured path holds only.
    EXPECT_EQ(bed.call("navigation.navigateTo", R"(["more", null, null])"), "null");
    // The array form gives the arguments by position, so "more" is the page. Its query comes from
    // the configured path, not from the call.
    EXPECT_EQ(bed.top()->path(), "pages/more/index.html");
    EXPECT_EQ(bed.top()->state_snapshot().query, R"({"tab":"1"})");
}

// The route refuses any page already on the stack, pinned or not, where the stack operation
// alone would open a second entry of a page that is not pinned.
TEST(NavigationRoutes, NavigateToRefusesAPageAlreadyOnTheStack)
{
    NavBed bed;
    ASSERT_TRUE(bed.open_first());
    ASSERT_EQ(bed.call("navigation.navigateTo", R"({"page":"list"})"), "null");
    for (auto page : { "home", "list" }) {
        SCOPED_TRACE(page);
        // The refusal names the configured path rather than the page name the caller sent, so the
        // expected text needs this mapping.
        auto const path = std::string(page == std::string_view("home") ? "pages/home/index.html" : "pages/list/index.tsx");
        EXPECT_EQ(bed.call("navigation.navigateTo", R"({"page":")" + std::string(page) + R"(","query":{"a":1}})"),
            "E_INVALID_ARG: navigateTo target '" + path
                + "' is already on the page stack; use ny.switchTab or ny.navigateBack to return to it.");
        // Neither the page below nor the one in front gained a second entry, although the call
        // carried a new query.
        EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html", "pages/list/index.tsx" }));
    }
}

TEST(NavigationRoutes, PageTargetRoutesRefuseBadTargetsAndLeaveTheStackAlone)
{
    NavBed bed;
    ASSERT_TRUE(bed.open_first());
    struct Case {
        std::optional<std::string> input;
        std::string answer;
    };
    // A null path counts as absent, while a real one is refused even beside a valid page. Unknown
    // fields are ignored here, unlike in device.openUrl. A blank page and a missing page share one
    // message, whereas a name that is not configured gets its own.
    Case const cases[] = {
        { std::nullopt, "Invalid parameter: Missing input" },
        { "{", "Invalid parameter: Invalid input JSON: " },
        { R"({"page":7})", "Invalid parameter: Invalid input JSON: " },
        { R"({"page":"list","path":"pages/list/index.tsx"})",
            "Invalid parameter: path is not supported; pass the configured page name in page" },
        { R"({"page":"list","path":null})", "null" },
        { R"({"page":"  "})", "Invalid parameter: page must be a non-empty configured page name" },
        { R"({})", "Invalid parameter: page must be a non-empty configured page name" },
        { R"({"page":"nope"})", "page name: nope not found" },
        { R"({"page":"list","query":[1]})", "Invalid parameter: query must be an object" },
        { R"({"page":"list","unknown":{"deep":[1,2]}})", "null" },
    };
    // The four routes share their reading of the target, so one table serves them all.
    for (auto route : { "navigation.navigateTo", "navigation.redirectTo", "navigation.switchTab", "navigation.reLaunch" })
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(route) + " " + c.input.value_or("(none)"));
            auto const before = bed.stack_paths();
            auto answer = bed.call(route, c.input);
            EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
            // The accepted cases all open list. Without the reset in the other branch, the second
            // of them would find list already on the stack and navigateTo would refuse it.
            if (answer != "null") {
                EXPECT_EQ(bed.stack_paths(), before);
            } else {
                // Back to a one-page stack at home for the next case.
                ASSERT_EQ(bed.call("navigation.reLaunch", R"({"page":"home"})"), "null");
            }
        }
}

TEST(NavigationRoutes, RedirectToRefusesTabPagesHoweverTheyAreWritten)
{
    // In this configuration list is a tab page and more is not.
    NavBed bed(TABS);
    ASSERT_TRUE(bed.open_first());
    EXPECT_EQ(bed.call("navigation.redirectTo", R"({"page":"list"})"),
        "Unsupported operation: redirectTo cannot navigate to a tabBar page");
    EXPECT_EQ(bed.call("navigation.redirectTo", R"({"page":"more"})"), "null");
    // The redirect replaced home instead of stacking on it, so one page is left.
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/more/index.html" }));
    EXPECT_EQ(bed.call("navigation.switchTab", R"({"page":"list"})"), "null");
    // Switching to a tab from a page outside the tab bar removes that page.
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/list/index.tsx" }));
}

TEST(NavigationRoutes, TabBarPathsCompareWithoutSlashExtensionOrQuery)
{
    struct Case {
        std::string_view path, normalized;
    };
    // The query is cut, all leading slashes go, and an extension is dropped from the last segment
    // only. So "a.b/c.d" becomes "a.b/c", while "//a.b/c" keeps the dot in its folder name. An
    // empty path and a lone slash both become empty.
    for (auto const& c : { Case { "/pages/list/index.tsx?x=1", "pages/list/index" }, Case { "pages/list/index", "pages/list/index" },
             Case { "//a.b/c", "a.b/c" }, Case { "a.b/c.d", "a.b/c" }, Case { "", "" }, Case { "/", "" } }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalize_tabbar_path(c.path), c.normalized);
    }
}

TEST(NavigationRoutes, NavigateBackPopsByDeltaButNeverTheLastPage)
{
    NavBed bed;
    ASSERT_TRUE(bed.open_first());
    // Refills the stack to home, list, more from whatever depth the last case left, pushing list
    // when one page remains and more otherwise. A failed assertion returns from the lambda, so a
    // refused push cannot keep the loop running.
    auto grow = [&] {
        while (bed.stack_paths().size() < 3)
            ASSERT_EQ(bed.call("navigation.navigateTo", bed.stack_paths().size() == 1 ? R"({"page":"list"})" : R"({"page":"more"})"),
                "null");
    };
    grow();
    struct Case {
        std::optional<std::string> input;
        std::string answer;
        std::size_t left;
    };
    // From three pages, a missing delta pops one and leaves 2, a delta of 0 pops nothing, and 99
    // stops at the last page. The value 4294967296 is one more than a 32-bit unsigned number can
    // hold, so it is refused like a negative or fractional one. The array [2] pops two and leaves
    // 1.
    Case const cases[] = {
        { R"({})", "null", 2 },
        { R"({"delta":0})", "null", 3 },
        { R"({"delta":99})", "null", 1 },
        { std::nullopt, "Invalid parameter: Missing input", 3 },
        { R"({"delta":-1})", "Invalid parameter: Invalid input JSON: ", 3 },
        { R"({"delta":1.5})", "Invalid parameter: Invalid input JSON: ", 3 },
        { R"({"delta":4294967296})", "Invalid parameter: Invalid input JSON: ", 3 },
        { R"([2])", "null", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input.value_or("(none)"));
        // Each expected depth assumes a start from three pages, so the stack is refilled before
        // every case.
        grow();
        auto answer = bed.call("navigation.navigateBack", c.input);
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        EXPECT_EQ(bed.stack_paths().size(), c.left);
    }
}

TEST(NavigationRoutes, ACancelledCallAnswersCanceledButKeepsTheNewPage)
{
    NavBed bed;
    ASSERT_TRUE(bed.open_first());
    // The last argument makes the fixture cancel the call. Cancellation settles only the answer;
    // the move itself is not undone, as the stack below shows.
    EXPECT_EQ(bed.call("navigation.navigateTo", R"({"page":"list"})", std::nullopt, std::nullopt, true),
        "Bridge error: Canceled");
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html", "pages/list/index.tsx" }));
    // A refusal found before the move is still the refusal.
    EXPECT_EQ(bed.call("navigation.navigateTo", R"({"page":"nope"})", std::nullopt, std::nullopt, true),
        "page name: nope not found");
}

TEST(NavigationRoutes, EveryRouteChecksItsCallerFirst)
{
    NavBed bed;
    ASSERT_TRUE(bed.open_first());
    // One caller has the right app with a wrong session id, the other the right session id under a
    // different app id. Both parts have to match.
    auto stale = bed.caller();
    stale.session_id += 1;
    AppCaller other { "app.other", bed.app->session().id(), NyAppSessionClass::Standard };
    for (auto route : { "navigation.navigateTo", "navigation.navigateBack", "navigation.setLeaveGuard", "navigation.leave",
             "navigation.redirectTo", "navigation.switchTab", "navigation.reLaunch" }) {
        SCOPED_TRACE(route);
        // The input carries the fields of all seven routes, so no answer here can be put down to
        // bad input. A browser caller is not even given a handler, whereas a mismatched app caller
        // gets one that refuses.
        EXPECT_EQ(bed.call(route, R"({"page":"list","delta":1,"enabled":true,"reason":"back"})", bed.top()->instance_id(),
                      BrowserCaller {}),
            "no route");
        for (auto const& caller : { stale, other })
            EXPECT_EQ(bed.call(route, R"({"page":"list","delta":1,"enabled":true,"reason":"back"})",
                          bed.top()->instance_id(), caller),
                "Bridge error: authenticated caller does not match the native nyapp session");
        EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
    }
}

TEST(NavigationRoutes, LeaveGuardTurnsTheUsersBackIntoARequestThePageAnswers)
{
    NavBed bed;
    auto home = bed.open_first();
    ASSERT_EQ(bed.call("navigation.navigateTo", R"({"page":"list"})"), "null");
    auto list = bed.top();
    // The leave request reaches the page as a script, so the page must have finished its set-up
    // before the guard is tried.
    ASSERT_TRUE(list->wait_setup(std::chrono::seconds(5)));

    EXPECT_EQ(bed.call("navigation.setLeaveGuard", R"({"enabled":true})", list->instance_id()), "null");
    EXPECT_TRUE(list->leave_guard());
    // The user's back is reported as dealt with although the page stays: the guard turned it into
    // the script checked next, and both pages remain.
    ASSERT_TRUE(user_leave(bed.app, false));
    EXPECT_TRUE(bed.ran_script(leave_request_script(LeaveReason::Back)));
    EXPECT_EQ(bed.stack_paths().size(), 2u);

    // A page that is not in front cannot leave; the front page can, past its own guard.
    EXPECT_EQ(bed.call("navigation.leave", R"({"reason":"home"})", home->instance_id()), "null");
    EXPECT_EQ(bed.stack_paths().size(), 2u);
    // The guard is still set at this point. A page's own leave goes past it, otherwise the page
    // could not act on the request it was sent.
    EXPECT_EQ(bed.call("navigation.leave", R"({"reason":"back"})", list->instance_id()), "null");
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
    EXPECT_FALSE(list->leave_guard()); // popped: cleared

    // Clearing the guard lets the user's back through.
    ASSERT_EQ(bed.call("navigation.navigateTo", R"({"page":"list"})"), "null");
    // The earlier list page was popped, so this is a new instance with its own id, and the
    // variable has to follow it.
    list = bed.top();
    EXPECT_EQ(bed.call("navigation.setLeaveGuard", R"({"enabled":true})", list->instance_id()), "null");
    EXPECT_EQ(bed.call("navigation.setLeaveGuard", R"({"enabled":false})", list->instance_id()), "null");
    ASSERT_TRUE(user_leave(bed.app, false));
    EXPECT_EQ(bed.stack_paths().size(), 1u);
}

TEST(NavigationRoutes, LeaveGuardRoutesNeedALivePageAndReadTheirInputStrictly)
{
    NavBed bed;
    auto home = bed.open_first();
    struct Case {
        std::string_view route;
        std::optional<std::string> input;
        std::optional<std::string> page;
        std::string answer;
    };
    // A page id is needed because the guard belongs to one page. A call without an id and a call
    // with a well-formed id that no page has get the same refusal. The last row is a back from the
    // only page, which is accepted.
    Case const cases[] = {
        { "navigation.setLeaveGuard", std::nullopt, home->instance_id(), "Invalid parameter: Missing input" },
        { "navigation.setLeaveGuard", "{}", home->instance_id(), "Invalid parameter: Invalid input JSON: missing field `enabled`" },
        { "navigation.setLeaveGuard", R"({"enabled":"yes"})", home->instance_id(), "Invalid parameter: Invalid input JSON: " },
        { "navigation.setLeaveGuard", R"({"enabled":true})", std::nullopt,
            "Invalid parameter: navigation.setLeaveGuard must be called from a page View" },
        { "navigation.setLeaveGuard", R"({"enabled":true})", "4b1c6f0e-0000-4000-8000-000000000000",
            "Invalid parameter: navigation.setLeaveGuard must be called from a page View" },
        { "navigation.leave", R"({"reason":"away"})", home->instance_id(), "Invalid parameter: Invalid input JSON: unknown variant" },
        { "navigation.leave", R"({"reason":"home"})", std::nullopt,
            "Invalid parameter: navigation.leave must be called from a page View" },
        { "navigation.leave", R"({"reason":"back"})", home->instance_id(), "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.input.value_or("(none)"));
        auto answer = bed.call(c.route, c.input, c.page);
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    }
    // None of the refused calls left a guard behind.
    EXPECT_FALSE(home->leave_guard());
}

TEST(NavigationRoutes, ANewPageWhoseWebViewCannotBeMadeAnswersWithTheFailure)
{
    NavBed bed;
    ASSERT_TRUE(bed.open_first());
    {
        // The flag is shared with the backend and is set under its mutex. The block gives the lock
        // back before the route is called.
        std::lock_guard lock(bed.backend->mutex);
        bed.backend->fail_next = true;
    }
    auto answer = bed.call("navigation.navigateTo", R"({"page":"list"})");
    EXPECT_TRUE(answer.starts_with("WebView error: ")) << answer;
    // The answer carries the underlying cause after the general prefix, so both parts are checked.
    EXPECT_NE(answer.find("Failed to initialize WKWebView"), std::string::npos) << answer;
    // The page whose first set-up failed is withdrawn from the app and its stack.
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
    // The app's own stack is asked as well as the fixture's view of it, so a withdrawn page cannot
    // linger in either.
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 1u);
}

TEST(NavigationRoutes, LeaveHomeShowsTheInitialPage)
{
    NavBed bed(TABS);
    ASSERT_TRUE(bed.open_first());
    ASSERT_EQ(bed.call("navigation.navigateTo", R"({"page":"more"})"), "null");
    auto more = bed.top();
    EXPECT_EQ(bed.call("navigation.leave", R"({"reason":"home"})", more->instance_id()), "null");
    // Leaving for home removes the page in front and comes back to the page the app started with,
    // so no second home is stacked.
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
}

TEST(BuiltinRoutes, TheRuntimeRegistersEveryRouteOnceForAppSessionsOnly)
{
    // Both runtimes fill the one process-wide registry, so the second finds the names already
    // taken and must leave them as they are.
    NyAppRuntime first { RuntimeWiring {} };
    NyAppRuntime second { RuntimeWiring {} };
    first.register_builtin_routes();
    second.register_builtin_routes(); // a second runtime neither adds nor stops anything
    std::vector<std::string> const names = { "navigation.navigateTo", "navigation.navigateBack", "navigation.setLeaveGuard",
        "navigation.leave", "navigation.redirectTo", "navigation.switchTab", "navigation.reLaunch",
        "navigator.navigateToApp", "navigator.navigateBackApp", "device.openUrl", "device.makePhoneCall" };
    auto& registry = get_route_registry();
    AppCaller app { "app.any", 1, NyAppSessionClass::Standard };
    for (auto const& name : names) {
        SCOPED_TRACE(name);
        // The policy is what separates the two lookups that follow: the app caller is given a
        // handler and the browser caller is not.
        EXPECT_EQ(registry.route_policy(name), HostRoutePolicy::AppSessionOnly);
        EXPECT_TRUE(registry.get_host_for_caller(name, app));
        EXPECT_FALSE(registry.get_host_for_caller(name, BrowserCaller {}));
    }
    // The chrome's events now reach the delegate: an app without pages has no tab to switch to.
    NavBed bed;
    // No page has been opened in this bed, so a tab click has nothing to act on and reports false,
    // while the capsule's minimize is handled without any page.
    EXPECT_FALSE(bed.app->on_nyapp_event(NyAppUiEventType::TabBarClick, "x"));
    EXPECT_EQ(nyapp_event_result(*bed.app, NyAppUiEventType::CapsuleClick, "minimize"), NyAppEventOutcome::Handled);
}

TEST(NavigationRoutes, ALeaveGuardBelongsToTheDocumentItWasSetFor)
{
    NavBed bed;
    auto home = bed.open_first();
    // The guard's life follows the document: the start of a navigation clears it and the finish
    // leaves it alone. That is why a guard set between the two survives loading, and why the next
    // start drops it.
    home->handle_navigation_started();
    home->set_leave_guard(true); // set while the document still loads
    home->handle_navigation_finished();
    EXPECT_TRUE(home->leave_guard());
    home->handle_navigation_started(); // another document
    EXPECT_FALSE(home->leave_guard());
    home->handle_navigation_finished();
    EXPECT_FALSE(home->leave_guard());

    home->set_leave_guard(true);
    EXPECT_TRUE(home->leave_guard());
    ASSERT_TRUE(home->webview());
    // The termination is reported with the native id of the page's own web view. The document dies
    // with its renderer, and its guard goes too.
    home->handle_renderer_terminated(home->webview()->native_id());
    EXPECT_FALSE(home->leave_guard());
}
