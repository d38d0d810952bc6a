// Managed storage paths of the mini-app file API.

#include <velmora/logic/fs/fs_paths.h>

#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/resource_uri.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/service/storage.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace velmora::logic::fs {

namespace stdfs = std::filesystem;
using script::ScriptError;

namespace {

// For mistakes in what the script passed; internal below is for failures of the host.
ScriptError invalid(std::string detail) { return i18n::host_error_from_business_code_with_detail(i18n::CODE_INVALID_PARAMETER, detail); }
ScriptError internal(std::string detail) { return i18n::host_error_from_business_code_with_detail(i18n::CODE_INTERNAL, detail); }

// A byte below 0x20 or DEL: a name holding one is never a name a user meant, and NUL would cut
// the path short at the system call.
bool has_control_character(std::string_view text)
{
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // fall below 0x20 and be refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The components of `path` after `root`, or none when the path does not start with the root.
std::optional<stdfs::path> relative_below(stdfs::path const& path, stdfs::path const& root)
{
    // Works on the text of the paths alone and follows no links. Whole components are compared, so
    // for the root /d/u the path /d/u/a/b gives a/b, while /d/u2 gives none.
    auto const p = path.lexically_normal();
    auto const r = root.lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri) {
        // A root written with a trailing slash, like /d/u/, ends in an empty component that the
        // path need not have.
        if (ri->empty() && std::next(ri) == r.end())
            break;
        if (pi == p.end() || *pi != *ri)
            return std::nullopt;
        ++pi;
    }
    stdfs::path rest;
    // Empty components come from a trailing slash; appending one would put a slash at the end of
    // the result.
    for (; pi != p.end(); ++pi)
        if (!pi->empty())
            rest /= *pi;
    return rest;
}

bool same_path(stdfs::path const& a, stdfs::path const& b)
{
    // Nothing left below b means that a is b itself, whether or not either ends in a slash.
    auto const rest = relative_below(a, b);
    return rest && rest->empty();
}

// Milliseconds since 1970, or none for a time that is not available, lies before 1970 or does not
// fit. One second and 500000000 nanoseconds give 1 * 1000 + 500 = 1500.
std::optional<std::uint64_t> millis(struct statx_timestamp const& time, bool available)
{
    if (!available || time.tv_sec < 0)
        return std::nullopt;
    auto const secs = static_cast<std::uint64_t>(time.tv_sec);
    if (secs > UINT64_MAX / 1000)
        return std::nullopt;
    auto const whole = secs * 1000;
    auto const part = static_cast<std::uint64_t>(time.tv_nsec / 1000000);
    if (whole > UINT64_MAX - part)
        return std::nullopt;
    return whole + part;
}

stdfs::path root_of(nyapp::NyApp const& owner, ManagedPathKind kind)
{
    // Every kind other than UserData gets the cache directory, so callers must sort out Temp and
    // GrantedFile first, as both uses in this file do.
    return kind == ManagedPathKind::UserData ? owner.user_data_dir() : owner.user_cache_dir();
}

}

std::string_view label(ManagedPathKind kind)
{
    switch (kind) {
    case ManagedPathKind::Temp:
        return "ny://temp";
    case ManagedPathKind::UserData:
        return "ny://userdata";
    case ManagedPathKind::UserCache:
        return "ny://usercache";
    case ManagedPathKind::GrantedFile:
        break;
    }
    return "granted file";
}

std::string io_error_text(std::error_code const& error)
{
    // The number is shown when it is an operating system code; in another category it would
    // mislead.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return fmt::format("{} (os error {})", error.message(), error.value());
    return error.message();
}

// Sorts a system error into the code a script sees. The causes with a code of their own get a
// fixed text; whatever is left becomes an internal error that carries the system's message.
ScriptError filesystem_error(std::error_code const& error, std::string_view context)
{
    if (error == std::errc::no_such_file_or_directory)
        return i18n::host_error_from_business_code_with_detail(i18n::CODE_RESOURCE_NOT_FOUND,
            fmt::format("{}: no such file or directory", context));
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
            fmt::format("{}: permission denied", context));
    if (error == std::errc::filename_too_long)
        return i18n::js_invalid_parameter_error(fmt::format("{}: file name too long", context));
    return internal(fmt::format("{} failed: {}", context, io_error_text(error)));
}

