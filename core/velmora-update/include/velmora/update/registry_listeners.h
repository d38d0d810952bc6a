#pragma once

// The mini-app registry's two listeners: one told when the registry's contents changed, one told
// when the opening of a mini-app was blocked by its registry status. Each slot holds one
// listener; installing replaces the previous one. Listeners are called outside the slot's lock,
// on the thread that raised the event; without a listener nothing happens.

#include <velmora/provider/provider.h>

#include <functional>

namespace velmora::update::registry {

using ChangeListener = std::function<void()>;
using OpenBlockedListener = std::function<void(provider::NyAppStatus status)>;

void set_change_listener(ChangeListener listener);
void set_open_blocked_listener(OpenBlockedListener listener);

// Each answers whether a listener was there to call.
bool notify_changed();
bool notify_open_blocked(provider::NyAppStatus status);

}
