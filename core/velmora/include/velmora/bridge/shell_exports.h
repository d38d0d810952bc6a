#pragma once

// The shell exports: the sidebar's pins and actions and the persisted chrome of the main window.
// Before the shell runtime runs, readers give their defaults or empty text and writers false
// (0 for shell_set_pinned).

#include <velmora/platform/ui_callbacks.h>
#include <velmora/shell/window_state.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// The pins in stored order, without the Home mini-app's pin; none when the shell runtime does
// not run.
std::optional<std::vector<platform::ShellPinItem>> shell_pins();
// Whether the target is pinned; false for the Home pin, an invalid target or no shell runtime.
bool shell_is_pinned(std::string_view kind, std::string_view key);
// 1 done; -1 the shell holds its maximum of pins; 0 for pinning the Home mini-app, an invalid
// target, or another shell error ("failed to update shell Pin: {}" logged).
std::int32_t shell_set_pinned(std::string_view kind, std::string_view key, bool pinned);
// Moves a pin to `index` among the pins `shell_pins` lists (the Home mini-app's hidden pin keeps
// its place) and saves the order. True when the pins are in that order now; false for a pin that
// is not there, an index outside the list, or no shell runtime.
bool shell_move_pin(std::string_view kind, std::string_view key, std::int32_t index);
// Activates a sidebar action shown with `generation`; an outdated generation still activates an
// action the current collection has. False for a blank id, no shell, an unknown or disabled
// action, or a host failure.
bool shell_activate(std::uint64_t generation, std::string_view action_id);
// Pushes the current sidebar actions to the user interface again when the core supplied them.
bool shell_reapply_chrome();
// The saved sidebar chrome; the defaults without a shell runtime, none when the shell failed
// to answer (logged).
std::optional<shell::SidebarChrome> shell_sidebar_chrome();
// Saves the sidebar chrome when it changed; a width that is not finite and positive becomes 148.
bool shell_set_sidebar_chrome(bool expanded, double expanded_width);
// The saved frame; none when none is saved.
std::optional<shell::WindowFrame> shell_window_frame();
// Saves a valid frame (finite, positive size) when it changed.
bool shell_set_window_frame(double x, double y, double width, double height, bool maximized);
// The size of the first main window on a screen of that size, in whole points.
struct ShellWindowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(ShellWindowSize const&, ShellWindowSize const&) = default;
};
ShellWindowSize shell_initial_main_window_size(double screen_width, double screen_height);

}