// Describes the entry itself, never what a link points to, so at most one of the three type flags
// is set and callers can refuse links.
std::expected<FileStats, std::error_code> lstat_entry(stdfs::path const& path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx)
        != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    FileStats stats;
    stats.is_file = S_ISREG(sx.stx_mode);
    stats.is_directory = S_ISDIR(sx.stx_mode);
    stats.is_symlink = S_ISLNK(sx.stx_mode);
    stats.size = sx.stx_size;
    // The kernel reports in stx_mask which fields it filled in. Not every file system has a
    // creation time, for example, and a missing one stays absent instead of turning into 1970.
    stats.last_modified_time = millis(sx.stx_mtime, sx.stx_mask & STATX_MTIME);
    stats.last_accessed_time = millis(sx.stx_atime, sx.stx_mask & STATX_ATIME);
    stats.create_time = millis(sx.stx_btime, sx.stx_mask & STATX_BTIME);
    return stats;
}

std::expected<FileStats, ScriptError> symlink_metadata(stdfs::path const& path, std::string_view api)
{
    auto stats = lstat_entry(path);
    if (!stats)
        return std::unexpected(filesystem_error(stats.error(), api));
    return *stats;
}

// Trims the ends but repairs nothing else: a path that is not clean is refused, so the result can
// be joined to a root without leaving it by way of its segments.
std::expected<std::string, ScriptError> normalize_relative_path(std::string_view text, std::string_view api,
    std::string_view field)
{
    auto const trimmed = base::trim(text);
    if (trimmed.empty())
        return std::unexpected(invalid(fmt::format("{} requires {}", api, field)));
    // The colon keeps out schemes such as file: and any other reference that is not a plain
    // relative path.
    if (trimmed.starts_with('/') || trimmed.find_first_of(":\\") != std::string_view::npos)
        return std::unexpected(invalid(fmt::format("{} {} must be a clean relative path or supported ny:// URI", api, field)));
    std::size_t start = 0;
    while (true) {
        auto const next = trimmed.find('/', start);
        auto const segment = trimmed.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        // Slashes at the end or in a row show up as empty segments: "a/" splits into "a" and "",
        // "a//b" into "a", "" and "b".
        if (segment.empty() || segment == "." || segment == "..")
            return std::unexpected(invalid(fmt::format("{} {} must not contain empty, '.' or '..' segments", api, field)));
        if (next == std::string_view::npos)
            break;
        start = next + 1;
    }
    if (has_control_character(trimmed))
        return std::unexpected(invalid(fmt::format("{} {} must not contain control characters", api, field)));
    return std::string(trimmed);
}

bool is_directory_grant_child(std::string_view text)
{
    auto const trimmed = base::trim(text);
    if (!trimmed.starts_with("ny://temp/"))
        return false;
    auto rest = trimmed.substr(std::string_view("ny://temp/").size());
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    return rest.find('/') != std::string_view::npos;
}

bool path_starts_with_root(stdfs::path const& path, stdfs::path const& root)
{
    // An empty root has no components to compare, so without this check every path would count as
    // below it.
    if (root.empty())
        return false;
    if (relative_below(path, root))
        return true;
    // The path may already have its links resolved while the root is still written through one, so
    // the root's real place is tried as well. A root that cannot be resolved, for example because
    // it does not exist, gives no match.
    std::error_code error;
    auto const canonical = stdfs::canonical(root, error);
    if (error)
        return false;
    return relative_below(path, canonical).has_value();
}

