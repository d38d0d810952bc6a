#include "gtk/desktop/services/desktop_notifications.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/fake_notifications.h>

#include <velmora/testing/main_loop.h>

#include "process_bus.h"

#include <gtest/gtest.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::ui {
namespace {

using velmora::testing::pump_until;

TEST(DesktopNotifications, PostReplaceCloseAndActivateOverTheSessionBus)
{
    auto& bus = velmora::testing::process_bus();
    ASSERT_TRUE(bus.ok());
    velmora::testing::FakeNotifications service(bus.address());
    ASSERT_TRUE(service.ready());
    std::vector<std::string> activated;
    auto slot = std::make_shared<std::weak_ptr<LocalNotifications>>();
    auto server = make_desktop_notification_server("app.brevon", "Brevon",
        [slot](std::uint32_t id) {
            if (auto n = slot->lock())
                n->on_action_invoked(id);
        },
        {});
    NotificationHost host;
    host.app_active = [] { return false; };
    host.activate = [&](std::string const& token) { activated.push_back(token); };
    auto notifications = std::make_shared<LocalNotifications>(server, host);
    *slot = notifications;

    EXPECT_EQ(notifications->permission(), "granted");
    EXPECT_EQ(notifications->show("n1", "Hello", "there", "tok-1", -1, true), "posted");
    EXPECT_EQ(notifications->show("n1", "Again", "", "tok-2", -1, false), "posted");
    service.emit_action(41);
    ASSERT_TRUE(pump_until([&] { return !activated.empty(); }));
    EXPECT_EQ(activated, std::vector<std::string> { "tok-2" });

    EXPECT_EQ(notifications->show("n2", "Bye", "", "tok-3", -1, false), "posted");
    EXPECT_TRUE(notifications->cancel("n2"));
    ASSERT_TRUE(pump_until([&] { return service.calls().size() == 4; }));
    EXPECT_EQ(service.calls(), (std::vector<std::string> { "notify Brevon 0 Hello|there silent", "notify Brevon 41 Again|",
                                 "notify Brevon 0 Bye|", "close 41" }));
}

}
}
