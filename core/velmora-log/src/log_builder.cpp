#include <velmora/log/log_builder.h>
#include <velmora/log/log_manager.h>
#include <velmora/log/structured.h>
#include <velmora/log/tracing_layer.h>

#include <utility>

namespace velmora::log {

namespace {

std::string_view text_or_empty(std::optional<std::string> const& text) { return text ? *text : std::string_view(); }

// Reports the record as a structured event, marked so that the log layer does not dispatch
// it a second time. Absent fields are reported as empty text, not left out.
void report_event(LogMessage const& record)
{
    if (!structured::enabled(record.level))
        return;
    structured::Event event(LOG_EVENT_TARGET, "log record", record.level);
    event.field("ny_emitted", true)
        .field("log_tag", log_tag_name(record.tag))
        .field("appid", text_or_empty(record.appid))
        .field("path", text_or_empty(record.path))
        .field("target", text_or_empty(record.target))
        .field("message", record.message);
    structured::emit_event(event);
}

}

void emit_log_message(LogMessage message) noexcept
{
    try {
        report_event(message);
    } catch (...) {
        // Out of memory while building the event: a log statement never throws into its
        // caller, and the record itself still goes on.
    }
    if (auto* manager = LogManager::get())
        manager->dispatch(std::move(message));
}

LogBuilder::LogBuilder(LogMessage message)
    : m_message(std::move(message))
{
}

LogBuilder::LogBuilder(LogBuilder&& other) noexcept
    : m_message(std::exchange(other.m_message, std::nullopt))
{
}

LogBuilder::~LogBuilder()
{
    if (m_message)
        emit_log_message(std::move(*m_message));
}

LogBuilder LogBuilder::with_level(LogLevel level) &&
{
    if (m_message)
        m_message->level = level;
    return std::move(*this);
}

LogBuilder LogBuilder::with_appid(std::optional<std::string_view> appid) &&
{
    if (m_message)
        m_message->appid = normalize_optional_string(appid);
    return std::move(*this);
}

LogBuilder LogBuilder::with_path(std::optional<std::string_view> path) &&
{
    if (m_message)
        m_message->path = normalize_optional_string(path);
    return std::move(*this);
}

LogBuilder LogBuilder::with_target(std::optional<std::string_view> target) &&
{
    if (m_message)
        m_message->target = normalize_optional_string(target);
    return std::move(*this);
}

LogBuilder new_log_message(LogTag tag, std::string message)
{
    return LogBuilder(LogMessage::make(tag, std::move(message)));
}

LogBuilder new_log_message(LogTag tag, std::string_view message) { return LogBuilder(LogMessage::make(tag, message)); }

LogBuilder new_log_message(LogTag tag, char const* message) { return LogBuilder(LogMessage::make(tag, message)); }

}
