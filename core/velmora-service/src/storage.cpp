/*
 * Decides whether a write fits the temp, usercache, userdata and whole-app storage limits, and
 * deletes old files where that can make room. The ensure_* functions run before a write, taking
 * its target and incoming size; they project the total afterwards and return an error if it is
 * still too large. Temp and cache checks evict the oldest files first, the userdata check never
 * deletes, and the whole-app check evicts from caches. Userdata and whole-app checks share
 * remembered tree sizes behind a mutex, which are measured again before a refusal. A limit of zero
 * turns the check concerned off.
 */
#include <velmora/service/storage.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/text/strings.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unordered_set>

namespace velmora::service::storage {

namespace fs = std::filesystem;

namespace {

// Stands for "too large to count": the sums here stop at it instead of wrapping round to a small
// number that would pass a quota.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > MAX - b ? MAX : a + b; }
// Stops at zero, so subtracting a file that was not part of the total cannot produce a huge size.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// Multiplies before dividing to keep precision on small limits: 9 gives 72 / 10 = 7, where
// dividing first would give 0.
std::uint64_t eighty_percent(std::uint64_t limit)
{
    auto const product = limit > MAX / 8 ? MAX : limit * 8;
    return product / 10;
}

// `path` lies inside `dir` (or is it), compared component by component.
bool lies_inside(fs::path const& path, fs::path const& dir)
{
    // Comparing components keeps "/a/bc" from counting as inside "/a/b", which a string prefix
    // test would allow. The comparison is lexical: links and ".." are not resolved, so callers
    // that need that pass canonical paths.
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end())
            break; // a trailing separator
        if (p == path.end() || *p != *d)
            return false;
    }
    return true;
}

// Resolves links and relative parts. The path must exist, so a file that has not been written yet
// gives no result.
std::optional<fs::path> canonical_of(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical;
}

// Orders by seconds, then nanoseconds, so the least recently used entry sorts first.
bool entry_less(CacheEntry const& a, CacheEntry const& b)
{
    if (a.last_use_secs != b.last_use_secs)
        return a.last_use_secs < b.last_use_secs;
    return a.last_use_nanos < b.last_use_nanos;
}

// Companion files that eviction must not pick on their own. They still count towards a cache's
// total.
bool is_marker(std::string const& name)
{
    return name.ends_with(".lock") || name.ends_with(".part") || name.ends_with(".ok");
}

// Replaces the last extension: "x.bin" with ".ok" gives "x.ok" in the same folder.
fs::path sibling(fs::path const& file, std::string_view suffix)
{
    return file.parent_path() / (file.stem().string() + std::string(suffix));
}

}

std::string_view detail(StorageQuotaError error)
{
    switch (error) {
    case StorageQuotaError::TempQuotaExceeded:
        return "TEMP_QUOTA_EXCEEDED";
    case StorageQuotaError::UsercacheQuotaExceeded:
        return "USERCACHE_QUOTA_EXCEEDED";
    case StorageQuotaError::UserdataQuotaExceeded:
        return "USERDATA_QUOTA_EXCEEDED";
    case StorageQuotaError::AppStorageQuotaExceeded:
        return "APP_STORAGE_QUOTA_EXCEEDED";
    case StorageQuotaError::DestinationAlreadyExists:
        return "DESTINATION_ALREADY_EXISTS";
    }
    return "";
}

// Saturates for huge settings instead of wrapping; 10 gives 10,485,760. Zero stays zero and so
// keeps its meaning of no limit.
std::uint64_t mb_to_bytes(std::uint64_t megabytes)
{
    constexpr std::uint64_t MB = 1024 * 1024;
    return megabytes > MAX / MB ? MAX : megabytes * MB;
}

// Without a storage section, the defaults of StorageConfig apply. The cache limit comes from its
// own accessor, already in bytes.
StorageLimits configured_limits()
{
    app_context::StorageConfig section;
    if (auto const* config = app_context::app_config(); config && config->storage)
        section = *config->storage;
    return {
        .temp = mb_to_bytes(section.temp_max_size_mb),
        .cache = app_context::cache_max_size_bytes(),
        .data = mb_to_bytes(section.data_max_size_mb),
        .app_storage = mb_to_bytes(section.app_storage_max_size_mb),
    };
}

// The portable comparison comes first; the second test looks at the raw system error number.
bool is_enospc(std::error_code const& error)
{
    if (error == std::errc::no_space_on_device)
        return true;
    return error.category() == std::system_category() && error.value() == ENOSPC;
}

