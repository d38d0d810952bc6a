/*
 * Answers the web view's resource requests with a status, headers and a body.
 * handle_velmora_request parses the address and chooses a route by its host: framework and builtin
 * assets are read through the PackageHost as bytes, while the other hosts yield a FileTarget that
 * serve_file opens and checks. Builtin assets and files then go through parse_byte_range and
 * asset_response_parts; framework assets set their own headers. An asset that cannot be found or
 * read becomes an HTML page from create_error_response. A file body carries the opened descriptor
 * along, so the check and the delivery concern the same file.
 */
#include <velmora/nyapp/package/scheme_handler.h>

#include "html_escape.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/package/package_host.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NOT_FOUND_TITLE = "Asset Not Found";

void log_error(PackageHost const& app, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(log::LogLevel::Error).with_appid(app.app_id());
}

WebResourceResponse asset_not_found(std::string_view what)
{
    return create_error_response(404, NOT_FOUND_TITLE, fmt::format("The requested asset '{}' could not be found.", what));
}

// A missing asset is the page's mistake; one that is there and cannot be read is ours.
WebResourceResponse asset_failure(platform::PlatformError const& error, std::string_view what)
{
    if (error.kind() == platform::PlatformError::Kind::AssetNotFound)
        return asset_not_found(what);
    return create_error_response(500, "Asset Read Error", "Failed to read asset data.");
}

