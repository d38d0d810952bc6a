#pragma once

// The user interface's Settings command and the Settings destination agreed at start-up.

#include <cstdint>
#include <optional>

namespace velmora::bridge {

// What the Settings destination opens. The user interface only shows that there is one and
// of which kind; opening it stays with the core.
enum class SettingsDestinationKind : std::uint8_t { ControlAppPage, BrowserControlPage, NativeAction };

// The user interface's Settings command: opens the destination agreed at start-up; whether it
// was opened (failures are logged).
bool resolve_settings_destination_for_host();

// The kind of the destination agreed at start-up; none when there is none.
std::optional<SettingsDestinationKind> static_settings_destination();

}
