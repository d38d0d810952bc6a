#include <velmora/cloud/abort.h>

#include <thread>

namespace velmora::cloud {

void AbortSource::abort()
{
    std::vector<std::weak_ptr<AbortSource>> followers;
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        followers.swap(m_followers);
    }
    m_changed.notify_all();
    for (auto const& weak : followers)
        if (auto follower = weak.lock())
            follower->abort();
}

void AbortSource::link(std::weak_ptr<AbortSource> follower) const
{
    std::optional<Clock::time_point> deadline;
    bool aborted = false;
    {
        std::lock_guard lock(m_mutex);
        deadline = m_deadline;
        aborted = m_aborted;
        if (!aborted)
            m_followers.push_back(follower);
    }
    auto now = follower.lock();
    if (!now)
        return;
    if (deadline)
        now->set_deadline(*deadline);
    if (aborted)
        now->abort();
}

void AbortSource::set_deadline(Clock::time_point deadline)
{
    std::vector<std::shared_ptr<AbortSource>> followers;
    {
        std::lock_guard lock(m_mutex);
        if (m_deadline && *m_deadline <= deadline)
            return;
        m_deadline = deadline;
        for (auto const& weak : m_followers)
            if (auto follower = weak.lock())
                followers.push_back(std::move(follower));
    }
    // A sleep under way wakes to measure its wait against the new deadline.
    m_changed.notify_all();
    for (auto const& follower : followers)
        follower->set_deadline(deadline);
}

std::optional<AbortSource::Clock::time_point> AbortSource::deadline() const
{
    std::lock_guard lock(m_mutex);
    return m_deadline;
}

bool AbortSource::aborted_locked() const { return m_aborted || (m_deadline && Clock::now() >= *m_deadline); }

bool AbortSource::aborted() const
{
    std::lock_guard lock(m_mutex);
    return aborted_locked();
}

bool AbortSource::sleep_for(std::chrono::milliseconds duration) const
{
    // The end of the sleep, saturated: a back-off can be as long as the duration type allows.
    auto const start = Clock::now();
    auto const room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
    auto const end = duration >= room ? Clock::time_point::max() : start + duration;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (aborted_locked())
            return true;
        if (Clock::now() >= end)
            return false;
        m_changed.wait_until(lock, m_deadline ? std::min(end, *m_deadline) : end);
    }
}

bool abortable_sleep(std::chrono::milliseconds duration, AbortHandle const& handle)
{
    if (!handle) {
        std::this_thread::sleep_for(duration);
        return false;
    }
    return handle->sleep_for(duration);
}

}
