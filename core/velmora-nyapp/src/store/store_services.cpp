/*
 * Decides whether a mini-app may open and gets its bundle in place first. prepare_nyapp_open moves
 * the work to a blocking job, where prepare_open_blocking checks the home app, then the registry's
 * gate, then runs the first install; the result comes back through the callback. Downloaded
 * updates are looked up and applied through the index of the shared environment m_env. The hooks
 * in the options decide how these steps reach the rest of the host.
 */
#include <velmora/nyapp/store/store_services.h>

#include <velmora/app_context/access.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/manager/runtime_registry.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/install.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>

#include <exception>

namespace velmora::nyapp {

// m_env is built from m_options, so the class has to declare m_options first. Afterwards read the
// environment through m_env, since the one in m_options may have been moved from.
NyAppStoreServices::NyAppStoreServices(StoreServicesOptions options)
    : m_options(std::move(options))
    , m_env(std::make_shared<StoreEnvironment const>(std::move(m_options.environment).with_defaults()))
{
    // Only hooks left empty get a default, so a caller can replace one and keep the others.
    if (!m_options.registry)
        m_options.registry = registry::NyAppRegistry::shared();
    if (!m_options.home_app_id)
        m_options.home_app_id = [] { return app_context::home_app_id(); };
    if (!m_options.is_live)
        m_options.is_live = [](std::string const& app_id) { return runtime_registry::try_get(app_id) != nullptr; };
    if (!m_options.spawn_blocking)
        m_options.spawn_blocking = [](base::Task job) { base::host_executor()->spawn_blocking(std::move(job)); };
    if (!m_options.prepare_dev_bundle)
        m_options.prepare_dev_bundle
            = [](std::string const& app_id) { prepare_dev_bundle_source(app_id, runtime_registry::running_nyapps()); };
}

// An index that cannot be opened or read counts as no update, so the caller cannot tell a failure
// from an absent download.
bool NyAppStoreServices::has_downloaded_update(std::string const& app_id, update::Channel channel)
{
    auto index = m_env->index();
    if (!index)
        return false;
    auto pending = index->downloaded_get(app_id, channel);
    // Two layers are tested: the lookup succeeded, and it found an entry.
    return pending && pending->has_value();
}

std::expected<void, NyAppError> NyAppStoreServices::apply_downloaded_update(
    std::shared_ptr<platform::Platform> const& platform, std::string const& app_id, update::Channel channel)
{
    // The caller's platform wins; the environment's own is the fallback.
    auto target = platform ? platform : m_env->platform();
    if (!target)
        return std::unexpected(NyAppError::runtime("the mini-app runtime is not started"));
    auto index = m_env->index();
    if (!index)
        return std::unexpected(index.error());
    UpdateManager manager(StoreDirs { target->data_dir(), target->cache_dir() }, std::move(*index));
    return manager.apply_downloaded_update(app_id, channel);
}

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
        // Called outside the try block, so an exception thrown by the callback is not caught and
        // reported to it a second time.
        done(std::move(result));
    });
}

std::expected<void, NyAppError> NyAppStoreServices::prepare_open_blocking(std::string const& app_id, update::Channel channel)
{
    auto const home = m_options.home_app_id();
    if (!home)
        return std::unexpected(NyAppError::runtime("host app config is not initialized"));
    if (!m_options.is_live(*home)) {
        // The home app opens before anything else is live: no gate, no install (start-up
        // installs it from the application's resources).
        if (app_id == *home)
            return {};
        // Until the home app is live, other apps are refused here, before the registry is asked.
        return std::unexpected(NyAppError::resource_not_found(fmt::format("home nyapp '{}' not found", *home)));
    }
    // The gate comes before the install, so a refused app gets nothing installed.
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
    BoundNyAppUpdateHost host(app_id, std::nullopt, channel, m_env);
    auto installed = update::nyapp::ensure_first_install(host, m_options.foreground_timeout);
    if (!installed)
        return std::unexpected(NyAppError::from(std::move(installed).error()));
    return {};
}

// Neither the open gate nor the development bundle step runs here, unlike on the path through
// prepare_open_blocking.
std::expected<void, NyAppError> NyAppStoreServices::ensure_target_version_ready(
    std::string const& app_id, update::Channel channel, std::string_view target_version)
{
    BoundNyAppUpdateHost host(app_id, std::nullopt, channel, m_env);
    auto ready = update::nyapp::ensure_target_version_ready(host, target_version, m_options.foreground_timeout);
    if (!ready)
        return std::unexpected(NyAppError::from(std::move(ready).error()));
    return {};
}

void NyAppStoreServices::notify_open_blocked(NyAppError const& error) { registry::notify_open_blocked(error); }

std::shared_ptr<NyAppStoreServices> make_store_services(StoreServicesOptions options)
{
    // Shared ownership is required: prepare_nyapp_open takes its owner from weak_from_this(),
    // which is empty for an object that no shared_ptr owns, and the job would then hold nothing
    // alive.
    return std::make_shared<NyAppStoreServices>(std::move(options));
}

}
