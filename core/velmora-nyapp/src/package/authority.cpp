#include <velmora/nyapp/package/authority.h>

#include <velmora/base/threads/host_executor.h>

#include <mutex>
#include <utility>

namespace velmora::nyapp {

namespace {

// Filled once by the runtime start; emptied only by tests, many of which share a process.
struct PlatformSlot {
    std::mutex mutex;
    std::shared_ptr<platform::Platform> platform;
};

PlatformSlot& platform_slot()
{
    static PlatformSlot slot;
    return slot;
}

bool is_registered(std::weak_ptr<platform::Platform> const& weak)
{
    auto platform = weak.lock();
    return platform && platform == get_platform();
}

}

bool register_platform(std::shared_ptr<platform::Platform> platform)
{
    if (!platform)
        return false;
    {
        auto& slot = platform_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.platform)
            return false;
        slot.platform = std::move(platform);
    }
    // The host executor's tasks look the platform up: its threads end before the slot's
    // platform goes at exit.
    base::shut_host_executor_down_before_exit();
    return true;
}

void clear_platform()
{
    std::shared_ptr<platform::Platform> released;
    auto& slot = platform_slot();
    std::lock_guard lock(slot.mutex);
    released = std::exchange(slot.platform, nullptr);
}

std::shared_ptr<platform::Platform> get_platform()
{
    auto& slot = platform_slot();
    std::lock_guard lock(slot.mutex);
    return slot.platform;
}

bool NativeControlPlaneAuthority::validate() const { return is_registered(m_platform); }

}
