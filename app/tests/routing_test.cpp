// A mini-app's logic moves between its pages as its calls ask: navigations made together keep
// the order of the calls, only the page on top is held for shown, and each page hears its
// lifecycle events once each, in order.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

#include <fstream>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

// Two navigations started together run in the order of the calls: the first ends by asking the
// window to show page a, the second covers it with b. Page a hears its onLoad and onUnload, and
// between them either nothing (b came before the window showed a) or one onShow, perhaps its
// onReady, and one onHide (the window showed a first): never a hide of a page that never showed,
// a show after its hide, or an event twice. Only b is shown after each round.
TEST(Routing, NavigationsStartedTogetherMoveThePagesInTheOrderOfTheCalls)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-routing");
    std::string rounds;
    for (int round = 0; round < 10; ++round)
        rounds += "b(a:lawful) ";
    run_brevon_steps(bus, home.path(), BREVON_ROUTING_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("navigateTwice"),
            outcome_is(rounds + "then home"),
        }));
}

// The page shown at start-up and the one uncovered by a return each hear onShow once, after
// their onLoad: the window saying it shows the page is the same show the navigation asked for.
TEST(Routing, PagesHearOnShowOnceAtStartUpAndOnTheirReturn)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-routing-lifecycle");
    run_brevon_steps(bus, home.path(), BREVON_ROUTING_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("heardAtStart"),
            outcome_is("home:load home:show home:ready"),
            run("toAAndBack"),
            outcome_is("home:hide a:load a:show a:ready a:unload home:show"),
        }));
}

// A page opened with navigateTo is linked to its opener: the call answers with the opener's end
// of a message port pair, the page finds the other end as its `opener` already at its onLoad,
// messages go both ways, and getCurrentPages lists the stacked pages from the bottom up.
TEST(Routing, NavigateToLinksTheOpenedPageToItsOpener)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-routing-opener");
    run_brevon_steps(bus, home.path(), BREVON_ROUTING_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("talkToOpened"),
            outcome_is("function true a loaded|a heard hi home,a"),
        }));
}

// A page reached by redirectTo, reLaunch or switchTab keeps no opener from an earlier
// navigateTo: already its onLoad finds none.
TEST(Routing, PagesReachedOtherwiseThanByNavigateToHaveNoOpener)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-routing-stale-opener");
    run_brevon_steps(bus, home.path(), BREVON_ROUTING_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("openerAfterOtherMoves"),
            page_is("home"),
            run("loadsSeen"),
            outcome_is("a+opener a b+opener b a+opener a home"),
        }));
}

// The only running app that leaves leaves nothing to show: its window closes and, with no
// status-bar item to bring it back, the program ends by itself.
TEST(Routing, TheOnlyAppLeavingClosesTheWindowAndEndsTheProgram)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-routing-leave");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("home"), run("leaveApp") }).dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_ROUTING_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 0) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
}
