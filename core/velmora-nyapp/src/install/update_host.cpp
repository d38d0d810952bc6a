/*
 * Gives the update flow its view of one app on one channel: what is installed, what is already
 * downloaded, what the provider offers, and how an archive is fetched and recorded. A check asks
 * the provider and passes on an offer only after verification has accepted it. A download stores
 * the archive and writes a pending record, which later lookups compare by version and checksum.
 * Index, platform and provider are reached through the shared StoreEnvironment at call time, and
 * the host itself keeps no records. Store failures are turned into UpdateError on the way out.
 */
#include <velmora/nyapp/install/update_host.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/platform/platform.h>
#include <velmora/update/version.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace velmora::nyapp {

namespace fs = std::filesystem;
using update::UpdateError;

namespace {

void log_at(log::LogLevel level, std::string const& app_id, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app_id);
}

}

// Consumes the object, so it can be called only on a temporary or a moved environment.
// publish_app_event gets no default here and may stay empty, which the emit methods allow for.
StoreEnvironment StoreEnvironment::with_defaults() &&
{
    if (!platform)
        platform = [] { return get_platform(); };
    if (!index)
        index = [] { return metadata::current_index(); };
    if (!update_provider)
        update_provider = []() -> std::shared_ptr<update::UpdateProvider> {
            // Without a registered provider the result is null and get_provider() is not called;
            // users of this callback test for null.
            return has_registered_provider() ? get_provider() : nullptr;
        };
    if (!trusted_keys)
        trusted_keys = [] { return update::embedded_update_public_keys(); };
    if (!signature_environment)
        signature_environment = [] { return update::current_signature_environment(); };
    return std::move(*this);
}

// A platform passed in takes precedence over the environment's. It is tested before the index is
// opened, so a host that has not started reports just that and not an index error.
std::expected<UpdateManager, NyAppError> StoreEnvironment::update_manager(std::shared_ptr<platform::Platform> over) const
{
    auto target = over ? std::move(over) : platform();
    if (!target)
        return std::unexpected(NyAppError::runtime("the mini-app runtime is not started"));
    auto found = VELMORA_TRY(index());
    return UpdateManager(StoreDirs { target->data_dir(), target->cache_dir() }, std::move(found));
}

// Kinds with a counterpart in the update flow keep it; the remaining ones become a runtime error
// that carries only the text.
UpdateError to_update_error(NyAppError const& error)
{
    using K = NyAppError::Kind;
    switch (error.kind()) {
    case K::ResourceNotFound:
        return UpdateError::resource_not_found(error.text());
    case K::InvalidParameter:
        return UpdateError::invalid_parameter(error.text());
    case K::UnsupportedOperation:
    case K::SurfaceRoleLocked:
        return UpdateError::unsupported_operation(error.text());
    case K::IoError:
        return UpdateError::io(error.text());
    case K::ScriptRuntimeHost:
        // Only the code tells a needed runtime upgrade from other script host errors. For those
        // others the code is put in front of the text, so that it is not lost in the conversion.
        if (error.code() == NyAppError::RUNTIME_UPGRADE_CODE)
            return UpdateError::runtime_upgrade_required(error.text());
        return UpdateError::runtime(fmt::format("{}: {}", error.code(), error.text()));
    default:
        return UpdateError::runtime(error.text());
    }
}

BoundNyAppUpdateHost::BoundNyAppUpdateHost(std::string app_id, std::optional<std::string> current_version,
    update::Channel channel, std::shared_ptr<StoreEnvironment const> environment)
    : m_app_id(std::move(app_id))
    , m_current_version(std::move(current_version))
    , m_channel(channel)
    , m_env(std::move(environment))
{
}

// Built anew on each call, so it follows the platform and index that are current at that moment.
std::expected<UpdateManager, NyAppError> BoundNyAppUpdateHost::manager() const { return m_env->update_manager(); }

// Decided by the app id alone; neither the index nor the provider is asked.
bool BoundNyAppUpdateHost::is_ota_managed() { return !is_dev_bundle_appid(m_app_id); }

// There are three outcomes: an error when the index cannot be opened or read, an empty optional
// when this app and channel have no record, or the record. Callers must keep "not installed" apart
// from "could not be determined".
std::expected<std::optional<metadata::NyAppRecord>, UpdateError> BoundNyAppUpdateHost::installed_record() const
{
    auto index = m_env->index();
    if (!index)
        return std::unexpected(to_update_error(index.error()));
    auto record = index->get(m_app_id, m_channel);
    if (!record)
        return std::unexpected(to_update_error(record.error()));
    return std::move(*record);
}

