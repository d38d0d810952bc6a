/*
 * Waits for a worker's answer to a termination and settles three things: the caller's result, the
 * worker's assignment entry and the worker's return to the free queue. The acknowledgement and a
 * deadline timer race under one mutex, and whichever first moves the phase out of Waiting produces
 * the single outcome. A timeout removes the entry but keeps the worker out of the free queue, so
 * the waiter lives on to release it on a late acknowledgement. Meanwhile a second timer keeps
 * asking the running script to stop.
 */
#include "termination_ack.h"

#include "worker_log.h"

#include <velmora/base/threads/host_executor.h>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

namespace velmora::nyapp {

namespace {

// How often a stuck worker is asked again to stop its script once the grace has passed.
constexpr std::chrono::milliseconds INTERRUPT_REPEAT { 100 };

// Lock order here is m_mutex, then the book's assignments_mutex, then its available_mutex. The
// callbacks hold shared pointers to the waiter, which keep it alive after await_termination_ack
// returns.
class AckWaiter : public std::enable_shared_from_this<AckWaiter> {
public:
    explicit AckWaiter(AckWaiterInputs inputs, asio::io_context& io)
        : m_in(std::move(inputs))
        , m_deadline(io)
        , m_interrupt(io)
    {
    }

    // NB: every call on the timers happens under m_mutex, since the answer may come on a
    // worker thread while an executor thread runs a timer handler.
    void start()
    {
        auto self = shared_from_this();
        {
            // This lock must end before on_ready is called: an answer already present runs on_ack
            // on this same thread, and it takes m_mutex again.
            std::lock_guard lock(m_mutex);
            m_deadline.expires_after(m_in.timeout);
            m_deadline.async_wait([self](std::error_code error) {
                if (!error)
                    self->on_deadline();
            });
            schedule_interrupt_locked(m_in.interrupt_grace);
        }
        // Runs at once when the answer is already known, else on the worker that answers.
        m_in.ack.on_ready([self] { self->on_ack(); });
    }

private:
    enum class Phase { Waiting, Quarantined, Done };

    void schedule_interrupt_locked(std::chrono::milliseconds delay)
    {
        // An empty function means the worker is never interrupted, so the timer is not armed.
        if (!m_in.interrupt)
            return;
        auto self = shared_from_this();
        m_interrupt.expires_after(delay);
        m_interrupt.async_wait([self](std::error_code error) {
            if (error)
                return;
            std::lock_guard lock(self->m_mutex);
            // Cancelling a timer cannot recall a handler already queued without an error, so the
            // phase is checked too. Quarantined passes on purpose: with a grace of 500 ms the
            // requests come at about 500, 600, 700 ms and so on until Done.
            if (self->m_phase == Phase::Done)
                return;
            // Runs under m_mutex, so no request can start once end() has set Done; the function
            // must not deliver the acknowledgement on this thread.
            self->m_in.interrupt();
            self->schedule_interrupt_locked(INTERRUPT_REPEAT);
        });
    }

    std::optional<std::size_t> take()
    {
        std::lock_guard lock(m_in.book->assignments_mutex);
        return take_terminated_assignment(m_in.book->assignments, m_in.key, m_in.worker, m_in.token);
    }

    void release_worker()
    {
        std::lock_guard lock(m_in.book->available_mutex);
        m_in.book->available.push_back(m_in.worker);
    }

    // The caller holds m_mutex.
    void end()
    {
        m_phase = Phase::Done;
        m_deadline.cancel();
        m_interrupt.cancel();
    }

