/*
 * Downloads packages and other files through the transfer engine. download_package insists on a
 * checksum, passes the work to fetch_package and turns its failure into an I/O error that names
 * the URL. fetch_package fills in where resume data is kept and runs as the network owner
 * "update". download_file takes no checksum, makes a single attempt and runs as "registry".
 */
#include <velmora/nyapp/store/package_download.h>

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/network_scope.h>

#include <fmt/format.h>

namespace velmora::nyapp {

namespace fs = std::filesystem;
namespace dl = transfer::download;

std::expected<void, NyAppError> download_package(std::string_view url, fs::path const& destination,
    std::string_view sha256, PackageDownloadOptions const& options)
{
    // A checksum of nothing but blanks counts as missing, and the call ends before any directory
    // is made or request sent.
    if (base::trim(sha256).empty())
        return std::unexpected(NyAppError::invalid_parameter("a package download needs its SHA-256 checksum"));
    auto downloaded = fetch_package(url, destination, sha256, options);
    if (!downloaded)
        return std::unexpected(NyAppError::io(fmt::format("Failed to download {}: {}", url, downloaded.error().text())));
    return {};
}

std::expected<void, transfer::package_download::DownloadFailure> fetch_package(std::string_view url,
    fs::path const& destination, std::string_view sha256, PackageDownloadOptions const& options)
{
    // The error-code overload keeps a failure here from throwing; the fetch is attempted whatever
    // the result.
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    // The partial archive's validators live in the host's downloads store, so that a later
    // attempt resumes it.
    auto with_root = options;
    // A resume root chosen by the caller wins. Without a platform the field stays empty.
    if (auto platform = get_platform(); platform && with_root.resume_root.empty())
        with_root.resume_root = platform->data_dir();
    return transfer::scope_host_network_owner("update", [&] {
        return transfer::package_download::fetch_package(std::string(url), destination, base::trim(sha256), {}, with_root);
    });
}

std::expected<void, std::string> download_file(std::string_view url, fs::path const& destination,
    std::chrono::milliseconds total, std::chrono::milliseconds connect, std::uint64_t max_bytes)
{
    // One engine attempt: the body goes to the part file beside the destination and only a
    // complete file is renamed onto it.
    auto task = dl::DownloadTask::create(std::string(url), destination.parent_path()).with_target_path(destination);
    task.behavior = { total, connect, 0, dl::Millis(0) };
    task.behavior.max_bytes = max_bytes;
    // Together with the next setting this means that a file already at the destination is fetched
    // anew and overwritten.
    task.reuse_existing = false;
    task.replace_existing = true;
    auto outcome = transfer::scope_host_network_owner("registry", [&] { return dl::run_download_task(std::move(task), std::nullopt, {}); });
    if (!outcome)
        return std::unexpected(outcome.error().message);
    return {};
}

}
