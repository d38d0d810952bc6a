#pragma once

// Checks repeated for as long as the process lives, each period the interval plus a small
// jitter, so that many hosts started together do not ask the service at the same moment.

#include <chrono>
#include <functional>

namespace velmora::update::periodic {

// Runs `task` once `delay` has passed, on some executor thread.
using ScheduleAfter = std::function<void(std::chrono::nanoseconds delay, std::move_only_function<void()> task)>;
// The wait before the next check for an interval (the configuration's jittered delay).
using NextDelay = std::function<std::chrono::nanoseconds(std::chrono::nanoseconds interval)>;

// Waits one delay, runs `check`, and again, without end; the first check runs one delay after
// the start, not at once.
void run_periodic_checks(std::chrono::nanoseconds interval, std::function<void()> check, ScheduleAfter schedule_after,
    NextDelay next_delay);

}
