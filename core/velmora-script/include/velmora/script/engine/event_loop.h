#pragma once

// The event loop of one script thread: posted tasks and timers.

#include <velmora/base/threads/thread_checker.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace velmora::script {

// The event loop of one script thread. Script values never leave the thread that owns them, so
// everything that touches a context runs here: other threads hand work over with `post`, and
// the owning thread runs posted tasks and due timers in turn. Nothing runs unless the owning
// thread drives the loop (`run`, `run_until`, `run_until_idle`).
//
// Ordering: posted tasks run in posting order; timers run in order of their due time, ties in
// the order they were added. A task posted or a timer that falls due while the loop works is
// taken on the next turn.
class EventLoop {
public:
    using Task = std::move_only_function<void()>;
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    // A loop owned by the calling thread.
    static std::shared_ptr<EventLoop> create();
    ~EventLoop();
    EventLoop(EventLoop const&) = delete;
    EventLoop& operator=(EventLoop const&) = delete;

    // Any thread. Queues the task for the owning thread; false (and the task is dropped on the
    // calling thread) once the loop is closed.
    bool post(Task task);
    // Any thread. Makes `run` return after its current turn; a later `run` starts afresh.
    void quit();
    // Any thread.
    bool is_owner_thread() const { return m_thread.on_owner_thread(); }

    // Owning thread. Runs `task` once `delay` has passed (a negative delay counts as zero).
    // Returns an id that is never 0.
    TimerId add_timer(std::chrono::milliseconds delay, Task task);
    // Owning thread. False when the timer already ran or was cancelled.
    bool cancel_timer(TimerId id);

    // Owning thread. Runs turns until `done` is true or `deadline` has passed, sleeping while
    // there is nothing to do; returns whether `done` came true.
    bool run_until(std::function<bool()> const& done, Clock::time_point deadline);
    bool run_for(std::function<bool()> const& done, std::chrono::milliseconds timeout)
    {
        return run_until(done, Clock::now() + timeout);
    }
    // Owning thread. Runs what is ready now (queued tasks, timers due by the time of the call)
    // without waiting.
    void run_until_idle();
    // Owning thread. Runs until `quit` or `close`.
    void run();
    // Owning thread. Refuses further posts and drops what is queued and every timer.
    void close();
    bool is_closed() const;

    // Owning thread, from inside a task that has more work of its own to do in small steps:
    // whether it may take the next step now without overtaking anything, that is no other task
    // is queued and no timer is due. A task that goes on calls `next_step` first, so that the
    // hooks below see each step as a task of its own.
    bool nothing_else_ready() const;
    void next_step();

    // Owning thread. Called before and after every task and timer; the runtime uses them to
    // watch the task's script and for housekeeping that must happen between turns.
    void set_before_task(std::function<void()> hook) { m_before_task = std::move(hook); }
    void set_after_task(std::function<void()> hook) { m_after_task = std::move(hook); }
    // Owning thread. Called whenever the loop stops running tasks for a while: before it waits
    // for work, and before `run`, `run_until` and `run_until_idle` return.
    void set_idle(std::function<void()> hook) { m_idle = std::move(hook); }

    // Owning thread. Once idle, the loop watches for work for up to `window` before it sleeps,
    // as long as its previous idle spell was no longer than that: a thread that answers requests
    // one after another then takes the next one without the cost of being woken, and a loop whose
    // work comes further apart sleeps at once. Zero (the default) never watches.
    void set_idle_spin(std::chrono::microseconds window) { m_spin_window = window; }

private:
    EventLoop();
    // One turn: the queued tasks, then the timers due at its start. Returns whether it ran
    // anything.
    bool run_turn();
    bool run_turn(Clock::time_point timers_due_by);
    void wait_for_work(Clock::time_point until);
    // Under the lock: whether a task, a quit or a close waits for the owner.
    bool has_work_locked() const { return !m_queue.empty() || m_quit || m_closed; }
    // Whether work (or a quit or close) came while watching from `since` until the spin window
    // or `until` ends.
    bool spin_for_work(Clock::time_point since, Clock::time_point until);
    void start_task();
    void finish_task();
    void go_idle();

    base::ThreadChecker m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    bool m_closed = false;
    bool m_quit = false;
    // Raised, under the lock, by every post, quit and close: what a spinning owner watches.
    std::atomic<std::uint64_t> m_signals { 0 };

    // Owning thread only.
    std::map<std::pair<Clock::time_point, TimerId>, Task> m_timers;
    std::unordered_map<TimerId, Clock::time_point> m_timer_due;
    TimerId m_next_timer = 1;
    std::function<void()> m_before_task;
    std::function<void()> m_after_task;
    std::function<void()> m_idle;
    std::chrono::microseconds m_spin_window { 0 };
    bool m_spin_next = true;
};

}
