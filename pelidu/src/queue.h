#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace pelidu::detail {

enum class PushResult { Pushed, Full, Closed };

// A bounded queue between threads with explicit ends: close_sending() lets the receiver drain
// what is queued and then see the end; close_receiving() makes every later push fail and drops
// what is queued. A blocking push waits for room; a pop waits for a value, the end or a deadline.
template<typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    PushResult push(T value)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_recv_closed || m_send_closed || m_items.size() < m_capacity; });
        if (m_recv_closed || m_send_closed)
            return PushResult::Closed;
        m_items.push_back(std::move(value));
        m_cv.notify_all();
        return PushResult::Pushed;
    }

    PushResult try_push(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_recv_closed || m_send_closed)
            return PushResult::Closed;
        if (m_items.size() >= m_capacity)
            return PushResult::Full;
        m_items.push_back(std::move(value));
        m_cv.notify_all();
        return PushResult::Pushed;
    }

    enum class PopStatus { Value, Closed, TimedOut };
    struct Popped {
        PopStatus status;
        std::optional<T> value;
    };

    Popped pop(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
    {
        std::unique_lock lock(m_mutex);
        auto ready = [&] { return !m_items.empty() || m_send_closed || m_recv_closed; };
        if (deadline) {
            if (!m_cv.wait_until(lock, *deadline, ready))
                return { PopStatus::TimedOut, std::nullopt };
        } else {
            m_cv.wait(lock, ready);
        }
        if (m_items.empty() || m_recv_closed)
            return { PopStatus::Closed, std::nullopt };
        Popped p { PopStatus::Value, std::move(m_items.front()) };
        m_items.pop_front();
        m_cv.notify_all();
        return p;
    }

    void close_sending()
    {
        std::lock_guard lock(m_mutex);
        m_send_closed = true;
        m_cv.notify_all();
    }

    void close_receiving()
    {
        std::lock_guard lock(m_mutex);
        m_recv_closed = true;
        m_items.clear();
        m_cv.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_send_closed = false;
    bool m_recv_closed = false;
};

}
