/*
 * Updates the host app itself, either by downloading a package and passing it to the platform's
 * installer or by opening the app's store listing. The service asks its linked provider for an
 * offer in check_app_update and carries one out in apply, which takes the store path when
 * self-update is not allowed. apply hands back a handle while the work goes to a spawned task that
 * reports each step through a shared event sender. On the download path the task compares
 * versions, reuses or downloads the package, compares versions again and then requests the
 * install.
 */
#include <velmora/service/host_app_update_service.h>

#include "http_client.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/app_context/update_policy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/platform/platform.h>
#include <velmora/transfer/network_scope.h>
#include <velmora/update/version.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace velmora::service::host_update {

namespace fs = std::filesystem;
using velmora::update::AppUpdateEvent;
using velmora::update::ProviderError;
using velmora::update::UpdateError;
using velmora::update::UpdatePackageInfo;

namespace {

// Gives nullopt both without an app config and without an entry for PLATFORM_NAME;
// store_update_info then leaves the store URL unset.
std::optional<std::string> configured_listing_id()
{
    auto const* config = app_context::app_config();
    if (!config)
        return std::nullopt;
    auto it = config->store_listing_ids.find(std::string(PLATFORM_NAME));
    if (it == config->store_listing_ids.end())
        return std::nullopt;
    return it->second;
}

// The kinds with a case of their own pass on the bare message; the rest become runtime errors
// built from to_string().
UpdateError from_provider(ProviderError const& error)
{
    switch (error.kind) {
    case ProviderError::Kind::InvalidRequest:
        return UpdateError::invalid_parameter(error.message);
    case ProviderError::Kind::NotFound:
        return UpdateError::resource_not_found(error.message);
    case ProviderError::Kind::PermissionDenied:
        return UpdateError::unsupported_operation(error.message);
    default:
        return UpdateError::runtime(error.to_string());
    }
}

void send(std::shared_ptr<velmora::update::AppUpdateEventSender> const& sender, AppUpdateEvent event)
{
    sender->send(std::move(event)); // nobody listening is not an error
}

// The stage tells the listener which part of apply broke off, "download" or "install".
void send_failed(std::shared_ptr<velmora::update::AppUpdateEventSender> const& sender, std::string stage, UpdateError const& error)
{
    send(sender, { AppUpdateEvent::Failed { std::move(stage), error.to_string() } });
}

// stat follows symbolic links, so a link to a regular file yields the size of its target. A
// directory or an unreadable path yields nullopt, which the download treats as having no earlier
// package.
std::optional<std::uint64_t> regular_file_size(fs::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}

std::uint64_t url_hash(std::string_view url) { return nyapp::hash_text(url); }

// The name depends only on version and URL, so a second attempt at the same offer finds the
// earlier file again. Version "2.0/b1" with a URL ending in "/get/app.apk?t=5" gives
// "app_2.0_b1_app.apk". If the URL ends in "/get/latest", the last segment has no dot, and the
// name is built from the URL hash in hex with ".apk" added.
std::string package_file_name(std::string_view version, std::string_view url)
{
    std::string safe_version(version);
    // A slash left in the version would make the name point into a subdirectory of the package
    // directory.
    for (auto& c : safe_version) {
        if (c == '/' || c == '\\')
            c = '_';
    }
    // The query and fragment go first, because they may contain slashes and dots of their own that
    // would be taken for the file name.
    auto before = url.substr(0, url.find_first_of("?#"));
    auto const segment = before.substr(before.rfind('/') == std::string_view::npos ? 0 : before.rfind('/') + 1);
    if (!segment.empty() && segment.find('.') != std::string_view::npos)
        return "app_" + safe_version + "_" + std::string(segment);
    return fmt::format("app_{}_{:x}.apk", safe_version, url_hash(url));
}

// Accepts the listing id with or without its prefix: "id42" and "42" both end up as "id42" in the
// URL. Anything other than digits after the prefix, or nothing at all, gives nullopt.
std::optional<std::string> store_url_for_listing(std::string_view listing_id)
{
    auto id = base::trim(listing_id);
    if (id.starts_with("id"))
        id.remove_prefix(2);
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return "itms-apps://apps.apple.com/app/id" + std::string(id);
}

// open_store is set even without a usable listing id. The URL then stays as install_payload left
// it, and the open_store_listing hook decides in apply whether a listing can be opened.
platform::UpdateReadyInfo store_update_info(UpdatePackageInfo const& package, std::optional<std::string> const& listing_id)
{
    auto info = install_payload(package);
    info.open_store = true;
    if (auto url = listing_id ? store_url_for_listing(*listing_id) : std::nullopt)
        info.store_url = std::move(*url);
    return info;
}

// Missing release notes become an empty list, so the receiver does not have to tell the two apart.
platform::UpdateReadyInfo install_payload(UpdatePackageInfo const& package)
{
    return { .version = package.version, .release_notes = package.release_notes.value_or(std::vector<std::string> {}) };
}

// A missing version and one that does not parse get separate messages. The result is trimmed,
// which ensure_app_update_candidate_version relies on for its first argument.
std::expected<std::string, UpdateError> current_app_version()
{
    std::string const version(base::trim(app_context::product_version().value_or("")));
    if (version.empty())
        return std::unexpected(
            UpdateError::runtime("app check-update requires productVersion, but app context is missing it"));
    if (!velmora::update::Version::parse(version))
        return std::unexpected(UpdateError::runtime("app productVersion is not semantic version: " + version));
    return version;
}

// Only the candidate is trimmed here. Errors in the candidate are reported as invalid parameters,
// errors in the running version as runtime errors.
std::expected<void, UpdateError> ensure_app_update_candidate_version(std::string_view current, std::string_view candidate)
{
    auto const offered = base::trim(candidate);
    if (offered.empty())
        return std::unexpected(UpdateError::invalid_parameter("app update package version is empty"));
    auto const next = velmora::update::Version::parse(offered);
    if (!next)
        return std::unexpected(UpdateError::invalid_parameter(
            "app update package version is not semantic version: " + std::string(offered)));
    // The running version comes trimmed from current_app_version; anything else is a fault of
    // the caller, not something to paper over.
    auto const running = velmora::update::Version::parse(current);
    if (!running)
        return std::unexpected(
            UpdateError::runtime("current app version is not semantic version: " + std::string(current)));
    // Only a strictly lower version is refused: with 1.4.0 running, 1.3.9 fails while 1.4.0 itself
    // passes and can be installed again.
    if (*next < *running)
        return std::unexpected(UpdateError::unsupported_operation(
            fmt::format("reject app downgrade: current={} candidate={}", current, offered)));
    return {};
}

// Asks for the size with a HEAD request, so the package body is not transferred. The error text is
// only logged by the download, which can go on without a size.
std::expected<std::uint64_t, std::string> get_content_length(std::string const& url)
{
    http::Request request;
    request.method = "HEAD";
    request.url = url;
    request.timeout = std::chrono::seconds(15);
    request.connect_timeout = std::chrono::seconds(10);
    request.max_body = 1024;
    auto response = http::send(request);
    if (!response)
        return std::unexpected("HEAD request failed: " + response.error());
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("HEAD request returned HTTP {}", response->status));
    auto it = response->headers.find("content-length");
    if (it == response->headers.end())
        return std::unexpected(std::string("No Content-Length header"));
    std::string_view digits = it->second;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so anything longer is refused
    // outright. A value that is present but malformed gets the same error as a missing header.
    if (digits.empty() || digits.size() > 20)
        return std::unexpected(std::string("No Content-Length header"));
    std::uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::unexpected(std::string("No Content-Length header"));
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With length at 1844674407370955161, a next digit
        // of 5 still fits exactly, while 6 lowers the bound to 1844674407370955160 and is refused.
        if (length > (~std::uint64_t { 0} - digit) / 10)
            return std::unexpected(std::string("No Content-Length header"));
        length = length * 10 + digit;
    }
    return length;
}

