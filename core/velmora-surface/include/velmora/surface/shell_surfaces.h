#pragma once

// The shell's questions and changes about the surfaces of the shell window, answered from
// its controller: an app's root main node, shell surfaces and slots, and the derived layout.

#include <velmora/surface/controller.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::surface {

// The surface that stands for a mini-app as a main: id and app id = the app id.
Surface root_main_node(std::string const& app_id);
// The default presentation of the content, closable.
SurfacePresentation nyapp_workspace_presentation(SurfaceContent const& content);

// "panel", "nyapp", "browser": the panel slot; "native": the native slot (after trimming).
std::optional<AsideSlotKind> shell_slot_kind(std::string_view name);

// Opens the app's root main node when missing (titled with its listing name), or retitles it;
// makes it the active main and commits, reporting the change at once.
void set_active_main_in_graph(WindowSurfaceController& controller, std::string const& app_id, std::string const& listing_name);
// Host asides: an aside showing the mini-app `aside_id`; a blank id does nothing.
void register_host_aside_app(WindowSurfaceController& controller, std::string_view aside_id, std::string_view edge_name,
    std::string const& owner_app_id);
void unregister_host_aside_app(WindowSurfaceController& controller, std::string_view aside_id);

std::expected<void, SurfaceError> set_shell_surface_visible(WindowSurfaceController& controller,
    std::string_view id, std::optional<std::string> const& edge_name, std::optional<SurfaceRole> role, bool visible);
std::expected<std::pair<std::string, SurfaceRole>, SurfaceError> open_shell_native_surface(
    WindowSurfaceController& controller, std::string_view declaration_id, std::optional<std::string_view> instance_key,
    std::optional<std::string> const& edge_name, std::optional<SurfaceRole> role);
std::expected<void, SurfaceError> close_shell_managed_surface(
    WindowSurfaceController& controller, std::string_view id, SurfaceRole fallback_role);
// A main is visible when it is the active main; any other surface when it is not hidden.
std::optional<bool> shell_surface_visible(WindowSurfaceController const& controller, std::string_view id);
std::optional<SurfaceRole> shell_surface_role(WindowSurfaceController const& controller, std::string_view id);
// Collapses, or reveals, the named slot; commits and answers true when that changed something.
bool set_shell_slot_collapsed(WindowSurfaceController& controller, std::string_view name, bool collapsed);

// The edge of the first panel slot with children; right without one.
SurfaceEdge side_panel_dock_edge(WindowSurfaceController const& controller);
bool aside_browser_is_compact(WindowSurfaceController const& controller);
// "var f = window.__velmoraApplySurfaceContext; if (f) f({context}, {revision});"
std::string view_surface_context_script_for(std::string_view context_json, std::uint64_t revision);

// The answer to a surface menu intent: whether it was carried out, the surfaces it removed and the
// switcher afterwards.
struct HostSurfaceMenuExecution {
    bool accepted = false;
    std::vector<std::string> removed_surface_ids;
    SurfaceSwitcherSnapshot snapshot;
};

}
