#pragma once

// The handler of each step kind, by the domain it drives; the runner's table names them.

#include "step.h"

namespace brevon::ui_steps {

// Requests to the core as its clients send them (control.cpp).
namespace control {
bool request(Run& run, nlohmann::json const& step);
bool socket(Run& run, nlohmann::json const& step);
}

// The terminal surface's host commands (terminal.cpp).
namespace terminal {
bool command(Run& run, nlohmann::json const& step);
}

// The current mini-app's pages, their scripts and the surfaces its logic opens (pages.cpp).
namespace pages {
bool eval(Run& run, nlohmann::json const& step);
bool surface(Run& run, nlohmann::json const& step);
bool active_main(Run& run, nlohmann::json const& step);
bool menu(Run& run, nlohmann::json const& step);
bool switcher(Run& run, nlohmann::json const& step);
bool surface_menu_action(Run& run, nlohmann::json const& step);
}

// Buttons, entries, menus, dialogs and the file chooser, worked as a person would (controls.cpp).
namespace controls {
bool click(Run& run, nlohmann::json const& step);
bool type_into(Run& run, nlohmann::json const& step);
bool click_row(Run& run, nlohmann::json const& step);
bool enter(Run& run, nlohmann::json const& step);
bool enter_text(Run& run, nlohmann::json const& step);
bool dialog(Run& run, nlohmann::json const& step);
bool menu_item(Run& run, nlohmann::json const& step);
bool menu_offers(Run& run, nlohmann::json const& step);
bool choose_file(Run& run, nlohmann::json const& step);
}

// Pointer, keyboard, touchpad and focus events as the windowing system delivers them (input.cpp).
namespace input {
bool hover(Run& run, nlohmann::json const& step);
bool key_in(Run& run, nlohmann::json const& step);
bool pointer_over(Run& run, nlohmann::json const& step);
bool app_focus(Run& run, nlohmann::json const& step);
bool grab_focus(Run& run, nlohmann::json const& step);
bool drop_focus(Run& run, nlohmann::json const& step);
bool key(Run& run, nlohmann::json const& step);
bool accelerator(Run& run, nlohmann::json const& step);
bool pull(Run& run, nlohmann::json const& step);
bool drag(Run& run, nlohmann::json const& step);
bool press(Run& run, nlohmann::json const& step);
// The real X pointer (pointer.cpp), where the tests' support is built.
bool real_pointer(Run& run, nlohmann::json const& step);
// Presses on the named widget, moves the pointer by [dx, dy] in steps and releases it there:
// a drag that may move the widget's window along with the pointer.
bool real_pointer_drag_by(Run& run, nlohmann::json const& step);
// The real X keyboard's keys (pointer.cpp).
bool real_key(Run& run, nlohmann::json const& step);
bool screen_point(Run& run, nlohmann::json const& step);
}

// What the windows show: texts, colours, which widgets are on screen (look.cpp).
namespace look {
bool toast(Run& run, nlohmann::json const& step);
bool title(Run& run, nlohmann::json const& step);
bool about(Run& run, nlohmann::json const& step);
bool window_picture(Run& run, nlohmann::json const& step);
bool header(Run& run, nlohmann::json const& step);
bool labels(Run& run, nlohmann::json const& step);
bool entry(Run& run, nlohmann::json const& step);
bool placeholder(Run& run, nlohmann::json const& step);
bool menu_bar(Run& run, nlohmann::json const& step);
bool shown(Run& run, nlohmann::json const& step);
bool lit(Run& run, nlohmann::json const& step);
bool ellipsized(Run& run, nlohmann::json const& step);
bool count(Run& run, nlohmann::json const& step);
bool built(Run& run, nlohmann::json const& step);
bool mapped(Run& run, nlohmann::json const& step);
bool sensitive(Run& run, nlohmann::json const& step);
bool focus(Run& run, nlohmann::json const& step);
bool web_view(Run& run, nlohmann::json const& step);
bool inspectable(Run& run, nlohmann::json const& step);
bool inspector(Run& run, nlohmann::json const& step);
bool window(Run& run, nlohmann::json const& step);
bool exists(Run& run, nlohmann::json const& step);
bool css_number(Run& run, nlohmann::json const& step);
bool colour(Run& run, nlohmann::json const& step);
bool pixel(Run& run, nlohmann::json const& step);
bool screenshot(Run& run, nlohmann::json const& step);
bool controls_picture(Run& run, nlohmann::json const& step);
bool transient_for(Run& run, nlohmann::json const& step);
}

// Where widgets sit and how large they are (layout.cpp).
namespace layout {
bool frame(Run& run, nlohmann::json const& step);
bool screen_rect_is(Run& run, nlohmann::json const& step);
bool hangs_below(Run& run, nlohmann::json const& step);
bool width(Run& run, nlohmann::json const& step);
bool offset(Run& run, nlohmann::json const& step);
bool bottom_gap(Run& run, nlohmann::json const& step);
bool popup(Run& run, nlohmann::json const& step);
bool on_screen(Run& run, nlohmann::json const& step);
}

// The main window and the shell window: their frame, panels and mini-app tabs (windows.cpp).
namespace windows {
bool move(Run& run, nlohmann::json const& step);
bool frame(Run& run, nlohmann::json const& step);
bool close(Run& run, nlohmann::json const& step);
bool close_shell(Run& run, nlohmann::json const& step);
bool post(Run& run, nlohmann::json const& step);
bool shell_shown(Run& run, nlohmann::json const& step);
bool host_foreground(Run& run, nlohmann::json const& step);
bool shell_look(Run& run, nlohmann::json const& step);
bool active_shell(Run& run, nlohmann::json const& step);
bool activate_home(Run& run, nlohmann::json const& step);
bool size_class(Run& run, nlohmann::json const& step);
bool fullscreen(Run& run, nlohmann::json const& step);
bool open_panel(Run& run, nlohmann::json const& step);
bool tabs(Run& run, nlohmann::json const& step);
bool promote(Run& run, nlohmann::json const& step);
bool demote(Run& run, nlohmann::json const& step);
}

// What a host embedding the shell window asks of it (embedding.cpp).
namespace embedding {
bool simulated_host_class(Run& run, nlohmann::json const& step);
bool compact_projection(Run& run, nlohmann::json const& step);
bool browser_root(Run& run, nlohmann::json const& step);
bool configuration(Run& run, nlohmann::json const& step);
bool traffic_lights(Run& run, nlohmann::json const& step);
bool page_actions(Run& run, nlohmann::json const& step);
bool surface_shell(Run& run, nlohmann::json const& step);
bool quick_start(Run& run, nlohmann::json const& step);
bool top_accessory(Run& run, nlohmann::json const& step);
bool runner_host(Run& run, nlohmann::json const& step);
bool runner_browser(Run& run, nlohmann::json const& step);
}

// The shell window's sidebar: its actions, pins and groups (sidebar.cpp).
namespace sidebar {
bool actions(Run& run, nlohmann::json const& step);
bool activate(Run& run, nlohmann::json const& step);
bool pins(Run& run, nlohmann::json const& step);
bool move_group(Run& run, nlohmann::json const& step);
bool move_pin(Run& run, nlohmann::json const& step);
bool group_order(Run& run, nlohmann::json const& step);
}

// The built-in browser's tabs, its window and its downloads (browser.cpp).
namespace browser {
bool discard(Run& run, nlohmann::json const& step);
bool discarded(Run& run, nlohmann::json const& step);
bool tab_open(Run& run, nlohmann::json const& step);
bool tab_present(Run& run, nlohmann::json const& step);
bool tab(Run& run, nlohmann::json const& step);
bool tab_titled(Run& run, nlohmann::json const& step);
bool tab_navigate(Run& run, nlohmann::json const& step);
bool tab_download(Run& run, nlohmann::json const& step);
bool tab_back(Run& run, nlohmann::json const& step);
bool tab_eval(Run& run, nlohmann::json const& step);
bool tab_inspectable(Run& run, nlohmann::json const& step);
bool window_title(Run& run, nlohmann::json const& step);
bool downloads(Run& run, nlohmann::json const& step);
}

// The status-bar item and the host notices it shows (status_item.cpp).
namespace status_item {
bool shown(Run& run, nlohmann::json const& step);
bool tray_menu_click(Run& run, nlohmann::json const& step);
bool update_ready(Run& run, nlohmann::json const& step);
bool control_session(Run& run, nlohmann::json const& step);
bool offers_update(Run& run, nlohmann::json const& step);
bool activator(Run& run, nlohmann::json const& step);
bool choose_update(Run& run, nlohmann::json const& step);
}

}
