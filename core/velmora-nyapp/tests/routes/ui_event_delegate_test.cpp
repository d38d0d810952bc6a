/*
 * Feeds UI events to on_nyapp_event_result and checks the outcome it returns together with what
 * the event left behind: the page stack, the recorded UI calls, the scripts run and the log. Most
 * tests open the first page of a ChromeBed, whose manager lookup yields null, so that actions
 * needing the manager fail in a predictable way. The last test uses a ManagerBed with a real
 * manager, because it needs an app registered as home. In both setups a page has to be on the
 * stack before back navigation has anything to act on.
 */
#include <velmora/nyapp/routes/leave.h>
#include <velmora/nyapp/routes/ui_event_delegate.h>

#include "routes/route_fixture.h"

#include <velmora/testing/nyapp_manager_doubles.h>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

// Real pages, no manager of running apps.
struct ChromeBed : RouteBed {
    explicit ChromeBed(std::string_view extra = "") : RouteBed(extra) { }

    // Sends one event as the host would. The manager callback returns an empty pointer, which is
    // what makes the restart words fail in the capsule test.
    NyAppEventOutcome event(NyAppUiEventType type, std::string const& data)
    {
        return on_nyapp_event_result(*app, type, data, { .manager = [] { return std::shared_ptr<NyApps>(); } });
    }

    // Counts the calls recorded since the bed was built, so a test that cares about one event
    // compares against a count taken beforehand.
    std::size_t ui_count(std::string_view name)
    {
        auto calls = workers.bed.ui->calls();
        return std::count_if(calls.begin(), calls.end(), [&](auto const& call) { return call.name == name; });
    }
};

using Outcome = NyAppEventOutcome;
using Type = NyAppUiEventType;

}

TEST(UiEventDelegate, TabBarClicksSwitchTabsAndRefuseBadIndexes)
{
    ChromeBed bed(TABS);
    ASSERT_TRUE(bed.open_first());
    LogCapture logs;
    // Text that is not a number and a number out of range are refused with different log lines.
    // Index 2 parses but is one past the last tab, as 0 and 1 are accepted below.
    EXPECT_EQ(bed.event(Type::TabBarClick, "abc"), Outcome::NotHandled);
    EXPECT_TRUE(logs.contains("Invalid tab index format: abc"));
    EXPECT_EQ(bed.event(Type::TabBarClick, "-1"), Outcome::NotHandled);
    EXPECT_EQ(bed.event(Type::TabBarClick, "2"), Outcome::NotHandled);
    EXPECT_TRUE(logs.contains("Invalid tab index: 2"));

    // The selected tab: nothing moves.
    EXPECT_EQ(bed.event(Type::TabBarClick, "0"), Outcome::Handled);
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));

    EXPECT_EQ(bed.event(Type::TabBarClick, "1"), Outcome::Handled);
    // A tab switch replaces the page on the stack instead of pushing on top of it, so the home
    // page is gone from the list.
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/list/index.tsx" }));
    EXPECT_EQ(bed.app->get_tabbar()->selected_index, 1);
    EXPECT_TRUE(logs.contains("UI event received: TabBarClick, data: 1"));
}

TEST(UiEventDelegate, BackAndHomeRespectTheLeaveGuard)
{
    ChromeBed bed;
    ASSERT_TRUE(bed.open_first());
    auto list = pages::navigate_to_url(bed.app, *bed.top(), "pages/list/index.tsx", pages::NavigationKind::NavigateTo);
    ASSERT_TRUE(list);
    // The guard is armed only once the page has finished its setup.
    ASSERT_TRUE((*list)->wait_setup(std::chrono::seconds(5)));
    (*list)->set_leave_guard(true);

    // With the guard on, the event counts as Handled although nobody leaves: the page is sent a
    // script carrying the reason, and both pages stay on the stack.
    EXPECT_EQ(bed.event(Type::BackPress, ""), Outcome::Handled);
    EXPECT_TRUE(bed.ran_script(leave_request_script(LeaveReason::Back)));
    EXPECT_EQ(bed.event(Type::NavigationClick, "home"), Outcome::Handled);
    EXPECT_TRUE(bed.ran_script(leave_request_script(LeaveReason::Home)));
    EXPECT_EQ(bed.stack_paths().size(), 2u);

    (*list)->set_leave_guard(false);
    EXPECT_EQ(bed.event(Type::NavigationClick, "back"), Outcome::Handled);
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
    // Unlike home and back, this word is not acted on, so the outcome is NotHandled.
    EXPECT_EQ(bed.event(Type::NavigationClick, "forward"), Outcome::NotHandled);
}

