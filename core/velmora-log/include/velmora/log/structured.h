#pragma once

// A small structured-logging facade: code reports events (a target, a name, a level and ordered
// named fields) and the one process-wide subscriber decides what becomes of them. The script
// runtime reports a script's console output this way, with the fields the log layer reads
// ("message", "appid", "namespace", "scope", ...). Its levels are LogLevel's five.

#include <velmora/log/log_message.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::log::structured {

struct Field {
    std::string name;
    std::string value;

    friend bool operator==(Field const&, Field const&) = default;
};

class Event {
public:
    Event(std::string_view target, std::string_view name, LogLevel level);

    // Typed recorders: every value is kept as text. Booleans become "true"/"false", integers
    // decimal, floating-point numbers their shortest round-trip text, text unchanged. A field
    // recorded twice appears twice; readers take the last.
    Event& field(std::string_view name, std::string_view value) &;
    Event& field(std::string_view name, std::string const& value) & { return field(name, std::string_view(value)); }
    Event& field(std::string_view name, char const* value) & { return field(name, std::string_view(value)); }
    Event& field(std::string_view name, bool value) &;
    Event& field(std::string_view name, int value) & { return field(name, static_cast<long long>(value)); }
    Event& field(std::string_view name, long value) & { return field(name, static_cast<long long>(value)); }
    Event& field(std::string_view name, long long value) &;
    Event& field(std::string_view name, unsigned value) & { return field(name, static_cast<unsigned long long>(value)); }
    Event& field(std::string_view name, unsigned long value) & { return field(name, static_cast<unsigned long long>(value)); }
    Event& field(std::string_view name, unsigned long long value) &;
    Event& field(std::string_view name, double value) &;
    template<typename T>
    Event&& field(std::string_view name, T&& value) &&
    {
        field(name, std::forward<T>(value));
        return std::move(*this);
    }

    std::string_view target() const { return m_target; }
    std::string_view name() const { return m_name; }
    LogLevel level() const { return m_level; }
    std::vector<Field> const& fields() const { return m_fields; }

private:
    std::string m_target;
    std::string m_name;
    LogLevel m_level;
    std::vector<Field> m_fields;
};

class Subscriber {
public:
    virtual ~Subscriber() = default;
    // Called on the thread that emitted the event.
    virtual void on_event(Event const& event) = 0;
    // The most verbose level the subscriber wants; none means it wants nothing.
    virtual std::optional<LogLevel> max_level_hint() const { return LogLevel::Trace; }
};

// Installs the process's default subscriber. The first one wins for the rest of the process;
// later calls return false and drop theirs. Installing sets the global maximum level to the
// subscriber's hint.
bool set_default_subscriber(std::shared_ptr<Subscriber> subscriber);

// The most verbose level events are reported at; none (nothing reported) until a subscriber
// is installed.
std::optional<LogLevel> max_level();
bool enabled(LogLevel level);

// Hands the event to the default subscriber if its level is enabled. Never throws: a
// subscriber that fails loses that event.
void emit_event(Event const& event) noexcept;

}
