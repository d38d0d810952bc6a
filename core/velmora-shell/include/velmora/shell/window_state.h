#pragma once

// The shell window's remembered state: the sidebar chrome and the main window's frame.

#include <velmora/json/decode.h>

#include <optional>

namespace velmora::shell {

inline constexpr double DEFAULT_SIDEBAR_WIDTH = 148.0;

struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;

    // Finite origin, finite width and height greater than 0.
    static bool valid(WindowFrame const& frame);
    friend bool operator==(WindowFrame const&, WindowFrame const&) = default;
};

struct SidebarChrome {
    bool expanded = true;
    double expanded_width = DEFAULT_SIDEBAR_WIDTH;
    friend bool operator==(SidebarChrome const&, SidebarChrome const&) = default;
};

struct ShellWindowState {
    SidebarChrome sidebar;
    std::optional<WindowFrame> window;
    friend bool operator==(ShellWindowState const&, ShellWindowState const&) = default;

    // A stored width that is not finite and positive becomes the default; an invalid frame
    // is dropped.
    ShellWindowState repaired() const;
};

json::Value to_json(WindowFrame const& frame);
json::Value to_json(SidebarChrome const& sidebar);
json::Value to_json(ShellWindowState const& state);

json::Result decode(json::Value const& value, WindowFrame& out);
json::Result decode(json::Value const& value, SidebarChrome& out);
json::Result decode(json::Value const& value, ShellWindowState& out);

}
