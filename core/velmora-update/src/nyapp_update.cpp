/*
 * Installs and updates mini-apps through a host interface in three ways: a background check that
 * reports through events and the log, a first install, and a request for one exact version, the
 * last two reporting through their result. When they ask the provider, they turn its callback into
 * a blocking wait with a limit, and test the required runtime before downloading. A process-wide
 * set of keys keeps a second background check of the same app and channel from starting; the
 * foreground paths do not consult it.
 */
#include <velmora/update/nyapp_update.h>

#include <velmora/base/threads/oneshot.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/update/version.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace velmora::update::nyapp {

namespace {

// Blocks the calling thread until the check answers, gives up or the limit passes. Only limit
// controls the wait; shown_secs is just the number put in the message, so a shorter limit still
// reports the usual number of seconds.
CheckResult bounded_check(std::string const& label, Check check, std::chrono::milliseconds limit, long long shown_secs)
{
    auto [sender, receiver] = base::make_oneshot<CheckResult>();
    // Shared so that the callback can be copied and can outlive this call: an answer after the
    // timeout still finds a valid sender.
    auto shared = std::make_shared<base::OneShotSender<CheckResult>>(std::move(sender));
    check([shared](CheckResult result) { shared->send(std::move(result)); });
    // Drops this function's own reference. Otherwise a check that discards its callback unanswered
    // would keep the sender alive here, and the wait would run to the full limit.
    shared.reset();
    if (receiver.wait_for(limit) == base::OneShotStatus::Pending)
        return std::unexpected(UpdateError::runtime(fmt::format("{} timed out after {}s", label, shown_secs)));
    // Empty when the sender went away without sending, which is told apart from a timeout.
    auto taken = receiver.take();
    if (!taken)
        return std::unexpected(UpdateError::runtime(label + " ended without an answer"));
    return std::move(*taken);
}

}

CheckResult with_foreground_update_timeout(std::string const& label, Check check, std::chrono::milliseconds limit)
{
    return bounded_check(label, std::move(check), limit, FOREGROUND_UPDATE_TIMEOUT.count());
}

std::expected<void, UpdateError> ensure_runtime_version_compatible(std::string_view app_id, UpdatePackageInfo const& package)
{
    auto compatible = package.ensure_runtime_compatible(SDK_RUNTIME_VERSION, app_id);
    if (!compatible)
        return std::unexpected(compatible.error().to_update_error());
    return {};
}

namespace {

struct ActiveChecks {
    std::mutex mutex;
    std::set<std::string> keys;
};

ActiveChecks& active_checks()
{
    static auto* checks = new ActiveChecks(); // lives as long as the process: detached checks end late
    return *checks;
}

// Holds one key of the running checks until it goes.
class ActiveNyAppUpdateCheck {
public:
    // Answers none when the key is already held; otherwise the key stays taken until the returned
    // object is destroyed.
    static std::optional<ActiveNyAppUpdateCheck> enter(std::string key)
    {
        std::lock_guard lock(active_checks().mutex);
        if (!active_checks().keys.insert(key).second)
            return std::nullopt;
        return ActiveNyAppUpdateCheck(std::move(key));
    }
    // The source must be left without a key, which a plain move of the optional would not do. In
    // enter() the temporary is destroyed while the mutex is still held: with a key left in it, its
    // destructor would lock the same mutex again and also release the key too early.
    ActiveNyAppUpdateCheck(ActiveNyAppUpdateCheck&& other) noexcept
        : m_key(std::exchange(other.m_key, std::nullopt))
    {
    }
    ActiveNyAppUpdateCheck& operator=(ActiveNyAppUpdateCheck&&) = delete;
    ~ActiveNyAppUpdateCheck()
    {
        if (!m_key)
            return;
        std::lock_guard lock(active_checks().mutex);
        active_checks().keys.erase(*m_key);
    }

private:
    explicit ActiveNyAppUpdateCheck(std::string key)
        : m_key(std::move(key))
    {
    }
    std::optional<std::string> m_key;
};

// Whether `package` is an update of what is installed.
bool is_update(UpdatePackageInfo const& package, std::optional<std::string> const& installed_version,
    std::optional<std::string> const& installed_checksum, Channel channel)
{
    // Nothing installed: whatever is offered is an update, even if its version does not parse.
    if (!installed_version)
        return true;
    auto const offered = Version::parse(base::trim(package.version));
    // An offer that cannot be ordered never replaces an installed version.
    if (!offered)
        return false;
    auto const current = Version::parse(base::trim(*installed_version));
    // The installed version cannot be ordered, so a well-formed offer replaces it.
    if (!current)
        return true;
    if (*offered > *current)
        return true;
    if (*offered < *current)
        return false;
    // Equal versions from here on. A release is fixed by its number, so 1.2.0 over 1.2.0 is no
    // update; a draft may be rebuilt under the same number, and its checksum decides.
    if (channel == Channel::Release)
        return false;
    return package.checksum_differs(installed_checksum ? std::optional<std::string_view>(*installed_checksum) : std::nullopt);
}

}

