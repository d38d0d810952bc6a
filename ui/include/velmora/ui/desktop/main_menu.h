#pragma once

// The application's standard menu: an application menu (About, Quit), an Edit menu and a
// Window menu, every title in the current display language and every shortcut on Ctrl. The
// entries are plain values so that any toolkit can build them; main thread only.

#include <string>
#include <vector>

namespace velmora::ui {

struct MainMenuEntry {
    std::string title; // empty for a separator
    std::string action; // "app.<name>"
    std::string accelerator; // GTK accelerator text; empty for none
    bool operator==(MainMenuEntry const&) const = default;
};

struct MainMenuSection {
    std::string title; // the host application's name for the application menu
    std::vector<MainMenuEntry> entries;
};

// The three menus, in order.
std::vector<MainMenuSection> main_menu_sections();

// Whether a status-bar item is on screen, through which the user can reopen the window or quit;
// only then does closing the last window leave the application running.
bool status_item_shown();
void set_status_item_shown(bool shown);

}
