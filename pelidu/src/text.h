#pragma once

#include <velmora/base/text/strings.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelidu::detail {

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) { return velmora::base::trim_ascii(s); }

inline std::string lossy(std::span<std::uint8_t const> bytes)
{
    return velmora::base::utf8_lossy({ reinterpret_cast<char const*>(bytes.data()), bytes.size() });
}

}
