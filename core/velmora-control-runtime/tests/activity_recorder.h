#pragma once

// Hears the control activity for the length of one test. The events live in shared storage,
// so an event still being delivered by a session watcher after the test never writes to a
// test's dead frame; the listener is removed when the recorder goes.

#include <velmora/control_runtime/activity.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::control_runtime::testing {

class ActivityRecorder {
public:
    ActivityRecorder()
        : m_heard(std::make_shared<Heard>())
    {
        // A session left open by an earlier test would end on its own in the middle of this one.
        activity::end(activity::SessionEndReason::Reset);
        m_id = activity::subscribe(std::make_shared<std::function<void(activity::ControlEvent const&)>>(
            [heard = m_heard](activity::ControlEvent const& event) {
                std::lock_guard guard(heard->lock);
                heard->events.push_back(event);
            }));
    }

    ~ActivityRecorder()
    {
        activity::unsubscribe(m_id);
        activity::end(activity::SessionEndReason::Reset);
        activity::set_idle_limit_for_testing(activity::IDLE_LIMIT);
    }

    ActivityRecorder(ActivityRecorder const&) = delete;
    ActivityRecorder& operator=(ActivityRecorder const&) = delete;

    std::vector<activity::ControlEvent> events() const
    {
        std::lock_guard guard(m_heard->lock);
        return m_heard->events;
    }

    std::size_t count() const
    {
        std::lock_guard guard(m_heard->lock);
        return m_heard->events.size();
    }

private:
    struct Heard {
        std::mutex lock;
        std::vector<activity::ControlEvent> events;
    };
    std::shared_ptr<Heard> m_heard;
    std::uint64_t m_id = 0;
};

}
