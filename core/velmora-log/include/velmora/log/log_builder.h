#pragma once

// The builder of one log record, which emits the record when it goes.

#include <velmora/log/log_message.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::log {

// Builds one record and emits it when destroyed: a log statement starts a builder, sets fields
// and lets it go, so there is no send call to forget.
//
//     new_log_message(LogTag::Native, "bundle ready").with_level(LogLevel::Warn).with_appid(id);
//
// Emitting reports the record to the structured facade (target "velmora.log", marked as already
// dispatched) and hands it to the process-wide LogManager; before the manager exists the record
// goes nowhere else. The builder applies no level filter of its own.
class LogBuilder {
public:
    explicit LogBuilder(LogMessage message);
    LogBuilder(LogBuilder&& other) noexcept;
    LogBuilder& operator=(LogBuilder&&) = delete;
    LogBuilder(LogBuilder const&) = delete;
    LogBuilder& operator=(LogBuilder const&) = delete;
    ~LogBuilder();

    // Each setter consumes the builder and returns it; the moved-from builder emits nothing.
    LogBuilder with_level(LogLevel level) &&;
    // The optional texts are normalised (normalize_optional_string); a later call replaces an
    // earlier value, and blank text clears it.
    LogBuilder with_appid(std::optional<std::string_view> appid) &&;
    LogBuilder with_path(std::optional<std::string_view> path) &&;
    LogBuilder with_target(std::optional<std::string_view> target) &&;

    // The record under construction; null once it has been moved on.
    LogMessage const* record() const { return m_message ? &*m_message : nullptr; }

private:
    std::optional<LogMessage> m_message;
};

LogBuilder new_log_message(LogTag tag, std::string message);
LogBuilder new_log_message(LogTag tag, std::string_view message);
LogBuilder new_log_message(LogTag tag, char const* message);

// Emits a finished record the way a builder does when it is destroyed.
void emit_log_message(LogMessage message) noexcept;

}
