#pragma once

// The core's surface and menu values as records of the bridge, shared by the exports that hand
// them to the user interface.

#include <velmora/bridge/surface_menu.h>
#include <velmora/shell/surface_menu.h>
#include <velmora/surface/layout.h>
#include <velmora/surface/shell_surfaces.h>

namespace velmora::bridge {

SurfaceSwitcherSnapshot switcher_record(surface::SurfaceSwitcherSnapshot const& snapshot);
SurfaceMenuSnapshot menu_record(shell::SurfaceMenuSnapshot const& menu);
SurfaceMenuExecution execution_record(surface::HostSurfaceMenuExecution const& execution);

// The core's intent of the one the user interface sent; none when its words name no action.
std::optional<shell::SurfaceMenuIntent> intent_of(SurfaceMenuIntent const& intent);
std::vector<shell::MainRow> rows_of(std::vector<MainAreaRow> const& rows);

}
