// A mini-app's notification as the running program delivers it: the logic posts it with its
// second page as the target, the desktop's notification service shows it a moment later, and a
// click on it opens that page through the stored navigation intent.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/fake_notifications.h>
#include <velmora/testing/temp_dir.h>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

TEST(NotificationApi, ATappedNotificationOpensItsTargetPage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    velmora::testing::FakeNotifications desktop(bus.address(), true);
    ASSERT_TRUE(desktop.ready());
    TempDir home("brevon-notification-api");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("notify"),
        outcome_is("scheduled"),
        page_is("second"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);

    auto calls = desktop.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.front().find(" Hello|Your second page"), std::string::npos) << calls.front();
}
