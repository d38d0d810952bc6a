#pragma once

// The waiting room of the navigation dispatcher. Until start-up has finished, nothing a
// navigation needs (routes, page hooks, the mini-app runtime) exists, so requests that arrive
// early are held here with the instant they arrived, and start-up's last step marks the
// dispatcher ready and hands each held request on, or drops it when it waited too long.

#include <velmora/service/navigation.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::service::navigation::dispatch {

inline constexpr std::size_t MAX_PENDING = 8;
// A held request that waited longer than this is dropped; exactly this long is still in time.
inline constexpr std::chrono::seconds PENDING_DEADLINE { 45 };
inline constexpr std::string_view LOG_TARGET = "velmora_service::navigation::dispatch";

struct PendingActivation {
    std::chrono::steady_clock::time_point arrived_at;
    std::uint64_t sequence = 0;
    NavigationRequest request;
};

// What checks and performs a navigation against the live product. The navigation service
// implements it; start-up hands it to `mark_ready`.
class NavigationDelivery {
public:
    virtual ~NavigationDelivery() = default;
    virtual std::expected<void, NavigationError> validate(NavigationTarget const& target) = 0;
    // Performs a validated request and reports its own failures.
    virtual std::expected<void, NavigationError> deliver(NavigationRequest const& request) = 0;
};

// What became of one held request when the dispatcher became ready.
enum class PendingOutcome : std::uint8_t { Delivered, Failed, Unavailable, Expired };

class Dispatcher {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    Dispatcher();
    explicit Dispatcher(Clock clock);
    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    // READY: start-up has finished.
    bool ready() const { return m_ready.load(); }

    // Holds a request while the dispatcher is not ready. Answers its sequence number when it
    // was held; nothing when the dispatcher is (or just became) ready, so the caller delivers
    // at once; Unavailable "too many activations are already waiting for the host to start"
    // when MAX_PENDING requests already wait.
    std::expected<std::optional<std::uint64_t>, NavigationError> hold(NavigationRequest request);

    // Takes the held request with that sequence number out, if it is still held (a caller's
    // time-out for one request).
    std::optional<PendingActivation> expire(std::uint64_t sequence);

    // The requests held now, in arrival order.
    std::vector<PendingActivation> pending() const;

    // Sets READY. Only the call that changes it does more: it takes every held request and,
    // in arrival order, drops one that waited longer than PENDING_DEADLINE with a warning
    // ("dropping {source} activation for {target}: the host was not ready in time"), and
    // validates and delivers the others; a validation failure is reported unavailable. Without
    // a delivery (the navigation service is not linked) the in-time requests are reported
    // unavailable. Returns the outcome of each taken request in order; empty when it was
    // already ready.
    std::vector<PendingOutcome> mark_ready(NavigationDelivery* delivery, NavigationSlots const& slots = navigation_slots());

private:
    Clock m_clock;
    std::atomic<bool> m_ready { false };
    std::atomic<std::uint64_t> m_next_sequence { 0 };
    mutable std::mutex m_mutex;
    std::vector<PendingActivation> m_pending;
};

// The process's dispatcher.
Dispatcher& dispatcher();

// Logs "navigation target unavailable: {reason}" as a warning and hands the reason to the
// FEEDBACK hook, when one is installed.
void report_unavailable(std::string const& reason, NavigationSlots const& slots = navigation_slots());
void report_unavailable(NavigationError const& error, NavigationSlots const& slots = navigation_slots());

}