std::set<std::string> active_nyapp_update_checks()
{
    std::lock_guard lock(active_checks().mutex);
    return active_checks().keys;
}

// Runs on the calling thread up to the end of the download. Problems before an update is
// established are only logged; later ones are emitted as failed updates, because by then there is
// a package to name.
void run_background_update_check(NyAppUpdateHost& host, std::optional<std::string> known_installed_version,
    std::chrono::milliseconds check_limit)
{
    auto const& app_id = host.app_id();
    auto const key = fmt::format("nyapp:{}@{}", app_id, as_str(host.channel()));
    // Held until this function returns, so the download is covered as well as the check.
    auto active = ActiveNyAppUpdateCheck::enter(key);
    if (!active)
        return;

    // The caller's version saves asking the host. If the lookup fails, the version stays empty and
    // is_update() then accepts any package offered.
    auto installed_version = std::move(known_installed_version);
    if (!installed_version) {
        if (auto version = host.installed_version())
            installed_version = std::move(*version);
        else
            host.log_warning(fmt::format("Failed to resolve installed version for {}: {}", app_id, version.error().to_string()));
    }
    auto checked = bounded_check(
        fmt::format("background update check for {}", app_id),
        [&host, installed_version](CheckDone done) { host.check_latest_update(installed_version, std::move(done)); },
        check_limit, std::chrono::duration_cast<std::chrono::seconds>(BACKGROUND_CHECK_LIMIT).count());
    if (!checked) {
        host.log_warning(fmt::format("Background update check failed for {}: {}", app_id, checked.error().to_string()));
        return;
    }
    if (!*checked)
        return;
    auto const& package = **checked;
    // Left empty when the lookup fails. A draft of the same version that announces a checksum then
    // counts as different and is fetched again.
    std::optional<std::string> installed_checksum;
    if (auto checksum = host.installed_checksum())
        installed_checksum = std::move(*checksum);
    else
        host.log_warning(fmt::format("Failed to resolve installed checksum for {}: {}", app_id, checksum.error().to_string()));
    if (!is_update(package, installed_version, installed_checksum, host.channel()))
        return;
    if (auto compatible = ensure_runtime_version_compatible(app_id, package); !compatible) {
        host.emit_update_failed(package, compatible.error().to_string());
        return;
    }
    // Version and checksum together identify a download, so a package fetched by an earlier run is
    // announced as ready without fetching it twice.
    auto pending = host.has_downloaded_update(package.version, package.sha256);
    if (!pending) {
        host.emit_update_failed(package, pending.error().to_string());
        return;
    }
    if (*pending) {
        host.emit_update_ready(package.version);
        return;
    }
    if (auto downloaded = host.download_update(package); !downloaded) {
        host.emit_update_failed(package, downloaded.error().to_string());
        return;
    }
    host.emit_update_ready(package.version);
}

