#pragma once

// The JSON value type of the whole system. Member order is observable almost everywhere
// (control messages, configuration written back, results copied from requests), so the tree
// uses the insertion-ordered variant throughout. This header only forward-declares it; include
// <nlohmann/json.hpp> where a value's members are used.

#include <nlohmann/json_fwd.hpp>

namespace velmora::json {

using Value = nlohmann::ordered_json;

}
