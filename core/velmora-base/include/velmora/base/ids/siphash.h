#pragma once

// SipHash-1-3, the keyed hash behind the system's stable names (install directories, package
// file names) and its unguessable identifiers: one compression round per word, three
// finalisation rounds.

#include <cstdint>
#include <span>

namespace velmora::base {

// The hash of `bytes` under the 128-bit key (k0, k1), the key's halves read as little-endian
// 64-bit words.
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::span<unsigned char const> bytes);

}