// Walks with an explicit stack, so deep trees do not use up the call stack. Folders and files that
// cannot be read are skipped, which makes the result a lower bound in that case. Symbolic links
// are neither followed nor counted.
std::uint64_t dir_size(fs::path const& dir)
{
    std::uint64_t total = 0;
    std::vector<fs::path> stack { dir };
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error)
            continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            std::error_code status_error;
            auto const status = it->symlink_status(status_error);
            if (status_error)
                continue;
            if (fs::is_directory(status)) {
                stack.push_back(it->path());
            } else if (fs::is_regular_file(status)) {
                std::error_code size_error;
                auto const size = it->file_size(size_error);
                if (!size_error)
                    total = add(total, size);
            }
        }
    }
    return total;
}

std::uint64_t path_size(fs::path const& path)
{
    std::error_code error;
    auto const status = fs::symlink_status(path, error);
    if (error)
        return 0;
    if (fs::is_directory(status))
        return dir_size(path);
    if (fs::is_regular_file(status))
        return existing_file_size(path);
    return 0;
}

// Returns 0 for a missing file, a folder or a symbolic link, so callers can subtract the result
// without checking that the target exists.
std::uint64_t existing_file_size(fs::path const& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// The folder that holds the sibling directories: "/data/cache/app1" gives "/data/cache". A bare
// name such as "app1" has no parent and stands for itself.
fs::path storage_class_root(fs::path const& class_dir)
{
    auto parent = class_dir.parent_path();
    return parent.empty() ? class_dir : parent;
}

// Returns the files that may be evicted and the size of a larger set: markers and files with a
// ".lock" sibling count in the total but are not offered. A caller may therefore run out of
// entries while the total is still above its goal.
std::pair<std::vector<CacheEntry>, std::uint64_t> collect_cache_entries(fs::path const& cache_dir)
{
    std::vector<CacheEntry> entries;
    std::uint64_t total = 0;
    std::vector<fs::path> stack { cache_dir };
    struct Listed {
        fs::path path;
        std::string name;
    };
    std::vector<Listed> files;
    std::unordered_set<std::string> names;
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error)
            continue;
        // One listing per directory; the ".lock" siblings are looked up in it rather than
        // asked of the file system once per file.
        files.clear();
        names.clear();
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            auto name = it->path().filename().string();
            // Recorded before the type checks, and before name is moved from below, so the set
            // holds the folder's complete listing.
            names.insert(name);
            // The type as the listing gives it: links are never followed.
            std::error_code type_error;
            auto const status = it->symlink_status(type_error);
            if (type_error || fs::is_symlink(status))
                continue;
            if (fs::is_directory(status))
                stack.push_back(it->path());
            else if (fs::is_regular_file(status) && base::is_valid_utf8(name))
                files.push_back({ it->path(), std::move(name) });
        }
        // Runs after the listing is complete, because a ".lock" file may be listed later than the
        // file it protects. "a.bin" is held back by "a.lock", and "a.tar.gz" by "a.tar.lock".
        for (auto const& file : files) {
            struct stat info { };
            if (::stat(file.path.c_str(), &info) != 0)
                continue;
            total = add(total, static_cast<std::uint64_t>(info.st_size));
            if (is_marker(file.name) || names.contains(fs::path(file.name).stem().string() + ".lock"))
                continue;
            // The access time is always readable here; the modification time is never needed.
            entries.push_back(
                { file.path, info.st_atim.tv_sec, info.st_atim.tv_nsec, static_cast<std::uint64_t>(info.st_size) });
        }
    }
    return { std::move(entries), total };
}

// Treats each real folder directly under root as one cache and remembers it with the entry, since
// try_remove_cache_entry() needs to know where to stop. Files lying directly in root are not
// collected.
std::vector<PressureCacheEntry> collect_all_cache_entries(fs::path const& root)
{
    std::vector<PressureCacheEntry> all;
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error)
        return all;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::error_code type_error;
        if (!fs::is_directory(it->symlink_status(type_error)) || type_error)
            continue;
        for (auto& entry : collect_cache_entries(it->path()).first)
            all.push_back({ std::move(entry), it->path() });
    }
    return all;
}

// Paths that do not resolve are dropped; a file that does not exist yet needs no protection from
// eviction.
Paths canonicalize_preserve_paths(Paths const& preserved)
{
    Paths canonical;
    for (auto const& path : preserved) {
        if (auto resolved = canonical_of(path))
            canonical.push_back(std::move(*resolved));
    }
    return canonical;
}

