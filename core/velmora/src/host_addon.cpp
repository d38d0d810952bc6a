/*
 * Keeps the process-wide list of add-ons and calls them in the order of registration. Each walk
 * uses a copy taken under the lock and runs the hooks after releasing it, so a hook may register
 * another add-on without a deadlock. The newcomer joins from the next walk.
 */
#include <velmora/host_addon.h>

#include <mutex>

namespace velmora::host_addon {

namespace {

struct Registry {
    std::mutex lock;
    HostAddonList addons;
};

// Created on first use and never destroyed: add-ons are called until the process ends.
Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

}

void register_host_addon(std::shared_ptr<HostAddon> addon)
{
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.addons.push_back(std::move(addon));
}

HostAddonList snapshot_host_addons()
{
    auto& r = registry();
    std::lock_guard guard(r.lock);
    return r.addons;
}

void for_each_host_addon(std::function<void(HostAddon&)> const& hook)
{
    for (auto const& addon : snapshot_host_addons())
        hook(*addon);
}

std::expected<void, std::string> try_each_host_addon(
    std::function<std::expected<void, std::string>(HostAddon&)> const& hook)
{
    for (auto const& addon : snapshot_host_addons()) {
        // The first failure ends the walk; add-ons already called keep what they did.
        if (auto result = hook(*addon); !result)
            return result;
    }
    return {};
}

void resolve_app_resource_grants(nyapp::ResourceGrantRequest& request)
{
    for_each_host_addon([&](HostAddon& addon) { addon.issue_app_resource_grants(request); });
}

void resolve_devtools_resource_grants(nyapp::ResourceGrantRequest& request)
{
    for_each_host_addon([&](HostAddon& addon) { addon.issue_devtools_resource_grants(request); });
}

std::move_only_function<void()> run_install_logic_extensions()
{
    // The list is fixed now, not when the returned function runs. Clearing it afterwards releases
    // the shared ownership, and a second run does nothing.
    return [addons = snapshot_host_addons()]() mutable {
        for (auto const& addon : addons)
            addon->install_logic_extensions();
        addons.clear();
    };
}

}