AppUpdateProgressReporter::AppUpdateProgressReporter(
    std::string version, std::shared_ptr<velmora::update::AppUpdateEventSender> sender)
    : m_version(std::move(version))
    , m_sender(std::move(sender))
{
}

// Without a sender of its own, the reporter sends to the app_update_events() channel instead.
void AppUpdateProgressReporter::report(std::uint64_t received, std::optional<std::uint64_t> total) const
{
    // Stays empty when the total is unknown or zero, which also avoids a division by zero.
    std::optional<std::uint8_t> percent;
    if (total && *total > 0) {
        // Rounded to the nearest whole percent (2 of 3 bytes is 67), never past 100.
        auto const share = std::round(static_cast<double>(received) / static_cast<double>(*total) * 100.0);
        // The clamp keeps the value within 8 bits when more arrives than was announced. Because of
        // the rounding, 100 can show up before the last byte, as with 999 of 1000, so it does not
        // signal completion.
        percent = static_cast<std::uint8_t>(std::clamp(share, 0.0, 100.0));
    }
    AppUpdateEvent event { AppUpdateEvent::DownloadProgress { m_version, received, total, percent } };
    if (!m_sender) {
        velmora::update::app_update_events().send(std::move(event)); // nobody listening is not an error
        return;
    }
    send(m_sender, std::move(event));
}

