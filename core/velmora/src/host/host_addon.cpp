/*
 * Keeps the process-wide list of add-ons and calls hooks on them in registration order. Hooks run
 * over a snapshot taken under the lock, not under the lock itself, so a hook may register an
 * add-on without deadlock; the newcomer is seen from the next snapshot on.
 */
#include <velmora/host/host_addon.h>

#include <algorithm>
#include <mutex>

namespace velmora::host_addon {

namespace {

struct Registry {
    std::mutex lock;
    HostAddonList addons;
    // Each entry's number, beside it: a scoped registration takes out its own entry, not
    // another registration of the same add-on.
    std::vector<std::uint64_t> entries;
    std::uint64_t next_entry = 1;
};

// Created on first use and never destroyed: add-ons are called until the process ends.
Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

std::uint64_t append(std::shared_ptr<HostAddon> addon)
{
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.addons.push_back(std::move(addon));
    r.entries.push_back(r.next_entry);
    // Numbers are handed out under the lock and not reused, so an entry number names one
    // registration for good.
    return r.next_entry++;
}

}

void register_host_addon(std::shared_ptr<HostAddon> addon) { append(std::move(addon)); }

ScopedHostAddon::ScopedHostAddon(std::shared_ptr<HostAddon> addon)
    : m_entry(append(std::move(addon)))
{
}

ScopedHostAddon::~ScopedHostAddon()
{
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto const found = std::ranges::find(r.entries, m_entry);
    if (found == r.entries.end())
        return;
    // Both lists share their indices and must shrink together: with entries 1, 2, 3, removing
    // entry 2 erases index 1 from each.
    auto const index = found - r.entries.begin();
    r.entries.erase(found);
    r.addons.erase(r.addons.begin() + index);
}

// The copy shares ownership, so an add-on unregistered meanwhile stays alive, and may still be
// called, through an older snapshot.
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
        // The first failure ends the pass; later add-ons are not asked.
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
    // The add-ons are fixed when this function is called, not when its result runs. Clearing the
    // list afterwards releases them and makes a second run do nothing.
    return [addons = snapshot_host_addons()]() mutable {
        for (auto const& addon : addons)
            addon->install_logic_extensions();
        addons.clear();
    };
}

}
