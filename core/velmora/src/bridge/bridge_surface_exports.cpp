/*
 * Carries the user interface's requests about surfaces to the window controller and the app
 * registry. Most exports take an owner app id, check through `window_of` that this app is running,
 * change the surface manager inside `with_manager`, and commit the window only when something
 * changed. Others hand the work to helpers in `surface` or to the controller itself. Host mains
 * arrive as declared records, which are checked and converted before the window is touched. A
 * false, zero or empty answer stands for a missing owner as well as for a refused change, so
 * callers cannot tell these apart.
 */
#include <velmora/bridge/surface_exports.h>

#include "bridge_guard.h"
#include "bridge_surface_records.h"

#include <velmora/base/text/strings.h>
#include <velmora/browser_shell/panel.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/store/synthetic_apps.h>
#include <velmora/surface/region_moves.h>
#include <velmora/surface/registration.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/layout.h>
#include <velmora/surface/manager.h>
#include <velmora/surface/presence.h>
#include <velmora/surface/shell_surfaces.h>
#include <velmora/surface/surface_observers.h>
#include <velmora/nyapp/app/nyapp.h>

#include <algorithm>
#include <optional>

namespace velmora::bridge {

namespace {

// The shell window of a running owner; null when the owner is not running.
std::shared_ptr<surface::WindowSurfaceController> window_of(std::string_view owner_app_id)
{
    // The owner id only decides whether access is given. The controller returned is the same
    // primary one for every running owner, so two owners act on one window.
    auto manager = nyapp::registry_manager();
    if (!manager || !manager->live(owner_app_id))
        return nullptr;
    return surface::primary_window_controller();
}

// Only the test for blankness trims. A title with content is passed on as it came, so " Notes "
// keeps its spaces while "  " becomes none.
std::optional<std::string_view> title_or_none(std::string_view title)
{
    return base::trim(title).empty() ? std::nullopt : std::optional(title);
}

// Runs `change` on the manager of the owner's window and commits when it answered true.
template<typename Change>
bool change_and_commit(std::string_view owner_app_id, Change change)
{
    auto window = window_of(owner_app_id);
    if (!window)
        return false;
    // The commit comes after `with_manager` has returned, so it covers the finished change. A
    // `change` that answers false leaves the window uncommitted, so it should not have altered
    // anything by then.
    bool changed = window->with_manager(change);
    if (changed)
        window->commit();
    return changed;
}

// The icon a registration names; none when its source lacks a member it needs.
std::optional<surface::SurfaceIcon> surface_icon(SurfaceIcon const& icon)
{
    // The source word must match exactly and bring its own members: "providerAsset" with a
    // provider but no key gives none, as does an unknown source.
    if (icon.source == "builtIn" && icon.name)
        return surface::SurfaceIcon::built_in(*icon.name);
    if (icon.source == "resource" && icon.uri)
        return surface::SurfaceIcon::resource(*icon.uri);
    if (icon.source == "providerAsset" && icon.provider && icon.key)
        return surface::SurfaceIcon::provider_asset(*icon.provider, *icon.key);
    return std::nullopt;
}

// The exports taking a registration check only the owner id with the macro, so the texts inside
// the record are checked here. Absent optional texts count as empty and pass. A new text member of
// the record has to be added to this list to be covered.
bool valid_text(HostMainRegistration const& registration)
{
    auto const& content = registration.content;
    auto const& presentation = registration.presentation;
    auto const& icon = presentation.icon;
    return !base::first_invalid_utf8({ registration.id, content.app_id, text_or_empty(content.path), content.initial_url,
        content.capability, text_or_empty(content.instance_key), text_or_empty(presentation.automatic_title),
        icon ? std::string_view(icon->source) : "", icon ? text_or_empty(icon->name) : "", icon ? text_or_empty(icon->uri) : "",
        icon ? text_or_empty(icon->provider) : "", icon ? text_or_empty(icon->key) : "" });
}

// The core's registration of one the user interface declared; none for text that is not UTF-8
// or an icon it cannot use.
std::optional<surface::HostMainSurfaceRegistration> surface_registration(HostMainRegistration const& registration)
{
    if (!valid_text(registration))
        return std::nullopt;
    using Kind = HostMainRegistration::Content::Kind;
    auto const& content = registration.content;
    surface::HostMainSurfaceRegistration out { .id = registration.id, .content = {}, .presentation = {} };
    // The kind selects which members are read; the others are ignored, so a browser main with an
    // `app_id` set still becomes a plain browser surface.
    switch (content.kind) {
    case Kind::NyApp:
        out.content = surface::SurfaceContent::nyapp(content.app_id, content.path);
        break;
    case Kind::Browser:
        out.content = surface::SurfaceContent::browser(content.initial_url);
        break;
    case Kind::Native:
        out.content = surface::SurfaceContent::native(content.capability, content.instance_key);
        break;
    }
    auto const& presentation = registration.presentation;
    out.presentation.automatic_title = presentation.automatic_title;
    if (presentation.icon) {
        out.presentation.icon = surface_icon(*presentation.icon);
        // No icon is fine, but an icon that was given and cannot be converted refuses the whole
        // registration instead of being dropped quietly.
        if (!out.presentation.icon)
            return std::nullopt;
    }
    out.presentation.capabilities = { .close = presentation.closable, .rename = presentation.renameable };
    return out;
}

}

// None means the owner is not running; a running owner gets a record built from the window's
// current snapshot.
std::optional<SurfaceSwitcherSnapshot> surface_switcher(std::string_view owner_app_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<std::optional<SurfaceSwitcherSnapshot>>("surface_switcher", std::nullopt, [&] {
        auto window = window_of(owner_app_id);
        return window ? std::optional(switcher_record(window->switcher_snapshot())) : std::nullopt;
    });
}

// Uses the window's own presentation plan, the counterpart of the manager's plan that the slot
// exports below consult.
std::optional<platform::PresentationPlan> surface_derived_layout(std::string_view owner_app_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<std::optional<platform::PresentationPlan>>("surface_derived_layout", std::nullopt, [&] {
        auto window = window_of(owner_app_id);
        return window ? std::optional(surface::presentation_record(window->presentation_plan())) : std::nullopt;
    });
}

bool rename_surface(std::string_view owner_app_id, std::string_view surface_id, std::string_view title)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id, title);
    return guarded<bool>("rename_surface", false, [&] {
        auto id = base::trim(surface_id);
        // A blank id is turned down before the window is looked up. A blank title reaches the
        // manager as no title, which is the same call the menu's reset-title action makes.
        return !id.empty() && change_and_commit(owner_app_id, [&](surface::SurfaceManager& manager) {
            return manager.rename(id, title_or_none(title));
        });
    });
}

