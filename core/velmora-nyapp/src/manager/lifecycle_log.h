#pragma once

#include <velmora/log/log_builder.h>

#include <string>
#include <string_view>

namespace velmora::nyapp::lifecycle {

// One record of the lifecycle manager, tagged with the app id.
inline void log(log::LogLevel level, std::string message, std::string_view app_id)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app_id);
}

// The same, tagged with a page path as well.
inline void log(log::LogLevel level, std::string message, std::string_view app_id, std::string_view path)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app_id).with_path(path);
}

}
