#pragma once

// The rows of the sidebar's list of main surfaces and tab groups on GTK: a header per item (its
// button with icon and title, the menu and close buttons the pointer shows, the drag that carries
// a mini-app to the main area's edge) and a group's page rows on the plate under it. A row keeps
// no way into the shell window: what a person does with it goes to the callbacks the window
// gave. Main thread only.

#include <velmora/bridge/chrome_exports.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/shell/sidebar_model.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::gtk {

struct SidebarRowCallbacks {
    // The header's button, a group's chevron, a group's page row.
    std::function<void(std::string const& id)> header_clicked;
    std::function<void(std::string const& id)> chevron_clicked;
    std::function<void(std::string const& id, std::string const& app_id, std::int32_t tab_index)> page_clicked;
    // A right press on the header's button or its menu button; whether a menu opened.
    std::function<bool(std::string const& id, bool tab_group, GdkEvent* event)> open_menu;
    std::function<void(std::string const& id)> close_clicked;
    // Whether the sidebar is its rail; none once the window is gone.
    std::function<std::optional<bool>()> in_rail;
    // The pointer came onto a group's header in the rail, and left the header `id`.
    std::function<void(std::string const& id, std::string const& app_id, std::string const& label, GtkWidget* header)> rail_header_entered;
    std::function<void(std::string const& id)> header_left;
    // Whether the rail shows the panel of the group `id`'s pages, which stands in for its tooltip.
    std::function<bool(std::string const& id)> shows_page_panel;
};
using SidebarRowCallbacksRef = std::shared_ptr<SidebarRowCallbacks const>;

struct SidebarHeaderRow {
    // The plate the pointer lights up, and the row in it that a group adds its controls to.
    GtkWidget* header = nullptr;
    GtkWidget* row = nullptr;
};

// The header of `item`, marked when `active`; the Home mini-app's (`home`) stays where it is.
SidebarHeaderRow build_sidebar_header_row(
    app_ui::NyAppUIActionItem const& item, bool active, bool tab_group, bool home, SidebarRowCallbacksRef const& callbacks);

// The chevron that opens and closes the group `id`'s pages.
GtkWidget* build_sidebar_group_chevron(std::string const& id, SidebarRowCallbacksRef const& callbacks);

struct SidebarPageRow {
    GtkWidget* line = nullptr;
    // The selected row's accent bar, hidden until the page is marked.
    GtkWidget* accent = nullptr;
};

// A page row of the group `id` of the mini-app `app_id`, in the group's colours.
SidebarPageRow build_sidebar_page_row(std::string const& id, std::string const& app_id, bridge::TabBarItem const& page,
    shell::SidebarGroupColours const& colours, SidebarRowCallbacksRef const& callbacks);

}