// The offset is the number of bytes kept from an earlier attempt. Counting starts there, so a
// resumed download does not fall back to zero.
ProgressSink::ProgressSink(std::optional<std::uint64_t> total, AppUpdateProgressReporter reporter, std::uint64_t offset)
    : m_total(total)
    , m_reporter(std::move(reporter))
    , m_count(offset)
{
}

// The argument is the size of this chunk, not a running sum. With offset 600 and total 1000, a
// chunk of 200 reports 800 and 80 percent; a count beyond the total is reported as the total.
void ProgressSink::on_chunk(std::uint64_t length)
{
    m_count += length;
    m_reporter.report(m_total ? std::min(m_count, *m_total) : m_count, m_total);
}

// If the total was never known, the final count stands in for it, so a non-empty download still
// ends at 100 percent. A failed transfer sends no closing report.
void ProgressSink::on_end(bool success)
{
    if (!success)
        return;
    m_reporter.report(m_total ? std::min(m_count, *m_total) : m_count, m_total ? m_total : std::optional(m_count));
}

// Returns the path of a complete package, either an earlier download or a new one. The order
// matters: old packages are cleared first, then a file already at the target is accepted or
// removed, and only then is the size looked up and the transfer started.
std::expected<fs::path, std::string> download_host_app_update_package(fs::path const& package_dir,
    std::string const& url, std::string const& sha256, std::string const& version,
    std::optional<std::uint64_t> package_size, AppUpdateProgressReporter const& reporter, DownloadHooks const& hooks)
{
    VELMORA_LOG_INFO(LOG_TARGET, "App update download start: url={} version={}", url, version);
    std::error_code ignored;
    fs::create_directories(package_dir, ignored);
    auto const name = package_file_name(version, url);
    auto const path = package_dir / name;
    VELMORA_LOG_INFO(LOG_TARGET, "App update download dest: {}", path.string());

    // Older packages go; this one's partial file stays to be resumed.
    auto const stem = fs::path(name).stem().string();
    if (base::is_valid_utf8(stem)) {
        std::error_code list_error;
        // The error_code forms keep a directory that cannot be listed from throwing; the loop just
        // ends and the download continues.
        for (fs::directory_iterator it(package_dir, list_error), end; !list_error && it != end; it.increment(list_error)) {
            auto const entry_name = it->path().filename().string();
            std::error_code type_error;
            // With the stem "app_2.0_app", both "app_2.0_app.apk" and longer names that begin the
            // same way survive, while "app_1.9_app.apk" is deleted. Files without the "app_"
            // prefix are left alone.
            if (it->is_regular_file(type_error) && entry_name.starts_with("app_") && !entry_name.starts_with(stem))
                fs::remove(it->path(), ignored);
        }
    }

    // A verified earlier download is used as it is.
    if (auto size = regular_file_size(path); size && *size > 0) {
        bool accept = false;
        if (base::trim(sha256).empty()) {
            VELMORA_LOG_INFO(LOG_TARGET, "App update package already downloaded: {}", path.string());
            accept = true;
        } else if (auto verified = package_download::verify_sha256(path, base::trim(sha256)); verified) {
            VELMORA_LOG_INFO(LOG_TARGET, "App update package already downloaded and verified: {}", path.string());
            accept = true;
        }
        // One report with the full size replaces the progress of a transfer, since no bytes are
        // going to arrive.
        if (accept) {
            reporter.report(*size, package_size ? *package_size : *size);
            return path;
        }
    }
    {
        std::error_code status_error;
        // Reached when the file is empty or failed its checksum. symlink_status looks at the entry
        // itself, so a link whose target is gone is found too, and remove deletes the link and not
        // its target.
        if (fs::exists(fs::symlink_status(path, status_error)))
            fs::remove(path, ignored);
    }

    // A size in the offer saves the HEAD request. If neither source gives one, the total stays
    // empty and progress carries byte counts without a percentage.
    std::optional<std::uint64_t> total;
    if (package_size && *package_size > 0) {
        total = package_size;
    } else {
        auto const length = hooks.content_length ? hooks.content_length(url) : get_content_length(url);
        if (length)
            total = *length;
        else
            VELMORA_LOG_DEBUG(LOG_TARGET, "App update content length unavailable: {}", length.error());
    }
    // Sent before the transfer starts, so a listener sees at once how much an earlier attempt
    // already brought in.
    reporter.report(package_download::partial_download_len(path), total);

    // The package may hold no more than the offer or the server announced.
    auto options = hooks.download;
    options.announced_size = total;
    // The sink is made by a callback because its starting offset is only known once the downloader
    // has settled where to resume.
    auto downloaded = package_download::download_package(url, path, base::trim(sha256),
        [total, reporter](std::uint64_t offset) { return std::make_shared<ProgressSink>(total, reporter, offset); },
        options);
    VELMORA_TRY_VOID(downloaded);
    return path;
}

