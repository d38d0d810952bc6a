#pragma once

// The execution of a mini-app's surface menu actions (pin, unpin, open in the side panel,
// restart, clean-cache restart, uninstall) for the user interface's intent performer.

#include <velmora/nyapp/package/error.h>
#include <velmora/shell/error.h>
#include <velmora/shell/pin.h>
#include <velmora/shell/surface_menu.h>
#include <velmora/surface/shell_surfaces.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {
class NyApp;
class NyApps;
}

namespace velmora::surface {
class WindowSurfaceController;
}

namespace velmora::shell {

struct MenuExecutionContext {
    std::shared_ptr<surface::WindowSurfaceController> window;
    // The running apps' manager: the apps, their restarts and the app stack of a move.
    std::shared_ptr<nyapp::NyApps> manager;
    // The running app with the id. Default: the manager's live instance.
    std::function<std::shared_ptr<nyapp::NyApp>(std::string const& app_id)> live_app;
    // A cold restart of the app. Default: the manager's.
    std::function<std::expected<void, nyapp::NyAppError>(std::shared_ptr<nyapp::NyApp> const&)> cold_restart;
    // The configured home app id. Default: the application configuration's.
    std::function<std::optional<std::string>()> home_app_id;
    // Pins or unpins. Default: the active shell's `runtime::set_pinned`.
    std::function<bool(ShellPinTarget const&, bool pinned)> set_pinned;
};

// Runs the intent's mini-app action when its revision is the window's switcher revision, its
// surface is a main showing a mini-app and that app is running; otherwise (and for any other
// owner) not accepted, with the current snapshot. The caller commits the window afterwards.
// Restarts and the uninstall run on threads of their own.
surface::HostSurfaceMenuExecution dispatch_provider_surface_menu_intent(
    SurfaceMenuIntent const& intent, MenuExecutionContext const& context);

}
