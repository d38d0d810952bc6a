#pragma once

// The mini-app's side of its chrome: what the user's tab bar clicks, capsule actions,
// navigation bar buttons, back presses and pull-downs do to the app and its pages. Failures
// never reach the user interface: each is logged and the event counts as not handled. Every
// event ends with the app's navigation bar and tab bar pushed to the user interface again.

#include <velmora/nyapp/app/ui_events.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::nyapp {

class NyApp;
class NyApps;

struct NyAppEventDelegateOptions {
    // The manager of running apps (restarts, shutdown, the app stack, the chrome sync, the
    // "more" menu); the running runtime's by default. Without one, the events that need it
    // are not handled and the others skip its part.
    std::function<std::shared_ptr<NyApps>()> manager;
    // Removes every installed package of the app; the process-wide uninstaller by default.
    std::function<std::expected<void, NyAppError>(std::string const& app_id)> uninstall;
};

// The outcome of one event for the app.
NyAppEventOutcome on_nyapp_event_result(NyApp& app, NyAppUiEventType type, std::string const& data,
    NyAppEventDelegateOptions const& options = {});

// The handler to install with `install_nyapp_event_result`.
NyAppEventResult make_nyapp_event_delegate(NyAppEventDelegateOptions options = {});

// The store's uninstaller, filled at start-up. Until it is, a capsule "uninstall" is refused
// before the app is shut down.
void install_app_uninstaller(std::function<std::expected<void, NyAppError>(std::string const& app_id)> uninstall);

}
