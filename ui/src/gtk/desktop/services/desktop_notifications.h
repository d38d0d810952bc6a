#pragma once

#include <velmora/ui/desktop/notifications.h>

#include <functional>
#include <memory>

namespace velmora::ui {

// The desktop notification service (org.freedesktop.Notifications) on the session bus; its
// action and close signals reach `on_action` and `on_closed` on the main loop. Created on the
// main thread.
std::shared_ptr<NotificationServer> make_desktop_notification_server(std::string app_id, std::string app_name,
    std::function<void(std::uint32_t)> on_action, std::function<void(std::uint32_t)> on_closed);

// Timers on the main loop, the front-window test and the activation that raises the
// application and hands the token to the core.
NotificationHost main_loop_notification_host();

}