namespace {

// The path a "ny://userdata/..." or "ny://usercache/..." reference names, joined as written;
// none for any other reference. The app's resolver answers "not found" for such a reference
// whose real target leaves the root through a link, since its other users (uploads, shares,
// icons) must not read there; the file API refuses that link itself, with its own answer.
std::optional<stdfs::path> storage_reference_path(nyapp::NyApp const& owner, std::string_view reference)
{
    auto const uri = nyapp::UriParts::parse(reference);
    if (!uri || uri->scheme != "ny" || !uri->host || (*uri->host != "userdata" && *uri->host != "usercache"))
        return std::nullopt;
    // Decoded first, so that the segment check sees the text that will really be joined to the
    // root.
    auto const decoded = nyapp::decode_ny_path(uri->path);
    std::string_view rest = decoded;
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // The bare root gives none as well: this function names entries below a root, not the root.
    if (rest.empty() || nyapp::has_invalid_segment(rest))
        return std::nullopt;
    auto const& root = *uri->host == "userdata" ? owner.user_data_dir() : owner.user_cache_dir();
    return root / std::string(rest);
}

}

PathResult resolve_managed_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api,
    std::string_view field, bool allow_temp, bool writable)
{
    auto const trimmed = base::trim(text);
    if (!trimmed.starts_with("ny://")) {
        auto relative = VELMORA_TRY(normalize_relative_path(trimmed, api, field));
        // Needs none of the checks below: a clean relative path has at least one segment, so it
        // cannot be the root itself.
        return ManagedPath { owner.user_data_dir() / relative, ManagedPathKind::UserData };
    }
    auto resolved = owner.resolve_accessible_path(trimmed);
    // Other failures keep the resolver's answer; "not found" alone is worth a second look, since
    // it can also stand for a link that leaves the root.
    if (!resolved && resolved.error().kind() == nyapp::NyAppError::Kind::ResourceNotFound) {
        if (auto joined = storage_reference_path(owner, trimmed))
            resolved = std::move(*joined);
    }
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    // Percent escapes are decoded by the resolution: a control character may only appear now.
    if (has_control_character(resolved->native()))
        return std::unexpected(invalid(fmt::format("{} {} must not contain control characters", api, field)));

    auto const refuse_unmanaged = [&] {
        return std::unexpected(invalid(fmt::format("{} {} must target Velmora-managed storage", api, field)));
    };
    ManagedPathKind kind;
    if (is_directory_grant_child(trimmed)) {
        if (writable)
            return refuse_unmanaged();
        kind = ManagedPathKind::GrantedFile;
    } else if (path_starts_with_root(*resolved, owner.temp_dir())) {
        kind = ManagedPathKind::Temp;
    } else if (path_starts_with_root(*resolved, owner.user_data_dir())) {
        kind = ManagedPathKind::UserData;
    } else if (path_starts_with_root(*resolved, owner.user_cache_dir())) {
        kind = ManagedPathKind::UserCache;
    } else {
        // Whatever lies outside the three managed roots may be read as a granted file, but the
        // next check refuses to write to it.
        kind = ManagedPathKind::GrantedFile;
    }
    if (writable && kind == ManagedPathKind::GrantedFile)
        return refuse_unmanaged();
    if (!allow_temp && kind == ManagedPathKind::Temp)
        return std::unexpected(invalid(fmt::format("{} {} must not target ny://temp", api, field)));
    if (writable && (kind == ManagedPathKind::UserData || kind == ManagedPathKind::UserCache)) {
        auto const root = root_of(owner, kind);
        std::error_code error;
        auto const canonical_root = stdfs::canonical(root, error);
        // A write must name something below the root, never the root, since that is the app's
        // whole storage. Both spellings are compared because the resolver may return the real
        // path; if the real root cannot be found, the first comparison stands alone.
        if (same_path(*resolved, root) || (!error && same_path(*resolved, canonical_root)))
            return std::unexpected(invalid(fmt::format("{} {} must reference a path under {}", api, field, label(kind))));
    }
    return ManagedPath { std::move(*resolved), kind };
}

PathResult resolve_readable_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api,
    std::string_view field)
{
    if (base::trim(text).empty())
        return std::unexpected(invalid(fmt::format("{} requires {}", api, field)));
    // The flags are allow_temp and writable, in this order: reading may use temp and granted
    // files.
    return resolve_managed_path(owner, text, api, field, true, false);
}

PathResult resolve_writable_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api,
    std::string_view field)
{
    // Neither temp nor granted files pass here, so the result is of kind UserData or UserCache.
    return resolve_managed_path(owner, text, api, field, false, true);
}

