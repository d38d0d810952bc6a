#pragma once

// The store's side of opening a mini-app, as the lifecycle manager asks for it: the registry
// gate, the first installation (from the application's resources or the update provider),
// pending downloaded updates and their apply.
//
// Production start-up builds it once, with no arguments, and hands it to the runtime wiring:
//
//     wiring.store = nyapp::make_store_services();
//
// Every dependency is then found at the moment of use (the registered platform, the
// process-wide metadata database, the provider slots, the runtime's manager of running apps),
// so it may be built before the runtime starts. The options exist for tests and tools.

#include <velmora/base/host_executor.h>
#include <velmora/nyapp/manager/store_services.h>
#include <velmora/nyapp/store/update_host.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

namespace registry {
class NyAppRegistry;
}

struct StoreServicesOptions {
    // The store, provider, signature and event access; unset members take the process-wide
    // defaults (StoreEnvironment::with_defaults).
    StoreEnvironment environment;
    // The registry gate; the process-wide registry by default.
    std::shared_ptr<registry::NyAppRegistry> registry;
    // The configured home app id; the application configuration's by default.
    std::function<std::optional<std::string>()> home_app_id;
    // Whether the app has a live instance; the runtime's manager of running apps by default
    // (nothing is live before it exists).
    std::function<bool(std::string const& app_id)> is_live;
    // Runs a blocking job (the preparation waits on the registry, the provider and downloads);
    // the host executor's blocking pool by default.
    std::function<void(base::Task)> spawn_blocking;
    // Synchronises a development bundle before a first install; by default the development
    // tools' preparer, when one is set and the app is not live.
    std::function<void(std::string const& app_id)> prepare_dev_bundle;
    // The bound on an update check a user waits for (the message always names 15 s).
    std::chrono::milliseconds foreground_timeout = update::nyapp::FOREGROUND_UPDATE_TIMEOUT;
};

class NyAppStoreServices final : public StoreServices, public std::enable_shared_from_this<NyAppStoreServices> {
public:
    explicit NyAppStoreServices(StoreServicesOptions options);

    // A pending record exists for the app and channel; an unreadable store counts as none.
    bool has_downloaded_update(std::string const& app_id, update::Channel channel) override;
    // Installs the pending update into a new directory and switches the installed record;
    // `platform` may be null (the registered platform is used).
    std::expected<void, NyAppError> apply_downloaded_update(std::shared_ptr<platform::Platform> const& platform,
        std::string const& app_id, update::Channel channel) override;
    // On the blocking pool: the home app check, the registry gate (at most 3 s, failing
    // open), the first install (the check bounded by 15 s). `done` runs once.
    void prepare_nyapp_open(std::string const& app_id, update::Channel channel,
        std::move_only_function<void(std::expected<void, NyAppError>)> done) override;
    // A registry refusal goes to the open-blocked listener; anything else is logged.
    void notify_open_blocked(NyAppError const& error) override;

    // Blocking forms for callers that already run on a blocking thread (the script
    // navigator, declared surfaces, navigation between mini-apps).
    std::expected<void, NyAppError> prepare_open_blocking(std::string const& app_id, update::Channel channel);
    std::expected<void, NyAppError> ensure_first_install(std::string const& app_id, update::Channel channel);
    std::expected<void, NyAppError> ensure_target_version_ready(
        std::string const& app_id, update::Channel channel, std::string_view target_version);

    std::shared_ptr<StoreEnvironment const> environment() const { return m_env; }

private:
    StoreServicesOptions m_options;
    std::shared_ptr<StoreEnvironment const> m_env;
};

// The store services over the process-wide defaults (see above); `options` override them.
std::shared_ptr<NyAppStoreServices> make_store_services(StoreServicesOptions options = {});

}