bool set_surface_automatic_title(std::string_view owner_app_id, std::string_view surface_id, std::string_view title)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id, title);
    return guarded<bool>("set_surface_automatic_title", false, [&] {
        auto id = base::trim(surface_id);
        return !id.empty() && change_and_commit(owner_app_id, [&](surface::SurfaceManager& manager) {
            // Goes through a separate manager call from `rename_surface`, so a title the app
            // supplies and a title the user chose are not set by the same path.
            return manager.update_automatic_title(id, title_or_none(title));
        });
    });
}

bool focus_surface(std::string_view owner_app_id, std::string_view surface_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id);
    return guarded<bool>("focus_surface", false, [&] {
        auto id = base::trim(surface_id);
        auto window = id.empty() ? nullptr : window_of(owner_app_id);
        if (!window)
            return false;
        bool focused = window->with_manager([&](surface::SurfaceManager& manager) {
            // The focus has to be accepted first; a refused id leaves `revealed` as it was.
            if (!manager.graph.set_focus(id))
                return false;
            // Written in both cases: a surface that needs the overlay becomes the revealed one,
            // and focusing any other surface clears whatever was revealed before.
            manager.revealed = manager.needs_overlay(id) ? std::optional<std::string>(id) : std::nullopt;
            return true;
        });
        if (focused)
            window->commit();
        return focused;
    });
}

