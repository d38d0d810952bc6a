/*
 * Prints a result as Success("text") or Failure(code); GoogleTest finds the function by
 * argument-dependent lookup, hence the result type's namespace.
 */
#pragma once

#include <velmora/messaging/callback_result.h>

#include <ostream>

namespace velmora::messaging {

// Lets GoogleTest show results in failure messages.
inline void PrintTo(CallbackResult const& result, std::ostream* out)
{
    if (auto const* success = result.if_success())
        *out << "Success(\"" << success->text << "\")";
    else
        *out << "Failure(" << result.if_failure()->code << ")";
}

}
