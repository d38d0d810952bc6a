#pragma once

// Measuring and clearing what the store and the running apps can re-create: per-app user
// caches, session temporary folders, cached registry icons, installed copies no record points
// to and downloaded archives never applied. Protected paths (cleanup_protection.h) are never
// removed; installs and downloads are removed only when no record names them and nobody has
// read them for an hour.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/metadata.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp::cache {

struct CacheRoots {
    std::filesystem::path user_cache; // D/velmora/usercache: every child directory
    std::filesystem::path temp;       // C/velmora/nyapps/temp: every session folder {app}/{session}
    std::filesystem::path icons;      // C/velmora/nyapps/icons: every entry
    std::filesystem::path installed;  // D/velmora/nyapps: orphan child directories, not the store's own
    std::filesystem::path downloads;  // C/velmora/nyapps/download: orphan regular files

    static CacheRoots of(std::filesystem::path const& data_dir, std::filesystem::path const& cache_dir);
};

struct ClearReport {
    std::vector<std::string> failures;
    std::string webview; // "cleared", "unsupported" or "failed"; empty before that step
    std::uint64_t freed_bytes = 0;
    std::uint64_t skipped_active_paths = 0;
};

// Installs and downloads untouched for this long may go.
inline constexpr std::chrono::seconds ORPHAN_AGE { 3600 };

// The store's own folders inside the installed root. No record names them, yet they are no
// installs: the sweep leaves them alone.
inline constexpr std::string_view DISPLAY_ICONS_FOLDER = "display-icons";
bool is_store_folder(std::filesystem::path const& installed_child);

// The roots of the registered platform; none before the runtime starts.
std::optional<CacheRoots> roots();

// Child directories (symbolic links not followed); listing problems appended to `failures`
// when given, a missing directory being none.
std::vector<std::filesystem::path> child_dirs(std::filesystem::path const& dir, std::vector<std::string>* failures = nullptr);
// The session folders: the child directories of each child directory.
std::vector<std::filesystem::path> session_dirs(std::filesystem::path const& temp_root,
    std::vector<std::string>* failures = nullptr);

// Not referenced (exact text), not protected, and last accessed at least an hour before `now`
// (an unreadable or future access time keeps it).
bool is_orphan(std::filesystem::path const& path, std::set<std::filesystem::path> const& referenced,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Bytes of the path (a directory's files, links counted as themselves).
std::uint64_t path_size(std::filesystem::path const& path);

// Removes the path unless protected, counting what it frees.
void remove_path(std::filesystem::path const& path, ClearReport& report);

// The blocking parts. `index` gives the records that keep installs and downloads.
std::uint64_t usage_bytes(CacheRoots const& roots, metadata::MetadataIndex const* index);
ClearReport clear_managed_files(CacheRoots const& roots, metadata::MetadataIndex const* index);

// Removes the folders that installs work in (an update's unpacked copy, a bundled install's
// staging and previous folders) which no install record names, whatever their age: what
// installs and updates that ended part-way (a killed process) left. Run at start-up, before
// anything installs; every other folder and protected paths stay. A record is matched by its
// folder's name, so a record whose path is spelled differently (a link, a trailing separator)
// still keeps its folder.
ClearReport remove_unrecorded_installs(std::filesystem::path const& installed_root, metadata::MetadataIndex const& index);

// Clears the web view cache; an Unsupported error marks "unsupported".
using WebCacheClearer = std::function<std::expected<void, std::pair<bool /*unsupported*/, std::string>>()>;
// Over the registered platform and the process-wide database: the file sweep, then the web
// view cache. Blocking; Runtime "app runtime is not initialized" before the runtime starts.
std::expected<ClearReport, NyAppError> clear(WebCacheClearer clear_web_cache = {});
// 0 before the runtime starts.
std::uint64_t usage_bytes();

// Set one time stamp of the path to now; failures ignored.
void touch_access_time(std::filesystem::path const& path);

}
