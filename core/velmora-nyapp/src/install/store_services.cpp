/*
 * Connects the mini-app store to the running host: callbacks left empty in the options get host
 * defaults, and the services object built from them handles opening, update checks, downloaded
 * updates and uninstalling. An open passes the home-app check and the registry's gate before a
 * first install, while an update check needs a live, OTA-managed app. Both build a short-lived
 * update host over the shared environment and hand blocking work to spawn_blocking.
 * install_store_slots puts one services object in a process-wide slot and installs hooks that hold
 * it weakly or look the slot up again when they are called.
 */
#include <velmora/nyapp/install/store_services.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/update_policy.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/routes/app_navigation_routes.h>
#include <velmora/nyapp/routes/ui_event_delegate.h>
#include <velmora/update/periodic.h>

#include <asio/steady_timer.hpp>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/host_permissions.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/install/plugins.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <mutex>

namespace velmora::nyapp {

namespace {

// A timer on the host executor; long waits are taken in steps the timer can represent.
void schedule_on_host_executor(std::chrono::nanoseconds delay, base::Task task)
{
    // One step is a year at most: a delay of 400 days first waits 365, then is scheduled again
    // with the remaining 35. Adding a huge delay to the clock's current time in one go could
    // overflow the time point.
    constexpr auto max_step = std::chrono::nanoseconds(std::chrono::hours(24 * 365));
    auto executor = base::host_executor();
    auto const step = std::min(delay, max_step);
    auto const rest = delay - step;
    auto timer = std::make_shared<asio::steady_timer>(executor->context(), step);
    auto shared_task = std::make_shared<base::Task>(std::move(task));
    // The handler holds the timer itself, because destroying an Asio timer aborts its wait and the
    // task would be lost.
    timer->async_wait([timer, shared_task, rest](std::error_code const& error) {
        if (error)
            return;
        // For a delay of up to a year the rest is zero, so the task runs on this first expiry.
        if (rest > std::chrono::nanoseconds::zero()) {
            schedule_on_host_executor(rest, std::move(*shared_task));
            return;
        }
        (*shared_task)();
    });
}

// The mutex guards the pointer, as the store may be installed on one thread and looked up on
// another.
struct Slots {
    std::mutex mutex;
    std::shared_ptr<NyAppStoreServices> services;
};

Slots& slots()
{
    static Slots s_slots;
    return s_slots;
}

// The update events reach the app's logic through the running apps' manager, found at the
// moment of the event: the store is built before the runtime has started its workers.
StoreServicesOptions with_app_events(StoreServicesOptions options)
{
    // A callback given by the caller wins; only an empty one is replaced.
    if (!options.environment.publish_app_event)
        options.environment.publish_app_event = [](std::string const& app_id, std::string const& event,
                                                    json::Value payload) {
            auto manager = registry_manager();
            // Without a manager or a logic service the result is false, which the update host logs
            // as an event that was not delivered.
            auto logic = manager ? manager->services().logic : nullptr;
            return logic && logic->publish_app_event(app_id, event, std::optional<json::Value>(std::move(payload)));
        };
    return options;
}

}

// The event callback has to be in place before the environment becomes a shared const object,
// which the update hosts and background jobs then use. The environment inside m_options is moved
// from here, so later code must read m_env instead.
NyAppStoreServices::NyAppStoreServices(StoreServicesOptions options)
    : m_options(with_app_events(std::move(options)))
    , m_env(std::make_shared<StoreEnvironment const>(std::move(m_options.environment).with_defaults()))
{
    // The defaults below fill only what the caller left empty, so a single callback can be
    // replaced without touching the others.
    if (!m_options.registry)
        m_options.registry = registry::NyAppRegistry::shared();
    if (!m_options.home_app_id)
        m_options.home_app_id = [] { return app_context::home_app_id(); };
    if (!m_options.live_app)
        m_options.live_app = [](std::string const& app_id) -> std::optional<StoreServicesOptions::LiveApp> {
            auto app = runtime_registry::try_get(app_id);
            if (!app)
                return std::nullopt;
            // Read from the running app on each call and not cached, so a check works with the
            // channel and version of that moment.
            return StoreServicesOptions::LiveApp { app->channel(), app->is_ota_managed(), app->current_version() };
        };
    if (!m_options.spawn)
        m_options.spawn = [](base::Task task) { base::host_executor()->spawn(std::move(task)); };
    if (!m_options.schedule_after)
        m_options.schedule_after = schedule_on_host_executor;
    if (!m_options.next_check_delay)
        m_options.next_check_delay = [](std::chrono::nanoseconds interval) {
            return app_context::update::next_check_delay(interval);
        };
    if (!m_options.spawn_blocking)
        m_options.spawn_blocking = [](base::Task job) { base::host_executor()->spawn_blocking(std::move(job)); };
    if (!m_options.prepare_dev_bundle)
        m_options.prepare_dev_bundle
            = [](std::string const& app_id) { prepare_dev_bundle_source(app_id, runtime_registry::running_nyapps()); };
}

// An index that cannot be opened and a failed lookup both read as false, so false does not prove
// that nothing is recorded. Unlike the update host's check of the same name, this one compares no
// version and does not look for the archive on disk.
bool NyAppStoreServices::has_downloaded_update(std::string const& app_id, update::Channel channel)
{
    auto index = m_env->index();
    if (!index)
        return false;
    auto pending = index->downloaded_get(app_id, channel);
    return pending && pending->has_value();
}

std::expected<void, NyAppError> NyAppStoreServices::apply_downloaded_update(
    std::shared_ptr<platform::Platform> const& platform, std::string const& app_id, update::Channel channel)
{
    // A null platform is allowed: the manager then uses the one from the environment. If no
    // manager can be built, the macro returns its error from here.
    auto manager = VELMORA_TRY(m_env->update_manager(platform));
    return manager.apply_downloaded_update(app_id, channel);
}

// Hands the preparation to spawn_blocking and answers through done from within that job, so the
// callback must not rely on running on the caller's thread. A std::exception becomes a runtime
// error, which means the caller still gets an answer.
void NyAppStoreServices::prepare_nyapp_open(std::string const& app_id, update::Channel channel,
    std::move_only_function<void(std::expected<void, NyAppError>)> done)
{
    // The job keeps the services alive until it ends.
    m_options.spawn_blocking([this, self = weak_from_this().lock(), app_id, channel, done = std::move(done)]() mutable {
        std::expected<void, NyAppError> result;
        try {
            result = prepare_open_blocking(app_id, channel);
        } catch (std::exception const& error) {
            result = std::unexpected(NyAppError::runtime(fmt::format("open preparation failed: {}", error.what())));
        }
        // Outside the try block, so that an exception thrown by done itself is not taken for a
        // failed preparation and answered a second time.
        done(std::move(result));
    });
}

// The order of the checks matters: a known home id, a live home app, the registry's gate, then the
// first install. With the home app "home" not yet live, opening "home" succeeds at once, while
// opening "shop" fails as resource not found.
std::expected<void, NyAppError> NyAppStoreServices::prepare_open_blocking(std::string const& app_id, update::Channel channel)
{
    auto const home = m_options.home_app_id();
    if (!home)
        return std::unexpected(NyAppError::runtime("host app config is not initialized"));
    if (!m_options.live_app(*home)) {
        // The home app opens before anything else is live: no gate, no install (start-up
        // installs it from the application's resources).
        if (app_id == *home)
            return {};
        return std::unexpected(NyAppError::resource_not_found(fmt::format("home nyapp '{}' not found", *home)));
    }
    // The gate stands before the install so that an app that may not be opened is not installed
    // first.
    if (auto allowed = m_options.registry->ensure_open_allowed(app_id); !allowed)
        return allowed;
    return ensure_first_install(app_id, channel);
}

std::expected<void, NyAppError> NyAppStoreServices::ensure_first_install(std::string const& app_id, update::Channel channel)
{
    try {
        m_options.prepare_dev_bundle(app_id);
    } catch (std::exception const& error) {
        // Its outcome is not ours to judge: a failed synchronisation leaves the store's copy.
        log::new_log_message(log::LogTag::Native, fmt::format("development bundle preparation failed: {}", error.what()))
            .with_level(log::LogLevel::Warn)
            .with_appid(app_id);
    }
    // Binds app, channel and shared environment for this one call. No current version is passed,
    // since a first install does not start from a running one.
    BoundNyAppUpdateHost host(app_id, std::nullopt, channel, m_env);
    auto installed = update::nyapp::ensure_first_install(host, m_options.foreground_timeout);
    if (!installed)
        return std::unexpected(NyAppError::from(std::move(installed).error()));
    return {};
}

// Unlike a first install, this asks for one given version and does not prepare a development
// bundle beforehand.
std::expected<void, NyAppError> NyAppStoreServices::ensure_target_version_ready(
    std::string const& app_id, update::Channel channel, std::string_view target_version)
{
    BoundNyAppUpdateHost host(app_id, std::nullopt, channel, m_env);
    auto ready = update::nyapp::ensure_target_version_ready(host, target_version, m_options.foreground_timeout);
    if (!ready)
        return std::unexpected(NyAppError::from(std::move(ready).error()));
    return {};
}

// Only a live app is checked, because its running version and OTA flag come from the app itself.
void NyAppStoreServices::schedule_nyapp_update_check(std::string const& app_id, update::Channel channel)
{
    auto live = m_options.live_app(app_id);
    if (!live) {
        log::new_log_message(log::LogTag::Native, fmt::format("NyApp '{}' not found for background update check", app_id))
            .with_level(log::LogLevel::Warn)
            .with_appid(app_id);
        return;
    }
    // An app that is not OTA-managed, or that runs on another channel than the one asked for, is
    // passed over silently. Otherwise the version running on one channel would be checked against
    // the packages of another.
    if (live->ota_managed && live->channel == channel)
        spawn_background_update_check(app_id, channel, std::move(live->current_version));
}

// The job outlives the caller's arguments, so it carries its own id and version and shares the
// environment.
void NyAppStoreServices::spawn_background_update_check(
    std::string const& app_id, update::Channel channel, std::string current_version)
{
    // The check blocks while it waits for the provider and the download: the blocking pool.
    m_options.spawn_blocking([self = weak_from_this().lock(), env = m_env, app_id, channel,
                                 current_version = std::move(current_version)]() mutable {
        // The version is copied into the host here and moved into the check on the next line, so
        // the two must stay in this order.
        BoundNyAppUpdateHost host(app_id, current_version, channel, env);
        update::nyapp::run_background_update_check(host, std::move(current_version));
    });
}

void NyAppStoreServices::start_home_update_poll(std::chrono::nanoseconds interval)
{
    // The exchange sets the flag and returns its old value in one step, so of two concurrent calls
    // only one goes on. Later calls do nothing, even with a different interval.
    if (m_home_poll_started.exchange(true))
        return;
    std::weak_ptr<NyAppStoreServices> weak = weak_from_this();
    // Services not owned by a shared pointer (tests) are used directly; shared ones only
    // while they live.
    auto* raw = weak.expired() ? this : nullptr;
    auto check = [weak, raw] {
        auto self = weak.lock();
        auto* services = self ? self.get() : raw;
        if (!services)
            return;
        // The home app is looked up anew on each tick, so one that starts late or changes its
        // channel is picked up by the next check.
        auto const home = services->m_options.home_app_id();
        if (!home)
            return;
        auto live = services->m_options.live_app(*home);
        if (live && live->ota_managed)
            services->spawn_background_update_check(*home, live->channel, std::move(live->current_version));
    };
    // The loop gets copies of the scheduling callbacks and does not need the services object to
    // keep ticking. Plain spawn is enough, as a tick only hands its real work on to
    // spawn_blocking.
    m_options.spawn([interval, check = std::move(check), schedule_after = m_options.schedule_after,
                        next_delay = m_options.next_check_delay]() mutable {
        update::periodic::run_periodic_checks(interval, std::move(check),
            [schedule_after](std::chrono::nanoseconds delay, std::move_only_function<void()> task) {
                schedule_after(delay, std::move(task));
            },
            next_delay);
    });
}

std::expected<void, NyAppError> NyAppStoreServices::uninstall_all(std::string const& app_id)
{
    auto manager = VELMORA_TRY(m_env->update_manager());
    UninstallServices services;
    services.registry = m_options.registry;
    return manager.uninstall_all(app_id, std::move(services));
}

// Plugins are installed against the same environment and through the same blocking callback as the
// apps.
std::shared_ptr<PluginInstaller> NyAppStoreServices::plugin_installer()
{
    return plugins::make_plugin_installer(m_env, m_options.spawn_blocking);
}

void NyAppStoreServices::notify_open_blocked(NyAppError const& error) { registry::notify_open_blocked(error); }

std::shared_ptr<NyAppStoreServices> make_store_services(StoreServicesOptions options)
{
    return std::make_shared<NyAppStoreServices>(std::move(options));
}

// The slot is filled before the hooks are installed, so a hook that looks the store up finds this
// one.
void install_store_slots(std::shared_ptr<NyAppStoreServices> services)
{
    {
        // Held for the assignment only: installed_store_services() takes the same mutex, which is
        // not recursive, so a hook calling it under this lock would deadlock.
        std::lock_guard lock(slots().mutex);
        slots().services = services;
    }
    std::weak_ptr<NyAppStoreServices> weak = services;
    // The grant source is set once per process; the first store's stays.
    (void)install_host_grant_source(std::make_shared<RegistryHostGrantSource>(services->registry(),
        [weak](base::Task job) {
            // A job that arrives after the store is gone is dropped.
            if (auto services = weak.lock())
                services->run_blocking(std::move(job));
        }));
    install_target_version_preparer([weak](std::string const& app_id, update::Channel channel,
                                        std::shared_ptr<NyApp> const&, std::string const& version,
                                        AppNavigationServices::Done done) {
        // The strong pointer taken here moves on into the job, so the store lives until done has
        // been called. If it is already gone, done gets an error instead of waiting for an answer
        // that cannot come.
        auto services = weak.lock();
        if (!services)
            return done(std::unexpected(NyAppError::runtime("the mini-app store is gone")));
        services->run_blocking([services, app_id, channel, version, done = std::move(done)]() mutable {
            done(services->ensure_target_version_ready(app_id, channel, version));
        });
    });
    install_update_check_scheduler([weak](std::string const& app_id, update::Channel channel) {
        if (auto services = weak.lock())
            services->schedule_nyapp_update_check(app_id, channel);
    });
    // Uninstalls within the call and returns the result directly, unlike the version preparer
    // above, which answers through its callback.
    install_app_uninstaller([weak](std::string const& app_id) -> std::expected<void, NyAppError> {
        auto services = weak.lock();
        if (!services)
            return std::unexpected(NyAppError::runtime("the mini-app store is gone"));
        return services->uninstall_all(app_id);
    });
    // The page instances' update checks go to whichever store is installed when they ask.
    install_store_update_checks({
        .schedule_check =
            [](std::string const& app_id, update::Channel channel) {
                if (auto services = installed_store_services())
                    services->schedule_nyapp_update_check(app_id, channel);
            },
        .start_poll =
            [](std::chrono::nanoseconds interval) {
                if (auto services = installed_store_services())
                    services->start_home_update_poll(interval);
            },
    });
}

// The copy is made under the lock, so the caller keeps this store alive even if another is
// installed meanwhile. Null until the first install.
std::shared_ptr<NyAppStoreServices> installed_store_services()
{
    std::lock_guard lock(slots().mutex);
    return slots().services;
}

}
