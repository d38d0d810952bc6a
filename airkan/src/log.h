#pragma once

#include <velmora/log/log_builder.h>
#include <velmora/log/structured.h>

#include <string>
#include <utility>

namespace airkan::detail {

// A debug-level record under the client's own target, built only when someone listens.
inline void log_debug(char const* target, std::string message)
{
    if (velmora::log::structured::enabled(velmora::log::LogLevel::Debug))
        velmora::log::new_log_message(velmora::log::LogTag::Native, std::move(message)).with_level(velmora::log::LogLevel::Debug).with_target(target);
}

}