PathResult resolve_writable_file_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api)
{
    constexpr std::string_view field = "outputPath";
    auto resolved = resolve_managed_path(owner, text, api, field, true, true);
    if (!resolved)
        return resolved;
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(owner, *resolved, api, field));
    auto stats = lstat_entry(resolved->path);
    if (!stats) {
        // A missing entry is the normal case for a new output file.
        if (stats.error() == std::errc::no_such_file_or_directory)
            return resolved;
        return std::unexpected(internal(fmt::format("{} failed to inspect {}: {}", api, field, io_error_text(stats.error()))));
    }
    if (stats->is_file)
        return resolved;
    // Links get a message of their own; the last answer covers directories and special files.
    if (stats->is_symlink)
        return std::unexpected(invalid(fmt::format("{} {} must not target a symlink", api, field)));
    return std::unexpected(invalid(fmt::format("{} {} must target a regular file", api, field)));
}

std::expected<void, AncestorRefusal> check_symlink_ancestors(nyapp::NyApp const& owner, ManagedPath const& path)
{
    // These kinds are not held below a root that root_of could give, so there is nothing to walk
    // from.
    if (path.kind == ManagedPathKind::Temp || path.kind == ManagedPathKind::GrantedFile)
        return {};
    auto base = root_of(owner, path.kind);
    auto rest = relative_below(path.path, base);
    if (!rest) {
        // A path resolved through the root's real place (the app hands out canonical paths
        // for existing entries) is walked from there.
        std::error_code error;
        auto canonical = stdfs::canonical(base, error);
        if (!error)
            rest = relative_below(path.path, canonical);
        if (!rest)
            return std::unexpected(AncestorRefusal { AncestorRefusal::Kind::OutsideRoot, {} });
        // The walk has to start from the same spelling of the root that the path was matched
        // against.
        base = std::move(canonical);
    }
    // The root itself has no ancestors to check, and std::prev below needs at least one component.
    if (rest->empty())
        return {};
    auto current = base;
    auto const last = std::prev(rest->end());
    for (auto it = rest->begin(); it != last; ++it) {
        current /= *it;
        auto stats = lstat_entry(current);
        if (!stats) {
            // Below a missing directory or a plain file nothing can exist, so no link can follow;
            // the caller's own access will report the problem.
            if (stats.error() == std::errc::no_such_file_or_directory || stats.error() == std::errc::not_a_directory)
                return {};
            return std::unexpected(AncestorRefusal { AncestorRefusal::Kind::Uninspectable, stats.error() });
        }
        if (stats->is_symlink)
            return std::unexpected(AncestorRefusal { AncestorRefusal::Kind::Symlink, {} });
    }
    return {};
}

// Runs check_symlink_ancestors and words its refusal for the script. An inspection failure is an
// internal error; the other two are blamed on the parameter.
std::expected<void, ScriptError> ensure_no_symlink_ancestors(nyapp::NyApp const& owner, ManagedPath const& path,
    std::string_view api, std::string_view field)
{
    auto checked = check_symlink_ancestors(owner, path);
    if (checked)
        return {};
    switch (checked.error().kind) {
    case AncestorRefusal::Kind::OutsideRoot:
        return std::unexpected(invalid(fmt::format("{} {} must stay inside {}", api, field, label(path.kind))));
    case AncestorRefusal::Kind::Uninspectable:
        return std::unexpected(
            internal(fmt::format("{} failed to inspect {}: {}", api, field, io_error_text(checked.error().error))));
    case AncestorRefusal::Kind::Symlink: break;
    }
    return std::unexpected(invalid(fmt::format("{} {} must not pass through a symlink", api, field)));
}

// Records a use of a cache entry through its access time; paths of the other kinds are left alone.
void mark_usercache_access(ManagedPath const& path)
{
    if (path.kind == ManagedPathKind::UserCache)
        nyapp::cache::touch_access_time(path.path);
}

// A full quota reaches the script under the invalid parameter code, with the storage service's own
// text as detail.
ScriptError quota_error_to_js(service::storage::StorageQuotaError error)
{
    return invalid(std::string(service::storage::detail(error)));
}

}
