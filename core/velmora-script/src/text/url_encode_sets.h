/*
 * Decides, byte by byte, which characters of a URL part are written as %XX. A 128-entry table
 * built at compile time holds one bit for each set, so a lookup is a single mask.
 * percent_encode_byte makes that lookup and appends either the byte itself or its escape to the
 * caller's string.
 */
#pragma once

// The percent-encode sets of URLs and byte-wise UTF-8 percent-encoding: every byte of a
// non-ASCII code point is in every set, so encoding a code point is encoding its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::script::url {

enum class EncodeSet : std::uint8_t {
    C0Control = 1 << 0,
    Fragment = 1 << 1,
    Query = 1 << 2,
    SpecialQuery = 1 << 3,
    Path = 1 << 4,
    Userinfo = 1 << 5,
    Component = 1 << 6,
    Form = 1 << 7, // application/x-www-form-urlencoded
};

namespace detail {

consteval std::array<std::uint8_t, 128> make_encode_table()
{
    std::array<std::uint8_t, 128> table {};
    // Calls add up: SpecialQuery gets the query characters first and the apostrophe in a second
    // call. The C0 controls and 0x7F join with every call, even for an empty list.
    auto add = [&](EncodeSet set, std::string_view chars) {
        auto const bit = static_cast<std::uint8_t>(set);
        for (unsigned c = 0; c < 0x20; ++c)
            table[c] |= bit;
        table[0x7F] |= bit;
        for (char c : chars)
            table[static_cast<unsigned char>(c)] |= bit;
    };
    constexpr std::string_view query = " \"#<>";
    constexpr std::string_view path = " \"#<>?`{}";
    constexpr std::string_view userinfo = " \"#<>?`{}/:;=@[\\]^|";
    // Of the lists here, only this one has '%', so an escape already present in a path, query or
    // userinfo, such as %41, passes through unchanged.
    constexpr std::string_view component = " \"#<>?`{}/:;=@[\\]^|$%&+,";
    add(EncodeSet::C0Control, "");
    add(EncodeSet::Fragment, " \"<>`");
    add(EncodeSet::Query, query);
    add(EncodeSet::SpecialQuery, query);
    add(EncodeSet::SpecialQuery, "'");
    add(EncodeSet::Path, path);
    add(EncodeSet::Userinfo, userinfo);
    add(EncodeSet::Component, component);
    add(EncodeSet::Form, component);
    add(EncodeSet::Form, "!'()~");
    return table;
}

inline constexpr auto ENCODE_TABLE = make_encode_table();

}

inline bool in_encode_set(unsigned char byte, EncodeSet set)
{
    // The >= 0x80 test must come first, since the table has 128 entries.
    return byte >= 0x80 || (detail::ENCODE_TABLE[byte] & static_cast<std::uint8_t>(set)) != 0;
}

inline void append_percent_encoded(std::string& out, unsigned char byte)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

inline void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set)
{
    if (in_encode_set(byte, set))
        append_percent_encoded(out, byte);
    else
        out += static_cast<char>(byte);
}

}
