/*
 * Decides where a video output file is to be written, then judges the finished file before its
 * location is handed on. Before the write, the caller checks the source, gets a path from
 * choose_output and makes sure it does not name the source. After the write, ensure_output_quota
 * takes that same path together with the one reported back, finds the storage root that holds the
 * file and charges the file's size to that root's quota. The only state kept between calls is the
 * pair of name counters; failures come back as script errors in the result.
 */
#include "video_output.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/fs/fs_paths.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/service/storage.h>

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace velmora::logic::video_output {

namespace stdfs = std::filesystem;
namespace storage = service::storage;

// Both start at 0 in each process, so a number alone can recur after a restart; the milliseconds
// in the generated name tell such files apart. OutputKind holds a reference to its counter, which
// is why these live at namespace scope.
std::atomic<std::uint64_t> COMPRESS_VIDEO_NAME_COUNTER { 0 };
std::atomic<std::uint64_t> THUMBNAIL_NAME_COUNTER { 0 };

OutputKind compress_video_output()
{
    return { "compressVideo", "video-compress", "vx_comp", "mp4", COMPRESS_VIDEO_NAME_COUNTER };
}

OutputKind thumbnail_output()
{
    return { "extractVideoThumbnail", "video-thumbnail", "vx", "jpg", THUMBNAIL_NAME_COUNTER };
}

std::optional<std::string> explicit_ny_output_uri(std::string_view output_path)
{
    auto const trimmed = base::trim(output_path);
    if (!trimmed.starts_with("ny://"))
        return std::nullopt;
    return std::string(trimmed);
}

Result<stdfs::path> generate_timestamped_output_path(stdfs::path const& dir, std::string_view prefix,
    std::string_view extension, std::atomic<std::uint64_t>& counter)
{
    std::error_code failed;
    // A directory that already exists is not an error here, so repeated calls pass.
    stdfs::create_directories(dir, failed);
    if (failed)
        return std::unexpected(
            i18n::js_internal_error(fmt::format("Failed to prepare directory {}: {}", dir.string(), failed.message())));
    auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch counts as 0, which keeps a minus sign out of the name.
    auto const millis = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // The atomic increment gives concurrent calls different numbers, so two thumbnails named in
    // the same millisecond become, for example, vx_1700000000000_0.jpg and vx_1700000000000_1.jpg.
    // Only the name is made here, not the file.
    auto const number = counter.fetch_add(1);
    return dir / fmt::format("{}_{}_{}.{}", prefix, millis, number, extension);
}

Result<OutputChoice> choose_output(nyapp::NyApp const& app, std::optional<std::string> const& output_path, OutputKind const& kind)
{
    OutputChoice choice;
    auto const trimmed = output_path ? std::string(base::trim(*output_path)) : std::string();
    // Kept so that the script can be answered with the URI it wrote; for a plain or generated path
    // this stays empty and the thumbnail code derives a URI from the written file instead.
    if (output_path)
        choice.explicit_uri = explicit_ny_output_uri(*output_path);
    if (!trimmed.empty()) {
        auto resolved = VELMORA_TRY(fs::resolve_writable_file_path(app, trimmed, kind.api));
        choice.path = resolved.path;
        return choice;
    }
    // The counter is passed by reference, so each generated name advances the shared count of its
    // kind.
    auto generated = VELMORA_TRY(generate_timestamped_output_path(app.temp_dir() / kind.directory, kind.prefix, kind.extension, kind.counter));
    choice.path = std::move(generated);
    return choice;
}

stdfs::path comparable_path(stdfs::path const& path)
{
    std::error_code failed;
    // canonical needs the path to exist, which an output yet to be written usually does not; the
    // parent is then resolved instead. If /a/link points to /a/real, a new /a/link/out.mp4 becomes
    // /a/real/out.mp4.
    auto canonical = stdfs::canonical(path, failed);
    if (!failed)
        return canonical;
    if (path.has_parent_path() && path.has_filename()) {
        auto parent = stdfs::canonical(path.parent_path(), failed);
        if (!failed)
            return parent / path.filename();
    }
    return path;
}

Result<void> ensure_distinct_video_paths(stdfs::path const& source, stdfs::path const& output, std::string_view api)
{
    // Both sides are resolved first, so a source reached through a linked folder still matches an
    // output spelled another way.
    if (comparable_path(source) == comparable_path(output))
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} outputPath must be different from source path", api)));
    return {};
}

Result<void> ensure_video_source_file(stdfs::path const& source, std::string_view api)
{
    // What does not exist is left to the reading, which names it; a folder or a device is
    // refused here, before the user interface is asked to read it.
    std::error_code error;
    // status follows links, so a link to a regular file passes as a source.
    auto const status = stdfs::status(source, error);
    if (error || status.type() == stdfs::file_type::not_found || stdfs::is_regular_file(status))
        return {};
    return std::unexpected(i18n::js_invalid_parameter_error(
        fmt::format("{} path is not a file: {}", api, base::utf8_lossy(source.native()))));
}

StorageRoots storage_roots(nyapp::NyApp const& app)
{
    // The fields are filled by position and share one type, so a swap would compile and charge
    // files to the wrong quota.
    return { app.temp_dir(), app.user_data_dir(), app.user_cache_dir() };
}

