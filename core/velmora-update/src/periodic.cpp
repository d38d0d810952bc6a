/*
 * Repeats a check on a scheduler supplied by the caller, waiting one delay before the first check
 * and asking for a fresh delay before each later one.
 */
#include <velmora/update/periodic.h>

#include <memory>

namespace velmora::update::periodic {

namespace {

struct Poll : std::enable_shared_from_this<Poll> {
    std::chrono::nanoseconds interval;
    std::function<void()> check;
    ScheduleAfter schedule_after;
    NextDelay next_delay;

    void arm()
    {
        // Once run_periodic_checks returns, this captured pointer keeps the Poll alive; a
        // scheduler that drops the callback ends the loop.
        schedule_after(next_delay(interval), [self = shared_from_this()] {
            self->check();
            self->arm();
        });
    }
};

}

void run_periodic_checks(std::chrono::nanoseconds interval, std::function<void()> check, ScheduleAfter schedule_after,
    NextDelay next_delay)
{
    auto poll = std::make_shared<Poll>();
    poll->interval = interval;
    poll->check = std::move(check);
    poll->schedule_after = std::move(schedule_after);
    poll->next_delay = std::move(next_delay);
    poll->arm();
}

}
