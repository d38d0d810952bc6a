#pragma once

// Per-mini-app storage quotas, decided around the moment a file is produced: a hard quota for
// a mini-app's own data ("userdata", never deleted by the system), an evicting quota for its
// cache ("usercache", least recently used files first) and for scratch files ("temp", oldest
// first), and a cap on all mini-apps' data and cache together. Also the trimming of cache
// directories and the freeing of cache space after a write hit a full disk. Every call walks
// the disk afresh and blocks on it; nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::service::storage {

enum class StorageQuotaError : std::uint8_t {
    TempQuotaExceeded,
    UsercacheQuotaExceeded,
    UserdataQuotaExceeded,
    AppStorageQuotaExceeded,
    DestinationAlreadyExists, // produced by callers (a download whose output exists), never here
};

// "TEMP_QUOTA_EXCEEDED", "USERCACHE_QUOTA_EXCEEDED", "USERDATA_QUOTA_EXCEEDED",
// "APP_STORAGE_QUOTA_EXCEEDED", "DESTINATION_ALREADY_EXISTS"; scripts see them with
// business code 1002.
std::string_view detail(StorageQuotaError error);

// Limits in bytes; 0 switches a check off.
struct StorageLimits {
    std::uint64_t temp = 0;
    std::uint64_t cache = 0;
    std::uint64_t data = 0;
    std::uint64_t app_storage = 0;
};

// Megabytes as bytes, saturating.
std::uint64_t mb_to_bytes(std::uint64_t megabytes);
// The configuration's "storage" section (cache: cache_max_size_bytes); defaults 1024, 2048,
// 4096 and 16384 MB without a configuration or section.
StorageLimits configured_limits();

using Result = std::expected<void, StorageQuotaError>;
using Paths = std::vector<std::filesystem::path>;

// Temp: evicts the oldest files (never the target, never inside ".download-staging") down to
// 80 % of the limit (to the limit when the write alone is over a fifth of it); when the write
// still does not fit, deletes the target and fails.
Result ensure_temp_quota(std::filesystem::path const& temp_root, std::filesystem::path const& target,
    std::uint64_t incoming, StorageLimits const& limits = configured_limits());

// Userdata: never deletes. An existing target's size is replaced by `incoming`; a removed path
// (the source of a rename) inside the directory and other than the target is credited.
Result ensure_userdata_quota(std::filesystem::path const& userdata_dir, std::filesystem::path const& target,
    std::uint64_t incoming, StorageLimits const& limits = configured_limits());
Result ensure_userdata_quota_with_removed(std::filesystem::path const& userdata_dir,
    std::filesystem::path const& target, std::uint64_t incoming, std::optional<std::filesystem::path> const& removed,
    StorageLimits const& limits = configured_limits());

// Usercache: trims this mini-app's cache for the write, least recently used first, keeping
// the target, the preserved paths and the removed path.
Result ensure_usercache_quota(std::filesystem::path const& usercache_dir, std::filesystem::path const& target,
    std::uint64_t incoming, std::optional<std::filesystem::path> const& removed,
    StorageLimits const& limits = configured_limits());
Result ensure_usercache_quota_preserving(std::filesystem::path const& usercache_dir,
    std::filesystem::path const& target, std::uint64_t incoming, std::optional<std::filesystem::path> const& removed,
    Paths const& preserved, StorageLimits const& limits = configured_limits());

// All mini-apps' userdata and usercache together: trims every cache to its own limit, then
// evicts across all caches, least recently used first, re-measuring before each deletion.
Result ensure_app_storage_quota(std::filesystem::path const& userdata_dir, std::filesystem::path const& usercache_dir,
    std::filesystem::path const& target, std::uint64_t incoming, StorageLimits const& limits = configured_limits());
Result ensure_app_storage_quota_preserving_many(std::filesystem::path const& userdata_dir,
    std::filesystem::path const& usercache_dir, std::filesystem::path const& target, std::uint64_t incoming,
    Paths const& preserved, StorageLimits const& limits = configured_limits());

// Cache trimming: at 80 % of the limit (with the reserve of a coming write), down to half the
// limit less the reserve. Nothing when the limit is 0.
void cleanup_cache_dir_preserving(
    std::filesystem::path const& cache_dir, std::uint64_t limit, std::optional<std::filesystem::path> const& preserved);
void cleanup_cache_dir_for_write(
    std::filesystem::path const& cache_dir, std::uint64_t limit, std::uint64_t reserve, Paths const& preserved);
void enforce_cache_limits_preserving(
    std::filesystem::path const& cache_dir, std::uint64_t limit, std::uint64_t reserve, Paths const& preserved);
// Evicts across every cache directory under `class_root` until `bytes` are freed (or nothing
// is left to evict); callers retry a write that failed on a full disk once after it.
void cleanup_cache_to_free_bytes(std::filesystem::path const& class_root, std::uint64_t bytes, Paths const& preserved);

// The disk is full (ENOSPC); a file-system quota (EDQUOT) is not.
bool is_enospc(std::error_code const& error);

// Measuring: symbolic links and special files count nothing and are never followed; what
// cannot be read counts as empty.
std::uint64_t dir_size(std::filesystem::path const& dir);
std::uint64_t path_size(std::filesystem::path const& path);
std::uint64_t existing_file_size(std::filesystem::path const& path);
std::filesystem::path storage_class_root(std::filesystem::path const& class_dir);

// One evictable cache file and when it was last used (access time, else modification time,
// else the epoch).
struct CacheEntry {
    std::filesystem::path path;
    std::int64_t last_use_secs = 0;
    std::int64_t last_use_nanos = 0;
    std::uint64_t size = 0;
};
struct PressureCacheEntry {
    CacheEntry entry;
    std::filesystem::path cache_dir;
};
// Candidates (".lock", ".part", ".ok" files and files with a ".lock" sibling are counted but
// never candidates) and the directory's total size.
std::pair<std::vector<CacheEntry>, std::uint64_t> collect_cache_entries(std::filesystem::path const& cache_dir);
std::vector<PressureCacheEntry> collect_all_cache_entries(std::filesystem::path const& root);
// Deletes one cache file (and its ".ok" sibling and emptied parents below the cache
// directory) when its canonical path lies inside the canonical cache directory.
bool try_remove_cache_entry(std::filesystem::path const& cache_dir, std::filesystem::path const& canonical_cache_dir,
    std::filesystem::path const& file);
Paths canonicalize_preserve_paths(Paths const& preserved);
bool matches_preserve(std::filesystem::path const& candidate, Paths const& canonical_preserved);

// The mini-app runtime's hooks: the temp quota of a file a mini-app exposes
// (NyAppHostHooks::temp_quota_allows) and the start-up trim of one cache directory
// (RuntimeWiring::trim_cache_dir), both under the configured limits.
bool temp_quota_allows(std::filesystem::path const& temp_root, std::filesystem::path const& path, std::uint64_t size);
void trim_cache_dir(std::filesystem::path const& cache_dir, std::uint64_t limit);

}
