#include <velmora/platform/desktop_services.h>

#include <mutex>

namespace velmora::platform {

namespace {

struct Slot {
    std::mutex mutex;
    DesktopServices services;
};

Slot& slot()
{
    // Never destroyed: a service may still be asked for while the process exits.
    static auto* s_slot = new Slot();
    return *s_slot;
}

}

void install_desktop_services(DesktopServices services)
{
    std::lock_guard lock(slot().mutex);
    slot().services = std::move(services);
}

DesktopServices desktop_services()
{
    std::lock_guard lock(slot().mutex);
    return slot().services;
}

}
