/*
 * Maps log levels and tags between their numbers, words and enum values, and builds time-stamped
 * records. Console words take two steps, word to delegate number and then number to LogLevel, so
 * callers holding either form get the same level. Names go the other way by indexing the tables
 * below with the enum value.
 */
#include <velmora/base/text/strings.h>
#include <velmora/log/log_message.h>

#include <array>
#include <chrono>

namespace velmora::log {

namespace {
// Indexed by the LogTag value, and parse_log_tag casts the index back to a tag, so reordering
// either side alone mislabels records.
constexpr std::array<std::string_view, 5> TAG_NAMES { "Native", "NYView", "NYLogic", "Browser", "Automation" };
constexpr std::array<std::string_view, 5> LEVEL_WORDS { "TRACE", "DEBUG", "INFO", "WARN", "ERROR" };
}

std::optional<LogLevel> log_level_from_int(int value)
{
    if (value < 0 || value > 4)
        return std::nullopt;
    return static_cast<LogLevel>(value);
}

std::string_view log_level_word(LogLevel level) { return LEVEL_WORDS.at(static_cast<std::size_t>(level)); }

// Matching is exact and case-sensitive: any other word, "WARN" included, gives 2.
int console_delegate_level(std::string_view word)
{
    if (word == "verbose")
        return 0;
    if (word == "debug")
        return 1;
    if (word == "warn")
        return 3;
    if (word == "error")
        return 4;
    return 2;
}

// Both 0 and 1 become Debug, so "verbose" ends as Debug and no number yields Trace. 2 and
// out-of-range numbers become Info.
LogLevel delegate_log_level(int level)
{
    switch (level) {
    case 0:
    case 1:
        return LogLevel::Debug;
    case 3:
        return LogLevel::Warn;
    case 4:
        return LogLevel::Error;
    default:
        return LogLevel::Info;
    }
}

LogLevel console_log_level(std::string_view word) { return delegate_log_level(console_delegate_level(word)); }

std::string_view log_tag_name(LogTag tag) { return TAG_NAMES.at(static_cast<std::size_t>(tag)); }

std::optional<LogTag> parse_log_tag(std::string_view name)
{
    for (std::size_t i = 0; i < TAG_NAMES.size(); ++i) {
        if (TAG_NAMES[i] == name)
            return static_cast<LogTag>(i);
    }
    return std::nullopt;
}

std::int64_t unix_time_millis()
{
    using namespace std::chrono;
    auto const millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, reported as 0.
    return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

LogMessage LogMessage::make(LogTag tag, std::string message)
{
    LogMessage record;
    record.message = std::move(message);
    record.timestamp = unix_time_millis();
    record.tag = tag;
    return record;
}

LogMessage LogMessage::make(LogTag tag, std::string_view message) { return make(tag, std::string(message)); }

LogMessage LogMessage::make(LogTag tag, char const* message)
{
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    return make(tag, std::string(message ? message : ""));
}

// Text that is empty once trimmed counts as absent, so callers need only test for a value.
std::optional<std::string> normalize_optional_string(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    auto const trimmed = base::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

}
