#pragma once

// Small readers the control handlers share: the size of a PNG picture from its header.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora::control_runtime {

// The width and height in a PNG's header chunk, or none for data that does not start with the
// PNG signature and an "IHDR" chunk. The values are not checked.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(std::string_view bytes);

}
