/*
 * Moves a running app between the main and aside regions while keeping three records in step: the
 * app's own locked state, the window's surface graph and the manager's app stack. Each move writes
 * the app's region first, then edits the graph inside with_manager, and puts the region back if
 * the graph edit does not go through. The layout is committed only after success. The _guarded
 * functions rely on the caller holding the app's presentation guard for the whole move, which the
 * plain variants do.
 */
#include <velmora/surface/region_moves.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/shell_surfaces.h>
#include <velmora/surface/surface_observers.h>

#include <fmt/format.h>

namespace velmora::surface {

namespace {

using nyapp::NyAppOpenRegion;

// What a move saves of the app's region so that a refused move can put it back.
struct SavedRegion {
    std::optional<NyAppOpenRegion> region;
    std::string panel_id;
    NyAppOpenRegion in_panel = NyAppOpenRegion::Main;
};

// Changes the three fields under one state lock, so code that reads them under that lock cannot
// see a new region beside an old panel id.
SavedRegion move_region(nyapp::NyApp& app, NyAppOpenRegion to, std::string panel_id)
{
    auto guard = app.lock_state();
    auto& options = guard.state.startup_options;
    SavedRegion saved { guard.state.open_region, options.panel_id, options.region };
    options.panel_id = std::move(panel_id);
    options.region = to;
    guard.state.open_region = to;
    return saved;
}

// Puts the saved values back unless someone else has moved the app meanwhile.
void roll_back_region(nyapp::NyApp& app, NyAppOpenRegion expected, NyAppOpenRegion restore, SavedRegion saved)
{
    auto guard = app.lock_state();
    if (guard.state.open_region != expected)
        return;
    guard.state.open_region = restore;
    guard.state.startup_options.panel_id = std::move(saved.panel_id);
    guard.state.startup_options.region = saved.in_panel;
}

void request_activation(nyapp::NyApp const& app, std::string const& app_id)
{
    if (auto const& platform = app.runtime())
        platform->request_nyapp_main_activation(app_id);
}

// Yields an id only while the app is open as an aside. A blank id counts as none, and promotion
// then refuses the move.
std::optional<std::string> panel_id_of(nyapp::NyApp& app)
{
    auto guard = app.lock_state();
    if (guard.state.open_region != NyAppOpenRegion::Aside)
        return std::nullopt;
    auto trimmed = std::string(base::trim(guard.state.startup_options.panel_id));
    return trimmed.empty() ? std::nullopt : std::optional(trimmed);
}

}

// Does not wait: if the guard is already held, the caller gets a conflict error at once. On
// success the caller owns the lock and must keep it alive until the move ends.
std::expected<std::unique_lock<std::mutex>, SurfaceError> try_presentation_guard(nyapp::NyApp& app)
{
    std::unique_lock lock(app.presentation_guard(), std::try_to_lock);
    if (!lock.owns_lock())
        return std::unexpected(
            SurfaceError::conflict(fmt::format("nyapp '{}' is being opened or moved", app.appid())));
    return lock;
}

std::expected<void, SurfaceError> demote_main_to_aside_guarded(
    nyapp::NyApp& app, RegionMoveContext const& context, std::string_view edge_name)
{
    auto const& app_id = app.appid();
    auto* window = context.window.get();
    // The state lock taken here is a temporary that ends with the statement, which leaves it free
    // for move_region to take below.
    bool const open_as_main = app.lock_state().state.open_region == NyAppOpenRegion::Main;
    if (!open_as_main || !window || window->managed_surface_role(app_id) != SurfaceRole::Main)
        return std::unexpected(SurfaceError::invalid_parameter(fmt::format("nyapp '{}' is not open as a main", app_id)));
    if (window->is_root_main(app_id))
        return std::unexpected(SurfaceError::role_locked("the stable root main surface cannot change role"));

    // The surface keeps its id when it changes role, so the app id becomes the panel id.
    auto saved = move_region(app, NyAppOpenRegion::Aside, app_id);
    // The inner value may be empty even on success, when the new active main shows something other
    // than an app.
    std::optional<std::optional<std::string>> moved; // set on success: the new active main app
    window->with_manager([&](SurfaceManager& manager) {
        // The checks above ran outside this callback, so the graph is read again before anything
        // is closed.
        auto const* current = manager.graph.get(app_id);
        if (!current || current->role != SurfaceRole::Main || manager.graph.is_root_main(app_id))
            return;
        // Other content, such as a native surface, returns with `moved` unset and so ends in the
        // rollback.
        if (!std::holds_alternative<NyappContent>(current->content.value)
            && !std::holds_alternative<PageContent>(current->content.value))
            return;
        std::optional<SurfaceEdge> edge;
        if (!base::trim(edge_name).empty())
            edge = edge_from_name(edge_name);
        // With a blank edge name the aside joins the first panel slot's edge; if there is no such
        // slot, or it has no edge, value_or below picks the right.
        if (!edge) {
            for (auto const& slot : manager.graph.aside_slots(manager.size_class))
                if (slot.kind == AsideSlotKind::Panel) {
                    edge = slot.edge;
                    break;
                }
        }
        // `current` points into the graph and must not be used after the close, so the node is
        // copied first. The copy also serves to reopen the main if the aside cannot be opened.
        auto copy = *current;
        std::optional<SurfacePresentation> presentation;
        if (auto found = manager.presentations.find(app_id); found != manager.presentations.end())
            presentation = found->second;
        if (manager.close(app_id).kind != CloseOutcome::Kind::Closed)
            return;
        auto aside = copy;
        aside.role = SurfaceRole::Aside;
        // The aside starts visible and without the size or float settings it had as a main.
        aside.hidden = false;
        aside.preferred_size.reset();
        aside.edge = edge.value_or(SurfaceEdge::Right);
        aside.float_spec.reset();
        auto opened = manager.open(std::move(aside));
        // The result's role and id are both checked, because the move counts only if the surface
        // came back as an aside under the same id.
        if (opened.role == SurfaceRole::Aside && opened.id == app_id) {
            if (presentation)
                manager.presentations.insert_or_assign(app_id, *presentation);
            // Read after the close, which may have made another main active. The app id inside the
            // content is taken, not the surface id, because the app stack holds app ids.
            std::optional<std::string> active;
            if (manager.graph.active_main)
                if (auto const* main = manager.graph.get(*manager.graph.active_main))
                    if (auto const* shown = std::get_if<NyappContent>(&main->content.value))
                        active = shown->app_id;
            moved = active;
            return;
        }
        // Put the main back as it was.
        if (manager.graph.get(app_id))
            (void)manager.close(app_id);
        (void)manager.open_main(copy, presentation.value_or(SurfacePresentation::for_content(copy.content)));
    });
    if (!moved) {
        roll_back_region(app, NyAppOpenRegion::Aside, NyAppOpenRegion::Main, std::move(saved));
        return std::unexpected(SurfaceError::invalid_parameter(fmt::format("surface '{}' is no longer a main", app_id)));
    }
    // While the notice is deferred a commit does not report the active main, so the flag is
    // cleared first.
    window->set_active_main_notice_deferred(false);
    window->commit();
    if (context.manager) {
        context.manager->remove_from_stack(app_id);
        // Removing before pushing leaves the newly active app with a single stack entry, at the
        // end that promotion searches first.
        if (auto const& active = *moved) {
            context.manager->remove_from_stack(*active);
            context.manager->push_nyapp_stack(*active);
            request_activation(app, *active);
        }
    }
    return {};
}

std::expected<void, SurfaceError> demote_main_to_aside(
    nyapp::NyApp& app, RegionMoveContext const& context, std::string_view edge_name)
{
    auto guard = try_presentation_guard(app);
    VELMORA_TRY_VOID(guard);
    return demote_main_to_aside_guarded(app, context, edge_name);
}

// Replaces the app's aside with a main surface under the app id. The panel may carry the app's own
// id or a different one, and the two cases differ in what is reused and in what is reported as
// closed.
std::expected<void, SurfaceError> promote_aside_to_main_guarded(nyapp::NyApp& app, RegionMoveContext const& context)
{
    auto const& app_id = app.appid();
    auto* window = context.window.get();
    auto const panel = panel_id_of(app);
    if (!panel || !window || window->managed_surface_role(*panel) != SurfaceRole::Aside)
        return std::unexpected(SurfaceError::invalid_parameter(fmt::format("nyapp '{}' is not open as an aside", app_id)));

    auto saved = move_region(app, NyAppOpenRegion::Main, std::string());
    // Searched from the end of the stack before this app is pushed, so it finds the live app that
    // was most recently in front; that app gets the hide event once the move has succeeded.
    std::optional<std::string> previous_current;
    if (context.manager) {
        auto stack = context.manager->app_stack();
        for (auto it = stack.rbegin(); it != stack.rend() && !previous_current; ++it)
            if (context.manager->live(*it))
                previous_current = *it;
        context.manager->remove_from_stack(app_id);
        context.manager->push_nyapp_stack(app_id);
    }
    request_activation(app, app_id);

    bool promoted = false;
    auto const listing_name = app.listing_name();
    window->with_manager([&](SurfaceManager& manager) {
        auto const* aside = manager.graph.get(*panel);
        if (!aside || aside->role != SurfaceRole::Aside)
            return;
        auto node = root_main_node(app_id);
        auto presentation = nyapp_workspace_presentation(node.content);
        presentation.automatic_title = listing_name;
        // Under its own id the aside's node is reused, so its content and owner carry over and
        // only the aside settings are cleared. A panel with another id is closed and a fresh main
        // node opened for the app.
        if (*panel == app_id) {
            auto main = *aside;
            if (manager.close(*panel).kind != CloseOutcome::Kind::Closed)
                return;
            main.preferred_size.reset();
            main.edge.reset();
            main.float_spec.reset();
            main.role = SurfaceRole::Main;
            promoted = manager.open_main(std::move(main), std::move(presentation)).has_value();
        } else {
            if (manager.close(*panel).kind != CloseOutcome::Kind::Closed)
                return;
            promoted = manager.open_main(std::move(node), std::move(presentation)).has_value();
        }
    });
    if (!promoted) {
        if (context.manager)
            context.manager->remove_from_stack(app_id);
        roll_back_region(app, NyAppOpenRegion::Main, NyAppOpenRegion::Aside, std::move(saved));
        return std::unexpected(SurfaceError::invalid_parameter(fmt::format("surface '{}' is no longer an aside", *panel)));
    }
    // Here the panel's id has left the graph, so the close observer is told. When the ids match,
    // the surface lives on under the same id and no close is reported.
    if (*panel != app_id)
        if (auto const* observer = SURFACE_OBSERVERS().close.get())
            (void)(*observer)(*panel, std::optional<std::string>("user"));
    window->set_active_main_notice_deferred(false);
    window->commit();
    // The earlier app is looked up again because it may have ended during the move, and it is
    // skipped if it is the promoted app itself.
    if (context.manager && previous_current && *previous_current != app_id)
        if (auto previous = context.manager->live(*previous_current); previous && context.manager->services().pages)
            (void)context.manager->services().pages->appservice_notify(
                previous, nyapp::AppServiceEvent::OnHide, R"({"source":"nyapp","reason":"switch_away"})");
    return {};
}

// Turns a refusal into false and a log line. The guard is a local variable, so the lock is held
// until the move has finished.
bool promote_aside_to_main(nyapp::NyApp& app, RegionMoveContext const& context, std::string_view requested_id)
{
    auto guard = try_presentation_guard(app);
    auto promoted = guard ? promote_aside_to_main_guarded(app, context) : std::unexpected(std::move(guard).error());
    if (!promoted)
        VELMORA_LOG_WARN("velmora::apple", "aside promotion refused for {}: {}",
            requested_id.empty() ? std::string_view(app.appid()) : requested_id, promoted.error().to_string());
    return promoted.has_value();
}

}
