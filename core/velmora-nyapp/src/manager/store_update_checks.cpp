#include <velmora/nyapp/manager/store_services.h>

#include <mutex>
#include <utility>

namespace velmora::nyapp {

namespace {

struct Slot {
    std::mutex mutex;
    StoreUpdateChecks checks;
};

Slot& slot()
{
    static Slot s_slot;
    return s_slot;
}

}

void install_store_update_checks(StoreUpdateChecks checks)
{
    std::lock_guard lock(slot().mutex);
    slot().checks = std::move(checks);
}

void schedule_nyapp_update_check(std::string const& app_id, update::Channel channel)
{
    decltype(StoreUpdateChecks::schedule_check) check;
    {
        std::lock_guard lock(slot().mutex);
        check = slot().checks.schedule_check;
    }
    // Called outside the lock: the store may install new checks from inside.
    if (check)
        check(app_id, channel);
}

void start_home_update_poll(std::chrono::nanoseconds interval)
{
    decltype(StoreUpdateChecks::start_poll) poll;
    {
        std::lock_guard lock(slot().mutex);
        poll = slot().checks.start_poll;
    }
    if (poll)
        poll(interval);
}

}
