#pragma once

// Context menus that last one showing: built for a click, popped up, and destroyed once they
// close. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace velmora::ui::gtk {

// Destroys `menu` once it has closed. The destroy waits for an idle turn, since an item's
// "activate" comes after the menu's "deactivate", and holds a reference of its own until then:
// the menu may be destroyed and finalised by its owner before that turn.
void destroy_menu_once_closed(GtkWidget* menu);

// Shows `menu` attached to `anchor`, its `menu_corner` at the anchor's `anchor_corner`, and
// destroys it once it has closed.
void pop_up_menu_at_widget(GtkWidget* menu, GtkWidget* anchor, GdkGravity anchor_corner, GdkGravity menu_corner);

// A menu item with that title that runs `handler` when chosen.
GtkWidget* menu_item_with_action(std::string const& title, std::function<void()> handler);

}
