#pragma once

// The mini-app runtime and the logic layer as this build starts them: the logic worker pool
// with the page layer, the real page services, and the framework's script API.

#include <functional>
#include <memory>
#include <string>

namespace velmora::nyapp {
class AppEventBus;
class PackageHost;
class RuntimeServices;
class StoreServices;
class SurfaceServices;
}
namespace velmora::logic {
class LogicServices;
}

namespace velmora::bootstrap {

struct ProductionRuntime {
    std::shared_ptr<nyapp::RuntimeServices> runtime;
    std::shared_ptr<logic::LogicServices> logic;
    // Running mini-apps as package hosts (null when the app is not live).
    std::function<std::shared_ptr<nyapp::PackageHost const>(std::string const& app_id)> running_app;
    // Events to a running app's logic; dropped until the workers have started.
    std::shared_ptr<nyapp::AppEventBus> app_events;
};

// The surface and store services are passed in by their owners; a null one leaves the
// runtime start refusing with "... is not linked".
ProductionRuntime make_production_runtime(
    std::shared_ptr<nyapp::SurfaceServices> surfaces, std::shared_ptr<nyapp::StoreServices> store);

}
