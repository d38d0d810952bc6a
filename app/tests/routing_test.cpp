// A mini-app's logic moves between its pages as its calls ask: navigations made together keep
// the order of the calls, and only the page on top is held for shown.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

TEST(Routing, NavigationsStartedTogetherMoveThePagesInTheOrderOfTheCalls)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-routing");
    run_brevon_steps(bus, home.path(), BREVON_ROUTING_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("navigateTwice"),
            outcome_is("b b b b b b b b b b then home"),
        }));
}
