#pragma once

// Downloading a package archive with the shared package download: the body streams into a
// partial file beside the destination (its last extension replaced by "part"), a dropped
// connection resumes from what arrived, transient failures are tried again (three attempts in
// all, 2 s and 5 s apart), and only a file with the expected SHA-256 is left at the
// destination. The body may hold no more than the options' announced size and never more than
// MAX_PACKAGE_BYTES, and an attempt that hears nothing for its stall limit ends.

#include <velmora/nyapp/package/error.h>
#include <velmora/transfer/package_download.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::nyapp {

// The download facility and the wait between attempts (tests shorten it).
using PackageDownloadOptions = transfer::package_download::DownloadOptions;

// Downloads `url` (http or https only) into `destination`. An empty `sha256` is refused: a
// package is never accepted unchecked. Fails as I/O "Failed to download {url}: {reason}".
std::expected<void, NyAppError> download_package(std::string_view url, std::filesystem::path const& destination,
    std::string_view sha256, PackageDownloadOptions const& options = {});
// The same download answering the transfer's own failure, whose kind tells a refused start, a
// cancellation, a failed transfer and a bad digest apart. `sha256` must not be empty.
std::expected<void, transfer::package_download::DownloadFailure> fetch_package(std::string_view url,
    std::filesystem::path const& destination, std::string_view sha256, PackageDownloadOptions const& options = {});

// One plain download of `url` (http or https) into `destination`, bounded in its silences
// (`total`), to connect, and to `max_bytes`; an HTTP error status fails. Answers the error text.
std::expected<void, std::string> download_file(std::string_view url, std::filesystem::path const& destination,
    std::chrono::milliseconds total, std::chrono::milliseconds connect, std::uint64_t max_bytes);

}
