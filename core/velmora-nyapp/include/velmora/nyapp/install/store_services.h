#pragma once

// The store's side of opening a mini-app, as the lifecycle manager asks for it: the registry
// gate, the first installation (from the application's resources or the update provider),
// pending downloaded updates and their apply.
//
// Production start-up builds it once, with no arguments, hands it to the runtime wiring and
// fills the process-wide slots the navigation routes and the page instances use:
//
//     auto store = nyapp::make_store_services();
//     nyapp::install_store_slots(store);
//     wiring.store = store;
//
// Every dependency is then found at the moment of use (the registered platform, the
// process-wide metadata database, the provider slots, the runtime's manager of running apps,
// whose logic services take the "UpdateReady" and "UpdateFailed" events), so it may be built
// before the runtime starts. The options exist for tests and tools.

#include <velmora/base/threads/host_executor.h>
#include <velmora/nyapp/install/update_host.h>
#include <velmora/nyapp/manager/store_services.h>

#include <atomic>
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
class PluginInstaller;

struct StoreServicesOptions {
    // The store, provider, signature and event access; unset members take the process-wide
    // defaults (StoreEnvironment::with_defaults), and app events go to the logic of the
    // running apps' manager.
    StoreEnvironment environment;
    // The registry gate; the process-wide registry by default.
    std::shared_ptr<registry::NyAppRegistry> registry;
    // The configured home app id; the application configuration's by default.
    std::function<std::optional<std::string>()> home_app_id;
    // What the update checks need of a live instance: the runtime's manager of running apps
    // by default (nothing is live before it exists).
    struct LiveApp {
        update::Channel channel = update::Channel::Release;
        // False for an app served from a development bundle root.
        bool ota_managed = true;
        // The installed record's version, else the manifest's, else "0.0.1".
        std::string current_version;
    };
    std::function<std::optional<LiveApp>(std::string const& app_id)> live_app;
    // Runs a short task; the host executor by default.
    std::function<void(base::Task)> spawn;
    // Runs a task after a delay; a timer of the host executor by default.
    std::function<void(std::chrono::nanoseconds, base::Task)> schedule_after;
    // The home poll's wait for an interval: the interval plus a jitter under a tenth of it.
    std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> next_check_delay;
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

    // A background check after an open: only for a live app managed by updates whose
    // instance runs on `channel` ("NyApp '{}' not found for background update check" when it
    // is not live). Runs detached; its outcome reaches the app as an event or the log.
    void schedule_nyapp_update_check(std::string const& app_id, update::Channel channel);
    // The background check of a live app with its current version.
    void spawn_background_update_check(std::string const& app_id, update::Channel channel, std::string current_version);
    // The home app's periodic check; only the first call does anything. Each period waits the
    // jittered delay of `interval`, then checks the home app when it is live and managed by
    // updates.
    void start_home_update_poll(std::chrono::nanoseconds interval);

    // Removes the app from the store (UpdateManager::uninstall_all); refused while it is open.
    std::expected<void, NyAppError> uninstall_all(std::string const& app_id);

    std::shared_ptr<StoreEnvironment const> environment() const { return m_env; }
    std::shared_ptr<registry::NyAppRegistry> const& registry() const { return m_options.registry; }
    // The logic workers' plugin installer over this store.
    std::shared_ptr<PluginInstaller> plugin_installer();
    // Runs a job on the blocking pool of these services.
    void run_blocking(base::Task job) { m_options.spawn_blocking(std::move(job)); }

private:
    StoreServicesOptions m_options;
    std::shared_ptr<StoreEnvironment const> m_env;
    std::atomic<bool> m_home_poll_started { false };
};

// The store services over the process-wide defaults (see above); `options` override them.
std::shared_ptr<NyAppStoreServices> make_store_services(StoreServicesOptions options = {});

// Makes `services` the process's store: the running apps' host grant source (set once), the
// navigation routes' exact-version preparer and update check scheduler, the capsule's
// uninstaller, and the home app's update checks that the page instances start. A later call
// replaces the earlier one.
void install_store_slots(std::shared_ptr<NyAppStoreServices> services);
// The installed store, or null.
std::shared_ptr<NyAppStoreServices> installed_store_services();

}
