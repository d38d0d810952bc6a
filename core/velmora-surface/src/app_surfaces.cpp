/*
 * Looks up, closes and forgets the surfaces an app holds, keeping three places in step: the
 * records in each app's state, the window's surface graph and the platform's own views. A close
 * runs through them in a fixed order, platform first, then the graph, then the records of
 * whichever apps held what was removed. The list of running apps and the window come from the
 * context and may be missing, in which case the steps that need them are skipped.
 */
#include <velmora/surface/app_surfaces.h>

#include <velmora/base/text/strings.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/controller.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::surface {

namespace {

// Takes the app's state lock first and the surfaces mutex second, the order used throughout here;
// taking them the other way round elsewhere could deadlock. An id without a record is a no-op.
void drop_record(nyapp::NyApp& app, std::string const& id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    guard.state.surfaces.value.erase(id);
}

std::shared_ptr<nyapp::NyApp> running_app(AppSurfaceContext const& context, std::string_view app_id)
{
    if (!context.running_apps)
        return nullptr;
    for (auto& app : context.running_apps())
        if (app && app->appid() == app_id)
            return app;
    return nullptr;
}

}

bool has_surface(nyapp::NyApp& app, std::string_view surface_id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    return guard.state.surfaces.value.contains(std::string(surface_id));
}

std::vector<std::string> surface_ids(nyapp::NyApp& app)
{
    std::vector<std::string> ids;
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    for (auto const& [id, record] : guard.state.surfaces.value)
        ids.push_back(id);
    return ids;
}

// Asks the running apps in list order, locking one app at a time, and the first that holds the id
// wins.
std::optional<std::string> surface_owner_appid(AppSurfaceContext const& context, std::string_view surface_id)
{
    if (!context.running_apps)
        return std::nullopt;
    for (auto const& app : context.running_apps())
        if (app && has_surface(*app, surface_id))
            return app->appid();
    return std::nullopt;
}

std::expected<void, SurfaceError> close_surface(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view surface_id, std::string_view reason)
{
    auto const id = std::string(base::trim(surface_id));
    if (id.empty())
        return std::unexpected(SurfaceError::invalid_parameter("surface id must not be empty"));
    auto* window = context.window.get();
    // A surface that neither the app nor the window knows counts as closed already, so closing
    // twice succeeds.
    if (!has_surface(app, id) && !(window && window->contains(id)))
        return {};
    if (window && window->is_root_main(id))
        return std::unexpected(SurfaceError::role_locked(fmt::format("root main surface '{}' cannot be closed", id)));
    // The surface may be held by an app other than the one passed in; the platform is given the
    // holder's id, and the caller's when no holder is found.
    auto const owner = surface_owner_appid(context, id).value_or(app.appid());
    auto const& platform = app.runtime();
    // The platform goes first: when it refuses, the graph and the records are still untouched.
    if (!platform || !platform->ui().close_surface(id, owner, std::string(reason)))
        return std::unexpected(SurfaceError::from(
            platform::PlatformError::platform(fmt::format("Failed to close surface: id={}, appid={}", id, owner))));
    // Closing one surface may remove others from the graph. The requested id is added when the
    // graph did not list it, or when there is no window, so its record is considered below as
    // well.
    auto removed = window ? window->close(id, reason).into_removed() : std::vector<std::string> {};
    if (std::ranges::find(removed, id) == removed.end())
        removed.push_back(id);
    for (auto const& gone : removed) {
        if (auto holder = surface_owner_appid(context, gone)) {
            if (*holder == app.appid())
                drop_record(app, gone);
            else if (auto other = running_app(context, *holder))
                drop_record(*other, gone);
        }
    }
    return {};
}

void close_surfaces(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::vector<std::string> const& ids, std::string_view reason)
{
    for (auto const& id : ids) {
        // A refusal is logged and the loop goes on, so one stubborn surface does not keep the rest
        // open.
        if (auto closed = close_surface(app, context, id, reason); !closed)
            log::new_log_message(log::LogTag::Native, fmt::format("Failed to close surface {}: {}", id, closed.error().to_string()))
                .with_level(log::LogLevel::Warn)
                .with_appid(app.appid());
    }
}

void close_surfaces_hosting(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view page_instance_id, std::string_view reason)
{
    std::vector<std::string> ids;
    {
        // The ids are gathered in a block of their own, because close_surface takes these same
        // locks again.
        auto guard = app.lock_state();
        std::lock_guard lock(guard.state.surfaces.mutex);
        for (auto const& [id, record] : guard.state.surfaces.value)
            if (record.page_instance_id && *record.page_instance_id == page_instance_id)
                ids.push_back(id);
    }
    close_surfaces(app, context, ids, reason);
}

// Unlike close_surface this never calls the platform: it only drops the app's record and the
// graph's node. Blank ids and root mains are ignored silently.
void forget_surface_with_reason(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view surface_id, std::string_view reason)
{
    auto const id = std::string(base::trim(surface_id));
    if (id.empty())
        return;
    if (context.window && context.window->is_root_main(id))
        return;
    drop_record(app, id);
    if (context.window)
        (void)context.window->close(id, reason);
}

}