// A record counts only if its directory exists and contains nyapp.json. A stale one is removed
// from the index, so this query can also write.
std::expected<bool, UpdateError> BoundNyAppUpdateHost::is_installed()
{
    auto record = VELMORA_TRY(installed_record());
    if (!record)
        return false;
    // Blanks around the stored path are cut, since they would name a different directory. A path
    // of blanks only becomes empty and counts as stale.
    auto const path = fs::path(std::string(base::trim(record->install_path.string())));
    std::error_code error;
    // The error_code overloads make an unreadable path count as absent instead of throwing.
    if (!path.empty() && fs::is_directory(path, error) && fs::is_regular_file(path / "nyapp.json", error))
        return true;
    log_at(log::LogLevel::Warn, m_app_id,
        fmt::format("Stale installed metadata detected (release_type={}, install_path={}); treating as not installed",
            update::as_str(m_channel), record->install_path.string()));
    // Best effort: the answer is false whether or not the removal succeeds.
    if (auto index = m_env->index())
        (void)index->remove(m_app_id, m_channel);
    return false;
}

bool BoundNyAppUpdateHost::is_bundled_available()
{
    // Bundled assets serve the release channel only; for another channel the platform is not even
    // asked.
    if (m_channel != update::Channel::Release)
        return false;
    auto platform = m_env->platform();
    return bundled_nyapp_asset_available(platform.get(), m_app_id);
}

void BoundNyAppUpdateHost::register_builtin_bundle() { register_builtin_asset_bundle(m_app_id); }

// Reports a real provider only. check() puts a no-op provider in the place of a missing one, so a
// check does not have to ask here first.
bool BoundNyAppUpdateHost::has_update_provider() { return m_env->update_provider() != nullptr; }

// Reads the record alone: unlike is_installed(), it does not look at the disk, so a stale record
// still yields its version.
std::expected<std::optional<std::string>, UpdateError> BoundNyAppUpdateHost::installed_version()
{
    auto record = VELMORA_TRY(installed_record());
    if (!record)
        return std::optional<std::string>();
    return std::optional<std::string>(record->version.to_version_string());
}

std::expected<std::optional<std::string>, UpdateError> BoundNyAppUpdateHost::installed_checksum()
{
    auto record = VELMORA_TRY(installed_record());
    if (!record)
        return std::optional<std::string>();
    return record->checksum_sha256;
}

void BoundNyAppUpdateHost::check_latest_update(std::optional<std::string> installed_version, update::nyapp::CheckDone done)
{
    check(update::NyAppUpdateQuery::latest(std::move(installed_version)), std::move(done));
}

void BoundNyAppUpdateHost::check_exact_update(std::string version, update::nyapp::CheckDone done)
{
    check(update::NyAppUpdateQuery::exact(std::move(version)), std::move(done));
}

// Common path of the latest and the exact check. Each branch calls done once: with an error, with
// an empty optional for "no update", or with a verified package. It may be called before this
// method returns.
void BoundNyAppUpdateHost::check(update::NyAppUpdateQuery query, update::nyapp::CheckDone done)
{
    auto provider = m_env->update_provider();
    if (!provider)
        provider = std::make_shared<NoOpProvider>();
    auto keys = m_env->trusted_keys();
    auto const signatures = m_env->signature_environment();
    // With no keys in a build that demands signatures, an offer could not be verified, so the
    // provider is not asked and the answer is "no update". With keys, or where signatures are not
    // required, the check goes ahead.
    bool const enabled = !keys.empty()
        || !update::package_requires_signature(signatures.production_build, signatures.production_service, "nyapp");
    if (!enabled) {
        done(std::optional<update::UpdatePackageInfo>());
        return;
    }
    std::optional<std::string> requested;
    // Only an exact query pins the version to verify: exact "1.2.0" sets it to "1.2.0", latest
    // leaves it empty. This must be read before the query is moved into the provider call.
    if (auto const* exact = std::get_if<update::NyAppUpdateQuery::Exact>(&query.value))
        requested = exact->version;
    update::UpdateVerifyTarget verify { "nyapp", m_app_id, std::string(update::as_str(m_channel)), "any", requested };
    // NB: the request is not yet attributed to the host's network owner "host:update": the
    // transfer engine's owner scopes do not exist in this build.
    provider->check_update(update::UpdateTarget::nyapp(m_app_id, m_channel, std::move(query)),
        [app_id = m_app_id, verify = std::move(verify), keys = std::move(keys), signatures, done = std::move(done)](
            std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError> answer) mutable {
            // The callback works on captured values and not on the host, as the answer may arrive
            // after the host is gone.
            if (!answer) {
                log_at(log::LogLevel::Error, app_id, "check_update failed: " + answer.error().to_string());
                done(std::unexpected(to_update_error(provider_error_to_nyapp_error(answer.error()))));
                return;
            }
            if (!*answer) {
                done(std::optional<update::UpdatePackageInfo>());
                return;
            }
            // The package handed on is the one returned by the verification, not the raw answer. A
            // refused package ends in an error and not in "no update", so the caller can tell the
            // two apart.
            auto verified = update::verify_checked_update(std::move(**answer), verify, keys, signatures);
            if (!verified) {
                done(std::unexpected(to_update_error(NyAppError::invalid_parameter(verified.error().to_string()))));
                return;
            }
            done(std::optional<update::UpdatePackageInfo>(std::move(*verified)));
        });
}

