#include <velmora/nyapp/app/runtime_registry.h>

#include <velmora/app_context/access.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/dev_session.h>

#include <mutex>
#include <utility>

namespace velmora::nyapp::runtime_registry {

namespace {

// The manager slot: filled once by the runtime start, emptied only by tests that each bring a
// manager of their own. Readers copy the pointer out, so a manager they fetched stays alive
// however the slot changes afterwards.
struct ManagerSlot {
    std::mutex mutex;
    std::shared_ptr<NyAppsManager> manager;
};

ManagerSlot& manager_slot()
{
    static ManagerSlot slot;
    return slot;
}

class RegistryRunningNyApps final : public RunningNyApps {
public:
    bool is_running(std::string_view appid) const override { return try_get(appid) != nullptr; }

    bool set_dev_bundle_root(std::string_view appid, std::filesystem::path const& root) override
    {
        auto app = try_get(appid);
        if (!app)
            return false;
        app->set_synced_dev_root(root);
        return true;
    }
};

}

bool install_nyapps_manager(std::shared_ptr<NyAppsManager> manager)
{
    if (!manager)
        return false;
    {
        auto& slot = manager_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.manager)
            return false;
        slot.manager = std::move(manager);
    }
    // The host executor's tasks look the manager up: its threads end before the slot's manager
    // goes at exit.
    base::shut_host_executor_down_before_exit();
    return true;
}

void clear_nyapps_manager()
{
    std::shared_ptr<NyAppsManager> released;
    auto& slot = manager_slot();
    std::lock_guard lock(slot.mutex);
    released = std::exchange(slot.manager, nullptr);
}

std::shared_ptr<NyAppsManager> get_nyapps_manager()
{
    auto& slot = manager_slot();
    std::lock_guard lock(slot.mutex);
    return slot.manager;
}

std::shared_ptr<platform::Platform> get_platform()
{
    if (auto platform = nyapp::get_platform())
        return platform;
    if (auto manager = get_nyapps_manager())
        return manager->platform();
    return nullptr;
}

std::optional<NyAppOpenRegion> open_region(std::string_view app_id)
{
    auto app = try_get(app_id);
    return app ? app->lock_state().state.open_region : std::nullopt;
}

std::shared_ptr<NyApp> try_get(std::string_view app_id)
{
    auto manager = get_nyapps_manager();
    return manager ? manager->live(app_id) : nullptr;
}

RunningNyApps& running_nyapps()
{
    static RegistryRunningNyApps running;
    return running;
}

}
