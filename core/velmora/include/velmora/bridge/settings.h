#pragma once

// The user interface's Settings command and the Settings destination agreed at start-up.

#include <string>

namespace velmora::bridge {

// The user interface's Settings command: opens the destination agreed at start-up; whether it
// was opened (failures are logged).
bool resolve_settings_destination_for_host();

// The destination agreed at start-up as JSON text, "null" when there is none.
std::string static_settings_destination_json();

}