// Goes from the cheapest source to the dearest: an app not managed over the air or already
// installed needs nothing, then the bundled copy is registered, and only then is the provider
// asked.
std::expected<void, UpdateError> ensure_first_install(NyAppUpdateHost& host, std::chrono::milliseconds check_limit)
{
    if (!host.is_ota_managed())
        return {};
    auto installed = VELMORA_TRY(host.is_installed());
    if (installed)
        return {};
    // Tested before the provider, so a bundled app can be installed where no provider exists.
    if (host.is_bundled_available()) {
        host.register_builtin_bundle();
        return {};
    }
    auto const& app_id = host.app_id();
    if (!host.has_update_provider())
        return std::unexpected(
            UpdateError::unsupported_operation(fmt::format("nyapp '{}' is not installed; remote install unavailable", app_id)));
    // Passing no current version states that nothing is installed, so the newest package on the
    // channel is wanted.
    auto checked = with_foreground_update_timeout(
        fmt::format("first install update check for {}", app_id),
        [&host](CheckDone done) { host.check_latest_update(std::nullopt, std::move(done)); }, check_limit);
    VELMORA_TRY_VOID(checked);
    if (!*checked)
        return std::unexpected(UpdateError::resource_not_found(
            fmt::format("nyapp '{}' package not found ({})", app_id, as_str(host.channel()))));
    if (auto compatible = ensure_runtime_version_compatible(app_id, **checked); !compatible)
        return compatible;
    return host.download_update(**checked);
}

// Success means that the target is installed or that its package is downloaded; this function does
// not apply it.
std::expected<void, UpdateError> ensure_target_version_ready(NyAppUpdateHost& host, std::string_view target_version,
    std::chrono::milliseconds check_limit)
{
    auto const target = std::string(base::trim(target_version));
    if (target.empty())
        return std::unexpected(UpdateError::invalid_parameter("targetVersion cannot be empty"));
    auto const parsed = Version::parse(target);
    if (!parsed)
        return std::unexpected(
            UpdateError::invalid_parameter(fmt::format("targetVersion must be semantic version: {}", target)));
    auto const& app_id = host.app_id();
    auto const channel = host.channel();

    auto installed = VELMORA_TRY(host.is_installed());
    std::optional<std::string> installed_version;
    if (installed) {
        auto version = VELMORA_TRY(host.installed_version());
        installed_version = std::move(version);
    }
    if (installed_version) {
        auto const current_text = std::string(base::trim(*installed_version));
        auto const current = Version::parse(current_text);
        // Skipped when the installed version does not parse. With 1.10.0 installed, a target of
        // 1.9.0 is refused before any request is made.
        if (current && *parsed < *current)
            return std::unexpected(UpdateError::invalid_parameter(
                fmt::format("targetVersion {} is older than installed {}; downgrades are not supported", target,
                    *installed_version)));
        // Compared as trimmed text, not as numbers: an installed "1.02.0" does not match the
        // target "1.2.0", and the check goes on to the provider.
        if (current_text == target) {
            // A draft may be republished under the same version.
            if (!(channel == Channel::Draft && host.is_ota_managed()))
                return {};
        }
    }

    auto checked = with_foreground_update_timeout(
        fmt::format("exact version update check for {}@{}", app_id, target),
        [&host, target](CheckDone done) { host.check_exact_update(target, std::move(done)); }, check_limit);
    VELMORA_TRY_VOID(checked);
    if (!*checked)
        return std::unexpected(UpdateError::resource_not_found(
            fmt::format("No package available for {}@{} ({})", app_id, target, as_str(channel))));
    auto const& package = **checked;
    if (auto compatible = ensure_runtime_version_compatible(app_id, package); !compatible)
        return compatible;
    // The installed version may equal the target here, so the checksum tells whether this draft is
    // the build already installed or a republished one.
    if (channel == Channel::Draft) {
        auto checksum = VELMORA_TRY(host.installed_checksum());
        if (package.matches_installed(installed_version, checksum))
            return {};
    }
    // A package fetched earlier but not yet applied satisfies the request without another
    // download.
    auto pending = VELMORA_TRY(host.has_downloaded_update(package.version, package.sha256));
    if (pending)
        return {};
    return host.download_update(package);
}

}
