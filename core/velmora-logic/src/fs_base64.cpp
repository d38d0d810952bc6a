/*
 * Turns bytes into padded base64 text and back, refusing text that is not in the exact form the
 * encoder writes. The encoder indexes ALPHABET, and the decoder uses symbol_value as its inverse.
 * Decoding first checks each symbol and the padding, and only then gathers bits, so its second
 * loop can rely on valid symbol values. Failures come back as message text, and no state is kept
 * between calls.
 */
#include "fs_members.h"

#include <fmt/format.h>

#include <array>

namespace velmora::logic::fs {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // The padding sign also lands here, so the decoder has to handle '=' before asking for a
    // value.
    return -1;
}

}

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        auto const n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    if (auto const left = bytes.size() - i; left > 0) {
        // The missing bytes count as zero bits. A lone "M" (77) gives indexes 19 and 16, then two
        // padding signs: "TQ==".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text)
{
    // Symbols first, so that a stray character is named wherever it stands.
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            ++padding;
            continue;
        }
        if (symbol_value(c) < 0 || padding > 0)
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    // One symbol past a full group holds 6 bits, too few for a byte, so this is a length error and
    // not missing padding.
    if (text.size() % 4 == 1 && padding == 0)
        return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    if (text.size() % 4 != 0 || padding > 2 || (padding > 0 && text.size() - padding < 2))
        return std::unexpected(std::string("Invalid padding"));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    auto const symbols = text.size() - padding;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Old bits fall off the top of the unsigned buffer harmlessly, since only the last few are
        // still to be read.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // Leftover bits must be zero, so each byte string has just one accepted spelling. "TR=="
    // leaves 0001 after its byte and is refused, though "TQ==" decodes to "M".
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
        auto const last = symbols - 1;
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
    }
    return out;
}

}
