// A mini-app's logic opens one of its own pages as a surface: the options are checked at the
// call, the page gets its logic object and the handle that ties it to its opener, messages go
// both ways over the handle's port, the key finds the handle, and a close from the page's side
// reaches the opener's handle and takes the page's handle away.

#include "brevon_env.h"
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
        }));
}
