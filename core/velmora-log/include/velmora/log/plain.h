#pragma once

// The plain logging facade: leveled text lines with a target, and one process-wide logger
// that receives them. This is how components log:
//
//     VELMORA_LOG_WARN("velmora::bootstrap", "could not read {}: {}", path, error);
//
// The level is checked against the global maximum before anything is formatted, so a disabled
// statement costs one relaxed atomic load. Format strings are checked at compile time. Until a
// logger is installed and a maximum set (the logging set-up does both) nothing is logged.

#include <velmora/log/log_message.h>

#include <atomic>
#include <cstdint>
#include <fmt/core.h>
#include <string_view>

namespace velmora::log::plain {

// The facade's own numbering: 1 is the most severe. A record of level v is LogLevel 5 - v.
enum class Level : std::uint8_t {
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

// The most verbose level let through; Off (0) lets nothing through.
enum class LevelFilter : std::uint8_t {
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

constexpr LogLevel to_log_level(Level level) { return static_cast<LogLevel>(5 - static_cast<int>(level)); }
// The filter that lets through exactly the levels at or above `host_level`.
constexpr LevelFilter filter_for(LogLevel host_level)
{
    return static_cast<LevelFilter>(5 - static_cast<int>(host_level));
}

struct Record {
    Level level;
    std::string_view target;  // a module path, e.g. "velmora::bootstrap"
    std::string_view message; // the formatted text; copy it to keep it
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    // Called on the logging thread, for every record the global maximum lets through.
    virtual void log(Record const& record) = 0;
    virtual void flush() = 0;
};

// Installs the process's logger. The first installation wins; later ones return false. The
// logger must live until the process ends (a static object).
bool set_logger(Logger& logger);
void set_max_level(LevelFilter filter);
LevelFilter max_level();

namespace detail {
inline std::atomic<std::uint8_t> max_level_value { 0 };
}

inline bool enabled(Level level)
{
    return static_cast<std::uint8_t>(level) <= detail::max_level_value.load(std::memory_order_relaxed);
}

// Hands a finished line to the logger (no level check: the macros check first).
void log(Level level, std::string_view target, std::string_view message);
void vlog(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);

template<typename... Args>
void log_fmt(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    vlog(level, target, format, fmt::make_format_args(args...));
}

}

#define VELMORA_LOG(level, target, ...)                                                                                \
    do {                                                                                                               \
        if (::velmora::log::plain::enabled(level))                                                                     \
            ::velmora::log::plain::log_fmt(level, target, __VA_ARGS__);                                                \
    } while (false)

#define VELMORA_LOG_ERROR(target, ...) VELMORA_LOG(::velmora::log::plain::Level::Error, target, __VA_ARGS__)
#define VELMORA_LOG_WARN(target, ...) VELMORA_LOG(::velmora::log::plain::Level::Warn, target, __VA_ARGS__)
#define VELMORA_LOG_INFO(target, ...) VELMORA_LOG(::velmora::log::plain::Level::Info, target, __VA_ARGS__)
#define VELMORA_LOG_DEBUG(target, ...) VELMORA_LOG(::velmora::log::plain::Level::Debug, target, __VA_ARGS__)
#define VELMORA_LOG_TRACE(target, ...) VELMORA_LOG(::velmora::log::plain::Level::Trace, target, __VA_ARGS__)
