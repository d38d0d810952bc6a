/*
 * Counts, per path, how many live CleanupProtection objects want it kept, in one table behind one
 * mutex. Construction adds to the counts, and destruction or move assignment takes them back.
 * Cleanup code either asks whether a path is listed or runs its work under the same mutex.
 */
#include <velmora/nyapp/store/cleanup_protection.h>

#include <map>
#include <mutex>
#include <utility>

namespace velmora::nyapp::cache {

namespace {

struct Protections {
    std::mutex mutex;
    std::map<std::filesystem::path, std::size_t> counts;
};

// Never destroyed: a protection can be released during process exit, after static destructors
// have run (an app released by a worker thread or by another static object).
Protections& protections()
{
    static auto* p = new Protections;
    return *p;
}

}

CleanupProtection::CleanupProtection(std::vector<std::filesystem::path> paths)
    : m_paths(std::move(paths))
{
    auto& p = protections();
    std::lock_guard lock(p.mutex);
    for (auto const& path : m_paths)
        ++p.counts[path];
}

// The exchange leaves the source empty, so its destructor releases nothing and the counts stay as
// they are.
CleanupProtection::CleanupProtection(CleanupProtection&& other) noexcept
    : m_paths(std::exchange(other.m_paths, {}))
{
}

CleanupProtection& CleanupProtection::operator=(CleanupProtection&& other) noexcept
{
    // Without this test a self-move would release the object's own paths.
    if (this != &other) {
        release();
        m_paths = std::exchange(other.m_paths, {});
    }
    return *this;
}

CleanupProtection::~CleanupProtection() { release(); }

void CleanupProtection::release()
{
    if (m_paths.empty())
        return;
    auto& p = protections();
    std::lock_guard lock(p.mutex);
    for (auto const& path : m_paths) {
        auto entry = p.counts.find(path);
        // Entries vanish at zero, so being present in the map means protected. A path listed twice
        // was counted twice and is released twice.
        if (entry != p.counts.end() && --entry->second == 0)
            p.counts.erase(entry);
    }
    m_paths.clear();
}

CleanupProtection protect_from_cleanup(std::vector<std::filesystem::path> paths) { return CleanupProtection(std::move(paths)); }

CleanupProtection protect_from_cleanup(std::filesystem::path const& path) { return CleanupProtection({ path }); }

// The answer may be outdated as soon as the lock is gone; use run_unless_protected when acting on
// it.
bool is_protected_from_cleanup(std::filesystem::path const& path)
{
    auto& p = protections();
    std::lock_guard lock(p.mutex);
    return p.counts.contains(path);
}

}

namespace velmora::nyapp::cache {

// New protections wait until work returns. The mutex is not recursive, so work must not create,
// release or query one.
bool run_unless_protected(std::filesystem::path const& path, std::function<void()> const& work)
{
    auto& p = protections();
    std::lock_guard lock(p.mutex);
    if (p.counts.contains(path))
        return false;
    work();
    return true;
}

}