// Matches one exact file after resolving links. Naming a folder does not protect the files inside
// it.
bool matches_preserve(fs::path const& candidate, Paths const& canonical_preserved)
{
    auto const resolved = canonical_of(candidate);
    if (!resolved)
        return false;
    return std::any_of(canonical_preserved.begin(), canonical_preserved.end(),
        [&](fs::path const& preserved) { return *resolved == preserved; });
}

// The file must be spelled with cache_dir as its prefix, because the walk over its parents
// compares paths as written, while canonical_cache_dir serves the check on the resolved file.
// Returns true only if the file was removed, so callers subtract its size just once.
bool try_remove_cache_entry(fs::path const& cache_dir, fs::path const& canonical_cache_dir, fs::path const& file)
{
    auto const resolved = canonical_of(file);
    // Checked on the resolved path, so a file reached through a link that leads out of the cache
    // is left alone.
    if (!resolved || !lies_inside(*resolved, canonical_cache_dir))
        return false;
    std::error_code error;
    if (!fs::remove(*resolved, error) || error)
        return false;
    // The ".ok" marker goes with its file. A failure here is ignored, and the marker's size is not
    // credited to the caller.
    fs::remove(sibling(file, ".ok"), error);
    // Removes folders left empty, from the file's parent upwards, and stops before cache_dir
    // itself so the cache root remains.
    for (auto ancestor = file.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
        if (ancestor == cache_dir || !lies_inside(ancestor, cache_dir))
            break;
        std::error_code remove_error;
        // Removes only an empty directory; a non-empty one ends the walk.
        if (!fs::is_directory(fs::symlink_status(ancestor, remove_error)) || !fs::remove(ancestor, remove_error)
            || remove_error)
            break;
        if (ancestor == ancestor.parent_path())
            break;
    }
    return true;
}

// Starts evicting at 80% of the limit and goes down to half, which leaves room so that the next
// writes need no eviction. With limit 100, total 70 and reserve 15, 85 is over 80, so files go
// until the total is at most 50 - 15 = 35. Callers must deal with a limit of 0 first: here it
// would make the goal 0 and evict all it could.
void enforce_cache_limits_preserving(
    fs::path const& cache_dir, std::uint64_t limit, std::uint64_t reserve, Paths const& preserved)
{
    auto const canonical = canonical_of(cache_dir).value_or(cache_dir);
    // Listing from the canonical path gives entries that prefix, which is why canonical is passed
    // twice to try_remove_cache_entry() below.
    auto [entries, total] = collect_cache_entries(canonical);
    if (add(total, reserve) < eighty_percent(limit))
        return;
    auto const goal = sub(limit / 2, reserve);
    auto const kept = canonicalize_preserve_paths(preserved);
    std::stable_sort(entries.begin(), entries.end(), entry_less);
    for (auto const& entry : entries) {
        if (total <= goal)
            break;
        if (matches_preserve(entry.path, kept))
            continue;
        // A file that could not be removed keeps its share of the total, so the loop goes on to
        // newer files to make up for it.
        if (try_remove_cache_entry(canonical, canonical, entry.path))
            total = sub(total, entry.size);
    }
}

void cleanup_cache_dir_preserving(fs::path const& cache_dir, std::uint64_t limit, std::optional<fs::path> const& preserved)
{
    if (limit == 0)
        return;
    Paths paths;
    if (preserved)
        paths.push_back(*preserved);
    enforce_cache_limits_preserving(cache_dir, limit, 0, paths);
}

void cleanup_cache_dir_for_write(fs::path const& cache_dir, std::uint64_t limit, std::uint64_t reserve, Paths const& preserved)
{
    if (limit == 0)
        return;
    enforce_cache_limits_preserving(cache_dir, limit, reserve, preserved);
}

// Works towards an amount to free, not a limit, and takes the oldest files across the caches under
// class_root. It may free less than asked when entries run out; nothing tells the caller so.
void cleanup_cache_to_free_bytes(fs::path const& class_root, std::uint64_t bytes, Paths const& preserved)
{
    auto entries = collect_all_cache_entries(class_root);
    std::stable_sort(entries.begin(), entries.end(),
        [](PressureCacheEntry const& a, PressureCacheEntry const& b) { return entry_less(a.entry, b.entry); });
    auto const kept = canonicalize_preserve_paths(preserved);
    std::uint64_t freed = 0;
    for (auto const& [entry, dir] : entries) {
        if (freed >= bytes)
            break;
        if (matches_preserve(entry.path, kept))
            continue;
        auto const canonical = canonical_of(dir).value_or(dir);
        if (try_remove_cache_entry(dir, canonical, entry.path))
            freed = add(freed, entry.size);
    }
}

