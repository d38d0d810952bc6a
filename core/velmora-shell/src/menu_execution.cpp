/*
 * Carries out the nyapp actions of a surface menu on a window and reports whether they were
 * accepted, along with a switcher snapshot. An intent gets through only if its revision equals the
 * switcher's current one and a live app is found behind the surface. Pinning and moving to the
 * side run on the calling thread, while a restart and the app's part of an uninstall run on
 * detached threads. For those two, accepted means only that the thread was started; a later
 * failure appears just as a warning in the log.
 */
#include <velmora/shell/menu_execution.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/shell/runtime.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/region_moves.h>

#include <fmt/format.h>

namespace velmora::shell {

namespace {

// The actions run for the user interface's intent performer, so their warnings carry its target.
void warn(std::string message, std::string_view app_id)
{
    log::new_log_message(log::LogTag::Native, std::move(message))
        .with_level(log::LogLevel::Warn)
        .with_target("velmora::apple")
        .with_appid(app_id);
}

// Nothing joins the thread after detach, so the body must own whatever it uses. The callers below
// capture shared pointers and flags by value for that reason.
bool spawn_detached(std::string name, std::function<void()> body)
{
    auto thread = base::Thread::spawn({ .name = std::move(name) }, std::move(body));
    if (!thread)
        return false;
    thread->detach();
    return true;
}

}

surface::HostSurfaceMenuExecution dispatch_provider_surface_menu_intent(
    SurfaceMenuIntent const& intent, MenuExecutionContext const& context)
{
    surface::HostSurfaceMenuExecution result;
    auto const& window = context.window;
    if (!window)
        return result;
    // Taken before the checks so that a refused intent still brings back the current state. An
    // intent made at revision 7 is returned without acting once the switcher is at 8.
    result.snapshot = window->switcher_snapshot();
    if (intent.action.owner != SurfaceMenuAction::Owner::Nyapp || result.snapshot.revision != intent.revision)
        return result;
    auto const surface_id = std::string(base::trim(intent.surface_id));
    auto content = window->main_surface_content(surface_id);
    auto const* shown = content ? std::get_if<surface::NyappContent>(&content->value) : nullptr;
    std::shared_ptr<nyapp::NyApp> target;
    // A live_app callback takes precedence over the manager. With neither, target stays null and
    // the intent ends below.
    if (shown)
        target = context.live_app ? context.live_app(shown->app_id)
            : context.manager     ? context.manager->live(shown->app_id)
                                  : nullptr;
    if (!target)
        return result;
    auto const app_id = target->appid();
    auto const home = context.home_app_id ? context.home_app_id() : app_context::home_app_id();
    // When no home app id is known this is false, and the app is treated like any other.
    bool const is_home = home && *home == app_id;

    using Action = NyappSurfaceMenuAction;
    switch (intent.action.nyapp) {
    case Action::Pin:
    case Action::Unpin: {
        if (is_home)
            return result;
        auto const pin = intent.action.nyapp == Action::Pin;
        result.accepted = context.set_pinned ? context.set_pinned(ShellPinTarget::nyapp(app_id), pin)
                                             : runtime::set_pinned(ShellPinTarget::nyapp(app_id), pin).has_value();
        // Read again because the pin change may have altered what the switcher shows. An Unchanged
        // result from runtime::set_pinned also counts as accepted, since only an error makes
        // has_value false.
        result.snapshot = window->switcher_snapshot();
        return result;
    }
    case Action::OpenInSide: {
        auto moved = surface::demote_main_to_aside(*target, { .window = window, .manager = context.manager }, "");
        if (!moved)
            warn("Failed to move the nyapp main into the side panel: " + moved.error().to_string(), app_id);
        result.accepted = moved.has_value();
        result.snapshot = window->switcher_snapshot();
        return result;
    }
    case Action::Restart:
    case Action::CleanCacheRestart: {
        bool const clean = intent.action.nyapp == Action::CleanCacheRestart;
        auto restart = context.cold_restart;
        // The lambda holds its own copy of the manager pointer, as context is a reference that may
        // be gone by the time the thread runs.
        if (!restart && context.manager)
            restart = [manager = context.manager](std::shared_ptr<nyapp::NyApp> const& app) { return manager->cold_restart(app); };
        if (!restart)
            return result;
        result.accepted = spawn_detached("velmora-nyapp-restart-" + app_id, [restart, target, clean] {
            // The cache is cleared before the restart, and a failure there ends the body, so the
            // app is not restarted with its old cache.
            if (clean)
                if (auto cleared = target->clear_user_cache(); !cleared)
                    return warn("Failed to run nyapp surface maintenance: " + cleared.error().to_string(), target->appid());
            if (auto restarted = restart(target); !restarted)
                warn("Failed to run nyapp surface maintenance: " + restarted.error().to_string(), target->appid());
        });
        return result;
    }
    case Action::Uninstall: {
        if (is_home)
            return result;
        // The surface is closed before the app is told to uninstall. If nothing was removed the
        // app is not told at all; if the thread fails to start, the removed ids and the new
        // snapshot are still reported.
        result.removed_surface_ids = window->close_deferred(surface_id, "uninstall").into_removed();
        result.snapshot = window->switcher_snapshot();
        if (result.removed_surface_ids.empty())
            return result;
        result.accepted = spawn_detached("velmora-nyapp-uninstall-" + app_id, [target] {
            if (!target->on_nyapp_event(nyapp::NyAppUiEventType::CapsuleClick, "uninstall"))
                warn("Failed to uninstall nyapp from the sidebar", target->appid());
        });
        return result;
    }
    }
    return result;
}

}
