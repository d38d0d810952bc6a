#pragma once

// Context menus on GTK: the core's surface menus and the menus the layout reconciler builds
// (an aside tab's), popped up where the user asked for them. Main thread only.

#include <velmora/ui/app_ui/layout_reconciler.h>
#include <velmora/ui/app_ui/surface_menu.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::ui::gtk {

using SurfaceMenuSelection
    = std::function<void(std::uint64_t revision, std::string const& surface_id, app_ui::SurfaceMenuAction const& action)>;

// The localisation key of a built-in action's title; empty for any other action.
std::string_view surface_menu_title_key(std::string_view action);
// The icon of an entry without one of its own, by the action's owner and name; empty for none.
std::string_view surface_menu_icon_name(std::string_view owner, std::string_view action);

// A menu of the snapshot's entries; choosing one calls `on_select` with the snapshot's
// revision and surface id and the entry's action.
GtkWidget* make_surface_menu(app_ui::SurfaceMenuSnapshot const& snapshot, SurfaceMenuSelection on_select);
// Pops the snapshot's menu up; false, showing nothing, when it has no entries.
bool present_surface_menu(app_ui::SurfaceMenuSnapshot const& snapshot, SurfaceMenuSelection on_select);

// Pops up a menu of the items below the widget of the event that asked for it.
void present_layout_menu(std::vector<app_ui::LayoutMenuItem> items);

}
