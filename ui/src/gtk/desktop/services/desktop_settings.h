#pragma once

// The desktop preferences a running program follows: the colour scheme the desktop's settings
// portal publishes, and the system locale the locale service publishes. Both are read from
// D-Bus on the main loop; without the service, nothing is reported and callers fall back to
// GTK's own settings, which `prefers_dark` reads. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::desktop {

// Whether the desktop asks for dark colours: the toolkit's dark preference or a dark theme.
bool prefers_dark();

// Calls `changed` at once, on the main thread, whenever the toolkit's dark preference or theme
// name (what `prefers_dark` reads) changes, until the returned handle is released; none
// without a display.
std::shared_ptr<void> watch_toolkit_appearance(std::function<void()> changed);

// The portal's "color-scheme" value: 1 prefers dark, 2 prefers light, anything else (0 is "no
// preference") none.
std::optional<bool> dark_from_color_scheme(std::uint32_t value);

// Calls `changed` with the desktop's preference once the portal has answered the first read,
// then on every change it announces. Watching ends when the returned handle is released.
std::shared_ptr<void> watch_color_scheme(std::function<void(std::optional<bool> dark)> changed);

// The locale out of the locale service's "Locale" entries ("LANG=de_DE.UTF-8", ...): the
// messages locale, else the general one; none when neither is set.
std::optional<std::string> locale_from_entries(char const* const* entries);

// Calls `changed` with the system locale whenever the locale service announces a new one.
std::shared_ptr<void> watch_system_locale(std::function<void(std::string const& locale)> changed);

}
