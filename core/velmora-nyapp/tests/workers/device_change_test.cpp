/*
 * Checks that no logic context can be created while at least one pause is held, and that creation
 * works again once all have ended.
 */
#include "workers/worker_fixture.h"

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/device_change.h>

#include <optional>

namespace velmora::nyapp::testing {
namespace {

TEST(DeviceChange, PausedLogicCreationIsRefusedUntilTheLastPauseEnds)
{
    WorkerBed bed;
    auto app = bed.app("globalThis.ok = 1;");
    auto const free_before = bed.pool->available_workers();
    {
        // The optional lets the first pause end while the second still lives, so the two overlap
        // instead of nesting. A plain on/off flag would be cleared too early here.
        std::optional<LogicCreationPause> first;
        first.emplace();
        {
            LogicCreationPause second;
            first.reset();
            // Refused without taking a worker or counting a logic context.
            auto refused = bed.pool->create_app_svc(app);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), NyAppError::runtime("Runner device change is in progress"));
            EXPECT_EQ(bed.pool->available_workers(), free_before);
            EXPECT_EQ(app->logic_contexts().borrow(), 0u);
            EXPECT_FALSE(logic_creation_guard());
        }
    }
    EXPECT_TRUE(logic_creation_guard());
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    EXPECT_EQ(bed.eval(app, "ok"), EvalReply("1.0"));
}

}
}
