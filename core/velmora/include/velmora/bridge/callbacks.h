#pragma once

// The user interface's answer to a pending callback of the core.

#include <cstdint>
#include <string_view>

namespace velmora::bridge {

// The user-interface layer answers a pending callback: `ok` with the success text, or not ok
// with a decimal failure code as text. Returns whether an entry took the answer; a missing id,
// or a stream entry whose queue is full, is logged as a warning. Any thread.
bool on_callback(std::uint64_t id, bool ok, std::string_view text);

}
