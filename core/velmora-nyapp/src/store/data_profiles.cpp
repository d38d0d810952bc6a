/*
 * Maps app ids to separate data roots for test profiles and deletes leftover profile folders that
 * no current override uses. ProfileOverrides spreads its entries over shards with a mutex each, so
 * threads working on different apps seldom wait for one another. The sweep compares paths
 * component by component and spares a listed folder if any override root is that folder or lies
 * inside it.
 */
#include <velmora/kv/store.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/store/data_profiles.h>

#include <fmt/format.h>

#include <functional>
#include <system_error>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

// A path's components the way a path compares by meaning: repeated and trailing separators
// and "." after the first component say nothing.
std::vector<fs::path> components(fs::path const& path)
{
    std::vector<fs::path> parts;
    for (auto const& part : path) {
        // "/d//p/./x/" yields "/", "d", "p" and "x". A leading "." is kept and ".." is not
        // resolved.
        if (part.empty() || (part == "." && !parts.empty()))
            continue;
        parts.push_back(part);
    }
    return parts;
}

// Whether `root` is `entry` or lies below it.
bool lies_at_or_below(fs::path const& root, std::vector<fs::path> const& entry)
{
    auto const parts = components(root);
    // Whole components are compared, so "/t/ab" does not count as below "/t/a", which a plain text
    // prefix test would claim.
    if (parts.size() < entry.size())
        return false;
    for (std::size_t i = 0; i < entry.size(); ++i)
        if (parts[i] != entry[i])
            return false;
    return true;
}

// Best effort: a failure is logged as a warning and the sweep carries on with the next entry.
void delete_entry(fs::directory_entry const& entry)
{
    std::error_code error;
    // A symbolic link is removed itself, never what it points at.
    if (entry.is_directory(error) && !entry.is_symlink(error))
        fs::remove_all(entry.path(), error);
    else
        fs::remove(entry.path(), error);
    if (error)
        log::new_log_message(log::LogTag::Native,
            fmt::format("failed to sweep test profile {}: {}", entry.path().string(), error.message()))
            .with_level(log::LogLevel::Warn);
}

}

// Only computes the paths; nothing is created on disk.
ProfilePaths ProfilePaths::under(fs::path const& root)
{
    return {
        .storage_file = root / ("storage" + std::string(kv::STORE_FILE_EXTENSION)),
        .userdata = root / "userdata",
        .usercache = root / "usercache",
        .temp = root / "temp",
    };
}

ProfileOverrides::Shard& ProfileOverrides::shard_for(std::string_view appid) const
{
    // Insert, get and remove must all choose the shard here, or an entry would be looked for
    // behind the wrong mutex.
    return m_shards[std::hash<std::string_view> {}(appid) % SHARDS];
}

void ProfileOverrides::insert(std::string appid, fs::path root)
{
    // The shard is picked before appid is moved into the map, while the string still has its text.
    auto& shard = shard_for(appid);
    std::lock_guard lock(shard.mutex);
    shard.roots.insert_or_assign(std::move(appid), std::move(root));
}

std::optional<fs::path> ProfileOverrides::get(std::string_view appid) const
{
    auto& shard = shard_for(appid);
    std::lock_guard lock(shard.mutex);
    auto const found = shard.roots.find(std::string(appid));
    if (found == shard.roots.end())
        return std::nullopt;
    return found->second;
}

bool ProfileOverrides::remove(std::string_view appid)
{
    auto& shard = shard_for(appid);
    std::lock_guard lock(shard.mutex);
    return shard.roots.erase(std::string(appid)) > 0;
}

// Locks one shard after another, so the list is no single snapshot: a change made meanwhile in a
// shard already passed is missed.
std::vector<fs::path> ProfileOverrides::roots() const
{
    std::vector<fs::path> roots;
    for (auto& shard : m_shards) {
        std::lock_guard lock(shard.mutex);
        for (auto const& [appid, root] : shard.roots)
            roots.push_back(root);
    }
    return roots;
}

ProfileOverrides& overrides()
{
    // A function-local static: created once even when threads race to the first call.
    static ProfileOverrides map;
    return map;
}

fs::path test_profiles_dir(fs::path const& data_dir) { return data_dir / "velmora" / "test-profiles"; }

void sweep_test_profiles(fs::path const& data_dir, ProfileOverrides const& map)
{
    std::error_code error;
    // A missing or unreadable profile directory ends the sweep quietly.
    fs::directory_iterator listing(test_profiles_dir(data_dir), error);
    if (error)
        return;
    auto const roots = map.roots();
    // Collected first: deleting while listing would leave which entries are seen unspecified.
    std::vector<fs::directory_entry> entries;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        entries.push_back(*it);
    }
    for (auto const& entry : entries) {
        auto const parts = components(entry.path());
        bool in_use = false;
        // The root may lie deeper than the entry: with a root of "p1/run", the entry "p1" is in
        // use and stays whole. With no overrides, every entry is deleted.
        for (auto const& root : roots)
            in_use = in_use || lies_at_or_below(root, parts);
        if (!in_use)
            delete_entry(entry);
    }
}

void sweep_test_profiles(fs::path const& data_dir) { sweep_test_profiles(data_dir, overrides()); }

}