// Each hook left empty gets its default here, so the methods below call these hooks without
// checking them. The provider is different: it may stay null until link_provider is called.
DefaultHostAppUpdateService::DefaultHostAppUpdateService(HostAppUpdateOptions options)
    : m_options(std::move(options))
{
    if (!m_options.installed_from_store)
        m_options.installed_from_store = [] { return platform::installed_from_store(); };
    if (!m_options.spawn)
        m_options.spawn = [](base::Task task) { base::host_executor()->spawn_blocking(std::move(task)); };
    if (!m_options.install) {
        m_options.install = [](platform::Platform const& platform, fs::path const& package,
                                platform::UpdateReadyInfo const& payload) -> std::expected<void, std::string> {
            if (auto installed = platform.install_update(platform.cache_dir(), package, payload); !installed)
                return std::unexpected(installed.error().to_string());
            return {};
        };
    }
    if (!m_options.open_store_listing)
        m_options.open_store_listing = [](platform::UpdateReadyInfo const& info) { return platform::open_store_listing(info); };
    if (!m_options.listing_id)
        m_options.listing_id = configured_listing_id;
}

// The install source is asked for on each call and not remembered, so the answer follows the hook.
bool DefaultHostAppUpdateService::self_update_supported() const
{
    return app_context::update::self_update_allowed(m_options.installed_from_store());
}

bool DefaultHostAppUpdateService::store_update_only() const { return !self_update_supported(); }

std::expected<std::string, UpdateError> DefaultHostAppUpdateService::current_app_version() const
{
    // The qualified name is needed: inside the class the plain name finds this method, which would
    // then call itself without end.
    return host_update::current_app_version();
}

// The first provider wins, including one passed in through the options; later calls return false
// and change nothing. Linking a null pointer returns true but leaves the place open.
bool DefaultHostAppUpdateService::link_provider(std::shared_ptr<velmora::update::UpdateProvider> provider)
{
    std::lock_guard lock(m_provider_mutex);
    if (m_options.provider)
        return false;
    m_options.provider = std::move(provider);
    return true;
}

void DefaultHostAppUpdateService::check_app_update(std::string const& current, velmora::update::AppUpdateCheckDone done)
{
    std::shared_ptr<velmora::update::UpdateProvider> provider;
    {
        // The lock covers only the copy of the pointer. The provider is called after it is
        // released, so a provider that answers immediately can lead back into link_provider
        // without a deadlock.
        std::lock_guard lock(m_provider_mutex);
        provider = m_options.provider;
    }
    if (!provider) {
        done(std::unexpected(UpdateError::runtime("no update provider is linked")));
        return;
    }
    velmora::update::UpdateTarget target { velmora::update::UpdateTarget::App { current } };
    // An answer without a package is not an error and reaches done as an empty optional. Only
    // provider errors are translated, through from_provider.
    provider->check_update(target,
        [done = std::move(done)](std::expected<std::optional<UpdatePackageInfo>, ProviderError> answer) mutable {
            if (!answer)
                return done(std::unexpected(from_provider(answer.error())));
            done(std::move(*answer));
        });
}

// Only direct offers need a download URL and a checksum, and values made of blanks count as
// missing. Any other offer passes without a look at its fields.
std::expected<void, UpdateError> DefaultHostAppUpdateService::validate_host_update_package(
    UpdatePackageInfo const& package, bool direct) const
{
    if (!direct)
        return {};
    if (base::trim(package.download_url).empty())
        return std::unexpected(UpdateError::invalid_parameter("direct app update response requires downloadUrl"));
    if (base::trim(package.sha256).empty())
        return std::unexpected(UpdateError::invalid_parameter("direct app update response requires sha256"));
    return {};
}