// Can delete older temp files to make room, by modification time and not by last access as the
// caches do. The target is never evicted to make room, but a refusal at the end removes it.
Result ensure_temp_quota(fs::path const& temp_root, fs::path const& target, std::uint64_t incoming, StorageLimits const& limits)
{
    auto const limit = limits.temp;
    if (limit == 0)
        return {};
    struct TempEntry {
        fs::path path;
        std::int64_t secs = 0;
        std::int64_t nanos = 0;
        std::uint64_t size = 0;
    };
    std::vector<TempEntry> entries;
    std::vector<fs::path> stack { temp_root };
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error)
            continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            struct stat info { };
            if (::lstat(it->path().c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                // The transfer engine's staging area is its own business.
                if (it->path().filename() != ".download-staging")
                    stack.push_back(it->path());
            } else if (S_ISREG(info.st_mode)) {
                entries.push_back({ it->path(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                    static_cast<std::uint64_t>(info.st_size) });
            }
        }
    }
    std::uint64_t total = 0;
    for (auto const& entry : entries)
        total += entry.size;
    auto const existing = existing_file_size(target);
    // The target's present size is taken off because the write replaces it: total 95, existing 5
    // and incoming 20 project to 110.
    auto projected = [&] { return add(sub(total, existing), incoming); };
    if (projected() <= limit)
        return {};

    std::stable_sort(entries.begin(), entries.end(), [](TempEntry const& a, TempEntry const& b) {
        return a.secs != b.secs ? a.secs < b.secs : a.nanos < b.nanos;
    });
    auto const net = sub(incoming, existing);
    // Normally evicts down to 80% of the limit, to leave some slack. A write that grows the target
    // by more than the remaining 20% aims only for the limit itself: with limit 100, growth of 10
    // aims for 80 and growth of 30 for 100.
    auto const goal = net > limit - eighty_percent(limit) ? limit : eighty_percent(limit);
    auto const target_normal = target.lexically_normal();
    for (auto const& entry : entries) {
        if (projected() <= goal)
            break;
        // Both paths are normalized, so "tmp/./a" and "tmp/a" count as the same file. Evicting the
        // target would take its size off twice, as projected() already does.
        if (entry.path.lexically_normal() == target_normal)
            continue;
        std::error_code error;
        if (fs::remove(entry.path, error) && !error)
            total = sub(total, entry.size);
    }
    if (projected() <= limit)
        return {};
    std::error_code ignored;
    fs::remove(target, ignored);
    return std::unexpected(StorageQuotaError::TempQuotaExceeded);
}

Result ensure_userdata_quota(fs::path const& userdata_dir, fs::path const& target, std::uint64_t incoming, StorageLimits const& limits)
{
    return ensure_userdata_quota_with_removed(userdata_dir, target, incoming, std::nullopt, limits);
}

namespace {

// The sizes of the trees the quotas measure, kept between writes. Listing a tree costs one
// directory read per folder (a folder of 5,000 empty folders took over 100 ms on every write),
// so a check that passes uses the count of the last measurement moved by every write admitted
// since, however long ago that measurement was, and only a refusal measures the tree again.
// The count can only run high between measurements for what passes through these checks (a
// write that fails or a removal is not taken off), and a high count is measured before it
// refuses; what other programs put there is counted from the next measurement.
struct TreeCounts {
    std::mutex mutex;
    std::map<fs::path, std::uint64_t> trees;
};

TreeCounts& tree_counts()
{
    // Allocated once and never destroyed, so it can still be used by code that runs while the
    // process is shutting down.
    static auto& counts = *new TreeCounts;
    return counts;
}

// The tree's size: its count once it has one, else (or when `fresh`) a new measurement.
std::uint64_t counted_size(fs::path const& dir, bool fresh)
{
    // The normalized path is the key, so different spellings of one folder share a count.
    auto const key = dir.lexically_normal();
    auto& counts = tree_counts();
    if (!fresh) {
        std::lock_guard lock(counts.mutex);
        if (auto found = counts.trees.find(key); found != counts.trees.end())
            return found->second;
    }
    // The tree is measured without the lock held, so a slow walk does not block checks on other
    // trees.
    auto const total = dir_size(dir);
    std::lock_guard lock(counts.mutex);
    counts.trees[key] = total;
    return total;
}

// Moves a tree's count to what it holds once an admitted write is done.
void recount(fs::path const& dir, std::uint64_t total)
{
    auto& counts = tree_counts();
    std::lock_guard lock(counts.mutex);
    // Changes an existing count but never creates one; a tree is first entered by a measurement.
    if (auto found = counts.trees.find(dir.lexically_normal()); found != counts.trees.end())
        found->second = total;
}

}

