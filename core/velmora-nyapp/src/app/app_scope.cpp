/*
 * Ties resource access to one app session. for_nyapp copies the app's folders, id and session
 * number into a scope, and a later path lookup first goes through live_owner, which checks that
 * the app object still exists and still runs that same session. A scope kept past its session thus
 * gets an error instead of another session's files.
 */
#include <velmora/nyapp/app/app_scope.h>

#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>

namespace velmora::nyapp {

std::expected<std::shared_ptr<NyApp>, NyAppError> AppResourceGrants::live_owner() const
{
    auto live = app.lock();
    if (!live)
        return std::unexpected(NyAppError::resource_not_found("nyapp resource scope is no longer live"));
    auto const status = live->session().status();
    // Closing, Closed and Restarting count as not running, so lookups fail once the session leaves
    // Opened.
    bool const running = status == NyAppSessionStatus::Opening || status == NyAppSessionStatus::Opened;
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
    auto live = VELMORA_TRY(owner.live_owner());
    return live->resolve_accessible_path(path);
}

}