    void on_ack()
    {
        std::optional<WorkerTermination::Outcome> outcome;
        {
            std::lock_guard lock(m_mutex);
            bool const acknowledged = m_in.ack.status() == base::OneShotStatus::Ready;
            if (m_phase == Phase::Waiting)
                outcome = decide(acknowledged);
            else if (m_phase == Phase::Quarantined) {
                // The deadline already removed the assignment entry, so only the free queue is
                // left to update.
                if (acknowledged) {
                    release_worker();
                    worker_log::info(fmt::format(
                        "Released quarantined worker {} after late ACK for app {}", m_in.worker, m_in.app_id));
                } else {
                    worker_log::error(fmt::format("Quarantined worker {} never acknowledged termination", m_in.worker),
                        m_in.app_id);
                }
                end();
            }
        }
        // Completed after m_mutex is released, so the completion's code does not run under it.
        if (outcome)
            m_in.completer.complete(std::move(*outcome));
    }

    // The acknowledgement (or the closing of its channel) arrived while the deadline had not
    // passed.
    WorkerTermination::Outcome decide(bool acknowledged)
    {
        end();
        if (!acknowledged) {
            // The entry goes but the worker is not put back in the free queue, since nothing
            // confirmed that it stopped.
            if (take())
                worker_log::error(fmt::format("Terminate ACK channel closed; quarantining worker {}", m_in.worker), m_in.app_id);
            return std::unexpected(NyAppError::runtime("Worker termination ACK channel closed"));
        }
        worker_log::info("Terminate ACK received", m_in.app_id);
        bool removed;
        {
            // One lock spans removal and release, so a holder of assignments_mutex never sees the
            // entry gone with the worker not yet free.
            std::lock_guard lock(m_in.book->assignments_mutex);
            removed = take_terminated_assignment(m_in.book->assignments, m_in.key, m_in.worker, m_in.token).has_value();
            // The worker is back in the free queue before anyone learns of the success.
            if (removed)
                release_worker();
        }
        if (!removed)
            return std::unexpected(NyAppError::runtime("Worker termination was superseded"));
        worker_log::info(fmt::format("Released dedicated worker {} from app {}", m_in.worker, m_in.app_id));
        return {};
    }

    void on_deadline()
    {
        std::optional<WorkerTermination::Outcome> outcome;
        {
            std::lock_guard lock(m_mutex);
            if (m_phase != Phase::Waiting)
                return;
            // An answer that is already there wins over the deadline.
            auto status = m_in.ack.status();
            // The answer can arrive while on_ack still waits for m_mutex; it then finds Done and
            // does nothing.
            if (status != base::OneShotStatus::Pending) {
                outcome = decide(status == base::OneShotStatus::Ready);
            } else {
                outcome = std::unexpected(NyAppError::runtime("Worker termination ACK timed out"));
                if (take()) {
                    worker_log::error(fmt::format("Terminate ACK timeout; quarantining worker {}", m_in.worker), m_in.app_id);
                    m_phase = Phase::Quarantined;
                    m_deadline.cancel();
                } else {
                    // The entry no longer belongs to this termination, so a late acknowledgement
                    // must not free the worker.
                    end();
                }
            }
        }
        m_in.completer.complete(std::move(*outcome));
    }

    AckWaiterInputs m_in;
    std::mutex m_mutex;
    Phase m_phase = Phase::Waiting;
    asio::steady_timer m_deadline;
    asio::steady_timer m_interrupt;
};

}

std::optional<std::size_t> take_terminated_assignment(std::map<std::uintptr_t, WorkerAssignment>& assignments,
    std::uintptr_t key, std::size_t worker, std::uint64_t token)
{
    auto found = assignments.find(key);
    if (found == assignments.end())
        return std::nullopt;
    auto const& entry = found->second;
    // The token tells apart terminations of the same key and worker: asked with token 6 while the
    // entry holds 7, this leaves the entry alone.
    if (entry.state != WorkerAssignment::State::Terminating || entry.worker != worker || entry.token != token)
        return std::nullopt;
    assignments.erase(found);
    return worker;
}

void await_termination_ack(AckWaiterInputs inputs)
{
    auto executor = base::host_executor();
    auto waiter = std::make_shared<AckWaiter>(std::move(inputs), executor->context());
    executor->spawn([waiter] { waiter->start(); });
}

}
