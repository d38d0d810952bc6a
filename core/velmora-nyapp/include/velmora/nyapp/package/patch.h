#pragma once

// Run-time patches tell three states of a field apart: absent (leave it), null (clear it) and
// a value (set it). A field of type Patch<T> holds nullopt when absent, an empty inner optional
// for null, and the value otherwise.

#include <optional>

namespace velmora::nyapp {

template <class T>
using Patch = std::optional<std::optional<T>>;

}
