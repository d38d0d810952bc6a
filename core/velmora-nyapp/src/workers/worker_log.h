#pragma once

// Log lines of the logic workers: records of the "Native" tag, with the app id (and, for page
// work, the page path) attached.

#include <velmora/log/log_builder.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp::worker_log {

inline void write(log::LogLevel level, std::string message, std::optional<std::string_view> appid = std::nullopt,
    std::optional<std::string_view> path = std::nullopt)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(appid).with_path(path);
}

inline void info(std::string message, std::optional<std::string_view> appid = std::nullopt)
{
    write(log::LogLevel::Info, std::move(message), appid);
}
inline void error(std::string message, std::optional<std::string_view> appid = std::nullopt)
{
    write(log::LogLevel::Error, std::move(message), appid);
}
inline void debug(std::string message, std::optional<std::string_view> appid = std::nullopt)
{
    write(log::LogLevel::Debug, std::move(message), appid);
}

}
