#pragma once

// Where the files that the user interface writes for the video members go, and the check of
// what it reports before a script sees it: exactly the requested file, a regular file inside
// the mini-app's storage with no symbolic link on the way, within the quota of its place (a
// file over quota is deleted).

#include <velmora/script/engine/error.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::video_output {

template<typename T>
using Result = std::expected<T, script::ScriptError>;

// Process-wide name counters, one for each kind of generated file.
extern std::atomic<std::uint64_t> COMPRESS_VIDEO_NAME_COUNTER;
extern std::atomic<std::uint64_t> THUMBNAIL_NAME_COUNTER;

// The caller's parameters: api name, folder under the temp directory, name prefix, extension.
struct OutputKind {
    std::string_view api;
    std::string_view directory;
    std::string_view prefix;
    std::string_view extension;
    std::atomic<std::uint64_t>& counter;
};
OutputKind compress_video_output();
OutputKind thumbnail_output();

struct OutputChoice {
    std::filesystem::path path;
    // The trimmed "outputPath" when the caller named it with a ny:// URI.
    std::optional<std::string> explicit_uri;
};

// The trimmed text when it begins with "ny://".
std::optional<std::string> explicit_ny_output_uri(std::string_view output_path);
// Creates the directory and names a new file in it: "{prefix}_{millis}_{counter}.{extension}".
Result<std::filesystem::path> generate_timestamped_output_path(std::filesystem::path const& dir, std::string_view prefix,
    std::string_view extension, std::atomic<std::uint64_t>& counter);
// An explicit output (resolved as a writable file of the app), or a generated one in the
// kind's folder of the app's temp directory when the text is absent or blank.
Result<OutputChoice> choose_output(nyapp::NyApp const& app, std::optional<std::string> const& output_path,
    OutputKind const& kind);

// The canonical path; else the canonical parent joined with the name; else the path itself.
std::filesystem::path comparable_path(std::filesystem::path const& path);
// "{api} outputPath must be different from source path" (1002) when both name one file.
// A source that exists must be a regular file, else an invalid argument "{api} path is not a
// file: {path}".
Result<void> ensure_video_source_file(std::filesystem::path const& source, std::string_view api);
Result<void> ensure_distinct_video_paths(std::filesystem::path const& source, std::filesystem::path const& output,
    std::string_view api);

// The app's storage roots in checking order.
struct StorageRoots {
    std::filesystem::path temp;
    std::filesystem::path userdata;
    std::filesystem::path usercache;
};
StorageRoots storage_roots(nyapp::NyApp const& app);
Result<void> ensure_output_quota(StorageRoots const& roots, std::filesystem::path const& requested,
    std::filesystem::path const& reported);

}
