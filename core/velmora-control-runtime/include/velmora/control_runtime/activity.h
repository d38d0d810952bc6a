#pragma once

// Control sessions: a stretch of automation on the control socket. The first request after a
// quiet time opens one, every request keeps it open, and it ends after 20 seconds without
// requests, when the user stops it from the shell's indicator, or when the control component
// is installed at start-up. Listeners hear every start, request and end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace velmora::control_runtime::activity {

enum class SessionEndReason : std::uint8_t {
    Idle = 0,
    Stopped = 1,
    Reset = 2,
};

struct SessionStarted {
    std::uint64_t session = 0;
    std::uint64_t at_ms = 0;
};

struct RequestHandled {
    std::string method;
    std::string namespace_name;
    std::optional<std::string> error_code;
    std::uint64_t session = 0;
    std::uint64_t at_ms = 0;
    // False for methods that only read, true for those that act, none where the runtime
    // cannot tell (a product's namespaces).
    std::optional<bool> changes;
};

struct SessionEnded {
    std::uint64_t session = 0;
    std::uint64_t at_ms = 0;
    SessionEndReason reason = SessionEndReason::Idle;
};

using ControlEvent = std::variant<SessionStarted, RequestHandled, SessionEnded>;
using Listener = std::shared_ptr<std::function<void(ControlEvent const&)>>;

// How long a session stays open without requests; tests shorten it.
inline constexpr std::chrono::seconds IDLE_LIMIT { 20 };

// One answered request (never "echo"). `started` is when admission began: a request that
// began at or before the last end neither opens nor refreshes a session.
void record_request(std::string const& method, std::chrono::steady_clock::time_point started,
    std::optional<std::string> error_code);

// Ends the open session, if any; requests that started before now are ignored afterwards.
void end(SessionEndReason reason);

// Calls every listener with the event, in registration order, on this thread, no lock held.
void emit(ControlEvent const& event);

// Adds a listener until it is unsubscribed; its id.
std::uint64_t subscribe(Listener listener);

// Removes the listener with this id; an unknown id is ignored. An event being delivered on
// another thread may still reach it once.
void unsubscribe(std::uint64_t id);

// Whether the method changes state, as RequestHandled reports it.
std::optional<bool> method_changes(std::string_view method);

// The open session's id, if any.
std::optional<std::uint64_t> current_session();

// The idle limit the watcher applies; tests may shorten it.
void set_idle_limit_for_testing(std::chrono::milliseconds limit);

}
