#pragma once

// Waiting for a one-shot answer without a thread: the continuation runs on a host executor
// worker once the answer came, the sender went without one, or the deadline passed.

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/oneshot.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::base {

// Calls `then` once, on a host executor worker, with the channel's status and its value:
// Ready with the value, Closed when the sender went without one, Pending when `timeout`
// passed first. When the host executor shuts down before either, `then` is dropped uncalled.
template<typename T>
void when_oneshot_ready(OneShotReceiver<T> receiver, std::chrono::steady_clock::duration timeout,
    std::type_identity_t<std::move_only_function<void(OneShotStatus, std::optional<T>)>> then)
{
    struct Wait {
        std::mutex mutex;
        std::optional<OneShotReceiver<T>> receiver;
        std::move_only_function<void(OneShotStatus, std::optional<T>)> then;
    };
    auto wait = std::make_shared<Wait>();
    wait->receiver.emplace(std::move(receiver));
    wait->then = std::move(then);
    // The first end takes the continuation and lets the receiver go, which also drops the
    // notification's hold on the wait when the deadline came first.
    auto end = [](std::shared_ptr<Wait> const& wait, bool timed_out) {
        std::move_only_function<void(OneShotStatus, std::optional<T>)> taken;
        OneShotStatus status = OneShotStatus::Pending;
        std::optional<T> value;
        {
            std::lock_guard lock(wait->mutex);
            if (!wait->then)
                return;
            taken = std::move(wait->then);
            wait->then = nullptr;
            if (!timed_out) {
                value = wait->receiver->take();
                status = value ? OneShotStatus::Ready : OneShotStatus::Closed;
            }
            wait->receiver.reset();
        }
        host_executor()->spawn([taken = std::move(taken), status, value = std::move(value)]() mutable {
            taken(status, std::move(value));
        });
    };
    // Registered before the deadline starts, while no other thread knows the wait; the
    // notification may run at once when the answer is already there.
    wait->receiver->on_ready([wait, end] { end(wait, false); });
    host_executor()->spawn_after(timeout, [wait, end] { end(wait, true); });
}

}
