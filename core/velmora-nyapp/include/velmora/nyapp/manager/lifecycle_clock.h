#pragma once

// The time source of the lifecycle manager: what time it is, and running a task later on a
// background thread, optionally cancelled by a one-shot signal. Every delay of the manager
// (delayed destruction, restart close waits, drain time-outs) goes through it, so that tests
// drive time by hand instead of sleeping.

#include <velmora/nyapp/app/nyapp_state.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::nyapp {

using TimerCancelReceiver = base::OneShotReceiver<TimerCancel>;

class LifecycleClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Task = std::move_only_function<void()>;

    virtual ~LifecycleClock() = default;

    virtual TimePoint now() const = 0;
    // Runs `task` soon, on a background thread, never on the caller's stack.
    virtual void post(Task task) = 0;
    // Runs `task` on a background thread once `delay` has passed. When `cancel` completes
    // first (a value sent, or its sender dropped) the task is dropped unrun.
    virtual void post_after(std::chrono::nanoseconds delay, Task task,
        std::optional<TimerCancelReceiver> cancel = std::nullopt)
        = 0;
};

// The clock of the running host: steady time and the process-wide host executor.
std::shared_ptr<LifecycleClock> host_lifecycle_clock();

}
