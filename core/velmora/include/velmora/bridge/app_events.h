#pragma once

// The events the user interface reports to the core (application and mini-app events, banner
// outcomes, locale and foreground changes).

#include <velmora/base/threads/host_executor.h>
#include <velmora/update/channel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class AppEventBus;
class RuntimeOps;
}

namespace velmora::bridge {

// Application-level events the user-interface layer reports with a payload text.
enum class AppUiEventType : std::int32_t {
    PanelIconClick = 0,
    UpdateRestartClick = 1,
    UpdateInstallClick = 2,
    TrayClick = 3,
    TrayMenuClick = 4,
    ControlSessionStopClick = 5,
};

// A user-interface event of a mini-app's page chrome, sent with its payload.
enum class NyAppUiEventType : std::int32_t {
    TabBarClick = 0,
    CapsuleClick = 1,
    NavigationClick = 2,
    BackPress = 3,
    PullDownRefresh = 4,
};

// How a push link reached the application.
enum class PushTrigger : std::int32_t { Background = 0, Tap = 1, Launch = 2 };

// What the application events reach; the process's own by default.
struct AppEventContext {
    // The app event bus of the mini-apps' logic; null while the runtime is not running.
    std::function<std::shared_ptr<nyapp::AppEventBus>()> event_bus;
    // Starts a task on the host executor.
    std::function<void(base::Task)> spawn;
    // One host-application update check, its outcome discarded (the check reports on its own).
    std::function<void()> check_host_update;
    // Opens the side-panel mini-app of a configured panel (panel id, app id, page path); false
    // when it could not be started. The browser shell's panel opener by default.
    std::function<bool(std::string const&, std::string const&, std::string const&)> open_panel_nyapp;
};
AppEventContext default_app_event_context();

// Handles an application event; returns whether it was handled:
// - PanelIconClick: the payload names a configured panel; its mini-app opens in the side panel.
//   False for an unknown panel, a terminal panel or one without a mini-app.
// - UpdateRestartClick: opens the pending store listing or starts the staged update.
// - UpdateInstallClick: starts a host-application update check as a host task; true at once.
// - TrayClick: publishes "ny.tray.click" to the mini-app the payload names; true.
// - TrayMenuClick: the payload is "{app id}:{item id}", split at its last colon; publishes
//   "ny.tray.menu:{item id}" to that mini-app; true.
// - ControlSessionStopClick: calls the control session's stop handler; false without one.
// A type past the last case is a broken contract: the process stops with "Unreachable".
bool on_app_event(std::int32_t event_type, std::string_view payload);
bool on_app_event(std::int32_t event_type, std::string_view payload, AppEventContext const& context);

// The user's answer to the visible desktop banner: dismissed, or the action with that id.
void on_desktop_banner_outcome(std::string_view banner_id, bool dismissed, std::string_view action_id);

// Opens a mini-app in the main region: trims the id (false when blank); a mini-app open in the
// side panel is promoted back to the main area (the promotion's answer); otherwise starts the
// opening as a host task, returning true at once. The task resolves the channel, prepares the open
// (registry gate, installation, update), reports a blocked open to the registry's listener and
// otherwise opens the mini-app with default start-up options ("pin open failed for {}: {}"
// logged on failure) and, once it is open, asks for a background update check of the app on
// the channel it opened in (the store's check by default).
using UpdateCheckScheduler = std::function<void(std::string const& app_id, update::Channel channel)>;
bool shell_open_nyapp_main(std::string_view app_id);
bool shell_open_nyapp_main(std::string_view app_id, std::shared_ptr<nyapp::RuntimeOps> runtime,
    std::function<void(base::Task)> const& spawn, UpdateCheckScheduler schedule_update_check);

// The device's push token: trimmed; an empty one is refused (1, "push token is empty" logged),
// otherwise bound through the installed push notification provider on a host task (0).
std::int32_t on_push_token_received(std::string_view token);

// The system locale changed: the display language follows it unless the user chose one; an
// unusable locale is logged and ignored.
void on_host_locale_changed(std::string_view locale);

// The host application came to the foreground or left it. A grace token other than 0 is handed
// back to the user interface (end_background_grace) after the change is delivered.
void on_host_foreground_changed(bool foreground, std::uint64_t grace_token);

}
