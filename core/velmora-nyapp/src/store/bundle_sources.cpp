/*
 * Keeps a process-wide, mutex-guarded map from app id to the place its bundle comes from, and
 * answers lookups with copies, so that no caller holds a reference into the map. A DevRoot entry
 * outranks a BuiltinAssets one: built-in registration leaves it in place and built-in removal
 * ignores it. Beside the map sits one slot for a preparer callback, which
 * prepare_dev_bundle_source calls for an app that is not running.
 */
#include <velmora/nyapp/store/bundle_sources.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/dev_bundle_hooks.h>
#include <velmora/platform/platform.h>

#include <map>
#include <memory>
#include <mutex>

namespace velmora::nyapp {

namespace {

// The table is created by the first registration only, so that lookups made before anything
// was registered (most processes never register a source) cost a lock and nothing more.
struct SourceTable {
    std::mutex mutex;
    // The transparent std::less<> lets find take a string_view without building a std::string
    // first.
    std::unique_ptr<std::map<std::string, NyAppBundleSource, std::less<>>> entries;
};

SourceTable& table()
{
    static SourceTable instance;
    return instance;
}

base::SetOnce<DevBundlePreparer>& preparer_slot()
{
    static base::SetOnce<DevBundlePreparer> slot;
    return slot;
}

}

// Replaces whatever the app id had before, a DevRoot included; register_builtin_asset_bundle is
// the weaker form that gives way.
void register_nyapp_bundle_source(std::string appid, NyAppBundleSource source)
{
    auto& sources = table();
    std::lock_guard lock(sources.mutex);
    if (!sources.entries)
        sources.entries = std::make_unique<std::map<std::string, NyAppBundleSource, std::less<>>>();
    sources.entries->insert_or_assign(std::move(appid), std::move(source));
}

std::optional<NyAppBundleSource> nyapp_bundle_source_for(std::string_view appid)
{
    auto& sources = table();
    std::lock_guard lock(sources.mutex);
    if (!sources.entries)
        return std::nullopt;
    auto found = sources.entries->find(appid);
    if (found == sources.entries->end())
        return std::nullopt;
    return found->second;
}

bool remove_builtin_asset_bundle(std::string_view appid)
{
    auto& sources = table();
    std::lock_guard lock(sources.mutex);
    if (!sources.entries)
        return false;
    auto found = sources.entries->find(appid);
    if (found == sources.entries->end() || found->second.kind() != NyAppBundleSource::Kind::BuiltinAssets)
        return false;
    sources.entries->erase(found);
    return true;
}

bool is_dev_bundle_appid(std::string_view appid)
{
    auto source = nyapp_bundle_source_for(appid);
    return source && source->kind() == NyAppBundleSource::Kind::DevRoot;
}

void register_builtin_asset_bundle(std::string appid)
{
    auto& sources = table();
    std::lock_guard lock(sources.mutex);
    if (!sources.entries)
        sources.entries = std::make_unique<std::map<std::string, NyAppBundleSource, std::less<>>>();
    // The check and the insert share one lock, so a dev root registered by another thread cannot
    // slip in between and be overwritten. Calling is_dev_bundle_appid here instead would lock the
    // same non-recursive mutex twice.
    auto found = sources.entries->find(appid);
    if (found != sources.entries->end() && found->second.kind() == NyAppBundleSource::Kind::DevRoot)
        return;
    sources.entries->insert_or_assign(std::move(appid), NyAppBundleSource::builtin_assets());
}

bool bundled_nyapp_asset_available(std::string_view appid)
{
    auto platform = get_platform();
    return bundled_nyapp_asset_available(platform.get(), appid);
}

bool bundled_nyapp_asset_available(platform::Platform const* platform, std::string_view appid)
{
    if (!platform)
        return false;
    // Trailing slashes would double up in the asset path: "demo//" is cut to "demo" and gives
    // "demo/nyapp.json".
    while (!appid.empty() && appid.back() == '/')
        appid.remove_suffix(1);
    std::string path(appid);
    path += "/nyapp.json";
    return platform->read_asset(path).has_value();
}

bool set_dev_bundle_preparer(DevBundlePreparer preparer) { return preparer_slot().set(std::move(preparer)); }

void prepare_dev_bundle_source(std::string const& appid, RunningNyApps const& running)
{
    if (running.is_running(appid))
        return;
    // Two checks, because the slot may never have been filled and the callable stored in it may
    // itself be empty.
    if (auto const* preparer = preparer_slot().get(); preparer && *preparer)
        (*preparer)(appid);
}

}
