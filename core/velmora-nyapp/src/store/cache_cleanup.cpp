/*
 * Measures and deletes what the app store can do without: per-app user caches, session temp
 * folders, icons, and installs or downloaded archives that no metadata record names and nobody has
 * read for a while. Paths flow from CacheRoots through the listing helpers and the is_orphan test
 * to remove_path, which holds off cleanup protection while it deletes. A clear goes on past single
 * failures and gathers them in a ClearReport; the usage count walks the same roots without
 * deleting. When the records cannot be read, installs and archives are left alone.
 */
#include <velmora/nyapp/store/cache_cleanup.h>

#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/cleanup_protection.h>
#include <velmora/platform/platform.h>
#include <velmora/webview/data_store.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::nyapp::cache {

namespace fs = std::filesystem;

namespace {

// The list is optional: the usage count passes none and just goes on, while a clear collects one
// "path: reason" line per failure.
void note(std::vector<std::string>* failures, fs::path const& path, std::error_code const& error)
{
    if (failures)
        failures->push_back(fmt::format("{}: {}", path.string(), error.message()));
}

// The entries of a directory; a missing directory has none.
std::vector<fs::directory_entry> entries(fs::path const& dir, std::vector<std::string>* failures)
{
    // A listing that breaks off midway still returns the entries read so far and notes the error,
    // so the result can be partial.
    std::vector<fs::directory_entry> out;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) {
        if (error != std::errc::no_such_file_or_directory)
            note(failures, dir, error);
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        out.push_back(*it);
        if (error)
            break;
    }
    if (error)
        note(failures, dir, error);
    return out;
}

void touch(fs::path const& path, bool access)
{
    // Read-only is enough for futimens, which checks ownership or write permission rather than the
    // descriptor's mode, and it is the only way to open a directory.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Slot 0 is the access time and slot 1 the modification time; UTIME_OMIT leaves the other one
    // as it was.
    timespec times[2] = { { 0, UTIME_OMIT }, { 0, UTIME_OMIT } };
    times[access ? 0 : 1].tv_nsec = UTIME_NOW;
    (void)::futimens(fd, times);
    ::close(fd);
}

// An empty optional means "unknown", which differs from an empty set: with an empty set every old
// path would count as unreferenced, so callers skip the whole root when nothing comes back.
std::optional<std::set<fs::path>> referenced(metadata::MetadataIndex const* index, bool installs, std::string* error)
{
    if (!index) {
        if (error)
            *error = "metadata database not initialized";
        return std::nullopt;
    }
    auto paths = installs ? index->installed_paths() : index->downloaded_archives();
    if (!paths) {
        if (error)
            *error = paths.error().to_string();
        return std::nullopt;
    }
    return std::move(*paths);
}

}

CacheRoots CacheRoots::of(fs::path const& data_dir, fs::path const& cache_dir)
{
    // The initialisation is positional, so these paths must stay in the order in which CacheRoots
    // declares its members.
    return { data_dir / "velmora" / "usercache", cache_dir / "velmora" / "nyapps" / "temp",
        cache_dir / "velmora" / "nyapps" / "icons", data_dir / "velmora" / "nyapps",
        cache_dir / "velmora" / "nyapps" / "download" };
}

std::optional<CacheRoots> roots()
{
    auto platform = get_platform();
    if (!platform)
        return std::nullopt;
    return CacheRoots::of(platform->data_dir(), platform->cache_dir());
}

std::vector<fs::path> child_dirs(fs::path const& dir, std::vector<std::string>* failures)
{
    std::vector<fs::path> out;
    for (auto const& entry : entries(dir, failures)) {
        std::error_code error;
        // Not following links keeps a link to a directory out of the result, so cleanup never
        // walks through it to somewhere else.
        auto const status = entry.symlink_status(error);
        if (error) {
            note(failures, entry.path(), error);
            continue;
        }
        if (fs::is_directory(status))
            out.push_back(entry.path());
    }
    return out;
}

// Session folders lie two levels down, as temp/app/session; the app folders between are listed but
// not returned.
std::vector<fs::path> session_dirs(fs::path const& temp_root, std::vector<std::string>* failures)
{
    std::vector<fs::path> out;
    for (auto const& app : child_dirs(temp_root, failures))
        for (auto& session : child_dirs(app, failures))
            out.push_back(std::move(session));
    return out;
}

// Every doubt keeps the path: a record, a protection, a failed stat or an access time in the
// future each answer false. An age of exactly ORPHAN_AGE already counts as orphaned. The set is
// searched by path equality, so records must spell a path as the directory listing does.
bool is_orphan(fs::path const& path, std::set<fs::path> const& referenced, std::chrono::system_clock::time_point now)
{
    if (referenced.contains(path))
        return false;
    if (is_protected_from_cleanup(path))
        return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    auto const accessed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_atim.tv_sec) + std::chrono::nanoseconds(info.st_atim.tv_nsec)));
    if (accessed > now)
        return false;
    return now - accessed >= ORPHAN_AGE;
}

