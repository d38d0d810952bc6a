#pragma once

// Whether two JSON values hold the same data, as opposed to the same text or the same member
// order. Values that cross the user-interface layer (error details, open payloads, a session's
// user info) are compared this way: the core may write a member list in any order and a number
// as 1 or 1.0, and neither makes a value different.
//
//   - numbers compare as 64-bit floating-point values: 1, 1.0 and 1e0 are equal, 0 and -0 too,
//     and integers beyond 2^53 are equal when they round to the same double;
//   - strings (and object keys) compare by canonical equivalence: a precomposed character
//     equals its decomposed spelling;
//   - objects are equal when they hold the same keys with equal values, in any order;
//   - arrays compare element by element, in order;
//   - values of different kinds are never equal (false is not 0, null is not "").

#include <velmora/json/value.h>

namespace velmora::json {

bool equivalent(Value const& a, Value const& b);

}
