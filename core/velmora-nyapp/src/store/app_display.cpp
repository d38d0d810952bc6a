/*
 * Finds the name and icon to show for an app by trying sources in turn: the index record, the
 * registry provider's cached record, then the running app for a name or the home kind for an icon.
 * Index lookups are kept in a mutex-guarded cache, misses included, and served until forget drops
 * them. create fills in the dependencies a caller leaves out.
 */
#include <velmora/nyapp/store/app_display.h>

#include <velmora/app_context/access.h>
#include <velmora/base/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/authority.h>
#include <velmora/nyapp/manager/runtime_registry.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>

#include <map>
#include <mutex>

namespace velmora::nyapp::app_display {

namespace fs = std::filesystem;

namespace {

bool blank(std::string const& text) { return base::trim(text).empty(); }

}

// An empty optional is a remembered "no record", which differs from a key that was never looked
// up.
struct AppDisplay::State {
    std::mutex mutex;
    std::map<std::string, std::optional<metadata::AppDisplayRecord>, std::less<>> cache;
};

// The defaults are callables asked on each use, so an index or platform that appears later is
// picked up.
std::shared_ptr<AppDisplay> AppDisplay::create(AppDisplayDeps deps)
{
    if (!deps.registry)
        deps.registry = registry::NyAppRegistry::shared();
    if (!deps.index)
        deps.index = [] { return metadata::current_index(); };
    if (!deps.platform)
        deps.platform = [] { return get_platform(); };
    if (!deps.home_app_id)
        deps.home_app_id = [] { return app_context::home_app_id(); };
    if (!deps.running_app_name)
        deps.running_app_name = [](std::string const& app_id) -> std::optional<std::string> {
            auto app = runtime_registry::try_get(app_id);
            if (!app)
                return std::nullopt;
            return app->config_snapshot().app_name;
        };
    return std::shared_ptr<AppDisplay>(new AppDisplay(std::move(deps)));
}

std::shared_ptr<AppDisplay> AppDisplay::shared()
{
    static auto const display = create();
    return display;
}

AppDisplay::AppDisplay(AppDisplayDeps deps)
    : m_deps(std::move(deps))
    , m_state(std::make_shared<State>())
{
}

// A missing index and a failed read also give nothing, but are not cached, so the next call tries
// again.
std::optional<metadata::AppDisplayRecord> AppDisplay::current(std::string const& app_id)
{
    auto index = m_deps.index();
    if (!index)
        return std::nullopt;
    auto const key = metadata::registry_key(app_id, index->env());
    // Held across the index read, so forget cannot slip in between reading and storing and leave
    // an old record cached.
    std::lock_guard lock(m_state->mutex);
    if (auto it = m_state->cache.find(key); it != m_state->cache.end())
        return it->second;
    auto record = index->app_display_get(app_id);
    if (!record)
        return std::nullopt;
    m_state->cache[key] = *record;
    return std::move(*record);
}

void AppDisplay::forget(std::string const& app_id)
{
    auto index = m_deps.index();
    if (!index)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->cache.erase(metadata::registry_key(app_id, index->env()));
}

std::optional<fs::path> AppDisplay::icon_dir() const
{
    auto platform = m_deps.platform();
    if (!platform)
        return std::nullopt;
    return fs::path(platform->data_dir()) / "velmora" / "nyapps" / "display-icons";
}

std::optional<std::string> AppDisplay::display_name(std::string const& app_id)
{
    m_deps.registry->ensure_fresh({ app_id });
    if (auto record = current(app_id); record && record->name) {
        // A record with a blank name ends the search with no name; only a record without a name
        // falls through to the other sources.
        if (blank(*record->name))
            return std::nullopt;
        return record->name;
    }
    if (m_deps.registry->has_provider()) {
        auto cached = m_deps.registry->cached_record(app_id);
        if (cached.record && cached.record->name && !blank(*cached.record->name))
            return cached.record->name;
    }
    if (auto name = m_deps.running_app_name(app_id); name && !blank(*name))
        return name;
    return std::nullopt;
}

NyAppIcon AppDisplay::display_icon(std::string const& app_id)
{
    m_deps.registry->ensure_fresh({ app_id });
    std::error_code error;
    if (auto record = current(app_id); record && record->icon_file) {
        // A recorded icon whose file is gone does not count, and the search goes on to the
        // registry.
        if (auto dir = icon_dir(); dir && fs::is_regular_file(*dir / *record->icon_file, error))
            return { NyAppIcon::Kind::File, (*dir / *record->icon_file).string() };
    }
    std::optional<std::string> candidate;
    if (m_deps.registry->has_provider()) {
        auto cached = m_deps.registry->cached_record(app_id);
        if (cached.record && cached.record->icon_file) {
            if (auto dir = m_deps.registry->icons_dir()) {
                auto const path = *dir / *cached.record->icon_file;
                if (fs::exists(path, error) && !blank(path.string()))
                    candidate = path.string();
            }
        }
    }
    // Reached only without a usable recorded icon: a home app that has one gets Kind::File above.
    // Here the candidate may be empty and the kind is still Home.
    if (auto home = m_deps.home_app_id(); home && *home == app_id)
        return { NyAppIcon::Kind::Home, std::move(candidate) };
    if (candidate)
        return { NyAppIcon::Kind::File, std::move(candidate) };
    return {};
}

std::optional<std::string> display_name(std::string const& app_id) { return AppDisplay::shared()->display_name(app_id); }

NyAppIcon display_icon(std::string const& app_id) { return AppDisplay::shared()->display_icon(app_id); }

}