bool is_store_folder(fs::path const& installed_child) { return installed_child.filename() == DISPLAY_ICONS_FOLDER; }

// Adds up the sizes of regular files and counts links as nothing, also when the path itself is a
// link. Errors lower the figure instead of failing, so treat it as an estimate.
std::uint64_t path_size(fs::path const& path)
{
    std::error_code error;
    auto const status = fs::symlink_status(path, error);
    if (error)
        return 0;
    if (fs::is_regular_file(status)) {
        auto const size = fs::file_size(path, error);
        return error ? 0 : size;
    }
    if (!fs::is_directory(status))
        return 0;
    std::uint64_t total = 0;
    // The iterator does not descend into linked directories by default. An error ends the walk and
    // leaves the sum reached so far.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            auto const size = it->file_size(ignored);
            if (!ignored)
                total += size;
        }
    }
    return total;
}

// The lambda runs with the protection mutex held, so nobody can protect the path between the check
// and the delete. For the same reason nothing inside it may call the protection functions, or the
// thread would deadlock on itself.
void remove_path(fs::path const& path, ClearReport& report)
{
    bool const ran = run_unless_protected(path, [&] {
        std::error_code error;
        auto const status = fs::symlink_status(path, error);
        // A path that is already gone is neither a failure nor freed space, whichever way the
        // library reports it.
        if (error || !fs::exists(status)) {
            if (error && error != std::errc::no_such_file_or_directory)
                report.failures.push_back(fmt::format("{}: {}", path.string(), error.message()));
            return;
        }
        // Measured first, as nothing is left to measure afterwards. The size is credited only when
        // the whole removal succeeds.
        auto const size = path_size(path);
        std::string failure;
        if (fs::is_directory(status)) {
            if (auto removed = remove_package_tree(path); !removed)
                failure = removed.error().text();
        } else if (fs::remove(path, error); error) {
            failure = error.message();
        }
        if (!failure.empty())
            report.failures.push_back(fmt::format("{}: {}", path.string(), failure));
        else
            report.freed_bytes += size;
    });
    if (!ran)
        ++report.skipped_active_paths;
}

// Leaves out protected and still referenced paths, so that the figure comes close to what
// clear_managed_files would free at this moment.
std::uint64_t usage_bytes(CacheRoots const& roots, metadata::MetadataIndex const* index)
{
    std::uint64_t total = 0;
    for (auto const& dir : child_dirs(roots.user_cache))
        if (!is_protected_from_cleanup(dir))
            total += path_size(dir);
    total += path_size(roots.icons);
    for (auto const& dir : session_dirs(roots.temp))
        if (!is_protected_from_cleanup(dir))
            total += path_size(dir);
    auto const now = std::chrono::system_clock::now();
    if (auto installs = referenced(index, true, nullptr))
        for (auto const& dir : child_dirs(roots.installed))
            if (!is_store_folder(dir) && is_orphan(dir, *installs, now))
                total += path_size(dir);
    if (auto archives = referenced(index, false, nullptr))
        for (auto const& entry : entries(roots.downloads, nullptr)) {
            std::error_code error;
            // This test follows links, but path_size adds 0 for a link itself, so a linked archive
            // does not raise the total.
            if (entry.is_regular_file(error) && is_orphan(entry.path(), *archives, now))
                total += path_size(entry.path());
        }
    return total;
}

// User caches, temp sessions and icons go whatever their age; installs and downloads must also
// pass is_orphan. Each root is handled on its own, so a failure in one does not stop the next.
ClearReport clear_managed_files(CacheRoots const& roots, metadata::MetadataIndex const* index)
{
    ClearReport report;
    for (auto const& dir : child_dirs(roots.user_cache, &report.failures))
        remove_path(dir, report);
    for (auto const& dir : session_dirs(roots.temp, &report.failures))
        remove_path(dir, report);
    for (auto const& entry : entries(roots.icons, &report.failures))
        remove_path(entry.path(), report);

    // One timestamp serves all age checks, so installs and archives are judged against the same
    // moment.
    auto const now = std::chrono::system_clock::now();
    std::vector<fs::path> orphans;
    std::string error_text;
    if (auto installs = referenced(index, true, &error_text)) {
        for (auto const& dir : child_dirs(roots.installed, &report.failures))
            if (!is_store_folder(dir) && is_orphan(dir, *installs, now))
                orphans.push_back(dir);
    } else {
        report.failures.push_back("installed package metadata: " + error_text);
    }
    if (auto archives = referenced(index, false, &error_text)) {
        for (auto const& entry : entries(roots.downloads, &report.failures)) {
            std::error_code error;
            auto const status = entry.symlink_status(error);
            if (error) {
                report.failures.push_back(fmt::format("{}: {}", entry.path().string(), error.message()));
                continue;
            }
            if (fs::is_regular_file(status) && is_orphan(entry.path(), *archives, now))
                orphans.push_back(entry.path());
        }
    } else {
        report.failures.push_back("staged update metadata: " + error_text);
    }
    // A path protected since it was collected is still spared, because remove_path checks again
    // and counts it as skipped.
    for (auto const& path : orphans)
        remove_path(path, report);
    return report;
}

