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
    {
        std::lock_guard lock(m_mutex);
        if (!m_aborted) {
            m_followers.push_back(std::move(follower));
            return;
        }
    }
    if (auto now = follower.lock())
        now->abort();
}

bool AbortSource::aborted() const
{
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

bool AbortSource::sleep_for(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, duration, [this] { return m_aborted; });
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
