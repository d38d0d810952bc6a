#pragma once

// The update drivers' access to the store, the update provider and the app's logic, bound to
// one app and channel. Built per preparation or per check and dropped with it.

#include <velmora/json/value.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/package_download.h>
#include <velmora/update/nyapp_update.h>
#include <velmora/update/provider.h>
#include <velmora/update/signed_manifest.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

class UpdateManager;

// What the store works over. Every member has a process-wide default (StoreEnvironment::
// with_defaults): the registered platform, the process-wide metadata database, the registered
// update provider, the configured trusted keys and this process's signature facts.
struct StoreEnvironment {
    // The platform (data, cache and resource directories); null before the runtime starts.
    std::function<std::shared_ptr<platform::Platform>()> platform;
    std::function<std::expected<metadata::MetadataIndex, NyAppError>()> index;
    // The registered update provider; null while none is registered (checks then answer "no
    // update", first installs from the network are refused).
    std::function<std::shared_ptr<update::UpdateProvider>()> update_provider;
    std::function<std::vector<std::string>()> trusted_keys;
    std::function<update::SignatureEnvironment()> signature_environment;
    // Hands an app event to the app's logic; answers whether it was delivered. Without it
    // events are logged and dropped.
    std::function<bool(std::string const& app_id, std::string const& event, json::Value payload)> publish_app_event;
    // How packages are downloaded: the shared download over its own facility by default.
    PackageDownloadOptions download;

    StoreEnvironment with_defaults() &&;

    // The store's manager over `over` (this environment's platform when null); an error before
    // the runtime starts.
    std::expected<UpdateManager, NyAppError> update_manager(std::shared_ptr<platform::Platform> over = nullptr) const;
};

// A store failure as the drivers see it: not found, invalid parameter, unsupported (also a
// locked surface role), I/O keep their kind; the runtime-upgrade host error stays one; any
// other host error is Runtime "{code}: {message}"; the rest Runtime.
update::UpdateError to_update_error(NyAppError const& error);

class BoundNyAppUpdateHost final : public update::nyapp::NyAppUpdateHost {
public:
    BoundNyAppUpdateHost(std::string app_id, std::optional<std::string> current_version, update::Channel channel,
        std::shared_ptr<StoreEnvironment const> environment);

    std::string const& app_id() const override { return m_app_id; }
    update::Channel channel() const override { return m_channel; }
    std::optional<std::string> const& current_version() const { return m_current_version; }

    bool is_ota_managed() override;
    std::expected<bool, update::UpdateError> is_installed() override;
    bool is_bundled_available() override;
    void register_builtin_bundle() override;
    bool has_update_provider() override;
    std::expected<std::optional<std::string>, update::UpdateError> installed_version() override;
    std::expected<std::optional<std::string>, update::UpdateError> installed_checksum() override;
    void check_latest_update(std::optional<std::string> installed_version, update::nyapp::CheckDone done) override;
    void check_exact_update(std::string version, update::nyapp::CheckDone done) override;
    std::expected<bool, update::UpdateError> has_downloaded_update(std::string const& version,
        std::string const& checksum) override;
    std::expected<void, update::UpdateError> download_update(update::UpdatePackageInfo const& package) override;
    void emit_update_ready(std::string const& version) override;
    void emit_update_failed(update::UpdatePackageInfo const& package, std::string const& error) override;
    void log_warning(std::string const& message) override;

    // The store's manager for this app; an error before the runtime starts.
    std::expected<UpdateManager, NyAppError> manager() const;

private:
    void check(update::NyAppUpdateQuery query, update::nyapp::CheckDone done);
    std::expected<std::optional<metadata::NyAppRecord>, update::UpdateError> installed_record() const;

    std::string m_app_id;
    std::optional<std::string> m_current_version;
    update::Channel m_channel;
    std::shared_ptr<StoreEnvironment const> m_env;
};

}