namespace {

// The names an install leaves while it works: an update's unpacked copy,
// "{fingermark}-{version}-{nanoseconds}", and a bundled install's "{name}.staging" and
// "{name}.previous". A folder named by a bare fingermark is an app's default place and stays.
bool is_work_folder_name(std::string const& name)
{
    if (name.ends_with(".staging") || name.ends_with(".previous"))
        return true;
    auto const first = name.find('-');
    auto const last = name.rfind('-');
    // At least two dashes with text before the first and after the last are needed: "ab12-17" has
    // only one and is refused. The version may hold dashes itself, since only the outermost two
    // are used.
    if (first == std::string::npos || first == 0 || last == first || last + 1 == name.size())
        return false;
    auto const hex = std::string_view(name).substr(0, first);
    auto const nanos = std::string_view(name).substr(last + 1);
    // "ab12-1.0-beta-17" passes with "ab12" and "17"; "my-app-17" fails because "m" is no
    // lower-case hex digit.
    return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos
        && nanos.find_first_not_of("0123456789") == std::string_view::npos;
}

}

// Applies no age limit, unlike the orphan test. A folder goes only if its name has a working form,
// no record uses that name and it is not protected.
ClearReport remove_unrecorded_installs(fs::path const& installed_root, metadata::MetadataIndex const& index)
{
    ClearReport report;
    auto installs = index.installed_paths();
    if (!installs) {
        // Without the records every folder would look unrecorded: nothing goes.
        report.failures.push_back("installed package metadata: " + installs.error().to_string());
        return report;
    }
    std::set<fs::path> recorded;
    for (auto const& path : *installs) {
        // "/x/ab12/" has an empty filename, so the parent path is taken to get "ab12". Comparing
        // names instead of full paths still matches when a record spells the root differently.
        auto normal = path.lexically_normal();
        if (normal.filename().empty())
            normal = normal.parent_path();
        recorded.insert(normal.filename());
    }
    for (auto const& dir : child_dirs(installed_root, &report.failures))
        if (is_work_folder_name(dir.filename().string()) && !recorded.contains(dir.filename()) && !is_protected_from_cleanup(dir))
            remove_path(dir, report);
    return report;
}

// Fails as a whole only when there is no platform to give the roots. After that, file and web view
// failures end up in the report, and the files are cleared before the web cache.
std::expected<ClearReport, NyAppError> clear(WebCacheClearer clear_web_cache)
{
    auto const found = roots();
    if (!found)
        return std::unexpected(NyAppError::runtime("app runtime is not initialized"));
    auto index = metadata::current_index();
    auto report = clear_managed_files(*found, index ? &*index : nullptr);
    if (!clear_web_cache)
        clear_web_cache = []() -> std::expected<void, std::pair<bool, std::string>> {
            auto cleared = webview::data_store::clear_cache(std::nullopt);
            // The operation bounds itself to 60 s; a little more here only guards a lost answer.
            // The report shows the web view layer's errors in their display form ("WebView
            // error: ..."), as every other caller meets them.
            if (cleared.wait_for(std::chrono::seconds(65)) != base::OneShotStatus::Ready)
                return std::unexpected(std::pair { false, webview::WebViewError::generic("clear cache timed out").display() });
            // An empty answer means the operation ended without a result, which is reported as
            // canceled.
            auto result = cleared.take();
            if (!result)
                return std::unexpected(std::pair { false, webview::WebViewError::generic("clear cache was canceled").display() });
            if (*result)
                return {};
            return std::unexpected(
                std::pair { result->error().kind() == webview::WebViewError::Kind::Unsupported, result->error().display() });
        };
    if (auto cleared = clear_web_cache()) {
        report.webview = "cleared";
    } else if (cleared.error().first) {
        // The bool in the error pair marks a platform that cannot clear the web cache; that is a
        // status of its own and adds no failure line.
        report.webview = "unsupported";
    } else {
        report.failures.push_back("WebView cache: " + cleared.error().second);
        report.webview = "failed";
    }
    return report;
}

std::uint64_t usage_bytes()
{
    auto const found = roots();
    if (!found)
        return 0;
    auto index = metadata::current_index();
    return usage_bytes(*found, index ? &*index : nullptr);
}

// Refreshes the time that is_orphan reads, which puts off the removal of an unreferenced path.
void touch_access_time(fs::path const& path) { touch(path, true); }

}