Result ensure_userdata_quota_with_removed(fs::path const& userdata_dir, fs::path const& target, std::uint64_t incoming,
    std::optional<fs::path> const& removed, StorageLimits const& limits)
{
    auto const limit = limits.data;
    if (limit == 0)
        return {};
    auto const existing = existing_file_size(target);
    std::uint64_t removed_size = 0;
    // The removed path counts only if it lies in this tree and is not the target, whose size is
    // already taken off as existing.
    if (removed && lies_inside(*removed, userdata_dir) && *removed != target)
        removed_size = path_size(*removed);
    auto const projected = [&](bool fresh) { return add(sub(sub(counted_size(userdata_dir, fresh), existing), removed_size), incoming); };
    auto after = projected(false);
    // With limit 100, a count of 90, existing 5 and incoming 20, the projection is 105, so the
    // tree is measured. If it really holds 70, the result is 85, the write is admitted and the
    // count becomes 85.
    if (after > limit)
        after = projected(true);
    if (after > limit)
        return std::unexpected(StorageQuotaError::UserdataQuotaExceeded);
    recount(userdata_dir, after);
    return {};
}

Result ensure_usercache_quota(fs::path const& usercache_dir, fs::path const& target, std::uint64_t incoming,
    std::optional<fs::path> const& removed, StorageLimits const& limits)
{
    return ensure_usercache_quota_preserving(usercache_dir, target, incoming, removed, {}, limits);
}

// Evicts first and then measures the folder itself, without using the remembered counts. The sizes
// of the target and the removed path are read before eviction, so both must survive it for the
// final sum to hold.
Result ensure_usercache_quota_preserving(fs::path const& usercache_dir, fs::path const& target, std::uint64_t incoming,
    std::optional<fs::path> const& removed, Paths const& preserved, StorageLimits const& limits)
{
    auto const limit = limits.cache;
    if (limit == 0)
        return {};
    // A file larger than the whole limit is refused before eviction, so the cache is not emptied
    // for a write that cannot fit.
    if (incoming > limit)
        return std::unexpected(StorageQuotaError::UsercacheQuotaExceeded);
    auto const existing = existing_file_size(target);
    std::uint64_t removed_size = 0;
    if (removed && lies_inside(*removed, usercache_dir) && *removed != target)
        removed_size = path_size(*removed);
    // Only the net growth is reserved: incoming 30 over an existing 10 with 5 removed reserves 15,
    // and a write that shrinks the cache reserves 0.
    auto const reserve = sub(incoming, add(existing, removed_size));
    // Target and removed are protected because their sizes are subtracted again below; evicting
    // them would take them off twice.
    Paths kept { target };
    kept.insert(kept.end(), preserved.begin(), preserved.end());
    if (removed)
        kept.push_back(*removed);
    cleanup_cache_dir_for_write(usercache_dir, limit, reserve, kept);
    auto const after = add(sub(sub(dir_size(usercache_dir), existing), removed_size), incoming);
    if (after > limit)
        return std::unexpected(StorageQuotaError::UsercacheQuotaExceeded);
    return {};
}

namespace {

// Whether the write fits the whole app's storage, on the trees' counts or, when `fresh`, on new
// measurements (see counted_size); when it fits, the count of the tree that receives it moves.
bool app_storage_fits(fs::path const& userdata_root, fs::path const& usercache_root, fs::path const& target,
    std::uint64_t incoming, std::uint64_t limit, bool fresh = true)
{
    auto const data = counted_size(userdata_root, fresh);
    auto const cache = counted_size(usercache_root, fresh);
    auto const existing = existing_file_size(target);
    if (add(sub(add(data, cache), existing), incoming) > limit)
        return false;
    // Only the tree that receives the file changes its count. A target in neither tree is still
    // held to the limit but moves no count.
    if (lies_inside(target, userdata_root))
        recount(userdata_root, add(sub(data, existing), incoming));
    else if (lies_inside(target, usercache_root))
        recount(usercache_root, add(sub(cache, existing), incoming));
    return true;
}

}

