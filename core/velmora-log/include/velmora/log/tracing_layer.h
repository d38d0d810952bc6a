#pragma once

// The layer that turns the structured facade's events into log records.

#include <velmora/log/log_message.h>
#include <velmora/log/structured.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::log {

// The target under which the script runtime reports a script's console output. Such events
// carry the app in "namespace" (or "appid") and "appservice" in "scope" for a mini-app's logic.
inline constexpr std::string_view CONSOLE_TARGET = "velmora.console";
// The target of the events a LogBuilder reports about its own records.
inline constexpr std::string_view LOG_EVENT_TARGET = "velmora.log";

// The event fields the layer reads, each by its name; other fields are ignored.
struct TracingEventVisitor {
    std::optional<std::string> message;
    std::optional<std::string> appid;
    std::optional<std::string> path;
    std::optional<std::string> target;
    std::optional<std::string> log_tag;
    std::optional<std::string> namespace_; // the field "namespace"
    std::optional<std::string> scope;
    std::optional<std::string> ny_emitted;

    // Stores the text in the slot named `name`, replacing an earlier value.
    void record_value(std::string_view name, std::string_view value);
};

// The record an event stands for, or none when the event was reported by a LogBuilder whose
// record has been dispatched already ("ny_emitted" is "true").
std::optional<LogMessage> record_from_event(structured::Event const& event);

// The subscriber that turns structured events into records and dispatches them through the
// process-wide LogManager (doing nothing before the manager exists). It wants every level.
class LogTracingLayer final : public structured::Subscriber {
public:
    void on_event(structured::Event const& event) override;
};

}
