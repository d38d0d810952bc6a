#pragma once

// Random bytes from the kernel.

#include <span>

namespace velmora::base {

// Fills `out` from the kernel's random source, which blocks only until the pool is first seeded,
// early in boot, or from its random device where the call is missing or refused (an old kernel,
// a sandbox); false when neither gives the bytes, `out` then partly filled.
// It needs no library's state: a process that only wants a few random bytes does not start the
// TLS library's whole random generator (its providers and tables) for them.
bool random_bytes(std::span<unsigned char> out);

}
