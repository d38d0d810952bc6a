/*
 * Turns bytes into base64 text and back, in the standard or the URL alphabet. Encoder and decoder
 * both work through a bit buffer, six bits to a symbol. Padding is the encoder's option only: the
 * decoder takes '=' for a bad symbol, so it has to be stripped first.
 */
#include "velmora/base/text/base64.h"

namespace velmora::base {

namespace {

constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}

std::string base64_encode(std::span<std::uint8_t const> bytes, Base64Alphabet alphabet, bool pad)
{
    auto const symbols = alphabet == Base64Alphabet::standard ? STANDARD : URL;
    std::string out;
    // Rounded up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const group = (std::uint32_t { bytes[i] } << 16) | (std::uint32_t { bytes[i + 1] } << 8) | bytes[i + 2];
        out += symbols[group >> 18];
        out += symbols[(group >> 12) & 63];
        out += symbols[(group >> 6) & 63];
        out += symbols[group & 63];
    }
    // The missing bytes count as zero bits: the lone byte 0x4D gives "TQ", padded to "TQ==".
    if (auto const rest = bytes.size() - i; rest > 0) {
        std::uint32_t const group = (std::uint32_t { bytes[i] } << 16) | (rest == 2 ? std::uint32_t { bytes[i + 1] } << 8 : 0);
        out += symbols[group >> 18];
        out += symbols[(group >> 12) & 63];
        if (rest == 2)
            out += symbols[(group >> 6) & 63];
        if (pad)
            out.append(3 - rest, '=');
    }
    return out;
}

int base64_value(char c, Base64Alphabet alphabet)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == (alphabet == Base64Alphabet::standard ? '+' : '-'))
        return 62;
    if (c == (alphabet == Base64Alphabet::standard ? '/' : '_'))
        return 63;
    return -1;
}

std::expected<std::string, Base64Fault> base64_decode_symbols(std::string_view symbols, Base64Alphabet alphabet)
{
    std::string out;
    out.reserve(symbols.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        auto const value = base64_value(symbols[i], alphabet);
        if (value < 0)
            return std::unexpected(Base64Fault { Base64Fault::Kind::symbol, i });
        // Bytes already written leave at the top; only the low `bits` bits are still pending.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // One symbol over holds six bits, too few for a byte.
    if (symbols.size() % 4 == 1)
        return std::unexpected(Base64Fault { Base64Fault::Kind::length, symbols.size() });
    // Leftover bits must be zero, so that no two texts decode to the same bytes: "TQ" passes, "TR"
    // leaves 0001 and fails at index 1.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::unexpected(Base64Fault { Base64Fault::Kind::trailing_bits, symbols.size() - 1 });
    return out;
}

}