std::string_view strip_leading(std::string_view text, char c)
{
    // The result is a view into the argument, so the string behind it must outlive it. A text made
    // up only of c gives an empty view.
    auto const first = text.find_first_not_of(c);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view strip_both(std::string_view text, char c)
{
    text = strip_leading(text, c);
    auto const last = text.find_last_not_of(c);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Component-wise prefix test on paths already in canonical form.
bool lies_within(fs::path const& inner, fs::path const& root)
{
    // The root lies above the inner path, or equals it, when all its components were matched.
    // Comparing components and not characters keeps "/data/app2" from counting as inside
    // "/data/app".
    auto const [root_end, inner_end] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
    return root_end == root.end();
}

std::optional<fs::path> canonical_or_none(fs::path const& path)
{
    // The error code overload reports a missing file or an unreadable folder as none instead of
    // throwing.
    std::error_code ec;
    auto out = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return out;
}

// Leaves the modification time alone: cache clean-up must still see when a file was written.
void touch_access_time(fs::path const& path)
{
    // The first entry is the access time and the second the modification time. The call's result
    // is ignored, so a failed update does not stop the file from being served.
    struct timespec const times[2] = { { 0, UTIME_NOW }, { 0, UTIME_OMIT } };
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::optional<std::uint64_t> parse_u64(std::string_view text)
{
    // One leading plus sign is accepted; after it only digits may follow, so a minus sign or a
    // space gives none.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits gives none as well, not a clamped value.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A file the request resolved to, with the folder its address confines it to (none for a
// transient grant, whose path the grant itself fixed).
struct FileTarget {
    fs::path path;
    std::optional<fs::path> root;
};

// Opens `path` beneath `root`: the path is taken relative to the folder as given, or to its
// canonical form when the resolver answered a canonical path.
std::expected<base::OwnedFd, std::string> open_beneath(fs::path const& root, fs::path const& path)
{
    // The canonical folder is the one actually opened beneath, so links in the folder's own path
    // are settled before the requested part is looked up.
    auto const canonical_root = canonical_or_none(root);
    if (!canonical_root)
        return std::unexpected(std::string("the folder does not exist"));
    // Normalising is purely textual: it folds "." and ".." so that the component test below
    // compares like with like. Links inside the folder are not followed at this point.
    auto const file = path.lexically_normal();
    fs::path relative;
    if (lies_within(file, root.lexically_normal()))
        relative = file.lexically_relative(root.lexically_normal());
    else if (lies_within(file, *canonical_root))
        relative = file.lexically_relative(*canonical_root);
    else
        return std::unexpected(std::string("path leads outside its folder"));
    auto opened = base::open_file_beneath(*canonical_root, relative);
    if (!opened)
        return std::unexpected(base::describe_beneath_error(opened.error()));
    return std::move(*opened);
}

// A transient grant fixed its path itself: the file is opened where the grant resolved it.
std::expected<base::OwnedFd, std::string> open_confined(std::optional<fs::path> const& real, fs::file_status status)
{
    // The status was taken before the open, so this test only keeps devices and pipes from being
    // opened in the common case. The check on the descriptor below is the one that counts.
    if (!real || !fs::is_regular_file(status))
        return std::unexpected(std::string("not a regular file"));
    // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the file's place.
    // O_NOFOLLOW refuses a link as the last component, which a canonical path does not have unless
    // it changed since it was resolved.
    base::OwnedFd file(::open(real->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::unexpected(std::string(std::strerror(errno)));
    // fstat describes the file that was opened, whatever the path names by now. Non-blocking mode
    // is switched off again once the file is known to be regular.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(std::string("not a regular file"));
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

// Serves bytes held in memory, honouring one range.
WebResourceResponse serve_bytes(PackageHost const& app, std::string bytes, std::string_view mime,
    std::optional<std::string> const& range, bool ranges_allowed)
{
    auto const total = static_cast<std::uint64_t>(bytes.size());
    // With ranges disallowed, the default outcome takes the same path as a request without a
    // range: status 200 and all the bytes.
    auto const outcome = ranges_allowed ? parse_byte_range(range, total) : ByteRangeOutcome {};
    switch (outcome.kind) {
    case ByteRangeOutcome::Kind::None: {
        auto response = asset_response_parts(app, 200, mime, total, std::nullopt);
        response.body = BytesBody { std::move(bytes) };
        return response;
    }
    case ByteRangeOutcome::Kind::Range: {
        // Both ends are inclusive, hence the plus one: start 0 and end 99 are 100 bytes.
        // parse_byte_range keeps end below total, so the slice stays within the bytes.
        auto const length = outcome.end - outcome.start + 1;
        auto response = asset_response_parts(app, 206, mime, length,
            fmt::format("bytes {}-{}/{}", outcome.start, outcome.end, total));
        response.body = BytesBody { bytes.substr(outcome.start, length) };
        return response;
    }
    case ByteRangeOutcome::Kind::Unsatisfiable:
        break;
    }
    return asset_response_parts(app, 416, mime, 0, fmt::format("bytes */{}", total));
}

WebResourceResponse serve_framework_asset(PackageHost const& app, std::string_view uri_path)
{
    auto const path = strip_leading(uri_path, '/');
    if (path.empty())
        return create_error_response(400, "Invalid Asset Path", "Asset path is empty.");
    if (has_invalid_segment(path))
        return create_error_response(400, "Invalid Asset Path", "Asset path contains invalid segments.");
    // The segment check must come before the read, since the path goes to the host as the asset's
    // name.
    auto bytes = app.read_asset(path);
    if (!bytes) {
        log_error(app, fmt::format("Failed to read sdk asset {}: {}", path, bytes.error().to_string()));
        return asset_failure(bytes.error(), path);
    }
    // Framework assets are the same for every app and every build mode: no range support and
    // no development cache header.
    WebResourceResponse response;
    response.status = 200;
    response.headers = {
        { "Content-Type", std::string(infer_mime_type(path)) },
        { "Access-Control-Allow-Origin", "null" },
        { "Content-Length", std::to_string(bytes->size()) },
    };
    // The bytes are moved out last, because the Content-Length header above still needs their
    // size.
    response.body = BytesBody { std::move(*bytes) };
    return response;
}

WebResourceResponse serve_builtin_asset(PackageHost const& app, std::string const& rel, std::optional<std::string> const& range)
{
    auto const id = app.app_id();
    // Joins app id and path with exactly one slash, whatever slashes either side brings: the id
    // "demo/" and "/img/a.png" give "demo/img/a.png". For an id of only slashes, npos + 1 wraps to
    // 0 and the id part is empty.
    auto const name = fmt::format("{}/{}", std::string_view(id).substr(0, id.find_last_not_of('/') + 1), strip_leading(rel, '/'));
    auto bytes = app.read_asset(name);
    if (!bytes) {
        log_error(app, fmt::format("Failed to read builtin nyapp asset {}: {}", name, bytes.error().to_string()));
        // The log names the full asset, while the page shows only the relative path that was asked
        // for.
        return asset_failure(bytes.error(), rel);
    }
    return serve_bytes(app, std::move(*bytes), infer_mime_type(rel), range, true);
}

WebResourceResponse serve_file(PackageHost const& app, FileTarget const& target, std::string_view raw_path,
    std::optional<std::string> const& range)
{
    std::error_code ec;
    // fs::status follows links, so a dangling link counts as a missing file here. Missing files
    // leave at this point with their own log text, before any open is tried.
    auto const status = fs::status(target.path, ec);
    if (ec || !fs::exists(status)) {
        log_error(app, fmt::format("Failed to read asset metadata: {} - {}", target.path.string(),
            ec ? ec.message() : std::string("No such file or directory")));
        // A file that is not there is not found, not a server fault.
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return asset_not_found(raw_path);
        return create_error_response(500, "Asset Error", "Failed to read asset metadata.");
    }

    // The real file must be a regular file inside the folder its address names: a symbolic
    // link out of the package or the app's data, a directory, a device or a pipe is refused
    // as not found, the same answer a missing file gets. Inside a folder the file is opened
    // beneath it, and that open file is what the web view serves.
    auto const real = canonical_or_none(target.path);
    // A target with a root is opened beneath that folder. One without a root has no folder to be
    // confined to and is opened at its canonical path.
    auto opened = target.root ? open_beneath(*target.root, target.path) : open_confined(real, status);
    if (!opened) {
        log_error(app, fmt::format("resolve_ny_uri failed for {}: {}", raw_path,
            NyAppError::resource_not_found(fmt::format("Access denied: {} ({})", target.path.string(), opened.error())).to_string()));
        return asset_not_found(raw_path);
    }
    // The size comes from the open descriptor and not from the path, so Content-Length and the
    // range limits describe the file that is served even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) {
        log_error(app, fmt::format("Failed to read asset metadata: {} - {}", target.path.string(), std::strerror(errno)));
        return create_error_response(500, "Asset Error", "Failed to read asset metadata.");
    }
    auto const total = static_cast<std::uint64_t>(info.st_size);
    // The descriptor is shared with the response body, so it stays open after this function
    // returns and closes when the last holder lets go.
    auto const file = std::make_shared<base::OwnedFd>(std::move(*opened));
    auto const served = real.value_or(target.path);
    // The type follows the requested name, not the real one: a link "logo.png" to a file without
    // an extension is still sent as image/png.
    auto const mime = infer_mime_type(target.path.string());
    // Both sides are canonical here, so a cache folder reached through a link still matches. Files
    // outside the user cache keep their access time untouched.
    if (auto cache = canonical_or_none(app.user_cache_dir()); cache && lies_within(served, *cache))
        touch_access_time(served);

    // The body names the real path so that the web view layer opens the file that was checked.
    auto const outcome = parse_byte_range(range, total);
    switch (outcome.kind) {
    case ByteRangeOutcome::Kind::None: {
        auto response = asset_response_parts(app, 200, mime, total, std::nullopt);
        response.body = FileBody { served, file };
        return response;
    }
    case ByteRangeOutcome::Kind::Range: {
        auto const length = outcome.end - outcome.start + 1;
        auto response = asset_response_parts(app, 206, mime, length,
            fmt::format("bytes {}-{}/{}", outcome.start, outcome.end, total));
        // The range body holds a start and a length, not a start and an end; the inclusive end is
        // already folded into the length.
        response.body = FileRangeBody { served, outcome.start, length, file };
        return response;
    }
    case ByteRangeOutcome::Kind::Unsatisfiable:
        break;
    }
    return asset_response_parts(app, 416, mime, 0, fmt::format("bytes */{}", total));
}

std::expected<FileTarget, NyAppError> resolve_plugin_target(PackageHost const& app, UriParts const& uri, std::string_view uri_text)
{
    // The failures found here carry the full address, so the log shows what was asked for.
    auto const not_found = [uri_text] { return std::unexpected(NyAppError::resource_not_found(std::string(uri_text))); };
    auto const decoded = decode_ny_path(uri.path);
    // Both parts are views into decoded, which therefore has to stay alive until the end. Decoding
    // comes before the split, so an escaped slash separates the plugin id from the rest just like
    // a plain one.
    auto const path = strip_leading(decoded, '/');
    auto const slash = path.find('/');
    if (slash == std::string_view::npos)
        return not_found();
    auto const plugin_id = path.substr(0, slash);
    auto const rest = strip_both(path.substr(slash + 1), '/');
    // The id and the rest are checked separately, because each is handed to the resolver as its
    // own argument. An id of ".." or an empty rest ends as not found.
    if (rest.empty() || has_invalid_segment(rest) || plugin_id.empty() || has_invalid_segment(plugin_id))
        return not_found();
    auto resolved = VELMORA_TRY(app.resolve_plugin_resource_path(plugin_id, rest));

    // The plugin's folder is what remains of the resolved path once the requested components
    // are taken off its end.
    auto root = resolved;
    // Normalising makes the count match real folders: "img//a.png" is two components, not three.
    auto const wanted = fs::path(std::string(rest)).lexically_normal();
    auto const count = static_cast<std::size_t>(std::distance(wanted.begin(), wanted.end()));
    // With the resolved path "/p/x/img/a.png" and the request "img/a.png", two steps up give the
    // root "/p/x". If the resolver answered a path with another ending, the steps cannot be
    // counted, and the file's own folder becomes the root.
    if (resolved.lexically_normal().string().ends_with(wanted.string()))
        for (std::size_t i = 0; i < count; ++i)
            root = root.parent_path();
    else
        root = root.parent_path();
    return FileTarget { std::move(resolved), std::move(root) };
}

}

std::string_view infer_mime_type(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
        { ".js", "application/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".svg", "image/svg+xml; charset=utf-8" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".json", "application/json; charset=utf-8" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".mp3", "audio/mpeg" },
        { ".wav", "audio/wav" },
        { ".m4a", "audio/mp4" },
        { ".aac", "audio/aac" },
        { ".ogg", "audio/ogg" },
        { ".oga", "audio/ogg" },
        { ".opus", "audio/ogg" },
        { ".flac", "audio/flac" },
        { ".mp4", "video/mp4" },
        { ".m4v", "video/mp4" },
        { ".mov", "video/quicktime" },
        { ".webm", "video/webm" },
        { ".ogv", "video/ogg" },
    };
    // Matching ignores ASCII case, so "LOGO.PNG" is found. The suffix must end the path, which is
    // why ".woff" does not catch a ".woff2" file. The returned view points at a literal and stays
    // valid.
    auto const lower = base::to_ascii_lower(path);
    for (auto const& [suffix, mime] : TABLE)
        if (lower.ends_with(suffix))
            return mime;
    return "application/octet-stream";
}

// Reads a single byte range. With a total of 1000, "bytes=0-499" gives 0 to 499, "bytes=500-"
// gives 500 to 999, "bytes=-200" gives 800 to 999, and "bytes=900-5000" is cut to 900 to 999. A
// header that cannot be understood gives none, so the caller sends everything; a range that starts
// past the end is unsatisfiable and becomes a 416.
ByteRangeOutcome parse_byte_range(std::optional<std::string_view> range, std::uint64_t total)
{
    constexpr ByteRangeOutcome none {};
    constexpr ByteRangeOutcome unsatisfiable { ByteRangeOutcome::Kind::Unsatisfiable };
    if (!range || !std::all_of(range->begin(), range->end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }))
        return none;
    auto value = base::trim_ascii(*range);
    // An empty asset never gets a range. This also protects the total - 1 below, which would wrap
    // around for 0.
    if (!value.starts_with("bytes=") || total == 0)
        return none;
    value.remove_prefix(6);
    // A list of several ranges is ignored as a whole, and the answer is the complete asset.
    if (value.find(',') != std::string_view::npos)
        return none;
    auto const dash = value.find('-');
    if (dash == std::string_view::npos)
        return none;
    auto const first = base::trim_ascii(value.substr(0, dash));
    auto const last = base::trim_ascii(value.substr(dash + 1));

    if (first.empty()) {
        auto const count = parse_u64(last);
        if (!count)
            return none;
        if (*count == 0)
            return unsatisfiable;
        // A suffix longer than the asset starts at 0: "bytes=-5000" of 1000 bytes gives 0 to 999.
        // The comparison comes before the subtraction because the values are unsigned.
        return { ByteRangeOutcome::Kind::Range, *count > total ? 0 : total - *count, total - 1 };
    }
    auto const start = parse_u64(first);
    if (!start)
        return none;
    // The start is judged before the end is read, so with 1000 bytes "bytes=1000-5" is
    // unsatisfiable, while "bytes=5-2" is merely ignored.
    if (*start >= total)
        return unsatisfiable;
    if (last.empty())
        return { ByteRangeOutcome::Kind::Range, *start, total - 1 };
    auto const end = parse_u64(last);
    if (!end || *end < *start)
        return none;
    return { ByteRangeOutcome::Kind::Range, *start, std::min(*end, total - 1) };
}

// Builds status and headers only; the caller adds the body, and length must be the size of that
// body, not of the whole asset. The 416 answers pass 0 and leave the body unset.
WebResourceResponse asset_response_parts(PackageHost const& app, std::uint16_t status, std::string_view mime,
    std::uint64_t length, std::optional<std::string> content_range)
{
    WebResourceResponse response;
    response.status = status;
    response.headers = {
        { "Content-Type", std::string(mime) },
        { "Content-Length", std::to_string(length) },
        { "Accept-Ranges", "bytes" },
        { "Access-Control-Allow-Origin", "null" },
    };
    if (content_range)
        response.headers.emplace_back("Content-Range", std::move(*content_range));
    // While a development folder exists, nothing may be stored by the web view, so an edited file
    // shows up on the next load. The error code overload treats an unreadable folder as absent
    // instead of throwing.
    if (auto root = app.dev_bundle_root()) {
        std::error_code ec;
        if (fs::is_directory(*root, ec))
            response.headers.emplace_back("Cache-Control", "no-store");
    }
    return response;
}

WebResourceResponse create_error_response(std::uint16_t status, std::string_view title, std::string_view message)
{
    // The title and message carry parts of the request's address: escaped, so that a crafted
    // address cannot put markup into a page of the app's own origin.
    auto const safe_title = html_escape(title);
    // Doubled braces are literal braces to fmt; single ones take the arguments, and {0} puts the
    // title in both the head and the page.
    auto body = fmt::format(R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <title>{0}</title>
    <style>
        body {{ font-family: system-ui, sans-serif; margin: 0; padding: 20px; background: #f5f5f5; display: flex; justify-content: center; align-items: center; min-height: 100vh; }}
        .error {{ background: white; border-radius: 8px; padding: 40px; text-align: center; max-width: 500px; box-shadow: 0 2px 10px rgba(0,0,0,0.1); }}
        .code {{ font-size: 48px; font-weight: bold; color: #e74c3c; margin-bottom: 16px; }}
        .title {{ font-size: 24px; font-weight: 600; color: #2c3e50; margin-bottom: 16px; }}
        .message {{ font-size: 16px; color: #7f8c8d; line-height: 1.5; }}
    </style>
</head>
<body>
    <div class="error">
        <div class="code">{1}</div>
        <div class="title">{0}</div>
        <div class="message">{2}</div>
    </div>
</body>
</html>)",
        safe_title, status, html_escape(message));
    WebResourceResponse response;
    response.status = status;
    response.headers = {
        { "Content-Type", "text/html; charset=utf-8" },
        { "Access-Control-Allow-Origin", "null" },
        { "Content-Length", std::to_string(body.size()) },
    };
    // The body is moved only after its size has gone into Content-Length. The size is in bytes, as
    // the header requires.
    response.body = BytesBody { std::move(body) };
    return response;
}

std::expected<std::string, NyAppError> resolve_nyapp_relative_path(PackageHost const& app, UriParts const& uri,
    std::string_view uri_text)
{
    auto const not_found = [uri_text] { return std::unexpected(NyAppError::resource_not_found(std::string(uri_text))); };
    auto const decoded = decode_ny_path(uri.path);
    if (decoded.starts_with('/')) {
        // A path with a leading slash is first offered to the resolver as an absolute one. If that
        // fails, the code below reads the same text as a path relative to the package.
        if (auto resolved = app.resolve_accessible_path(decoded)) {
            auto const package = app.nyapp_dir().lexically_normal();
            auto const file = resolved->lexically_normal();
            std::string relative;
            // A file inside the package is reduced to its part below the package folder:
            // "/pkg/img/a.png" with the package "/pkg" gives "img/a.png". Otherwise the decoded
            // path itself, without its leading slashes, is used.
            if (!package.empty() && lies_within(file, package)) {
                relative = file.lexically_relative(package).generic_string();
                std::replace(relative.begin(), relative.end(), '\\', '/');
            } else {
                relative = std::string(strip_leading(decoded, '/'));
            }
            // Whatever the resolver accepted, the relative path is joined to the package
            // again, so it gets the same segment check as any other.
            if (relative.empty() || relative == "." || has_invalid_segment(relative))
                return not_found();
            return relative;
        }
    }
    auto path = strip_leading(decoded, '/');
    auto const id = app.app_id();
    // The app's own id may stand in front of the path: for the app "demo", "demo/img/a.png"
    // becomes "img/a.png". A path that is only "demo" has no slash and is kept as a file name.
    if (auto const slash = path.find('/'); slash != std::string_view::npos && path.substr(0, slash) == id)
        path = path.substr(slash + 1);
    path = strip_both(path, '/');
    if (path.empty() || has_invalid_segment(path))
        return not_found();
    // The copy is needed because path is a view into the local decoded string.
    return std::string(path);
}

std::expected<fs::path, NyAppError> resolve_nyapp_uri(PackageHost const& app, UriParts const& uri, std::string_view uri_text)
{
    auto relative = VELMORA_TRY(resolve_nyapp_relative_path(app, uri, uri_text));
    // The relative form is tried first and the form with a leading slash second. Errors from both
    // tries are dropped in favour of one not-found error with the full address.
    if (auto resolved = app.resolve_accessible_path(relative))
        return resolved;
    if (auto resolved = app.resolve_accessible_path("/" + relative))
        return resolved;
    return std::unexpected(NyAppError::resource_not_found(std::string(uri_text)));
}

std::expected<fs::path, NyAppError> resolve_user_dir_uri(PackageHost const& app, UriParts const& uri,
    std::string_view uri_text, fs::path const& base)
{
    auto const decoded = decode_ny_path(uri.path);
    auto const path = strip_both(decoded, '/');
    if (path.empty() || has_invalid_segment(path))
        return std::unexpected(NyAppError::resource_not_found(std::string(uri_text)));
    // Stripping the leading slashes above is essential: joining an absolute path with operator/
    // would discard base and use that path alone. The resolver still decides whether the joined
    // path may be used.
    return app.resolve_accessible_path((base / std::string(path)).string());
}

WebResourceResponse handle_velmora_request(PackageHost const& app, ResourceRequest const& request)
{
    auto const uri = UriParts::parse(request.uri);
    // An address that does not parse and one without a host get the same 400, since neither can be
    // routed.
    if (!uri || !uri->host || uri->host->empty()) {
        log_error(app, fmt::format("ny request missing host: {}", request.uri));
        return create_error_response(400, "Invalid URL", "The URL is missing a host component and cannot be processed.");
    }
    auto const& host = *uri->host;
    if (host == "assets")
        return serve_framework_asset(app, uri->path);

    // Starts out as not found, so a route that assigns nothing, such as a temp address that
    // NyUri::parse refuses, ends in a 404.
    std::expected<FileTarget, NyAppError> target = std::unexpected(NyAppError::resource_not_found(request.uri));
    // Pairs a resolved path with the folder it must stay in and passes a resolver error through
    // unchanged.
    auto const as_target = [](std::expected<fs::path, NyAppError> path, std::optional<fs::path> root) -> std::expected<FileTarget, NyAppError> {
        VELMORA_TRY_VOID(path);
        return FileTarget { std::move(*path), std::move(root) };
    };
    if (host == "nyapp") {
        auto const dev_root = app.synced_dev_root();
        // A synced development folder takes precedence over the builtin bundle. Without one, a
        // builtin app's files are read as assets, and no file path is involved.
        if (!dev_root && app.is_builtin_bundle()) {
            auto relative = resolve_nyapp_relative_path(app, *uri, request.uri);
            if (relative)
                return serve_builtin_asset(app, *relative, request.range);
            log_error(app, fmt::format("resolve_ny_uri failed for {}: {}", uri->path, relative.error().to_string()));
            return asset_not_found(uri->path);
        }
        // The confining root follows the same choice: the development folder if there is one,
        // otherwise the installed package.
        target = as_target(resolve_nyapp_uri(app, *uri, request.uri), dev_root ? *dev_root : app.nyapp_dir());
    } else if (host == "plugin") {
        target = resolve_plugin_target(app, *uri, request.uri);
    } else if (host == "temp") {
        if (auto parsed = NyUri::parse(request.uri))
            target = as_target(app.resolve_ny_path_uri(parsed->as_str()), std::nullopt);
    } else if (host == "usercache") {
        target = as_target(resolve_user_dir_uri(app, *uri, request.uri, app.user_cache_dir()), app.user_cache_dir());
    } else if (host == "userdata") {
        target = as_target(resolve_user_dir_uri(app, *uri, request.uri, app.user_data_dir()), app.user_data_dir());
    } else {
        log_error(app, fmt::format("Unknown ny host: {}", host));
        return create_error_response(400, "Unknown Host", fmt::format("Unknown ny host '{}'.", host));
    }

    if (!target) {
        // The reason stays in the log; the page reports every resolver error as the same 404.
        log_error(app, fmt::format("resolve_ny_uri failed for {}: {}", uri->path, target.error().to_string()));
        return asset_not_found(uri->path);
    }
    return serve_file(app, *target, uri->path, request.range);
}

}
