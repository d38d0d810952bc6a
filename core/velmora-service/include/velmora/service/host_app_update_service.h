#pragma once

// The host application's own update, as the host services do it: ask the update provider,
// tell whether updates go through the store, and apply an offer either directly (download the
// package into the cache's "velmora/app_updates", verify it, hand it to the platform's
// installer) or by opening the store listing. Progress and outcome arrive as events on the
// apply handle.

#include <velmora/base/threads/host_executor.h>
#include <velmora/service/host_app_update.h>
#include <velmora/service/package_download.h>

#include <velmora/update/provider.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::service::host_update {

inline constexpr std::string_view LOG_TARGET = "velmora_service::update";
// The platform name whose entries of "updateChannels" and "storeListingIds" apply.
inline constexpr std::string_view PLATFORM_NAME = "macos";

// "app_{version}_{last URL segment}" when the segment has a dot, else
// "app_{version}_{hash}.apk" (SipHash-1-3 of the URL); "/" and "\" in the version become "_".
std::string package_file_name(std::string_view version, std::string_view url);
// The 64-bit SipHash-1-3 with both keys 0 of the bytes followed by one byte 0xFF.
std::uint64_t url_hash(std::string_view url);
// The store link of a listing id ("id" prefix optional, digits only), or none.
std::optional<std::string> store_url_for_listing(std::string_view listing_id);
// The store's update: what install_payload holds, opening the store at the listing's link.
platform::UpdateReadyInfo store_update_info(velmora::update::UpdatePackageInfo const& package,
    std::optional<std::string> const& listing_id);
// The version and release notes: what the installer shows.
platform::UpdateReadyInfo install_payload(velmora::update::UpdatePackageInfo const& package);

// The configured productVersion, trimmed and checked to be a version.
std::expected<std::string, velmora::update::UpdateError> current_app_version();
// The offer is a version, and not older than what runs.
std::expected<void, velmora::update::UpdateError> ensure_app_update_candidate_version(
    std::string_view current, std::string_view candidate);

// The Content-Length of a HEAD answer, or "failed to build HEAD request: {}", "HEAD request
// failed: {}", "HEAD request returned HTTP {}", "No Content-Length header".
std::expected<std::uint64_t, std::string> get_content_length(std::string const& url);

// Reports downloaded bytes of one apply as progress events.
class AppUpdateProgressReporter {
public:
    AppUpdateProgressReporter(std::string version, std::shared_ptr<velmora::update::AppUpdateEventSender> sender);
    void report(std::uint64_t received, std::optional<std::uint64_t> total) const;

private:
    std::string m_version;
    std::shared_ptr<velmora::update::AppUpdateEventSender> m_sender;
};

// The download's body observer for host updates.
class ProgressSink final : public package_download::BodyObserver {
public:
    ProgressSink(std::optional<std::uint64_t> total, AppUpdateProgressReporter reporter, std::uint64_t offset);
    void on_chunk(std::uint64_t length) override;
    void on_end(bool success) override;

private:
    std::optional<std::uint64_t> m_total;
    AppUpdateProgressReporter m_reporter;
    std::uint64_t m_count;
};

struct DownloadHooks {
    package_download::DownloadOptions download;
    // get_content_length when empty.
    std::function<std::expected<std::uint64_t, std::string>(std::string const&)> content_length;
};

// Downloads (or reuses a verified earlier download of) the package into `package_dir`,
// deleting older "app_" packages there; answers the package path or the error text.
std::expected<std::filesystem::path, std::string> download_host_app_update_package(
    std::filesystem::path const& package_dir, std::string const& url, std::string const& sha256,
    std::string const& version, std::optional<std::uint64_t> package_size, AppUpdateProgressReporter const& reporter,
    DownloadHooks const& hooks = {});

struct HostAppUpdateOptions {
    // Null: checks fail with a runtime error ("no update provider is linked").
    std::shared_ptr<velmora::update::UpdateProvider> provider;
    // platform::installed_from_store when empty.
    std::function<bool()> installed_from_store;
    // Where apply tasks run (they block on the download); the host executor's blocking pool
    // when empty.
    std::function<void(base::Task)> spawn;
    DownloadHooks download;
    // Replace the platform's installer and store listing (tests).
    std::function<std::expected<void, std::string>(
        platform::Platform const&, std::filesystem::path const& package, platform::UpdateReadyInfo const& payload)>
        install;
    std::function<bool(platform::UpdateReadyInfo const& store_info)> open_store_listing;
    // The configured "storeListingIds" entry; the configuration's when empty.
    std::function<std::optional<std::string>()> listing_id;
};

class DefaultHostAppUpdateService final : public HostAppUpdateService {
public:
    explicit DefaultHostAppUpdateService(HostAppUpdateOptions options = {});

    bool store_update_only() const override;
    std::expected<std::string, velmora::update::UpdateError> current_app_version() const override;
    void check_app_update(std::string const& current, velmora::update::AppUpdateCheckDone done) override;
    // Links the provider that checks ask when the options named none; false when one is
    // linked already, which then stays.
    bool link_provider(std::shared_ptr<velmora::update::UpdateProvider> provider);

    bool self_update_supported() const override;
    std::expected<void, velmora::update::UpdateError> validate_host_update_package(
        velmora::update::UpdatePackageInfo const& package, bool direct) const override;
    platform::UpdateReadyInfo store_update_info(velmora::update::UpdatePackageInfo const& package) const override;
    velmora::update::AppUpdateApply apply(
        std::shared_ptr<platform::Platform> platform, velmora::update::UpdatePackageInfo const& package) override;

private:
    HostAppUpdateOptions m_options;
    mutable std::mutex m_provider_mutex;
};

// The process's service; the cloud client links its update provider at start-up.
std::shared_ptr<DefaultHostAppUpdateService> host_app_update_service();

}
