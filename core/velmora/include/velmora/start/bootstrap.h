#pragma once

// Start-up: the record of the other subsystems' services it calls, and the steps that bring the
// core up over a platform.

#include <velmora/host/error.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace velmora::platform {
struct PlatformOptions;
}
namespace velmora::nyapp {
class RuntimeServices;
class RuntimeOps;
class AppEventBus;
class PackageHost;
}
namespace velmora::logic {
class LogicServices;
}
namespace velmora::surface {
class DisplayLanguageService;
class HostAppearance;
}
namespace velmora::shell {
class ShellManager;
class ShellStore;
struct PinCollection;
struct ShellWindowState;
}
namespace velmora::service {
class HostAppUpdateService;
}
namespace velmora::service::navigation::intent {
class IntentStore;
}
namespace velmora::service::navigation::dispatch {
class NavigationDelivery;
}
namespace velmora::update {
class HostAppUpdateChecker;
}
namespace velmora::browser {
class BrowserWarmup;
}
namespace velmora::browser_shell {
class BrowserShellServices;
}

namespace velmora::bootstrap {

// The services of other subsystems that start-up calls, in one record. A null member is a
// subsystem that is not linked into this build: a start-up step that needs it fails start-up
// when the step is fatal and logs when it is not; no step pretends to have done its work.
struct StartupWiring {
    // The mini-app runtime and its host-route layer (built-in routes, extension
    // registration, the framework's logic extension, the runtime start).
    std::shared_ptr<nyapp::RuntimeServices> runtime;
    // Opening mini-apps for navigation and application links.
    std::shared_ptr<nyapp::RuntimeOps> runtime_ops;
    // The logic layer: its script API extension, platform localizer and surface hooks.
    std::shared_ptr<logic::LogicServices> logic;
    // Display language and host appearance.
    std::shared_ptr<surface::DisplayLanguageService> display_language;
    std::shared_ptr<surface::HostAppearance> appearance;
    // The shell: makes the shell manager from the restored state.
    std::function<std::shared_ptr<shell::ShellManager>(shell::ShellStore, shell::PinCollection, shell::ShellWindowState)>
        shell_manager;
    // Running mini-apps as package hosts, and the app event bus, for the host shell.
    std::function<std::shared_ptr<nyapp::PackageHost const>(std::string const& app_id)> running_app;
    std::shared_ptr<nyapp::AppEventBus> app_events;
    // Host services: notification intents, delivery of navigations, host-application updates.
    std::shared_ptr<service::navigation::intent::IntentStore> intents;
    std::shared_ptr<service::navigation::dispatch::NavigationDelivery> navigation_delivery;
    std::shared_ptr<service::HostAppUpdateService> host_update;
    std::shared_ptr<update::HostAppUpdateChecker> host_update_checker;
    // The browser shell and the browser's warm-up.
    std::shared_ptr<browser_shell::BrowserShellServices> browser_shell;
    std::shared_ptr<browser::BrowserWarmup> browser_warmup;

    // The cloud client: started once the framework's logic extension is registered, when the
    // configuration names a cloud server.
    std::function<void()> install_cloud_client;

    // The control channel: given the state directory once the services start, prepares the
    // control directory and session indicator and leaves the control socket switched off.
    std::function<void(std::filesystem::path const& state_dir)> install_control;
    // Told the number and name of each step before it runs (tests, tracing).
    std::function<void(int step, std::string_view name)> on_step;
};

// The wiring of this build: every subsystem that is linked in.
StartupWiring production_wiring();

// The whole start-up of the core after logging, on the calling thread, in its fixed order.
// Called once per process; the platform record is lent to the mini-app runtime's start.
std::expected<void, error::Error> init_with_platform(
    platform::PlatformOptions const& record, StartupWiring const& wiring);

}
