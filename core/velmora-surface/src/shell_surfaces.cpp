/*
 * Gives the shell name-based operations on one window's surface controller. Ids passed as string
 * views are trimmed, and a blank one is turned away before the controller is called, as an error,
 * an empty optional or a plain return, depending on the function. Edits made through with_manager
 * are followed by a commit, while the other changes are forwarded to the controller's own calls.
 * Queries read the controller's presentation plan, its role lookup or both.
 */
#include <velmora/surface/shell_surfaces.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::surface {

// The app id serves as both surface id and content, so looking up the app id in the graph finds
// the app's main.
Surface root_main_node(std::string const& app_id)
{
    return Surface { .id = app_id, .owner = SurfaceOwner::host(), .role = SurfaceRole::Main, .content = SurfaceContent::nyapp(app_id) };
}

SurfacePresentation nyapp_workspace_presentation(SurfaceContent const& content)
{
    auto presentation = SurfacePresentation::for_content(content);
    // Close is switched on whatever the default for this content says.
    presentation.capabilities.close = true;
    return presentation;
}

// Three names share the Panel slot. The match is case-sensitive after trimming: " browser " gives
// Panel, "Browser" gives nothing.
std::optional<AsideSlotKind> shell_slot_kind(std::string_view name)
{
    auto trimmed = base::trim(name);
    if (trimmed == "panel" || trimmed == "nyapp" || trimmed == "browser")
        return AsideSlotKind::Panel;
    if (trimmed == "native")
        return AsideSlotKind::Native;
    return std::nullopt;
}

// Opens the app's main if the graph lacks it, then makes it active. For an app that is already
// there, only the automatic title is refreshed.
void set_active_main_in_graph(WindowSurfaceController& controller, std::string const& app_id, std::string const& listing_name)
{
    controller.with_manager([&](SurfaceManager& manager) {
        if (!manager.graph.get(app_id)) {
            auto node = root_main_node(app_id);
            auto presentation = nyapp_workspace_presentation(node.content);
            presentation.automatic_title = listing_name;
            (void)manager.open_main(std::move(node), std::move(presentation));
        } else {
            manager.update_automatic_title(app_id, listing_name);
        }
        manager.set_active_main(app_id);
    });
    // Cleared before the commit, because a deferred notice would keep the new active main from
    // being reported.
    controller.set_active_main_notice_deferred(false);
    controller.commit();
}

void register_host_aside_app(WindowSurfaceController& controller, std::string_view aside_id, std::string_view edge_name,
    std::string const& owner_app_id)
{
    auto id = base::trim(aside_id);
    if (id.empty())
        return;
    // The owner's main node goes along with the aside, whose id also names the app it shows.
    controller.register_host_aside(std::string(id), SurfaceContent::nyapp(std::string(id)), edge_name, root_main_node(owner_app_id));
}

void unregister_host_aside_app(WindowSurfaceController& controller, std::string_view aside_id)
{
    auto id = base::trim(aside_id);
    if (id.empty())
        return;
    (void)controller.close(id, "programmatic");
}

std::expected<void, SurfaceError> set_shell_surface_visible(WindowSurfaceController& controller,
    std::string_view id, std::optional<std::string> const& edge_name, std::optional<SurfaceRole> role, bool visible)
{
    auto trimmed = base::trim(id);
    if (trimmed.empty())
        return std::unexpected(SurfaceError::invalid_parameter("shell surface id must not be empty"));
    return controller.set_managed_surface_visible(std::string(trimmed), edge_name, visible, role);
}

std::expected<std::pair<std::string, SurfaceRole>, SurfaceError> open_shell_native_surface(
    WindowSurfaceController& controller, std::string_view declaration_id, std::optional<std::string_view> instance_key,
    std::optional<std::string> const& edge_name, std::optional<SurfaceRole> role)
{
    auto id = base::trim(declaration_id);
    if (id.empty())
        return std::unexpected(SurfaceError::invalid_parameter("surface declaration id must not be empty"));
    // No key and a blank key differ: no key is passed on as such, while a key that is blank after
    // trimming is an error. The limit counts bytes, so 43 characters of three bytes each, 129
    // bytes in all, are too long.
    std::optional<std::string_view> key;
    if (instance_key) {
        key = base::trim(*instance_key);
        if (key->empty() || key->size() > 128)
            return std::unexpected(SurfaceError::invalid_parameter("instance key must contain 1 to 128 UTF-8 bytes"));
    }
    return controller.open_managed_native_surface(id, key, edge_name, role);
}

std::expected<void, SurfaceError> close_shell_managed_surface(
    WindowSurfaceController& controller, std::string_view id, SurfaceRole fallback_role)
{
    auto trimmed = base::trim(id);
    if (trimmed.empty())
        return std::unexpected(SurfaceError::invalid_parameter("surface id must not be empty"));
    return controller.close_managed_surface(std::string(trimmed), fallback_role);
}

// An empty result means the id is blank or unknown, and false means the surface is known but not
// shown. A main is visible only while it is the active one; asides and floats are visible when the
// plan lists them.
std::optional<bool> shell_surface_visible(WindowSurfaceController const& controller, std::string_view id)
{
    auto trimmed = base::trim(id);
    if (trimmed.empty())
        return std::nullopt;
    auto plan = controller.presentation_plan();
    auto role = controller.managed_surface_role(trimmed);
    if (!role)
        return std::nullopt;
    if (*role == SurfaceRole::Main)
        return plan.main_switcher.active_surface_id == trimmed;
    auto const visible_in = [&](auto const& list) {
        return std::ranges::any_of(list, [&](auto const& entry) { return entry.id == trimmed; });
    };
    return *role == SurfaceRole::Aside ? visible_in(plan.asides) : visible_in(plan.floats);
}

std::optional<SurfaceRole> shell_surface_role(WindowSurfaceController const& controller, std::string_view id)
{
    auto trimmed = base::trim(id);
    if (trimmed.empty())
        return std::nullopt;
    return controller.managed_surface_role(trimmed);
}

// Returns false both for an unknown slot name and when the slot was already in the wanted state.
// Neither case commits, so a repeated call presents no new plan.
bool set_shell_slot_collapsed(WindowSurfaceController& controller, std::string_view name, bool collapsed)
{
    auto kind = shell_slot_kind(name);
    if (!kind)
        return false;
    bool changed = controller.with_manager([&](SurfaceManager& manager) {
        return collapsed ? manager.set_slot_collapsed(*kind, true) : manager.reveal_slot(*kind);
    });
    if (changed)
        controller.commit();
    return changed;
}

// The first panel slot with children decides. Empty panel slots are passed over, and the right
// edge is the answer when no slot qualifies or the slot has no edge.
SurfaceEdge side_panel_dock_edge(WindowSurfaceController const& controller)
{
    for (auto const& slot : controller.presentation_plan().aside_slots)
        if (slot.kind == AsideSlotKind::Panel && !slot.children.empty())
            return slot.edge.value_or(SurfaceEdge::Right);
    return SurfaceEdge::Right;
}

bool aside_browser_is_compact(WindowSurfaceController const& controller)
{
    return controller.presentation_plan().size_class == SizeClass::Compact;
}

// The context is pasted in as a JavaScript expression, so it must already be valid JSON text:
// {"a":1} with revision 3 ends in f({"a":1}, 3). On a page that has not defined the hook, the
// script does nothing.
std::string view_surface_context_script_for(std::string_view context_json, std::uint64_t revision)
{
    return fmt::format("var f = window.__velmoraApplySurfaceContext; if (f) f({}, {});", context_json, revision);
}

}
