/*
 * Ties an app's directories and its caller identity to one live session. AppScope records the
 * roots and ids and holds the app weakly through AppResourceGrants, whose live_owner tests that
 * link anew on each use. AppCaller wraps such a scope, and HostInvocationContext pairs a caller
 * with the app it acts for.
 */
#include <velmora/nyapp/routes/app_scope.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/routes/host_routes.h>

namespace velmora::nyapp {

std::expected<std::shared_ptr<NyApp>, NyAppError> AppResourceGrants::live_owner() const
{
    auto live = app.lock();
    if (!live)
        return std::unexpected(NyAppError::resource_not_found("nyapp resource scope is no longer live"));
    auto const status = live->session().status();
    bool const running = status == NyAppSessionStatus::Opening || status == NyAppSessionStatus::Opened;
    // A live object is not enough: a scope made for session 7 is refused once the app reports
    // session 8, or when the session is neither opening nor opened. app_id is tested for null
    // before it is read.
    if (!app_id || live->appid() != *app_id || live->session().id() != session_id || !running)
        return std::unexpected(NyAppError::resource_not_found("nyapp resource scope no longer matches its native session"));
    return live;
}

AppScope AppScope::for_nyapp(std::shared_ptr<NyApp> const& app)
{
    auto id = std::make_shared<std::string const>(app->appid());
    auto const session = app->session().id();
    return AppScope {
        .roots = { app->nyapp_dir(), app->user_data_dir(), app->user_cache_dir(), app->temp_dir() },
        .app_id = id,
        .session_id = session,
        .owner = AppResourceGrants { id, app, session },
    };
}

std::expected<std::filesystem::path, NyAppError> AppScope::resolve_accessible_path(std::string_view path) const
{
    auto live = owner.live_owner();
    if (!live)
        return std::unexpected(std::move(live).error());
    return (*live)->resolve_accessible_path(path);
}

AppCaller AppCaller::for_nyapp(std::shared_ptr<NyApp> const& app)
{
    auto scope = std::make_shared<AppScope const>(AppScope::for_nyapp(app));
    // Braces evaluate left to right, so `scope` is read for the ids before the last element moves
    // it.
    return AppCaller { *scope->app_id, scope->session_id, app->session_class(), std::move(scope) };
}

std::expected<HostInvocationContext, NyAppError> HostInvocationContext::for_logic_context(
    std::expected<std::shared_ptr<NyApp>, NyAppError> owner)
{
    if (!owner)
        return std::unexpected(std::move(owner).error());
    auto app = std::move(*owner);
    return HostInvocationContext { AppCaller::for_nyapp(app), std::nullopt, std::move(app) };
}

std::optional<HostInvocationContext> HostInvocationContext::for_dispatch(
    std::shared_ptr<NyApp> app, AuthenticatedCaller const& caller, std::string page_instance_id)
{
    // Only an AppCaller is matched against the app; other callers pass with whatever app came,
    // even null.
    if (auto const* app_caller = std::get_if<AppCaller>(&caller)) {
        // The same ids are not enough: the caller must have been made for this very object.
        if (!app || app_caller->app_id != app->appid() || app_caller->session_id != app->session().id() || !app_caller->scope
            || app_caller->scope->owner.app.lock() != app)
            return std::nullopt;
    }
    return HostInvocationContext { caller, std::move(page_instance_id), std::move(app) };
}

}
