#pragma once

// The class of host the runtime simulates (mobile or desktop), as text and as JSON.

#include <velmora/json/decode.h>

#include <cstdint>
#include <string_view>

namespace velmora::nyapp {

// The class of host the runtime simulates; tab bar items may be shown on one class only.
enum class HostClass : std::uint8_t { Mobile, Desktop };

// "mobile" or "desktop".
std::string_view as_str(HostClass host_class);
json::Result decode(json::Value const& value, HostClass& out);

}
