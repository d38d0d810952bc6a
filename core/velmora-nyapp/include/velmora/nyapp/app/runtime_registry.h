#pragma once

// The two process-wide slots of the mini-app runtime, the manager of running apps and the
// platform, and the lookups through which every other component reaches them or a live app.
// The runtime start fills them once; before that every lookup answers nothing.

#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/store/dev_bundle_hooks.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

class NyApp;

// What the registry needs of the manager of running apps; the manager implements it.
class NyAppsManager {
public:
    virtual ~NyAppsManager() = default;
    // The live instance of the app, or null. Holds no lock once it returns.
    virtual std::shared_ptr<NyApp> live(std::string_view app_id) const = 0;
    virtual std::shared_ptr<platform::Platform> platform() const = 0;
};

namespace runtime_registry {

// Fills the manager slot once; a second fill is refused (false).
bool install_nyapps_manager(std::shared_ptr<NyAppsManager> manager);
// Empties the manager slot so that another manager can be installed. Only tests call it: each
// brings a manager of its own, and many run one after another in one process.
void clear_nyapps_manager();
std::shared_ptr<NyAppsManager> get_nyapps_manager();
// The platform slot when filled, else the manager's platform, else null.
std::shared_ptr<platform::Platform> get_platform();
// The live app, or null (also before the runtime starts).
std::shared_ptr<NyApp> try_get(std::string_view app_id);
// The region the app's live instance holds; none when no manager, no instance or not open.
std::optional<NyAppOpenRegion> open_region(std::string_view app_id);

// The running apps as the development tools see them, over the manager slot.
RunningNyApps& running_nyapps();

}

}
