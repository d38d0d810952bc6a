#include <velmora/platform/control_session.h>

#include <memory>
#include <mutex>

namespace velmora::platform {

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<std::function<void()> const> handler;
};

Slot& slot()
{
    static Slot s_slot;
    return s_slot;
}

}

void set_control_session_stop_handler(std::function<void()> handler)
{
    auto shared = handler ? std::make_shared<std::function<void()> const>(std::move(handler)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().handler = std::move(shared);
}

bool stop_control_session()
{
    std::shared_ptr<std::function<void()> const> handler;
    {
        std::lock_guard lock(slot().mutex);
        handler = slot().handler;
    }
    if (!handler)
        return false;
    (*handler)();
    return true;
}

}
