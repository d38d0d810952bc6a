/*
 * Keeps one process-wide slot for each of two callbacks and calls them on request. Setters swap a
 * slot under the shared mutex; notifiers copy the pointer under that mutex and make the call after
 * releasing it, so a listener can install another listener without deadlocking.
 */
#include <velmora/update/registry_listeners.h>

#include <memory>
#include <mutex>

namespace velmora::update::registry {

namespace {

struct Listeners {
    std::mutex mutex;
    std::shared_ptr<ChangeListener const> change;
    std::shared_ptr<OpenBlockedListener const> open_blocked;
};

Listeners& listeners()
{
    static Listeners s_listeners;
    return s_listeners;
}

template<typename L>
std::shared_ptr<L const> share(L listener)
{
    // An empty function becomes a null pointer, so setting one clears the slot and the notifier
    // returns false.
    return listener ? std::make_shared<L const>(std::move(listener)) : nullptr;
}

}

void set_change_listener(ChangeListener listener)
{
    auto shared = share(std::move(listener));
    std::lock_guard lock(listeners().mutex);
    listeners().change = std::move(shared);
}

void set_open_blocked_listener(OpenBlockedListener listener)
{
    auto shared = share(std::move(listener));
    std::lock_guard lock(listeners().mutex);
    listeners().open_blocked = std::move(shared);
}

bool notify_changed()
{
    // This copy keeps the listener alive through the call even if another thread replaces it.
    std::shared_ptr<ChangeListener const> listener;
    {
        std::lock_guard lock(listeners().mutex);
        listener = listeners().change;
    }
    if (!listener)
        return false;
    (*listener)();
    return true;
}

bool notify_open_blocked(provider::NyAppStatus status)
{
    std::shared_ptr<OpenBlockedListener const> listener;
    {
        std::lock_guard lock(listeners().mutex);
        listener = listeners().open_blocked;
    }
    if (!listener)
        return false;
    (*listener)(status);
    return true;
}

}