TEST(UiEventDelegate, ABackPressOnTheLastPageHidesTheAppButKeepsItsStack)
{
    ChromeBed bed;
    ASSERT_TRUE(bed.open_first());
    // Taken after the page opened, so that only the two events below add to it.
    auto hides = bed.ui_count("close_nyapp");
    EXPECT_EQ(bed.event(Type::BackPress, ""), Outcome::Handled);
    EXPECT_EQ(bed.ui_count("close_nyapp"), hides + 1);
    EXPECT_EQ(bed.stack_paths().size(), 1u);

    // The capsule's close also empties the stack.
    EXPECT_EQ(bed.event(Type::CapsuleClick, "close"), Outcome::Handled);
    EXPECT_EQ(bed.ui_count("close_nyapp"), hides + 2);
    EXPECT_EQ(bed.stack_paths().size(), 0u);
}

TEST(UiEventDelegate, CapsuleWordsAreExactAndNeedWhatTheyDrive)
{
    ChromeBed bed;
    ASSERT_TRUE(bed.open_first());
    LogCapture logs;
    struct Case {
        std::string data;
        Outcome outcome;
        std::string logged;
    };
    // The words are case-sensitive: "Close" is refused here while "close" works in the test above.
    // The restart words are recognised but fail for want of a manager.
    Case const cases[] = {
        { "Close", Outcome::NotHandled, "Unknown capsule action: Close" },
        { "more:3", Outcome::NotHandled, "Unknown capsule action: more:3" },
        { "more:x:1", Outcome::NotHandled, "Unknown capsule action: more:x:1" },
        { "minimize", Outcome::Handled, "NyApp minimize requested" },
        { "restart", Outcome::NotHandled, "Failed to restart app: Runtime error: NyApps manager not initialized" },
        { "cold_restart", Outcome::NotHandled, "Failed to cold restart app: Runtime error: NyApps manager not initialized" },
        { "clean_cache_restart", Outcome::NotHandled,
            "Failed to restart app after cache cleanup: Runtime error: NyApps manager not initialized" },
        { "uninstall", Outcome::NotHandled, "Failed to uninstall app: uninstalling is not available on this host" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(bed.event(Type::CapsuleClick, c.data), c.outcome);
        // Waits up to a second, which also allows for a line logged after the event call has
        // returned.
        EXPECT_TRUE(logs.wait_for(c.logged, std::chrono::seconds(1)));
    }
    EXPECT_EQ(bed.stack_paths().size(), 1u);
}

TEST(UiEventDelegate, APullOnAnUnknownPageStopsItsAnimation)
{
    ChromeBed bed;
    auto home = bed.open_first();
    LogCapture logs;
    EXPECT_EQ(bed.event(Type::PullDownRefresh, "nobody:here#1#1"), Outcome::NotHandled);
    EXPECT_TRUE(logs.contains("No page to refresh for pull on nobody:here#1#1"));
    auto calls = bed.workers.bed.ui->calls();
    ASSERT_FALSE(calls.empty());
    // Searches from the newest call backwards, so an earlier stop cannot be mistaken for the one
    // this event caused.
    auto stop = std::find_if(calls.rbegin(), calls.rend(), [](auto const& call) { return call.name == "stop_pull_down_refresh"; });
    ASSERT_NE(stop, calls.rend());
    EXPECT_EQ(stop->args, (std::vector<std::string> { bed.app->appid(), "nobody:here#1#1" }));
    // The page does not enable pull-down refresh: the same answer, and no refresh starts.
    EXPECT_EQ(bed.event(Type::PullDownRefresh, home->webtag()), Outcome::NotHandled);
    EXPECT_EQ(bed.event(Type::NavigationClick, "refresh"), Outcome::NotHandled);
    EXPECT_EQ(bed.ui_count("start_pull_down_refresh"), 0u);
}

TEST(UiEventDelegate, TheHomeAppsBackPressAtItsInitialPageHasNothingToDo)
{
    ManagerBed managed;
    auto id = managed.package("app.home.chrome");
    managed.set_home(id);
    auto app = managed.manager->ensure_nyapp(id, update::Channel::Release);
    ASSERT_TRUE(app) << app.error().to_string();
    ASSERT_TRUE((*app)->is_home());
    // Hands out the real manager, in contrast to ChromeBed.
    NyAppEventDelegateOptions options { .manager = [&] { return managed.manager; } };

    // No page yet: not handled.
    EXPECT_EQ(on_nyapp_event_result(**app, Type::BackPress, "", options), Outcome::NotHandled);
    {
        // The block releases the state lock before the next event is sent. The stack entry and the
        // instance map must use the same id, here "p-1".
        auto guard = (*app)->lock_state();
        guard.state.page_stack.value.push_back("p-1");
        guard.state.page_instances.value["p-1"] = FakePage::make(managed.log, **app, NyApps::initial_route(**app), "p-1");
    }
    EXPECT_EQ(on_nyapp_event_result(**app, Type::BackPress, "", options), Outcome::NothingToDo);
    // An ordinary app is hidden by a back press on its last page; the home app is not.
    EXPECT_EQ(managed.hides(id), 0u);
}
