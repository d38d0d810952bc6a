/*
 * Holds the process's one subscriber and the level threshold in front of it. An event collects its
 * fields as text in call order, and emit_event then checks the threshold, finds the subscriber and
 * calls it on the emitting thread.
 */
#include <velmora/base/threads/set_once.h>
#include <velmora/log/structured.h>

#include <atomic>
#include <fmt/format.h>

namespace velmora::log::structured {

namespace {

// Above every LogLevel: nothing is enabled.
constexpr std::uint8_t LEVEL_OFF = 5;

std::atomic<std::uint8_t> g_max_level { LEVEL_OFF };

// Never freed, so that threads still logging while the process exits find it intact.
base::SetOnce<std::shared_ptr<Subscriber>>& subscriber_slot()
{
    static auto* slot = new base::SetOnce<std::shared_ptr<Subscriber>>();
    return *slot;
}

}

Event::Event(std::string_view target, std::string_view name, LogLevel level)
    : m_target(target)
    , m_name(name)
    , m_level(level)
{
}

Event& Event::field(std::string_view name, std::string_view value) &
{
    m_fields.push_back(Field { std::string(name), std::string(value) });
    return *this;
}

// The literals select the char const* overload. Without it, pointer-to-bool conversion would win
// over string_view and this would call itself forever.
Event& Event::field(std::string_view name, bool value) & { return field(name, value ? "true" : "false"); }

Event& Event::field(std::string_view name, long long value) & { return field(name, fmt::to_string(value)); }

Event& Event::field(std::string_view name, unsigned long long value) & { return field(name, fmt::to_string(value)); }

Event& Event::field(std::string_view name, double value) & { return field(name, fmt::format("{}", value)); }

bool set_default_subscriber(std::shared_ptr<Subscriber> subscriber)
{
    if (!subscriber)
        return false;
    // Read before the move below, which leaves this pointer empty.
    auto const hint = subscriber->max_level_hint();
    if (!subscriber_slot().set(std::move(subscriber)))
        return false;
    // Stored only after winning the slot, so a rejected subscriber cannot change the threshold. A
    // Debug hint stores 1 and lets 1 to 4 through.
    g_max_level.store(hint ? static_cast<std::uint8_t>(*hint) : LEVEL_OFF, std::memory_order_relaxed);
    return true;
}

std::optional<LogLevel> max_level()
{
    auto const value = g_max_level.load(std::memory_order_relaxed);
    if (value >= LEVEL_OFF)
        return std::nullopt;
    return static_cast<LogLevel>(value);
}

// Severity grows with the number, so LEVEL_OFF, 5, stops even Error, 4.
bool enabled(LogLevel level) { return static_cast<std::uint8_t>(level) >= g_max_level.load(std::memory_order_relaxed); }

void emit_event(Event const& event) noexcept
{
    if (!enabled(event.level()))
        return;
    // The relaxed threshold load orders nothing, so a raised level does not prove that the
    // subscriber is visible yet.
    auto const* subscriber = subscriber_slot().get();
    if (!subscriber)
        return;
    try {
        (*subscriber)->on_event(event);
    } catch (...) {
        // Reporting an event never throws into the code that reported it.
    }
}

}
