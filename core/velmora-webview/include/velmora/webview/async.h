#pragma once

// Asynchronous results of web view operations: a one-shot receiver that a worker waits on
// (wait_for) or a main-loop caller hooks (on_ready). Operations whose platform step is queued
// on the main thread must never be waited for on the main thread itself.

#include <velmora/base/threads/oneshot.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::webview {

template<typename T>
using Async = base::OneShotReceiver<T>;

template<typename T>
Async<T> ready_async(T value)
{
    auto [sender, receiver] = base::make_oneshot<T>();
    sender.send(std::move(value));
    return std::move(receiver);
}

// A sender that many completions may race for: only the first delivers.
template<typename T>
class OnceSlot {
public:
    explicit OnceSlot(base::OneShotSender<T> sender)
        : m_sender(std::move(sender))
    {
    }
    bool send(T value)
    {
        std::optional<base::OneShotSender<T>> taken;
        {
            std::lock_guard lock(m_mutex);
            taken = std::exchange(m_sender, std::nullopt);
        }
        return taken && taken->send(std::move(value));
    }
    // Drops the sender unanswered (the receiver sees the channel closed).
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_sender.reset();
    }

private:
    std::mutex m_mutex;
    std::optional<base::OneShotSender<T>> m_sender;
};

template<typename T>
std::pair<std::shared_ptr<OnceSlot<T>>, Async<T>> make_once_slot()
{
    auto [sender, receiver] = base::make_oneshot<T>();
    return { std::make_shared<OnceSlot<T>>(std::move(sender)), std::move(receiver) };
}

// The receiver of `map(value)` once `input` yields a value; `closed()` when it closes without one.
template<typename T, typename Map, typename Closed>
auto then_async(Async<T> input, Map map, Closed closed) -> Async<decltype(map(std::declval<T>()))>
{
    using R = decltype(map(std::declval<T>()));
    auto [sender, receiver] = base::make_oneshot<R>();
    auto held = std::make_shared<Async<T>>(std::move(input));
    auto out = std::make_shared<std::optional<base::OneShotSender<R>>>(std::move(sender));
    // The callback owns the input receiver, so the chain stays alive until it fires.
    held->on_ready([held, out, map = std::move(map), closed = std::move(closed)]() mutable {
        auto sender = std::exchange(*out, std::nullopt);
        if (!sender)
            return;
        auto value = held->take();
        if (value)
            sender->send(map(std::move(*value)));
        else
            sender->send(closed());
    });
    return std::move(receiver);
}

}
