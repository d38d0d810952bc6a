#pragma once

// A channel that carries one value from a sender to a receiver.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::base {

enum class OneShotStatus { Ready, Pending, Closed };

namespace detail {
template<typename T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    // Called once, with no lock held, when the value arrives or the sender goes without one.
    std::function<void()> on_ready;
};
}

template<typename T>
class OneShotReceiver;

// The sending half of a one-shot channel: delivers at most one value. Dropping it unsent
// tells the receiver that no value will come.
template<typename T>
class OneShotSender {
public:
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept
    {
        if (this != &other) {
            finish(std::nullopt);
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~OneShotSender() { finish(std::nullopt); }

    // Delivers the value; returns false when the receiver is already gone (the value is dropped).
    bool send(T value) { return finish(std::move(value)); }

private:
    template<typename U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state))
    {
    }

    bool finish(std::optional<T> value)
    {
        if (!m_state)
            return false;
        auto state = std::move(m_state);
        std::function<void()> notify;
        bool delivered;
        {
            std::lock_guard lock(state->mutex);
            delivered = !state->receiver_gone && value.has_value();
            if (delivered)
                state->value = std::move(value);
            state->sender_gone = true;
            notify = std::move(state->on_ready);
        }
        state->ready.notify_all();
        if (notify)
            notify();
        return delivered;
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

// The receiving half: yields the one value, or Closed when the sender went without sending.
template<typename T>
class OneShotReceiver {
public:
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
    ~OneShotReceiver()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_gone = true;
        m_state->on_ready = nullptr;
    }

    OneShotStatus status() const
    {
        std::lock_guard lock(m_state->mutex);
        return status_locked();
    }

    // Waits at most `timeout`; Pending when the time ran out.
    OneShotStatus wait_for(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return m_state->sender_gone; });
        return status_locked();
    }

    // Takes the value once status() is Ready.
    std::optional<T> take()
    {
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->value, std::nullopt);
    }

    // Runs `notify` once the outcome is known: at once when it already is, else on the sending
    // thread. It must not block, and must own what it uses (a shared or weak pointer, never
    // `this`): the call may still be under way when the receiver is dropped.
    void on_ready(std::function<void()> notify)
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->sender_gone) {
                m_state->on_ready = std::move(notify);
                return;
            }
        }
        notify();
    }

private:
    template<typename U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state))
    {
    }

    OneShotStatus status_locked() const
    {
        if (m_state->value)
            return OneShotStatus::Ready;
        return m_state->sender_gone ? OneShotStatus::Closed : OneShotStatus::Pending;
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template<typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot()
{
    auto state = std::make_shared<detail::OneShotState<T>>();
    return { OneShotSender<T>(state), OneShotReceiver<T>(state) };
}

}
