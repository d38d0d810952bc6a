/*
 * Lets code learn when a worker has ended, through a shared state and a move-only handle that
 * settles it. The first outcome stays and later ones are dropped. Callbacks given before that are
 * queued and run on the settling thread; later ones run at once on the caller's thread.
 */
#include <velmora/nyapp/manager/worker_services.h>

namespace velmora::nyapp {

WorkerTermination::Completer& WorkerTermination::Completer::operator=(Completer&& other) noexcept
{
    // Overwriting a handle that still owes an outcome settles it with an error first, so its
    // waiters are not left hanging.
    if (this != &other) {
        if (m_termination)
            m_termination->finish(std::unexpected(NyAppError::runtime("Worker termination completion channel closed")));
        m_termination = std::move(other.m_termination);
    }
    return *this;
}

WorkerTermination::Completer::~Completer()
{
    if (m_termination)
        m_termination->finish(std::unexpected(NyAppError::runtime("Worker termination completion channel closed")));
}

void WorkerTermination::Completer::complete(Outcome outcome)
{
    // Moving the pointer out empties the handle, so a second call or the destructor finds nothing
    // to settle.
    if (auto termination = std::move(m_termination))
        termination->finish(std::move(outcome));
}

std::shared_ptr<WorkerTermination> WorkerTermination::completed()
{
    auto termination = std::make_shared<WorkerTermination>();
    termination->m_outcome.emplace();
    return termination;
}

std::pair<std::shared_ptr<WorkerTermination>, WorkerTermination::Completer> WorkerTermination::pending()
{
    auto termination = std::make_shared<WorkerTermination>();
    return { termination, Completer(termination) };
}

bool WorkerTermination::is_complete() const
{
    std::lock_guard lock(m_mutex);
    return m_outcome.has_value();
}

void WorkerTermination::wait(std::move_only_function<void(Outcome)> done)
{
    std::optional<Outcome> outcome;
    {
        std::lock_guard lock(m_mutex);
        if (!m_outcome) {
            m_waiters.push_back(std::move(done));
            return;
        }
        outcome = *m_outcome;
    }
    // Called after the lock is released, so the callback may use this object again without
    // deadlocking on the mutex.
    done(std::move(*outcome));
}

void WorkerTermination::finish(Outcome outcome)
{
    std::vector<std::move_only_function<void(Outcome)>> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (m_outcome)
            return;
        m_outcome = outcome;
        // Storing the outcome and taking the queue under one lock means a concurrent wait() either
        // lands in this batch or sees the outcome.
        waiters.swap(m_waiters);
    }
    for (auto& waiter : waiters)
        waiter(outcome);
}

}
