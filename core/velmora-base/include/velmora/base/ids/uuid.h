#pragma once

// Random version 4 UUIDs.

#include <string>

namespace velmora::base {

// A random version 4 UUID in lower-case hexadecimal with dashes, from the kernel's random
// source (it blocks only until the pool is first seeded, early in boot). Ends the process with a
// message when that source has failed for good: no identifier is better than a guessable one.
std::string random_uuid_v4();

}