std::expected<bool, UpdateError> BoundNyAppUpdateHost::has_downloaded_update(
    std::string const& version, std::string const& checksum)
{
    auto index = m_env->index();
    if (!index)
        return std::unexpected(to_update_error(index.error()));
    auto pending = index->downloaded_get(m_app_id, m_channel);
    if (!pending)
        return std::unexpected(to_update_error(pending.error()));
    if (!*pending)
        return false;
    // A comparison of text: the caller's version must be spelled the way to_version_string()
    // writes it.
    if ((*pending)->version.to_version_string() != version)
        return false;
    std::error_code error;
    // The record can outlive its archive, so the file itself is looked for; a failed lookup counts
    // as missing.
    if (!fs::exists((*pending)->zip_path, error))
        return false;
    auto const expected = std::string(base::trim(checksum));
    // With no checksum to compare, a matching version and an existing file are enough.
    if (expected.empty())
        return true;
    // A recorded checksum is compared without regard to case or outer blanks, so " AB12 " matches
    // "ab12", and the archive is not hashed again. Only a record without one leads to hashing the
    // file below.
    if (auto const& recorded = (*pending)->checksum_sha256; recorded && !base::trim(*recorded).empty())
        return base::to_ascii_lower(base::trim(*recorded)) == base::to_ascii_lower(expected);
    return verify_sha256((*pending)->zip_path, expected).has_value();
}

// Downloads first and records second; the update counts as downloaded only when both have
// succeeded.
std::expected<void, UpdateError> BoundNyAppUpdateHost::download_update(update::UpdatePackageInfo const& package)
{
    auto manager = this->manager();
    if (!manager)
        return std::unexpected(to_update_error(manager.error()));
    auto const checksum = base::to_ascii_lower(base::trim(package.sha256));
    // The archive may hold no more than the registry announced.
    auto options = m_env->download;
    // The options are a copy of the shared ones, so the size and label of this package do not
    // carry over to other downloads.
    options.announced_size = package.package_size;
    // Named by the app, so that whoever started the install can show its wait and cancel it.
    options.label = m_app_id;
    auto archive = manager->download_archive_with_checksum(package.download_url, checksum, options);
    if (!archive)
        return std::unexpected(UpdateError::io(archive.error().text()));

    // Run on the spot, so that a bad version and a failed index write end in one result and share
    // the clean-up below.
    auto recorded = [&]() -> std::expected<void, NyAppError> {
        auto const version = update::Version::parse(package.version);
        if (!version)
            return std::unexpected(NyAppError::invalid_parameter("Invalid semantic version: " + package.version));
        metadata::PendingUpdateRecord record;
        record.nyappid = m_app_id;
        record.release_type = m_channel;
        record.version = update::SemanticVersion::from(*version);
        record.zip_path = *archive;
        // A blank checksum is left unset, so has_downloaded_update() later hashes the archive
        // instead of comparing with an empty value.
        if (!checksum.empty())
            record.checksum_sha256 = checksum;
        return manager->index().downloaded_upsert(record);
    }();
    if (!recorded) {
        // Without its record the archive would not be found again, so it is removed. An error in
        // removing it is ignored to keep the original reason for the caller.
        std::error_code ignored;
        fs::remove(*archive, ignored);
        return std::unexpected(UpdateError::io("failed to record downloaded update: " + recorded.error().to_string()));
    }
    log_at(log::LogLevel::Info, m_app_id,
        fmt::format("Recorded downloaded update: appid={}, release_type={}, version={}, archive={}", m_app_id,
            update::as_str(m_channel), package.version, archive->string()));
    return {};
}

void BoundNyAppUpdateHost::emit_update_ready(std::string const& version)
{
    auto payload = json::Value::object();
    payload["version"] = version;
    payload["channel"] = std::string(update::as_str(m_channel));
    // A missing callback and a false result both count as not delivered. The event is not kept for
    // later; the warning is its only trace.
    if (!m_env->publish_app_event || !m_env->publish_app_event(m_app_id, "UpdateReady", std::move(payload)))
        log_at(log::LogLevel::Warn, m_app_id, "UpdateReady was not delivered: the app has no live logic");
}

void BoundNyAppUpdateHost::emit_update_failed(update::UpdatePackageInfo const& package, std::string const& error)
{
    auto payload = json::Value::object();
    payload["version"] = package.version;
    payload["channel"] = std::string(update::as_str(m_channel));
    // Written as null when the package names no minimum, so the key is present either way.
    payload["minRuntime"] = package.min_runtime ? json::Value(*package.min_runtime) : json::Value(nullptr);
    payload["currentRuntimeVersion"] = std::string(update::SDK_RUNTIME_VERSION);
    payload["error"] = error;
    if (!m_env->publish_app_event || !m_env->publish_app_event(m_app_id, "UpdateFailed", std::move(payload)))
        log_at(log::LogLevel::Warn, m_app_id, "UpdateFailed was not delivered: the app has no live logic");
}

void BoundNyAppUpdateHost::log_warning(std::string const& message) { log_at(log::LogLevel::Warn, m_app_id, message); }

}