namespace {

enum class Root { Temp, UserData, UserCache };

script::ScriptError internal(std::string detail) { return i18n::js_internal_error(detail); }

// Turns an unset or not yet created root into none, so that callers can skip it or fall back.
std::optional<stdfs::path> canonical_or_none(stdfs::path const& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code failed;
    auto canonical = stdfs::canonical(path, failed);
    if (failed)
        return std::nullopt;
    return canonical;
}

// Every directory between the root and the file, read without following it.
Result<void> refuse_linked_ancestors(stdfs::path const& root, stdfs::path const& file)
{
    auto const relative = file.lexically_relative(root);
    // The relative path is purely textual: it begins with ".." when the file lies outside the
    // root, and is empty when no relative form exists.
    if (relative.empty() || *relative.begin() == "..")
        return std::unexpected(internal("video output path is outside its storage root"));
    std::vector<stdfs::path> parts(relative.begin(), relative.end());
    auto current = root;
    // The last part is left out because it is the file itself, whose type the caller has already
    // checked. For root /s/temp and file /s/temp/x/y.jpg only /s/temp/x is inspected.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        std::error_code failed;
        auto const status = stdfs::symlink_status(current, failed);
        if (failed)
            return std::unexpected(internal(fmt::format("failed to inspect video output ancestor {}: {}", current.string(), failed.message())));
        if (stdfs::is_symlink(status))
            return std::unexpected(internal(fmt::format("video output path must not pass through a symlink: {}", current.string())));
    }
    return {};
}

storage::Result check_quota(Root root, StorageRoots const& roots, stdfs::path const& canonical_root,
    stdfs::path const& output, std::uint64_t size)
{
    // The app-wide check takes both folders even if one does not exist yet, hence the fallback to
    // the configured path.
    auto const userdata = canonical_or_none(roots.userdata).value_or(roots.userdata);
    auto const usercache = canonical_or_none(roots.usercache).value_or(roots.usercache);
    switch (root) {
    case Root::Temp:
        // Temp files count against their own quota only; user data and cache files must also fit
        // the app-wide one.
        return storage::ensure_temp_quota(canonical_root, output, size);
    case Root::UserData:
        if (auto checked = storage::ensure_userdata_quota(canonical_root, output, size); !checked)
            return checked;
        return storage::ensure_app_storage_quota(userdata, usercache, output, size);
    case Root::UserCache:
        if (auto checked = storage::ensure_usercache_quota(canonical_root, output, size, std::nullopt); !checked)
            return checked;
        if (auto checked = storage::ensure_app_storage_quota(userdata, usercache, output, size); !checked)
            return checked;
        // Cache cleaning then sees the new file as recently used.
        nyapp::cache::touch_access_time(output);
        return {};
    }
    return {};
}

}

Result<void> ensure_output_quota(StorageRoots const& roots, stdfs::path const& requested, stdfs::path const& reported)
{
    // 1. Exactly the file that was asked for, compared component by component.
    if (requested != reported)
        return std::unexpected(internal(fmt::format(
            "video runtime returned unexpected output path: expected {}, got {}", requested.string(), reported.string())));
    // 2. A regular file of its own.
    std::error_code failed;
    // symlink_status describes the link itself, so an output that is a link fails the regular-file
    // test below. This has to come before file_size and canonical, which both follow links.
    auto const status = stdfs::symlink_status(reported, failed);
    if (failed || !stdfs::exists(status))
        return std::unexpected(internal(fmt::format("video runtime output is missing or unreadable at {}: {}", reported.string(),
            (failed ? failed : std::make_error_code(std::errc::no_such_file_or_directory)).message())));
    if (!stdfs::is_regular_file(status))
        return std::unexpected(internal(fmt::format("video runtime output is not a regular file: {}", reported.string())));
    auto const size = stdfs::file_size(reported, failed);
    if (failed)
        return std::unexpected(internal(fmt::format("video runtime output is missing or unreadable at {}: {}", reported.string(), failed.message())));
    // 3. Where it really is.
    auto const canonical = stdfs::canonical(reported, failed);
    if (failed)
        return std::unexpected(internal(fmt::format("failed to resolve video output path: {}", failed.message())));
    // 4 to 6. Inside one of the app's roots, with no link on the way from it.
    std::pair<Root, stdfs::path const*> const order[] {
        { Root::Temp, &roots.temp }, { Root::UserData, &roots.userdata }, { Root::UserCache, &roots.usercache } };
    // The first root that contains the file settles the matter: its failure is returned without
    // trying the later ones, and a root that cannot be resolved is passed over.
    for (auto const& [kind, configured] : order) {
        auto const root = canonical_or_none(*configured);
        if (!root || !fs::path_starts_with_root(canonical, *root))
            continue;
        bool const as_configured = fs::path_starts_with_root(reported, *configured);
        // The path is walked as reported when it lies under the root as configured, because the
        // canonical form has its links already resolved and would not show them. Otherwise both
        // sides are taken in canonical form, since the textual comparison needs matching
        // spellings.
        auto walked = as_configured ? refuse_linked_ancestors(*configured, reported) : refuse_linked_ancestors(*root, canonical);
        if (!walked)
            return walked;
        // 7 and 8. The quota of that place; what does not fit goes.
        if (auto quota = check_quota(kind, roots, *root, canonical, size); !quota) {
            // Removal uses the error-code overload, so a failed deletion does not throw and the
            // script still gets the quota error.
            stdfs::remove(reported, failed);
            return std::unexpected(i18n::js_invalid_parameter_error(storage::detail(quota.error())));
        }
        return {};
    }
    return std::unexpected(internal("video output path is outside Velmora-managed storage"));
}

}
