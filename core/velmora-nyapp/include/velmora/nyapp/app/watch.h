#pragma once

// A watch value: one sender publishes the latest value, any number of receivers read it at any
// time or wait for it to satisfy a condition. Receivers see only the latest value (there is no
// queue), and learn when the sender has gone. Used for the few values of a running mini-app
// that other threads wait on: its shutdown signal, its host permissions, its logic state.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::nyapp {

namespace detail {
template<typename T>
struct WatchState {
    explicit WatchState(T initial)
        : value(std::move(initial))
    {
    }
    std::mutex mutex;
    std::condition_variable changed;
    T value;
    bool sender_alive = true;
    // Called with no lock held after every change and when the sender goes; each waiter
    // removes itself by answering true.
    std::vector<std::shared_ptr<std::function<bool()>>> waiters;

    void notify()
    {
        changed.notify_all();
        std::vector<std::shared_ptr<std::function<bool()>>> pending;
        {
            std::lock_guard lock(mutex);
            pending = waiters;
        }
        for (auto const& waiter : pending) {
            if ((*waiter)()) {
                std::lock_guard lock(mutex);
                std::erase(waiters, waiter);
            }
        }
    }
};
}

template<typename T>
class WatchReceiver {
public:
    // A copy of the current value.
    T borrow() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    // Blocks until `ready(value)` holds (answers that value) or the sender is gone or the
    // time runs out (answers nothing).
    template<typename Pred>
    std::optional<T> wait_for(Pred ready, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(m_state->mutex);
        bool const ok = m_state->changed.wait_for(
            lock, timeout, [&] { return ready(m_state->value) || !m_state->sender_alive; });
        if (ok && ready(m_state->value))
            return m_state->value;
        return std::nullopt;
    }

    // Calls `done` once: with the value as soon as `ready(value)` holds (at once when it
    // already does), or with nothing when the sender goes first. `done` runs on the thread
    // that made the change and must not block.
    void when(std::function<bool(T const&)> ready, std::function<void(std::optional<T>)> done) const
    {
        auto state = m_state;
        auto fired = std::make_shared<bool>(false);
        auto check = std::make_shared<std::function<bool()>>([state, ready, done, fired]() -> bool {
            std::optional<T> value;
            bool closed = false;
            {
                std::lock_guard lock(state->mutex);
                if (*fired)
                    return true;
                if (ready(state->value))
                    value = state->value;
                else if (!state->sender_alive)
                    closed = true;
                else
                    return false;
                *fired = true;
            }
            done(closed ? std::nullopt : std::move(value));
            return true;
        });
        {
            std::lock_guard lock(state->mutex);
            state->waiters.push_back(check);
        }
        if ((*check)()) {
            std::lock_guard lock(state->mutex);
            std::erase(state->waiters, check);
        }
    }

private:
    template<typename U>
    friend class WatchSender;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::WatchState<T>> m_state;
};

template<typename T>
class WatchSender {
public:
    explicit WatchSender(T initial)
        : m_state(std::make_shared<detail::WatchState<T>>(std::move(initial)))
    {
    }
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    WatchSender(WatchSender const&) = delete;
    WatchSender& operator=(WatchSender const&) = delete;
    ~WatchSender() { close(); }

    // Replaces the value and wakes every waiter.
    void send(T value)
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->value = std::move(value);
        }
        m_state->notify();
    }

    // Changes the value in place; wakes the waiters when `change` answers true.
    void send_if_modified(std::function<bool(T&)> change)
    {
        bool modified;
        {
            std::lock_guard lock(m_state->mutex);
            modified = change(m_state->value);
        }
        if (modified)
            m_state->notify();
    }

    T borrow() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_state); }

private:
    void close()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_alive = false;
        }
        m_state->notify();
        m_state.reset();
    }

    std::shared_ptr<detail::WatchState<T>> m_state;
};

}
