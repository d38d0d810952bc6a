#pragma once

// Downloading a package archive: the body streams into a partial file beside the
// destination, a dropped connection resumes from what arrived (an HTTP range request), a few
// attempts are made, and the finished file must have the expected SHA-256 before it is
// renamed into place. Only a verified file is ever left at the destination.

#include <velmora/nyapp/package/error.h>

#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {

struct PackageDownloadOptions {
    int attempts = 3;
    std::chrono::milliseconds connect_timeout { 10'000 };
    // A transfer slower than one byte per second for this long counts as dropped.
    std::chrono::milliseconds stall_timeout { 30'000 };
    // Waited before each further attempt: this delay times the attempts made so far, unless
    // `retry_delays` lists the wait before the second, third, ... attempt.
    std::chrono::milliseconds retry_delay { 200 };
    std::vector<std::chrono::milliseconds> retry_delays;
    // Told of each failed attempt that will be repeated: its number (from 1), the number of
    // attempts, the error text.
    std::function<void(int attempt, int attempts, std::string const& error)> on_retry;
};

// Downloads `url` (http or https only) into `destination` through `partial`. An empty
// `sha256` is refused: a package is never accepted unchecked.
std::expected<void, NyAppError> download_package(std::string_view url, std::filesystem::path const& destination,
    std::filesystem::path const& partial, std::string_view sha256, PackageDownloadOptions const& options = {});

// One plain download of `url` (http or https) into `destination`, bounded as a whole and to
// connect; an HTTP error status fails. Answers the error text.
std::expected<void, std::string> download_file(std::string_view url, std::filesystem::path const& destination,
    std::chrono::milliseconds total, std::chrono::milliseconds connect);

}
