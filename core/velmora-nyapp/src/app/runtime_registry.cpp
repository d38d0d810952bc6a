#include <velmora/nyapp/app/runtime_registry.h>

#include <velmora/app_context/access.h>
#include <velmora/base/set_once.h>
#include <velmora/base/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/dev_session.h>

namespace velmora::nyapp::runtime_registry {

namespace {

base::SetOnce<std::shared_ptr<NyAppsManager>>& manager_slot()
{
    static base::SetOnce<std::shared_ptr<NyAppsManager>> slot;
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
    return manager_slot().set(std::move(manager));
}

std::shared_ptr<NyAppsManager> get_nyapps_manager()
{
    auto const* manager = manager_slot().get();
    return manager ? *manager : nullptr;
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