Result ensure_app_storage_quota(fs::path const& userdata_dir, fs::path const& usercache_dir, fs::path const& target,
    std::uint64_t incoming, StorageLimits const& limits)
{
    return ensure_app_storage_quota_preserving_many(userdata_dir, usercache_dir, target, incoming, {}, limits);
}

// Escalates step by step: remembered counts, a fresh measurement, trimming each cache to its own
// limit, then eviction across the caches. Userdata is counted but never deleted, so when userdata
// alone is over the limit the call can empty the caches of unprotected files and still refuse.
Result ensure_app_storage_quota_preserving_many(fs::path const& userdata_dir, fs::path const& usercache_dir,
    fs::path const& target, std::uint64_t incoming, Paths const& preserved, StorageLimits const& limits)
{
    auto const limit = limits.app_storage;
    if (limit == 0)
        return {};
    auto const u = storage_class_root(userdata_dir);
    auto const v = storage_class_root(usercache_dir);
    // The short circuit keeps the common case cheap: the trees are walked only if the remembered
    // counts do not fit.
    if (app_storage_fits(u, v, target, incoming, limit, false) || app_storage_fits(u, v, target, incoming, limit))
        return {};

    // Stage 1: every mini-app's cache down to its own limit.
    auto const parent = usercache_dir.parent_path();
    bool trimmed_siblings = false;
    if (!parent.empty()) {
        std::error_code error;
        fs::directory_iterator it(parent, error);
        if (!error) {
            trimmed_siblings = true;
            for (; it != fs::directory_iterator(); it.increment(error)) {
                if (error)
                    break;
                std::error_code type_error;
                if (!fs::is_directory(it->symlink_status(type_error)) || type_error)
                    continue;
                Paths inside;
                for (auto const& path : preserved) {
                    if (lies_inside(path, it->path()))
                        inside.push_back(path);
                }
                // Reserve is 0 since the new file is judged against the app's total, not this
                // cache. With a cache limit of 0 nothing is trimmed here, and stage 2 does the
                // evicting.
                cleanup_cache_dir_for_write(it->path(), limits.cache, 0, inside);
            }
        }
    }
    // Falls back to the one known cache when the parent is empty or cannot be listed.
    if (!trimmed_siblings)
        cleanup_cache_dir_for_write(usercache_dir, limits.cache, 0, preserved);
    if (app_storage_fits(u, v, target, incoming, limit))
        return {};

    // Stage 2: least recently used first across every mini-app's cache.
    if (parent.empty()) {
        if (app_storage_fits(u, v, target, incoming, limit))
            return {};
        return std::unexpected(StorageQuotaError::AppStorageQuotaExceeded);
    }
    auto entries = collect_all_cache_entries(parent);
    std::stable_sort(entries.begin(), entries.end(),
        [](PressureCacheEntry const& a, PressureCacheEntry const& b) { return entry_less(a.entry, b.entry); });
    auto const kept = canonicalize_preserve_paths(preserved);
    for (auto const& [entry, dir] : entries) {
        // Measures both trees again before each eviction, so it stops as soon as the write fits
        // and counts what was really freed, markers included. The check after the loop covers the
        // last removal.
        if (app_storage_fits(u, v, target, incoming, limit))
            return {};
        if (matches_preserve(entry.path, kept))
            continue;
        // The entry was listed under dir as spelled, so dir guides the walk over parents and its
        // canonical form serves the containment check.
        auto const canonical = canonical_of(dir).value_or(dir);
        try_remove_cache_entry(dir, canonical, entry.path);
    }
    if (app_storage_fits(u, v, target, incoming, limit))
        return {};
    return std::unexpected(StorageQuotaError::AppStorageQuotaExceeded);
}

// More than a question: it runs the full temp check, so it can delete older temp files, and the
// file at path when the answer is no.
bool temp_quota_allows(fs::path const& temp_root, fs::path const& path, std::uint64_t size)
{
    return ensure_temp_quota(temp_root, path, size).has_value();
}

// Protects no file and reserves nothing: a cache below 80% of the limit is left as it is, a fuller
// one is cut towards half.
void trim_cache_dir(fs::path const& cache_dir, std::uint64_t limit)
{
    cleanup_cache_dir_preserving(cache_dir, limit, std::nullopt);
}

}
