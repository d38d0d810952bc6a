#pragma once

// The abandon flag of a sign-in: any step may test it or sleep on it; it only ever turns true.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::cloud {

class AbortSource {
public:
    void abort();
    bool aborted() const;
    // `follower` is aborted with this source (at once when this one already is).
    void link(std::weak_ptr<AbortSource> follower) const;
    // True when the sleep ended because of an abort.
    bool sleep_for(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_aborted = false;
    mutable std::vector<std::weak_ptr<AbortSource>> m_followers;
};

using AbortHandle = std::shared_ptr<AbortSource const>;

inline bool is_aborted(AbortHandle const& handle) { return handle && handle->aborted(); }
// Without a handle the sleep runs its whole duration.
bool abortable_sleep(std::chrono::milliseconds duration, AbortHandle const& handle);

}
