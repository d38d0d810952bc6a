#pragma once

// Base64 with the standard and the URL-safe alphabet. The codec is strict: each caller keeps its
// own rules for padding and white space around it and its own error texts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::base {

enum class Base64Alphabet { standard, url };

std::string base64_encode(std::span<std::uint8_t const> bytes, Base64Alphabet alphabet, bool pad);
inline std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad)
{
    return base64_encode(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()), alphabet, pad);
}

// The value of one symbol of the alphabet, or -1.
int base64_value(char c, Base64Alphabet alphabet);

struct Base64Fault {
    enum class Kind {
        symbol,       // `offset` is a character outside the alphabet (padding included)
        length,       // a length of 4n + 1 symbols
        trailing_bits // the last symbol, at `offset`, carries bits that are not zero
    };
    Kind kind;
    std::size_t offset = 0;
};

// Decodes symbols without padding; the first fault in the order symbol, length, trailing bits.
std::expected<std::string, Base64Fault> base64_decode_symbols(std::string_view symbols, Base64Alphabet alphabet);

}
