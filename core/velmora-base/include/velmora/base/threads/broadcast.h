#pragma once

// A broadcast channel over a ring: every receiver sees every value sent after it subscribed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace velmora::base {

// A multi-producer, multi-consumer broadcast channel over a ring of fixed capacity. Every
// receiver sees every value sent after it subscribed; a receiver that falls more than the
// capacity behind loses the oldest values and is told how many it missed. Sending never
// waits, and a send with no receiver keeps nothing.
template<typename T>
class Broadcast {
public:
    struct Lagged {
        std::uint64_t missed;
    };
    struct Closed { };
    struct Empty { };
    using Received = std::variant<T, Lagged, Closed, Empty>;

    class Receiver;

    explicit Broadcast(std::size_t capacity)
        : m_shared(std::make_shared<Shared>(capacity == 0 ? 1 : capacity))
    {
    }
    ~Broadcast() { close(); }
    Broadcast(Broadcast const&) = delete;
    Broadcast& operator=(Broadcast const&) = delete;

    // Sends a copy to every current receiver; returns how many receivers there were.
    std::size_t send(T value)
    {
        auto& s = *m_shared;
        std::size_t receivers;
        {
            std::lock_guard lock(s.mutex);
            receivers = s.receivers;
            if (receivers == 0)
                return 0;
            s.slots[s.next_seq % s.slots.size()] = std::move(value);
            ++s.next_seq;
        }
        s.ready.notify_all();
        return receivers;
    }

    Receiver subscribe()
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->receivers;
        return Receiver(m_shared, m_shared->next_seq);
    }

    std::size_t receiver_count() const
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->receivers;
    }

    std::size_t capacity() const { return m_shared->slots.size(); }

    // Ends the channel: receivers drain what is buffered and then see Closed.
    void close()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->closed = true;
        }
        m_shared->ready.notify_all();
    }

private:
    struct Shared {
        explicit Shared(std::size_t capacity)
            : slots(capacity)
        {
        }
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::vector<std::optional<T>> slots;
        std::uint64_t next_seq = 0;
        std::size_t receivers = 0;
        bool closed = false;
    };

public:
    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept
            : m_shared(std::move(other.m_shared))
            , m_next(other.m_next)
        {
        }
        Receiver& operator=(Receiver&& other) noexcept
        {
            if (this != &other) {
                release();
                m_shared = std::move(other.m_shared);
                m_next = other.m_next;
            }
            return *this;
        }
        ~Receiver() { release(); }

        // Takes the next value without waiting.
        Received try_recv()
        {
            std::lock_guard lock(m_shared->mutex);
            return take_locked();
        }

        // Waits at most `timeout` for the next value; Empty when the time ran out.
        Received recv_for(std::chrono::milliseconds timeout)
        {
            std::unique_lock lock(m_shared->mutex);
            m_shared->ready.wait_for(
                lock, timeout, [&] { return m_next != m_shared->next_seq || m_shared->closed; });
            return take_locked();
        }

    private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Shared> shared, std::uint64_t next)
            : m_shared(std::move(shared))
            , m_next(next)
        {
        }

        Received take_locked()
        {
            auto& s = *m_shared;
            std::uint64_t const capacity = s.slots.size();
            std::uint64_t const oldest = s.next_seq > capacity ? s.next_seq - capacity : 0;
            if (m_next < oldest) {
                std::uint64_t const missed = oldest - m_next;
                m_next = oldest;
                return Lagged { missed };
            }
            if (m_next == s.next_seq)
                return s.closed ? Received { Closed {} } : Received { Empty {} };
            return *s.slots[m_next++ % capacity];
        }

        void release()
        {
            if (!m_shared)
                return;
            std::lock_guard lock(m_shared->mutex);
            --m_shared->receivers;
        }

        std::shared_ptr<Shared> m_shared;
        std::uint64_t m_next;
    };

private:
    std::shared_ptr<Shared> m_shared;
};

}