// Switches the main surface in three steps: change the manager, commit the window, then tell the
// app registry which app is now active. The last step applies only to surfaces that show an app;
// for browser and native content the answer is still true.
bool set_active_main_surface(std::string_view owner_app_id, std::string_view surface_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id);
    return guarded<bool>("set_active_main_surface", false, [&] {
        auto id = base::trim(surface_id);
        auto window = id.empty() ? nullptr : window_of(owner_app_id);
        if (!window)
            return false;
        bool changed = window->with_manager([&](surface::SurfaceManager& manager) { return manager.set_active_main(id); });
        if (!changed)
            return false;
        // The menu's close actions may have set this flag to true when they changed the active
        // main. It is cleared before the commit so that this commit does not run with the notice
        // still deferred.
        window->set_active_main_notice_deferred(false);
        window->commit();
        if (auto content = window->main_surface_content(id))
            if (auto const* app = std::get_if<surface::NyappContent>(&content->value))
                if (auto manager = nyapp::registry_manager())
                    manager->mark_nyapp_active(app->app_id);
        return true;
    });
}

bool collapse_aside_slot(std::string_view owner_app_id, std::string_view slot)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, slot);
    return guarded<bool>("collapse_aside_slot", false, [&] {
        auto window = window_of(owner_app_id);
        // The slot word and the commit are left to the helper; collapse and restore differ only in
        // the last argument.
        return window && surface::set_shell_slot_collapsed(*window, slot, true);
    });
}

bool restore_aside_slot(std::string_view owner_app_id, std::string_view slot)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, slot);
    return guarded<bool>("restore_aside_slot", false, [&] {
        auto window = window_of(owner_app_id);
        return window && surface::set_shell_slot_collapsed(*window, slot, false);
    });
}

// Answers 0 when nothing was done, 1 when the slot was collapsed and 2 when it was revealed. Zero
// covers an unknown slot word, an owner that is not running and a slot without children.
std::int32_t toggle_aside_slot_collapsed(std::string_view owner_app_id, std::string_view slot)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, slot);
    return guarded<std::int32_t>("toggle_aside_slot_collapsed", 0, [&]() -> std::int32_t {
        auto kind = surface::shell_slot_kind(slot);
        auto window = kind ? window_of(owner_app_id) : nullptr;
        if (!window)
            return 0;
        auto outcome = window->with_manager([&](surface::SurfaceManager& manager) -> std::int32_t {
            if (!manager.slot_has_children(*kind))
                return 0;
            auto plan = manager.presentation_plan();
            // What counts is whether the slot is visible in the current plan, not whether it is
            // marked collapsed. A slot that is not collapsed but finds no place in the plan is
            // therefore revealed by a toggle.
            auto shown = std::ranges::find_if(
                plan.aside_slots, [&](surface::PlanAsideSlot const& s) { return s.kind == *kind && s.visible; });
            if (shown != plan.aside_slots.end()) {
                manager.set_slot_collapsed(*kind, true);
                return 1;
            }
            manager.reveal_slot(*kind);
            return 2;
        });
        // Both 1 and 2 mean the manager was changed, so either one needs the commit.
        if (outcome != 0)
            window->commit();
        return outcome;
    });
}

bool is_aside_slot_maximized(std::string_view owner_app_id, std::string_view slot)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, slot);
    return guarded<bool>("is_aside_slot_maximized", false, [&] {
        // An unknown slot word has to be ruled out before the comparison: with no slot maximized,
        // an empty `maximized_slot` would equal an empty `kind` and the answer would be true.
        auto kind = surface::shell_slot_kind(slot);
        auto window = kind ? window_of(owner_app_id) : nullptr;
        return window
            && window->with_manager([&](surface::SurfaceManager& manager) { return manager.maximized_slot == kind; });
    });
}

