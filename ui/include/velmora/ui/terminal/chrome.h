#pragma once

// The colours the terminal paints its own chrome with: built-in defaults until the runtime's
// palette replaces all eight at once. Views re-apply them when they hear of a change.

#include <velmora/bridge/terminal_exports.h>
#include <velmora/ui/terminal/frame_builder.h>

#include <functional>
#include <optional>
#include <string_view>

namespace velmora::ui::terminal {

struct ChromePalette {
    Colour surface { 0.157f, 0.173f, 0.204f, 1 };
    Colour header { 0.129f, 0.145f, 0.169f, 1 };
    Colour separator { 0.243f, 0.267f, 0.318f, 1 };
    Colour text { 1, 1, 1, 1 };
    Colour textMuted { 1, 1, 1, 0.66f };
    Colour cursor { 1, 1, 1, 1 };
    Colour selectionBackground { 1, 1, 1, 1 };
    Colour selectionForeground { 0, 0, 0, 1 };
    bool operator==(ChromePalette const&) const = default;
};

// "#RRGGBB" or "RRGGBB"; nothing for any other form.
std::optional<Colour> hex_colour(std::string_view text);
// The palette of the runtime's colours; none when one of them is no hex colour.
std::optional<ChromePalette> decode_palette(bridge::TerminalChrome const& colours);

// The process's palette, on the main thread.
ChromePalette const& chrome();
// Takes the runtime's palette; applied whole when it reads and differs, and then the listeners
// hear of it. None (the runtime has no palette) keeps the palette. Whether it changed.
bool reload_chrome(std::optional<bridge::TerminalChrome> const& colours);
// Listeners of palette changes; the returned function removes it.
std::function<void()> on_chrome_change(std::function<void()> listener);

}
