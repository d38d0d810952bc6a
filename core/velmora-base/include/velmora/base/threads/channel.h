#pragma once

// A channel from senders to a receiver, bounded or not, with the results of a send and a receive.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::base {

enum class SendStatus { Sent, Full, Closed };
enum class RecvStatus { Received, Empty, Closed };

template<typename T>
struct Recv {
    RecvStatus status;
    std::optional<T> value;
};

namespace detail {
template<typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::optional<std::size_t> capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::function<void()> on_ready;
};
}

template<typename T>
class Receiver;

// The sending side of a queue with many senders and one receiver. Copies share the queue; the
// queue is closed for the receiver once every sender is gone. Sending never waits: a bounded
// queue that is full refuses the value.
template<typename T>
class Sender {
public:
    Sender(Sender const& other)
        : m_state(other.m_state)
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender()
    {
        if (!m_state)
            return;
        std::function<void()> notify;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders == 0)
                notify = m_state->on_ready;
        }
        m_state->ready.notify_all();
        if (notify)
            notify();
    }

    SendStatus try_send(T value)
    {
        std::function<void()> notify;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive)
                return SendStatus::Closed;
            if (m_state->capacity && m_state->items.size() >= *m_state->capacity)
                return SendStatus::Full;
            m_state->items.push_back(std::move(value));
            notify = m_state->on_ready;
        }
        m_state->ready.notify_one();
        if (notify)
            notify();
        return SendStatus::Sent;
    }

    bool is_closed() const
    {
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

private:
    template<typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// The receiving side. Dropping it closes the queue for the senders.
template<typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->items.clear();
        m_state->on_ready = nullptr;
    }

    Recv<T> try_recv()
    {
        std::lock_guard lock(m_state->mutex);
        return take_locked();
    }

    Recv<T> recv_for(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return !m_state->items.empty() || m_state->senders == 0; });
        return take_locked();
    }

    // Everything queued, in order, once there is something or the wait ends: one look at the
    // queue for a whole burst, so a busy receiver does not contend with the senders per value.
    // Empty with `closed` set once every sender is gone and nothing is left.
    struct Batch {
        std::deque<T> items;
        bool closed = false;
    };
    Batch recv_all_for(std::chrono::milliseconds timeout)
    {
        Batch batch;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return !m_state->items.empty() || m_state->senders == 0; });
        batch.items.swap(m_state->items);
        batch.closed = batch.items.empty() && m_state->senders == 0;
        return batch;
    }

    // Calls `notify` (from the sending thread, with no lock held) whenever a value arrives or
    // the last sender goes, and at once when one of those already happened; lets an event loop
    // wake up instead of blocking in recv_for. A call may still be under way when the receiver
    // is dropped, so `notify` must own what it uses (a shared or weak pointer, never `this`).
    void set_ready_callback(std::function<void()> notify)
    {
        bool pending;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->on_ready = notify;
            pending = !m_state->items.empty() || m_state->senders == 0;
        }
        if (pending && notify)
            notify();
    }

private:
    template<typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }

    Recv<T> take_locked()
    {
        if (!m_state->items.empty()) {
            Recv<T> r { RecvStatus::Received, std::move(m_state->items.front()) };
            m_state->items.pop_front();
            return r;
        }
        return { m_state->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt };
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// A queue that holds at most `capacity` values, or any number when no capacity is given.
template<typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity = std::nullopt)
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return { Sender<T>(state), Receiver<T>(state) };
}

}
