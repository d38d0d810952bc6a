#pragma once

// Serves the files a mini-app page loads through the ny scheme: package files, framework
// assets, plugin files, the app's user data and cache, and transient grants. The handler
// routes on the URI host, never reads files from disk itself (bodies name the file and range),
// honours one byte range, and answers every failure with a small HTML error page.
//
// Nothing outside the app's own folders is served: paths with "." or ".." segments (plain or
// percent-encoded), colons, backslashes or NUL are refused, and a resolved file must be a
// regular file whose real path (symbolic links followed) stays inside the folder its address
// names.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/resource_uri.h>
#include <velmora/nyapp/package/web_resource.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class PackageHost;

// Answers a request of a page of `app`; every failure becomes an error response.
WebResourceResponse handle_velmora_request(PackageHost const& app, ResourceRequest const& request);

// An HTML error page with the status, the title and the message (HTML-escaped).
WebResourceResponse create_error_response(std::uint16_t status, std::string_view title, std::string_view message);

// The MIME type by file suffix (ASCII case ignored); "application/octet-stream" by default.
std::string_view infer_mime_type(std::string_view path);

struct ByteRangeOutcome {
    enum class Kind : std::uint8_t { None, Range, Unsatisfiable };
    Kind kind = Kind::None;
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive, clamped to the last byte

    friend bool operator==(ByteRangeOutcome const&, ByteRangeOutcome const&) = default;
};

// One "bytes=" range of a resource of `total` bytes; lists of ranges and anything malformed
// mean the whole resource.
ByteRangeOutcome parse_byte_range(std::optional<std::string_view> range, std::uint64_t total);

// The head of a served resource (empty body): Content-Type, Content-Length, Accept-Ranges,
// Access-Control-Allow-Origin, then Content-Range when given and Cache-Control "no-store" for
// apps served from a development folder.
WebResourceResponse asset_response_parts(PackageHost const& app, std::uint16_t status, std::string_view mime,
    std::uint64_t length, std::optional<std::string> content_range);

// The package-relative path a ny://nyapp address names ("/<appid>/x" and "/x" alike).
std::expected<std::string, NyAppError> resolve_nyapp_relative_path(PackageHost const& app, UriParts const& uri,
    std::string_view uri_text);
// The package file a ny://nyapp address names.
std::expected<std::filesystem::path, NyAppError> resolve_nyapp_uri(PackageHost const& app, UriParts const& uri,
    std::string_view uri_text);
// The file under `base` a ny://userdata or ny://usercache address names.
std::expected<std::filesystem::path, NyAppError> resolve_user_dir_uri(PackageHost const& app, UriParts const& uri,
    std::string_view uri_text, std::filesystem::path const& base);

}
