#pragma once

// A process-wide slot filled at most once.

#include <atomic>
#include <optional>
#include <utility>

namespace velmora::base {

void shut_host_executor_down_before_exit(); // host_executor.h

// A process-wide slot that is filled at most once. Readers take no lock: before the slot is
// filled they see nothing, afterwards the first value for ever. A second fill keeps the first
// value and reports that the slot was taken.
template<typename T>
class SetOnce {
public:
    SetOnce() = default;
    SetOnce(SetOnce const&) = delete;
    SetOnce& operator=(SetOnce const&) = delete;

    // Stores the value unless the slot is (being) filled; returns whether this call filled it.
    bool set(T value)
    {
        State expected = State::Empty;
        if (!m_state.compare_exchange_strong(expected, State::Filling, std::memory_order_acq_rel))
            return false;
        m_value.emplace(std::move(value));
        m_state.store(State::Ready, std::memory_order_release);
        // Slots are what the host executor's tasks look things up in: its threads end before
        // this slot's value goes at exit.
        shut_host_executor_down_before_exit();
        return true;
    }

    // The stored value, or null while the slot is empty.
    T const* get() const
    {
        return m_state.load(std::memory_order_acquire) == State::Ready ? &*m_value : nullptr;
    }

    bool has_value() const { return get() != nullptr; }

private:
    enum class State { Empty, Filling, Ready };
    std::atomic<State> m_state { State::Empty };
    std::optional<T> m_value;
};

}
