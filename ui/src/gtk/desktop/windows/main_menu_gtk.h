#pragma once

// The standard menu on a GTK application, and what closing a window does. Main thread only.

#include <gtk/gtk.h>

#include <string>

namespace velmora::ui::gtk {

// What the About panel says beside the application's name and icon.
struct AboutFacts {
    std::string version;
    std::string summary;
};

// Adds the menu's actions and shortcuts and sets it as the application's menu bar, unless the
// application has a menu bar already; the titles follow display-language changes.
void install_main_menu_if_needed(GtkApplication* app, AboutFacts about = {});

// A window's "delete-event" handler: the window hides while a status-bar item can bring it
// back, otherwise closing it quits the application.
gboolean hide_or_quit_on_delete(GtkWidget* window, GdkEvent* event, gpointer data);

}
