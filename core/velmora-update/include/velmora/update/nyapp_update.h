#pragma once

// The generic mini-app update drivers: first installation, making one exact version ready, and
// the bound on a check a user is waiting for. They are written against NyAppUpdateHost only;
// the mini-app store binds it to the store, the provider and the app's logic.
//
// The drivers block the calling thread (store reads, downloads, waiting for a check) and are
// run on a blocking-task thread, never on an executor worker.

#include <velmora/update/channel.h>
#include <velmora/update/error.h>
#include <velmora/update/package.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::update::nyapp {

// A check a user waits for is given up after this long; the time-out message always names it.
inline constexpr std::chrono::seconds FOREGROUND_UPDATE_TIMEOUT { 15 };

using CheckResult = std::expected<std::optional<UpdatePackageInfo>, UpdateError>;
using CheckDone = std::move_only_function<void(CheckResult)>;
// Starts a check; `done` runs once, on any thread.
using Check = std::move_only_function<void(CheckDone done)>;

// The host operations the drivers use, bound to one app and channel.
class NyAppUpdateHost {
public:
    virtual ~NyAppUpdateHost() = default;

    virtual std::string const& app_id() const = 0;
    virtual Channel channel() const = 0;
    // False when the app's files come from a development bundle.
    virtual bool is_ota_managed() = 0;
    // Reads the installed record; a record whose directory or manifest is gone is removed and
    // answers false.
    virtual std::expected<bool, UpdateError> is_installed() = 0;
    // The application's resources carry the app (release channel only).
    virtual bool is_bundled_available() = 0;
    // Serves the app from the application's resources.
    virtual void register_builtin_bundle() = 0;
    // Whether an update provider is registered (the no-op provider does not count).
    virtual bool has_update_provider() = 0;
    // "major.minor.patch" of the installed record; none without one.
    virtual std::expected<std::optional<std::string>, UpdateError> installed_version() = 0;
    virtual std::expected<std::optional<std::string>, UpdateError> installed_checksum() = 0;
    virtual void check_latest_update(std::optional<std::string> installed_version, CheckDone done) = 0;
    virtual void check_exact_update(std::string version, CheckDone done) = 0;
    // Whether exactly that package is downloaded and pending.
    virtual std::expected<bool, UpdateError> has_downloaded_update(std::string const& version, std::string const& checksum)
        = 0;
    // Downloads, verifies and records the package as the pending update.
    virtual std::expected<void, UpdateError> download_update(UpdatePackageInfo const& package) = 0;
    // "UpdateReady" / "UpdateFailed" to the app's logic.
    virtual void emit_update_ready(std::string const& version) = 0;
    virtual void emit_update_failed(UpdatePackageInfo const& package, std::string const& error) = 0;
    virtual void log_warning(std::string const& message) = 0;
};

// The check's own result, or Runtime "{label} timed out after 15s" when `limit` passes first
// (a late answer is dropped). `limit` is FOREGROUND_UPDATE_TIMEOUT outside tests.
CheckResult with_foreground_update_timeout(std::string const& label, Check check,
    std::chrono::milliseconds limit = FOREGROUND_UPDATE_TIMEOUT);

// A package needing a newer runtime than SDK_RUNTIME_VERSION is refused
// (RuntimeUpgradeRequired); unusable versions are Runtime / InvalidParameter.
std::expected<void, UpdateError> ensure_runtime_version_compatible(std::string_view app_id, UpdatePackageInfo const& package);

// Installs an app that was never installed: nothing for a development bundle or an installed
// app; the application's resources on the release channel; else the provider's package is
// downloaded and left pending (the lifecycle manager applies it at the open).
std::expected<void, UpdateError> ensure_first_install(NyAppUpdateHost& host,
    std::chrono::milliseconds check_limit = FOREGROUND_UPDATE_TIMEOUT);

// A background check waits this long for the provider before it gives up (logged like a
// failed check); the next scheduled check tries again.
inline constexpr std::chrono::minutes BACKGROUND_CHECK_LIMIT { 5 };

// The keys ("nyapp:{id}@{channel}") of the background checks running now.
std::set<std::string> active_nyapp_update_checks();

// The background check: at most one per app and channel at a time (a second one ends at once);
// a newer package (on the draft channel also the same version with another checksum) that the
// runtime can run is downloaded and "UpdateReady" sent; a found package that cannot be used
// sends "UpdateFailed"; failures before that are logged only. `known_installed_version` is the
// running version, when the caller knows it.
void run_background_update_check(NyAppUpdateHost& host, std::optional<std::string> known_installed_version,
    std::chrono::milliseconds check_limit = BACKGROUND_CHECK_LIMIT);

// Makes exactly `target_version` installed or downloaded and pending; downgrades refused.
std::expected<void, UpdateError> ensure_target_version_ready(NyAppUpdateHost& host, std::string_view target_version,
    std::chrono::milliseconds check_limit = FOREGROUND_UPDATE_TIMEOUT);

}
