#pragma once

#include <span>

namespace velmora::base {

// Fills `out` from the kernel's random source, which blocks only until the pool is first seeded,
// early in boot; false when the source failed (a kernel without it), `out` then partly filled.
// It needs no library's state: a process that only wants a few random bytes does not start the
// TLS library's whole random generator (its providers and tables) for them.
bool random_bytes(std::span<unsigned char> out);

}
