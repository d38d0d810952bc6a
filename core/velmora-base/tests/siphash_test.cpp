#include <velmora/base/ids/siphash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::base {
namespace {

// SipHash-c-d written out from the algorithm's description, word by word over a padded
// message, independently of the streaming form under test. It is checked against the
// published SipHash-2-4 value first, then used with c = 1, d = 3.
std::uint64_t reference_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::vector<unsigned char> message)
{
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v[4] = { k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL };
    auto sip_round = [&] {
        v[0] += v[1]; v[2] += v[3];
        v[1] = rotl(v[1], 13); v[3] = rotl(v[3], 16);
        v[1] ^= v[0]; v[3] ^= v[2];
        v[0] = rotl(v[0], 32);
        v[2] += v[1]; v[0] += v[3];
        v[1] = rotl(v[1], 17); v[3] = rotl(v[3], 21);
        v[1] ^= v[2]; v[3] ^= v[0];
        v[2] = rotl(v[2], 32);
    };
    // Pad with zeros to a multiple of 8 less one byte, then the length modulo 256.
    auto const length = message.size();
    while (message.size() % 8 != 7)
        message.push_back(0);
    message.push_back(static_cast<unsigned char>(length));
    for (std::size_t at = 0; at < message.size(); at += 8) {
        std::uint64_t m = 0;
        for (int i = 7; i >= 0; --i)
            m = (m << 8) | message[at + i];
        v[3] ^= m;
        for (int i = 0; i < c; ++i)
            sip_round();
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    for (int i = 0; i < d; ++i)
        sip_round();
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::vector<unsigned char> counting_bytes(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

constexpr std::uint64_t K0 = 0x0706050403020100ULL; // key bytes 00 01 .. 0f
constexpr std::uint64_t K1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, ReferenceMatchesThePublishedSipHash24Value)
{
    // The test vector of the algorithm's paper: key 00..0f, message 00..0e.
    EXPECT_EQ(reference_siphash(2, 4, K0, K1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, OneThreeAgreesWithTheReferenceAcrossLengthsAndKeys)
{
    for (std::size_t n = 0; n <= 64; ++n) {
        SCOPED_TRACE(n);
        auto const bytes = counting_bytes(n);
        EXPECT_EQ(siphash_1_3(K0, K1, bytes), reference_siphash(1, 3, K0, K1, bytes));
        EXPECT_EQ(siphash_1_3(0, 0, bytes), reference_siphash(1, 3, 0, 0, bytes));
    }
    // Lengths past 255 wrap in the final word.
    auto const long_message = counting_bytes(300);
    EXPECT_EQ(siphash_1_3(K0, K1, long_message), reference_siphash(1, 3, K0, K1, long_message));
}

}
}
