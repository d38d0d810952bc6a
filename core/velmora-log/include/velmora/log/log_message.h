#pragma once

// A log record: its level, tag and fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::log {

// Severity of a record; a higher value is more severe. The same numbers cross every boundary
// (the user-interface layer passes 0 to 4, and the host log level is kept in them).
enum class LogLevel : std::uint8_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
};

// The level with that number, or none outside 0..4.
std::optional<LogLevel> log_level_from_int(int value);
// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view log_level_word(LogLevel level);
// A page's console line travels with the delegate level of its console word: "verbose" 0,
// "debug" 1, "warn" 3, "error" 4, and any other ("log", "info", none) 2.
int console_delegate_level(std::string_view word);
// The record level of a delegate level: 0 and 1 are debug (a page's "verbose" is no trace of
// ours), 2 info, 3 warn, 4 error, and any other number info. The one switch every road a
// page's console line comes by logs through.
LogLevel delegate_log_level(int level);
// The record level of a console word: delegate_log_level of its delegate level.
LogLevel console_log_level(std::string_view word);

// Which side of the system produced a record.
enum class LogTag : std::uint8_t {
    Native = 0,
    NYView = 1,
    NYLogic = 2,
    Browser = 3,
    Automation = 4,
};

// "Native", "NYView", "NYLogic", "Browser", "Automation".
std::string_view log_tag_name(LogTag tag);
// The tag whose name is exactly `name` (letter case matters, no trimming), or none.
std::optional<LogTag> parse_log_tag(std::string_view name);

// Milliseconds since the Unix epoch from the system clock; 0 when the clock reads earlier.
std::int64_t unix_time_millis();

// One log record. Records are plain values: every consumer holds its own copy.
struct LogMessage {
    std::string message;
    std::optional<std::string> appid;  // the mini-app the record concerns
    std::optional<std::string> path;   // page path within that mini-app
    std::optional<std::string> target; // logical target, typically a module path
    std::int64_t timestamp = 0;        // unix_time_millis() when the record was made
    LogTag tag = LogTag::Native;
    LogLevel level = LogLevel::Info;

    // A record at level info with no app id, path or target, stamped now.
    static LogMessage make(LogTag tag, std::string message);
    static LogMessage make(LogTag tag, std::string_view message);
    static LogMessage make(LogTag tag, char const* message);

    friend bool operator==(LogMessage const&, LogMessage const&) = default;
};

// Absent stays absent; present text is trimmed of Unicode white space at both ends and becomes
// absent when nothing remains. Accepts owned and borrowed text alike (the result is a copy).
std::optional<std::string> normalize_optional_string(std::optional<std::string_view> text);

}
