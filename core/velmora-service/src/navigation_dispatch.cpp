/*
 * Activations that arrive before the host can navigate are queued here, then delivered or dropped
 * once it is ready. hold adds an entry, expire takes a single one back out, and mark_ready empties
 * the queue once and settles each entry. The ready flag and the mutex together ensure that an
 * entry is taken by either expire or mark_ready, not both.
 */
#include <velmora/service/navigation_dispatch.h>

#include <velmora/log/plain.h>

namespace velmora::service::navigation::dispatch {

Dispatcher::Dispatcher()
    : Dispatcher([] { return std::chrono::steady_clock::now(); })
{
}

Dispatcher::Dispatcher(Clock clock)
    : m_clock(std::move(clock))
{
}

// An empty optional means the host is ready and nothing was queued, so the caller has to handle
// the activation itself. A number is the handle for expire.
std::expected<std::optional<std::uint64_t>, NavigationError> Dispatcher::hold(NavigationRequest request)
{
    if (m_ready.load())
        return std::nullopt;
    // Numbers are drawn before the checks under the lock, so a refused request leaves a gap.
    auto const sequence = m_next_sequence.fetch_add(1);
    std::lock_guard lock(m_mutex);
    // NB: mark_ready sets READY before it takes the queue under this lock, so reading it again
    // here guarantees that nothing is held after the queue was taken.
    if (m_ready.load())
        return std::nullopt;
    if (m_pending.size() >= MAX_PENDING)
        return std::unexpected(
            NavigationError::unavailable("too many activations are already waiting for the host to start"));
    m_pending.push_back({ m_clock(), sequence, std::move(request) });
    return sequence;
}

std::optional<PendingActivation> Dispatcher::expire(std::uint64_t sequence)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->sequence == sequence) {
            auto taken = std::move(*it);
            m_pending.erase(it);
            return taken;
        }
    }
    // Nothing found means the entry has already been taken.
    return std::nullopt;
}

std::vector<PendingActivation> Dispatcher::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

std::vector<PendingOutcome> Dispatcher::mark_ready(NavigationDelivery* delivery, NavigationSlots const& slots)
{
    // Only the first call gets past this; later calls return no outcomes.
    if (m_ready.exchange(true))
        return {};
    std::vector<PendingActivation> taken;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the queue out keeps the lock free while delivery code runs.
        taken.swap(m_pending);
    }

    // The time is read once, so a slow delivery does not expire the entries behind it. An entry
    // exactly PENDING_DEADLINE old is still delivered.
    auto const now = m_clock();
    std::vector<PendingOutcome> outcomes;
    outcomes.reserve(taken.size());
    for (auto const& entry : taken) {
        auto const& request = entry.request;
        if (now - entry.arrived_at > PENDING_DEADLINE) {
            VELMORA_LOG_WARN(LOG_TARGET, "dropping {} activation for {}: the host was not ready in time",
                as_str(request.source), request.target.describe());
            outcomes.push_back(PendingOutcome::Expired);
            continue;
        }
        if (!delivery) {
            report_unavailable("navigation is not available in this build", slots);
            outcomes.push_back(PendingOutcome::Unavailable);
            continue;
        }
        if (auto valid = delivery->validate(request.target); !valid) {
            report_unavailable(valid.error(), slots);
            outcomes.push_back(PendingOutcome::Unavailable);
            continue;
        }
        // Delivery reports its own failures.
        outcomes.push_back(delivery->deliver(request) ? PendingOutcome::Delivered : PendingOutcome::Failed);
    }
    return outcomes;
}

Dispatcher& dispatcher()
{
    static Dispatcher instance;
    return instance;
}

void report_unavailable(std::string const& reason, NavigationSlots const& slots)
{
    VELMORA_LOG_WARN(LOG_TARGET, "navigation target unavailable: {}", reason);
    // The slot may be unset, hold a null pointer or hold an empty function; in those cases the
    // reason is only logged.
    if (auto const* feedback = slots.feedback.get(); feedback && *feedback && **feedback)
        (**feedback)(reason);
}

void report_unavailable(NavigationError const& error, NavigationSlots const& slots)
{
    report_unavailable(error.message(), slots);
}

}
