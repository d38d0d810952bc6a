/*
 * Hashes a byte span to 64 bits under a two-part key, with one mixing round for each input word
 * and three at the end. The key seeds four words of state, the input is folded in as little-endian
 * words, and the state is then mixed and collapsed by xor.
 */
#include <velmora/base/ids/siphash.h>

#include <bit>

namespace velmora::base {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word)
    {
        // The word enters v3 before the round and v0 after it; changing this order changes the
        // hash.
        v3 ^= word;
        round(); // one compression round
        v0 ^= word;
    }
};

// Eight bytes as a little-endian word, whatever the machine's byte order.
std::uint64_t load_le(unsigned char const* bytes, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t(bytes[i]) << (8 * i);
    return word;
}

}

std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::span<unsigned char const> bytes)
{
    SipState state {
        k0 ^ 0x736f6d6570736575ULL,
        k1 ^ 0x646f72616e646f6dULL,
        k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL,
    };
    // With 11 bytes, whole is 8, so the last word carries three bytes and the length 11 on top.
    std::size_t const whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8)
        state.compress(load_le(bytes.data() + at, 8));
    // The last word holds the remaining bytes and, in its top byte, the length modulo 256.
    std::uint64_t const last = load_le(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t(bytes.size() & 0xff) << 56);
    // This runs even for empty input or a multiple of eight, where the word holds just the length.
    state.compress(last);

    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}
