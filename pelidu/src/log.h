#pragma once

#include <velmora/log/log_builder.h>
#include <velmora/log/structured.h>

#include <string>
#include <utility>

namespace pelidu::detail {

inline bool log_enabled(velmora::log::LogLevel level) { return velmora::log::structured::enabled(level); }

inline void log_at(velmora::log::LogLevel level, std::string message)
{
    if (log_enabled(level))
        velmora::log::new_log_message(velmora::log::LogTag::Native, std::move(message)).with_level(level).with_target("pelidu");
}

inline void log_debug(std::string message) { log_at(velmora::log::LogLevel::Debug, std::move(message)); }
inline void log_warn(std::string message) { log_at(velmora::log::LogLevel::Warn, std::move(message)); }

}