platform::UpdateReadyInfo DefaultHostAppUpdateService::store_update_info(UpdatePackageInfo const& package) const
{
    return host_update::store_update_info(package, m_options.listing_id());
}

// Problems found inside the task do not come back from this call; they arrive as a Failed event on
// the returned handle.
velmora::update::AppUpdateApply DefaultHostAppUpdateService::apply(
    std::shared_ptr<platform::Platform> platform, UpdatePackageInfo const& package)
{
    auto [sender_value, handle] = velmora::update::make_app_update_apply();
    // The sender is shared because both the task and the progress reporter send through it.
    auto sender = std::make_shared<velmora::update::AppUpdateEventSender>(std::move(sender_value));
    // The tasks capture this copy and not the service itself, so they do not depend on the service
    // still existing when they run.
    auto const options = m_options;

    if (!self_update_supported()) {
        auto info = store_update_info(package);
        m_options.spawn([options, sender, info = std::move(info), version = package.version]() mutable {
            if (options.open_store_listing(info)) {
                send(sender, { AppUpdateEvent::StoreOpened { version } });
                return;
            }
            auto const error
                = UpdateError::unsupported_operation("host app store listing is not configured or could not be opened");
            VELMORA_LOG_WARN(LOG_TARGET, "Host app store update failed: {}", error.to_string());
            send_failed(sender, "install", error);
        });
        // The explicit move is required, since a structured binding is not moved implicitly on
        // return.
        return std::move(handle);
    }

    m_options.spawn([options, sender, platform, package]() mutable {
        std::string stage = "download";
        // Captures stage by reference, so the same helper reports "download" at first and
        // "install" once the variable has been changed below.
        auto const fail = [&](UpdateError const& error) {
            VELMORA_LOG_WARN(LOG_TARGET, "Host app update apply failed: {}", error.to_string());
            send_failed(sender, stage, error);
        };
        // Reads the running version anew on each call, so the check before the install does not
        // rest on a value from before the download.
        auto const check_versions = [&]() -> std::expected<void, UpdateError> {
            auto current = VELMORA_TRY(host_update::current_app_version());
            return ensure_app_update_candidate_version(current, package.version);
        };
        if (auto checked = check_versions(); !checked)
            return fail(checked.error());
        // Comes before DownloadStarted, so a missing platform is reported without a download ever
        // being announced.
        if (!platform)
            return fail(UpdateError::runtime("failed to request app update install: the platform is not available"));
        send(sender, { AppUpdateEvent::DownloadStarted { package.version } });

        // The package goes into the platform's cache directory, while the data needed to resume it
        // is kept under the data directory.
        auto const dir = fs::path(platform->cache_dir()) / "velmora" / "app_updates";
        AppUpdateProgressReporter reporter(package.version, sender);
        auto hooks = options.download;
        // The partial package's validators live in the host's downloads store, so a later
        // apply resumes it.
        if (hooks.download.resume_root.empty())
            hooks.download.resume_root = platform->data_dir();
        auto path = transfer::scope_host_network_owner("update", [&] {
            return download_host_app_update_package(
                dir, package.download_url, package.sha256, package.version, package.package_size, reporter, hooks);
        });
        if (!path)
            return fail(UpdateError::runtime(path.error()));
        send(sender, { AppUpdateEvent::Downloaded { package.version } });

        stage = "install";
        // Repeats the downgrade check because the download can take long and the app's version may
        // have changed meanwhile. A refusal at this point is reported under the "install" stage.
        if (auto checked = check_versions(); !checked)
            return fail(checked.error());
        if (auto installed = options.install(*platform, *path, install_payload(package)); !installed)
            return fail(UpdateError::runtime("failed to request app update install: " + installed.error()));
        // Says that the install hook accepted the request, not that the new version is already in
        // place.
        send(sender, { AppUpdateEvent::InstallRequested { package.version } });
    });
    return std::move(handle);
}

// Callers share one instance, created on first use, so a provider linked through it serves all of
// them.
std::shared_ptr<DefaultHostAppUpdateService> host_app_update_service()
{
    static auto const service = std::make_shared<DefaultHostAppUpdateService>();
    return service;
}

}
