// A mini-app's logic opens one of its own pages as a surface: the options are checked at the
// call, the page gets its logic object and the handle that ties it to its opener, messages go
// both ways over the handle's port, the key finds the handle, and a close from the page's side
// reaches the opener's handle and takes the page's handle away. A declared surface the
// application does not have is refused by the user interface. Another mini-app, installed in
// the private store beforehand, opens by its id and leaves again, and the one that opened it is
// current and shown once more.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

TEST(SurfaceApi, APageOpenedAsASurfaceTalksToItsOpenerAndClosesFromItsOwnSide)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-surfaces");
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("badOptions"),
            outcome_is("E_INVALID_ARG invalid_arg edge is not supported for page surfaces; use position with as: 'float'"),
            run("openFloat"),
            outcome_is("page float true pong:ping programmatic false false undefined"),
            run("openUnknown"),
            outcome_is("E_NOT_FOUND not_declared cannot ensure managed surface provider: id=nowhere"),
        }));
}

TEST(SurfaceApi, AMiniAppOpensAnotherInstalledOneByIdWhichLeavesAgain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-second-app");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    run_brevon_steps(bus, home.path(), BREVON_SURFACES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("goSecond"),
            page_is("second"),
            run("back"),
            // The opener is current again, its page shown and its logic answering.
            page_is("home"),
            { { "eval", "document.visibilityState" }, { "expect", "visible" } },
            run("again"),
            outcome_is("home again"),
        }));
}
