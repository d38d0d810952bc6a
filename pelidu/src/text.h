#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelidu::connection {
std::string lossy_utf8_text(std::span<std::uint8_t const> bytes);
}

namespace pelidu::detail {

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_ascii_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back()))
        s.remove_suffix(1);
    return s;
}

inline std::string lossy(std::span<std::uint8_t const> bytes) { return connection::lossy_utf8_text(bytes); }

}
