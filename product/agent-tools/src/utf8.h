#pragma once

// Cutting UTF-8 text by characters (Unicode scalar values; base::utf8_character_count counts
// them), for the limits that keep what an agent sees bounded. Text from JSON strings is valid
// UTF-8.

#include <cstddef>
#include <string_view>

namespace brevon::agent_tools::utf8 {

inline bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first `count` characters.
inline std::string_view first_chars(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i]))
            continue;
        if (seen == count)
            return text.substr(0, i);
        ++seen;
    }
    return text;
}

}
