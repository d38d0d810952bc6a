#pragma once

// Fitting a JSON result into the text bound an agent is given. A result cut as text ends in
// the middle of a member and no longer parses, so an agent that reads it as JSON sees nothing
// of it: the long texts inside it are cut instead, each saying how much of it is shown.

#include <velmora/json/value.h>

#include <cstddef>
#include <optional>
#include <string>

namespace brevon::agent_tools {

// The compact JSON text of `value` in at most `limit` bytes, its longest strings cut as little
// as needed (each cut one ending "… [truncated: {kept} of {total} bytes shown]"); none when
// even with every string emptied the rest does not fit.
std::optional<std::string> compact_within(velmora::json::Value const& value, std::size_t limit);

}
