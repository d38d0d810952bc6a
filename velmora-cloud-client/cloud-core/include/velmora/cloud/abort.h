#pragma once

// The abandon flag of a sign-in or a call: any step may test it or sleep on it; it only ever
// turns true. A source may also carry a deadline, from which on it reads as aborted: so a call's
// deadline ends every wait that its abort ends.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::cloud {

class AbortSource {
public:
    using Clock = std::chrono::steady_clock;

    void abort();
    // Aborted, or past the deadline.
    bool aborted() const;
    // `follower` is aborted with this source (at once when this one already is), and keeps
    // this source's deadline when that is the earlier one.
    void link(std::weak_ptr<AbortSource> follower) const;
    // From `deadline` on the source reads as aborted; an earlier deadline than this one wins.
    void set_deadline(Clock::time_point deadline);
    std::optional<Clock::time_point> deadline() const;
    // True when the sleep ended because of an abort or the deadline.
    bool sleep_for(std::chrono::milliseconds duration) const;

private:
    bool aborted_locked() const;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_aborted = false;
    std::optional<Clock::time_point> m_deadline;
    mutable std::vector<std::weak_ptr<AbortSource>> m_followers;
};

using AbortHandle = std::shared_ptr<AbortSource const>;

inline bool is_aborted(AbortHandle const& handle) { return handle && handle->aborted(); }
// Without a handle the sleep runs its whole duration.
bool abortable_sleep(std::chrono::milliseconds duration, AbortHandle const& handle);

}
