/*
 * Builds the menu for one surface and carries out the action picked from it. `surface_menu`
 * collects facts about the surface and its app and stamps the menu with the switcher's revision.
 * The picked action comes back through `perform_surface_menu_intent`, and `perform` sends it to a
 * handler chosen by the action's owner. The external and switcher handlers here compare the
 * revision again, so a choice made from an outdated menu is refused. Handlers return an execution
 * with a snapshot, an accepted flag and the removed surface ids, and these decide whether the
 * window is committed.
 */
#include <velmora/bridge/surface_menu.h>

#include "bridge_guard.h"
#include "bridge_surface_records.h"

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/shell/menu_execution.h>
#include <velmora/shell/runtime.h>
#include <velmora/shell/surface_menu.h>
#include <velmora/update/channel.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/manager.h>
#include <velmora/surface/shell_surfaces.h>
#include <velmora/surface/surface_observers.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace velmora::bridge {

namespace {

using shell::SurfaceMenuAction;
using Execution = surface::HostSurfaceMenuExecution;

// What the handlers share for one intent. `perform` fills it only after finding the registry and a
// running app, so the handlers use `apps` and `window` without testing them.
struct Context {
    std::shared_ptr<nyapp::NyApps> apps;
    std::shared_ptr<surface::WindowSurfaceController> window;
    shell::SurfaceMenuIntent intent;
};

// Reads a whole text as an unsigned number. "7" and "+7" give 7; "", "+", "-1", "7a" and a value
// beyond 64 bits give none.
std::optional<std::uint64_t> parse_index(std::string_view text)
{
    // `std::from_chars` does not accept a plus sign, so one is removed first.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The running mini-app shown by the intent's main surface, when it shows one.
std::optional<std::string> shown_app_id(Context const& context)
{
    auto content = context.window->main_surface_content(base::trim(context.intent.surface_id));
    if (!content)
        return std::nullopt;
    auto const* app = std::get_if<surface::NyappContent>(&content->value);
    return app ? std::optional(app->app_id) : std::nullopt;
}

// Compares an optional with a string, so an unset home app matches no app.
bool is_home(std::string const& app_id) { return app_context::home_app_id() == app_id; }

// Publishes "ny.moreActions:{generation}:{index}" when both name an entry of the app's current
// more-actions list.
bool activate_more_action(nyapp::NyApps& apps, std::shared_ptr<nyapp::NyApp> const& app, std::uint64_t generation,
    std::uint64_t index)
{
    {
        // The inner block ends the state lock before the event is published, so the bus never runs
        // with it held.
        auto guard = app->lock_state();
        auto const& actions = guard.state.more_actions;
        // A different generation means the app has replaced its list since the menu was built, and
        // the same index could now name another action.
        if (actions.generation != generation || index >= actions.items.size())
            return false;
    }
    auto pool = std::dynamic_pointer_cast<nyapp::LogicWorkerPool>(apps.workers());
    auto bus = pool ? pool->event_bus() : nullptr;
    if (!bus)
        return false;
    bus->publish_app_event(app->appid(), fmt::format("ny.moreActions:{}:{}", generation, index), std::nullopt);
    return true;
}

Execution external(Context const& context)
{
    // The snapshot is taken first so that every refusal below still returns the current state.
    Execution result { .snapshot = context.window->switcher_snapshot() };
    auto const& action = context.intent.action;
    // The surface must still show the app that the action belongs to; otherwise the action would
    // reach an app the menu was not opened for.
    if (result.snapshot.revision != context.intent.revision || shown_app_id(context) != action.ns)
        return result;
    auto index = parse_index(action.action_id);
    auto target = context.apps->live(action.ns);
    if (!index || !target)
        return result;
    result.accepted = activate_more_action(*context.apps, target, action.generation, *index);
    return result;
}

// The mini-app actions (pin, unpin, open in the side panel, restarts, uninstall) are the
// shell's to carry out; the window is committed afterwards by `perform`.
Execution nyapp_action(Context const& context)
{
    return shell::dispatch_provider_surface_menu_intent(
        context.intent, { .window = context.window, .manager = context.apps });
}

// Handles the switcher's own actions inside one `with_manager` call, so the revision check and the
// change see the same manager state. Notices and observers follow once that call has ended.
Execution switcher_or_browser(Context const& context)
{
    Execution result;
    bool active_main_changed = false;
    context.window->with_manager([&](surface::SurfaceManager& manager) {
        auto active_before = manager.graph.active_main;
        result.snapshot = manager.switcher_snapshot();
        auto const& items = result.snapshot.items;
        auto item = std::ranges::find_if(
            items, [&](surface::SurfaceSwitcherItem const& i) { return i.surface_id == context.intent.surface_id; });
        // Returning here leaves `accepted` false but keeps the fresh snapshot for the caller.
        if (item == items.end() || result.snapshot.revision != context.intent.revision)
            return;
        // Browser actions are not carried out here: the caller gets the snapshot back with
        // `accepted` false.
        if (context.intent.action.owner == SurfaceMenuAction::Owner::Browser)
            return;
        // `id` and `item` point into `result.snapshot`. The snapshot is replaced after the switch,
        // so neither may be used past that point.
        auto const& id = item->surface_id;
        using Action = shell::SurfaceMenuBuiltinAction;
        switch (context.intent.action.switcher) {
        case Action::Rename: {
            auto title = context.intent.value ? base::trim(*context.intent.value) : std::string_view();
            // A blank title is refused instead of clearing the name; clearing has its own action
            // below.
            result.accepted = !title.empty() && manager.rename(id, title);
            break;
        }
        case Action::ResetTitle:
            result.accepted = item->renameable && manager.rename(id, std::nullopt);
            break;
        case Action::Close:
        case Action::CloseApp:
            if (item->closable) {
                auto outcome = manager.close(id);
                // Only the outcome kind `Closed` counts as accepted, though the removed ids are
                // taken from any outcome.
                result.accepted = outcome.kind == surface::CloseOutcome::Kind::Closed;
                result.removed_surface_ids = outcome.into_removed();
            }
            break;
        case Action::CloseOthers:
            // Closing the others applies to mains only, and counts as accepted only when at least
            // one surface went away.
            if (manager.graph.role_of(id) == surface::SurfaceRole::Main) {
                result.removed_surface_ids = manager.close_other_mains(id);
                result.accepted = !result.removed_surface_ids.empty();
            }
            break;
        case Action::CloseAfter:
            result.removed_surface_ids = manager.close_mains_after(id);
            result.accepted = !result.removed_surface_ids.empty();
            break;
        }
        // Taken again so that the caller sees the state and revision after the change.
        result.snapshot = manager.switcher_snapshot();
        active_main_changed = manager.graph.active_main != active_before;
    });
    // Set outside the callback, on the window itself. `set_active_main_surface` clears the flag
    // again before it commits.
    if (active_main_changed)
        context.window->set_active_main_notice_deferred(true);
    if (result.accepted)
        if (auto const* observer = surface::SURFACE_OBSERVERS().close.get())
            for (auto const& id : result.removed_surface_ids)
                (*observer)(id, std::string("user"));
    return result;
}

// None means the app is not running or the intent could not be read. A refused action still gives
// a record, with `accepted` false and a snapshot where the handler supplied one.
std::optional<SurfaceMenuExecution> perform(std::string_view app_id, SurfaceMenuIntent const& request)
{
    auto apps = nyapp::registry_manager();
    if (!apps || !apps->live(app_id))
        return std::nullopt;
    auto intent = intent_of(request);
    if (!intent)
        return std::nullopt;
    Context context { .apps = apps, .window = surface::primary_window_controller(), .intent = std::move(*intent) };

    Execution result;
    switch (context.intent.action.owner) {
    // Informational entries do nothing when picked; only the snapshot is returned.
    case SurfaceMenuAction::Owner::Information:
        result.snapshot = context.window->switcher_snapshot();
        break;
    case SurfaceMenuAction::Owner::External:
        result = external(context);
        break;
    case SurfaceMenuAction::Owner::Nyapp:
        result = nyapp_action(context);
        break;
    case SurfaceMenuAction::Owner::Switcher:
    case SurfaceMenuAction::Owner::Browser:
        result = switcher_or_browser(context);
        break;
    }
    // An accepted rename is committed here. A close that removed surfaces is not: its ids went to
    // the close observer and are part of the result below.
    if (result.accepted && result.removed_surface_ids.empty())
        context.window->commit();
    return execution_record(result);
}

}

std::optional<SurfaceMenuSnapshot> surface_menu(
    std::string_view owner_app_id, std::string_view surface_id, std::vector<MainAreaRow> const& main_rows)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id);
    return guarded<std::optional<SurfaceMenuSnapshot>>("surface_menu", std::nullopt, [&]() -> std::optional<SurfaceMenuSnapshot> {
        auto const rows = rows_of(main_rows);
        auto apps = nyapp::registry_manager();
        auto id = std::string(base::trim(surface_id));
        if (!apps || !apps->live(owner_app_id) || id.empty())
            return std::nullopt;
        auto window = surface::primary_window_controller();

        shell::SurfaceMenuParts parts;
        auto content = window->main_surface_content(id);
        auto const* shown = content ? std::get_if<surface::NyappContent>(&content->value) : nullptr;
        // A surface that shows no running app leaves `parts` empty, and the menu is then composed
        // from the switcher facts alone.
        if (auto app = shown ? apps->live(shown->app_id) : nullptr) {
            shell::NyappMenuFacts facts {
                .app_id = app->appid(),
                .listing_name = app->listing_name(),
                .version = app->current_version(),
                .release_type = std::string(update::as_str(app->channel())),
                .is_home = is_home(app->appid()),
            };
            auto pinned = shell::runtime::is_pinned(shell::ShellPinTarget::nyapp(app->appid()));
            // A failed pin lookup is shown as not pinned.
            facts.pinned = pinned && *pinned;
            {
                auto guard = app->lock_state();
                // The generation is read under the same lock as the items, so the two belong
                // together. `activate_more_action` later relies on that to check an index.
                facts.actions_generation = guard.state.more_actions.generation;
                for (auto const& action : guard.state.more_actions.items) {
                    auto icon = std::string(base::trim(action.icon_path));
                    facts.actions.push_back(
                        { .label = action.label, .icon = icon.empty() ? std::nullopt : std::optional(icon) });
                }
            }
            parts = shell::nyapp_menu_parts(facts);
        }

        auto snapshot = window->switcher_snapshot();
        auto const& items = snapshot.items;
        auto item = std::ranges::find_if(items, [&](surface::SurfaceSwitcherItem const& i) { return i.surface_id == id; });
        // The surface may have content yet not appear in the switcher, in which case there is no
        // menu.
        if (item == items.end())
            return std::nullopt;
        auto closable = [](surface::SurfaceSwitcherItem const& i) { return i.closable; };
        // The revision stored here is what a later intent is compared against. For the closable
        // row A, fixed row B and closable row C, B gets both `close_others` and `close_after`,
        // while C gets only `close_others`, because of A. The surface itself is never counted.
        shell::SurfaceMenuContext context {
            .surface_id = item->surface_id,
            .revision = snapshot.revision,
            .closable = item->closable,
            .renameable = item->renameable,
            .title_overridden = item->title_overridden,
            .close_others = std::ranges::any_of(items.begin(), item, closable)
                || std::ranges::any_of(std::next(item), items.end(), closable),
            .close_after = std::ranges::any_of(std::next(item), items.end(), closable),
        };
        return menu_record(shell::compose_surface_menu_parts(context.with_rows(rows), parts));
    });
}

std::optional<SurfaceMenuExecution> perform_surface_menu_intent(std::string_view app_id, SurfaceMenuIntent const& intent)
{
    auto const& action = intent.action;
    // Every text in the intent is checked before `perform` reads it; absent optional ones are
    // passed as empty.
    VELMORA_BRIDGE_TEXT(app_id, intent.surface_id, text_or_empty(intent.value), action.owner, text_or_empty(action.action),
        text_or_empty(action.name_space), text_or_empty(action.action_id));
    return guarded<std::optional<SurfaceMenuExecution>>(
        "perform_surface_menu_intent", std::nullopt, [&] { return perform(app_id, intent); });
}

}