// Answers true only when the state really changed, which is also what triggers the commit. Asking
// for the state a slot already has gives false.
bool set_aside_slot_maximized(std::string_view owner_app_id, std::string_view slot, bool maximized)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, slot);
    return guarded<bool>("set_aside_slot_maximized", false, [&] {
        auto kind = surface::shell_slot_kind(slot);
        if (!kind)
            return false;
        return change_and_commit(owner_app_id, [&](surface::SurfaceManager& manager) {
            if (!maximized) {
                // Only the slot that is maximized can be restored, so a late request for one slot
                // cannot undo the maximizing of another.
                if (manager.maximized_slot != kind)
                    return false;
                manager.maximized_slot.reset();
                return true;
            }
            // An empty or collapsed slot has nothing to show at full size, so it is refused along
            // with one that is already maximized.
            if (manager.maximized_slot == kind || !manager.slot_has_children(*kind) || manager.graph.slot_collapsed(*kind))
                return false;
            auto plan = manager.presentation_plan();
            // Whether a slot is drawn as an overlay is known only from the plan, so it is computed
            // last, once the cheaper checks have passed.
            bool overlay = std::ranges::any_of(
                plan.aside_slots, [&](surface::PlanAsideSlot const& s) { return s.kind == *kind && s.overlay; });
            if (overlay)
                return false;
            // There is one `maximized_slot` for the window, so this replaces any other slot that
            // held it.
            manager.maximized_slot = kind;
            return true;
        });
    });
}

bool register_host_aside(std::string_view owner_app_id, std::string_view aside_app_id, std::string_view edge)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, aside_app_id, edge);
    return guarded<bool>("register_host_aside", false, [&] {
        auto window = window_of(owner_app_id);
        if (!window)
            return false;
        // The helper's outcome is not reported: true says only that the owner's window was there
        // to register with.
        surface::register_host_aside_app(*window, base::trim(aside_app_id), edge, std::string(owner_app_id));
        return true;
    });
}

bool register_host_aside_content(
    std::string_view owner_app_id, std::string_view surface_id, std::string_view native_kind, std::string_view edge)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id, native_kind, edge);
    return guarded<bool>("register_host_aside_content", false, [&] {
        auto window = window_of(owner_app_id);
        if (!window)
            return false;
        auto id = base::trim(surface_id);
        auto kind = base::trim(native_kind);
        // A blank id or native kind registers nothing, yet the answer stays true because the
        // window was found. The aside is attached to the main node of the owner, whose id is used
        // as given, without trimming.
        if (!id.empty() && !kind.empty())
            window->register_host_aside(std::string(id), surface::SurfaceContent::native(std::string(kind)), edge,
                surface::root_main_node(std::string(owner_app_id)));
        return true;
    });
}

bool register_host_native_aside_declaration(
    std::string_view owner_app_id, std::string_view surface_id, std::string_view native_kind, std::string_view edge)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id, native_kind, edge);
    return guarded<bool>("register_host_native_aside_declaration", false, [&] {
        auto window = window_of(owner_app_id);
        if (!window)
            return false;
        // Blank texts are refused by the declaration itself and register nothing.
        window->register_native_declaration(surface_id, native_kind, edge);
        return true;
    });
}

bool unregister_host_aside(std::string_view owner_app_id, std::string_view surface_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id);
    return guarded<bool>("unregister_host_aside", false, [&] {
        auto window = window_of(owner_app_id);
        if (!window)
            return false;
        // As with registering, true means that the window was found, not that an aside with this
        // id existed.
        surface::unregister_host_aside_app(*window, base::trim(surface_id));
        return true;
    });
}

// Makes the owner app itself the active main, where `set_active_main_surface` takes a surface id.
// The app object is needed for its id and listing name, so the registry is asked directly instead
// of through `window_of`.
bool set_active_main(std::string_view owner_app_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<bool>("set_active_main", false, [&] {
        auto manager = nyapp::registry_manager();
        auto app = manager ? manager->live(owner_app_id) : nullptr;
        // A missing manager also leaves `app` null, so past this check both can be used.
        if (!app)
            return false;
        surface::set_active_main_in_graph(*surface::primary_window_controller(), app->appid(), app->listing_name());
        manager->mark_nyapp_active(app->appid());
        return true;
    });
}

