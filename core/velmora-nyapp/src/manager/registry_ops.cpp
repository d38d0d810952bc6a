#include <velmora/nyapp/manager/registry_ops.h>

#include <velmora/app_context/access.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/package/authority.h>

#include <fmt/format.h>

namespace velmora::nyapp {

namespace {

NyAppError not_initialized()
{
    return NyAppError::runtime("NyApps manager not initialized");
}

}

std::shared_ptr<NyApps> registry_manager()
{
    return std::dynamic_pointer_cast<NyApps>(runtime_registry::get_nyapps_manager());
}

std::shared_ptr<PageInstance> runtime_registry::find_page_by_instance_id(std::string_view instance_id)
{
    auto manager = registry_manager();
    auto id = normalize_page_instance_id(instance_id);
    return manager && id ? manager->find_page_by_instance_id(*id) : nullptr;
}

LazyRuntimeOps::LazyRuntimeOps(ManagerLocator locate)
    : m_locate(std::move(locate))
{
}

std::shared_ptr<NyAppOperations> LazyRuntimeOps::operations()
{
    auto manager = m_locate ? m_locate() : nullptr;
    if (!manager)
        return nullptr;
    std::lock_guard lock(m_mutex);
    if (!m_operations || m_operations->manager() != manager)
        m_operations = std::make_shared<NyAppOperations>(std::move(manager));
    return m_operations;
}

Channel LazyRuntimeOps::resolve_open_channel(std::string const& app_id, std::optional<Channel> requested)
{
    if (auto ops = operations())
        return ops->resolve_open_channel(app_id, requested);
    return resolve_open_channel_with(app_id, requested, std::nullopt);
}

void LazyRuntimeOps::prepare_nyapp_open(std::string const& app_id, Channel channel, OpenDone done)
{
    if (auto ops = operations()) {
        ops->prepare_nyapp_open(app_id, channel, std::move(done));
        return;
    }
    done(std::unexpected(not_initialized()));
}

void LazyRuntimeOps::notify_open_blocked(NyAppError const& error)
{
    // Without a runtime nobody listens for blocked opens.
    if (auto ops = operations())
        ops->notify_open_blocked(error);
}

std::expected<std::shared_ptr<RunningNyApp>, NyAppError> LazyRuntimeOps::ensure_nyapp(
    std::string const& app_id, Channel channel)
{
    if (auto ops = operations())
        return ops->ensure_nyapp(app_id, channel);
    return std::unexpected(not_initialized());
}

std::expected<void, NyAppError> LazyRuntimeOps::open_nyapp(std::string const& app_id, NyAppStartupOptions options)
{
    if (auto ops = operations())
        return ops->open_nyapp(app_id, std::move(options));
    return std::unexpected(not_initialized());
}

std::shared_ptr<RunningNyApp> LazyRuntimeOps::try_get(std::string const& app_id)
{
    auto ops = operations();
    return ops ? ops->try_get(app_id) : nullptr;
}

NyAppControlAppOpener::NyAppControlAppOpener(
    ManagerLocator locate, std::function<std::optional<std::string>()> home_app_id)
    : m_locate(std::move(locate))
    , m_home_app_id(std::move(home_app_id))
{
    if (!m_home_app_id)
        m_home_app_id = [] { return app_context::home_app_id(); };
}

std::expected<std::string, NyAppError> NyAppControlAppOpener::open_control_app_page(
    NativeControlPlaneAuthority const& authority, std::string const& app_id, NyAppStartupOptions const& options)
{
    if (!authority.validate())
        return std::unexpected(NyAppError::runtime("control app bootstrap requires the live native host authority"));
    auto const home = m_home_app_id();
    if (!home || home->empty())
        return std::unexpected(NyAppError::runtime("control app identity is not initialized"));
    if (*home != app_id)
        return std::unexpected(
            NyAppError::runtime(fmt::format("control app identity mismatch: expected {}, got {}", *home, app_id)));
    auto manager = m_locate ? m_locate() : nullptr;
    if (!manager)
        return std::unexpected(not_initialized());

    auto const lacks_page = [&options](NyApp const& app) {
        return options.page_name && !find_page_path_by_name(app.config_snapshot(), *options.page_name);
    };
    auto const missing_page = [&options] { return NyAppError::resource_not_found("page name: " + *options.page_name); };

    std::shared_ptr<NyApp> app;
    {
        auto permit = manager->admission()->enter(app_id);
        VELMORA_TRY_VOID(permit);
        auto guard = manager->lock_transition(app_id);
        // The manager's own home id is the one sealed at the runtime's start.
        if (manager->home_app_id() != app_id)
            return std::unexpected(NyAppError::runtime(
                fmt::format("control app identity mismatch: {} is not the native-sealed home app", app_id)));
        if (auto live = manager->live(app_id); live && live->session_class() != NyAppSessionClass::ControlApp) {
            // Ending the running session for a page the app does not have would leave the user
            // with no app at all once the open fails.
            if (lacks_page(*live))
                return std::unexpected(missing_page());
            manager->destroy_nyapp_with_options(app_id, true);
        }
        auto ensured = manager->ensure_nyapp_with_session_class(app_id, options.channel, NyAppSessionClass::ControlApp);
        VELMORA_TRY_VOID(ensured);
        app = std::move(*ensured);
    }
    // Refused here rather than by the open: a failed open gives up the region it claimed, which
    // takes away the app the user sees.
    if (lacks_page(*app))
        return std::unexpected(missing_page());
    // NB: the open runs with the transition lock released; it takes the admission itself.
    VELMORA_TRY_VOID(manager->open(app, options));
    auto current = manager->live(app_id);
    if (!current)
        return std::unexpected(NyAppError::runtime("current control app session not found: " + app_id));
    if (current->session_class() != NyAppSessionClass::ControlApp)
        return std::unexpected(NyAppError::runtime("current app session is not ControlApp: " + app_id));
    return app_id;
}

}