bool mark_host_surface_hidden(std::string_view owner_app_id, std::string_view surface_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, surface_id);
    return guarded<bool>("mark_host_surface_hidden", false, [&] {
        // The id is copied because it is used twice, by the manager and by the observer.
        auto id = std::string(base::trim(surface_id));
        if (id.empty() || !change_and_commit(owner_app_id, [&](surface::SurfaceManager& manager) { return manager.hide(id); }))
            return false;
        // The observer hears of the hiding only after the change was made and committed. The false
        // it gets is the new visibility, and having no observer set does not alter the answer.
        if (auto const* observer = surface::SURFACE_OBSERVERS().visibility.get())
            (*observer)(id, false);
        return true;
    });
}

bool set_surface_viewport(std::string_view app_id, double width, double height)
{
    VELMORA_BRIDGE_TEXT(app_id);
    return guarded<bool>("set_surface_viewport", false, [&] {
        auto manager = nyapp::registry_manager();
        auto app = manager ? manager->live(app_id) : nullptr;
        // The record is the one the logic layer reads for the app's surface context.
        return surface::set_surface_viewport(std::string(app_id),
            app ? std::optional<std::uint64_t>(app->session().id()) : std::nullopt, width, height);
    });
}

bool set_surface_layout_metrics(std::string_view owner_app_id, double width, double sidebar_width)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<bool>("set_surface_layout_metrics", false, [&] {
        auto window = window_of(owner_app_id);
        // The controller takes the sidebar width first and the main width last, the reverse of
        // this function's own order. Both are doubles, so the compiler would not notice a swap.
        return window
            && window->set_layout_metrics(sidebar_width, surface::root_main_node(std::string(owner_app_id)), width);
    });
}

bool set_surface_width(std::string_view owner_app_id, double width)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<bool>("set_surface_width", false, [&] {
        auto window = window_of(owner_app_id);
        // The same call as in `set_surface_layout_metrics`, with no sidebar width given because
        // the caller knows only the main width.
        return window
            && window->set_layout_metrics(std::nullopt, surface::root_main_node(std::string(owner_app_id)), width);
    });
}

// Swaps the window's set of mains for the declared one. Records are converted first, then
// declarations are registered, then the manager replaces its mains, and the window is committed
// last.
bool replace_host_mains(std::string_view owner_app_id, std::vector<HostMainRegistration> const& mains_declared)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<bool>("replace_host_mains", false, [&] {
        std::vector<surface::HostMainSurfaceRegistration> registrations;
        // All records are converted before the window is looked up, so one bad record among
        // several refuses the list with nothing registered or replaced.
        for (auto const& declared : mains_declared) {
            auto registration = surface_registration(declared);
            if (!registration)
                return false;
            registrations.push_back(std::move(*registration));
        }
        auto window = window_of(owner_app_id);
        if (!window)
            return false;
        auto mains = surface::into_surfaces(std::move(registrations));
        if (!mains)
            return false;
        // A native main without an instance key is also the declaration that keyed instances
        // of that native surface are made from.
        for (auto const& [main, presentation] : *mains)
            window->register_native_main_declaration(main, presentation);
        // The manager takes `mains` by move, so the declaration loop above has to run before this
        // call.
        bool replaced = window->with_manager(
            [&](surface::SurfaceManager& manager) { return manager.replace_mains(std::move(*mains)).has_value(); });
        if (!replaced)
            return false;
        window->commit();
        return true;
    });
}

// Adds one main next to those already there, using the same conversion and declaration steps as
// `replace_host_mains`.
bool open_host_main(std::string_view owner_app_id, HostMainRegistration const& declared)
{
    VELMORA_BRIDGE_TEXT(owner_app_id);
    return guarded<bool>("open_host_main", false, [&] {
        auto registration = surface_registration(declared);
        if (!registration)
            return false;
        auto window = window_of(owner_app_id);
        if (!window)
            return false;
        auto main = std::move(*registration).into_surface();
        if (!main)
            return false;
        // Has to come before `open_main`, which moves both halves of the pair away.
        window->register_native_main_declaration(main->first, main->second);
        bool opened = window->with_manager([&](surface::SurfaceManager& manager) {
            return manager.open_main(std::move(main->first), std::move(main->second)).has_value();
        });
        if (!opened)
            return false;
        window->commit();
        return true;
    });
}

// Moves a running app from the main area to an aside at the given edge. A refusal is logged with
// its reason, while an app that is not running gives false without a log line.
bool demote_main_nyapp_to_aside(std::string_view app_id, std::string_view edge)
{
    VELMORA_BRIDGE_TEXT(app_id, edge);
    return guarded<bool>("demote_main_nyapp_to_aside", false, [&] {
        auto manager = nyapp::registry_manager();
        auto app = manager ? manager->live(base::trim(app_id)) : nullptr;
        if (!app)
            return false;
        // The context carries the window and the registry together because the move is handed
        // both.
        surface::RegionMoveContext const context { .window = surface::primary_window_controller(), .manager = manager };
        if (auto demoted = surface::demote_main_to_aside(*app, context, base::trim(edge)); !demoted) {
            VELMORA_LOG_WARN("velmora::apple", "main demotion refused for {}: {}", app_id, demoted.error().to_string());
            return false;
        }
        return true;
    });
}

bool promote_aside_nyapp_to_main(std::string_view app_id)
{
    VELMORA_BRIDGE_TEXT(app_id);
    return guarded<bool>("promote_aside_nyapp_to_main", false, [&] {
        auto manager = nyapp::registry_manager();
        auto app = manager ? manager->live(base::trim(app_id)) : nullptr;
        if (!app)
            return false;
        // The helper's own bool is the answer, so a refused promotion is not logged here as a
        // refused demotion is.
        return surface::promote_aside_to_main(
            *app, { .window = surface::primary_window_controller(), .manager = manager }, app_id);
    });
}

// Makes sure the built-in app that owns host surfaces exists and returns its id, which the other
// exports accept as an owner once it is running. An empty string means failure, with the reason in
// the log.
std::string ensure_host_surface_owner()
{
    return guarded<std::string>("ensure_host_surface_owner", std::string(), [] {
        auto const owner = std::string(nyapp::HOST_SURFACE_OWNER_APP_ID);
        // Registration comes before the manager is asked for the app, so the owner is already
        // known as synthetic when `ensure_builtin_nyapp` runs.
        nyapp::register_synthetic_nyapp(owner);
        auto manager = nyapp::registry_manager();
        if (!manager) {
            VELMORA_LOG_ERROR("velmora::apple", "Failed to initialize host surface owner: NyApps manager not initialized");
            return std::string();
        }
        auto app = manager->ensure_builtin_nyapp(owner);
        if (!app) {
            VELMORA_LOG_ERROR("velmora::apple", "Failed to initialize host surface owner: {}", app.error().to_string());
            return std::string();
        }
        return (*app)->appid();
    });
}

void open_panel_nyapp(std::string_view panel_id, std::string_view app_id, std::string_view path,
    std::function<void(std::optional<std::string> const& failure)> answered)
{
    // This function returns nothing, so invalid text is reported through `answered`, if the caller
    // gave one. Otherwise the callback is moved on to the panel code and must not be used here
    // afterwards.
    VELMORA_BRIDGE_TEXT_OR(answered ? answered("the argument " + std::string(*invalid_text_parameter) + " is not valid UTF-8") : void(),
        panel_id, app_id, path);
    browser_shell::open_panel_nyapp(std::string(panel_id), std::string(app_id), std::string(path), std::move(answered));
}

// Picks the page path and the kind of failure out of an error text. Anything before the marker is
// skipped. If the marker is followed by "pages/home: reason", the path is "pages/home" and the
// reason starts two characters after the colon's position.
std::optional<PanelPageSetupFailure> panel_page_setup_failure(std::string_view failure)
{
    auto const at = failure.find(nyapp::PAGE_SETUP_FAILED);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const rest = failure.substr(at + nyapp::PAGE_SETUP_FAILED.size());
    // The first ": " ends the path, so later ones stay in the reason. A text without it has no
    // path to report and gives none.
    auto const colon = rest.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto const path = rest.substr(0, colon);
    auto const reason = rest.substr(colon + 2);
    return PanelPageSetupFailure { std::string(path), reason.find(nyapp::PAGE_NOT_DEFINED) != std::string_view::npos };
}

}
