/*
 * Runs posted tasks and timers on one thread. Other threads reach it through post and quit, which
 * change state under m_mutex, raise m_signals and wake the waiter; the timer maps have no lock and
 * belong to the loop's thread. run and run_until alternate run_turn, which takes the whole queue
 * and then the due timers, with wait_for_work, which spins or sleeps until something arrives or
 * the next timer is due.
 */
#include <velmora/script/engine/event_loop.h>

#include <algorithm>
#include <cassert>
#include <vector>

namespace velmora::script {

std::shared_ptr<EventLoop> EventLoop::create() { return std::shared_ptr<EventLoop>(new EventLoop()); }

EventLoop::EventLoop()
{
}

EventLoop::~EventLoop() = default;

bool EventLoop::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_queue.push_back(std::move(task));
        // Raised under the same lock as the push, so a spinning thread that sees the new count
        // finds the task once it gets the lock.
        m_signals.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_one();
    return true;
}

void EventLoop::quit()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_signals.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_one();
}

bool EventLoop::is_closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

EventLoop::TimerId EventLoop::add_timer(std::chrono::milliseconds delay, Task task)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (delay.count() < 0)
        delay = std::chrono::milliseconds(0);
    auto const id = m_next_timer++;
    auto const due = Clock::now() + delay;
    // Ordered by due time, then id: the first entry is the next to fire, and of two timers due at
    // the same instant the one added first goes first. m_timer_due leads from an id back to this
    // key, so both maps must change together.
    m_timers.emplace(std::pair(due, id), std::move(task));
    m_timer_due.emplace(id, due);
    return id;
}

bool EventLoop::cancel_timer(TimerId id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_timer_due.find(id);
    if (found == m_timer_due.end())
        return false;
    m_timers.erase(std::pair(found->second, id));
    m_timer_due.erase(found);
    return true;
}

void EventLoop::start_task()
{
    if (m_before_task)
        m_before_task();
}

void EventLoop::finish_task()
{
    if (m_after_task)
        m_after_task();
}

void EventLoop::go_idle()
{
    if (m_idle)
        m_idle();
}

bool EventLoop::nothing_else_ready() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    {
        std::lock_guard lock(m_mutex);
        if (has_work_locked())
            return false;
    }
    return m_timers.empty() || m_timers.begin()->first.first > Clock::now();
}

// Called inside a task, this ends one step and begins another, so the before and after hooks stay
// paired with those run_turn makes around the task.
void EventLoop::next_step()
{
    finish_task();
    start_task();
}

bool EventLoop::run_turn() { return run_turn(Clock::now()); }

bool EventLoop::run_turn(Clock::time_point timers_due_by)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    std::deque<Task> ready;
    {
        std::lock_guard lock(m_mutex);
        // The queue is taken whole, so tasks run without the lock and may post; what they post
        // waits for the next turn, and a task that keeps reposting itself cannot starve the
        // timers.
        ready.swap(m_queue);
    }
    bool ran = !ready.empty();
    for (auto& task : ready) {
        start_task();
        task();
        task = nullptr; // what it captured goes before the next task runs
        finish_task();
    }

    // Timers due at this moment; one added or re-armed while they run waits for the next turn.
    auto const now = std::min(Clock::now(), timers_due_by);
    std::vector<TimerId> due;
    for (auto const& [key, task] : m_timers) {
        if (key.first > now)
            break;
        due.push_back(key.second);
    }
    for (auto id : due) {
        auto found = m_timer_due.find(id);
        if (found == m_timer_due.end())
            continue; // cancelled by an earlier timer of this turn
        // Out of both maps before it runs, the timer can add or cancel others freely, and
        // cancelling itself just returns false.
        auto node = m_timers.extract(std::pair(found->second, id));
        m_timer_due.erase(found);
        start_task();
        node.mapped()();
        ran = true;
        finish_task();
    }
    return ran;
}

void EventLoop::wait_for_work(Clock::time_point until)
{
    // Comes before the timers are read, so one that the idle callback adds still shortens the
    // wait.
    go_idle();
    if (!m_timers.empty() && m_timers.begin()->first.first < until)
        until = m_timers.begin()->first.first;
    bool const watching = m_spin_window.count() > 0;
    auto const since = watching ? Clock::now() : Clock::time_point {};
    if (watching && m_spin_next && spin_for_work(since, until))
        return;
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, until, [&] { return has_work_locked(); });
    }
    // Spinning is tried only after a short wait: with a window of 50 µs, a wait of 30 µs lets the
    // next one spin, and one of 200 µs sends it straight to sleep.
    if (watching)
        m_spin_next = Clock::now() - since <= m_spin_window;
}

bool EventLoop::spin_for_work(Clock::time_point since, Clock::time_point until)
{
    // Read before the queue is looked at: a post that comes after the look raises it.
    auto const seen = m_signals.load(std::memory_order_acquire);
    {
        std::lock_guard lock(m_mutex);
        if (has_work_locked())
            return true;
    }
    auto const end = std::min(until, since + m_spin_window);
    while (m_signals.load(std::memory_order_acquire) == seen) {
        if (Clock::now() >= end)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

bool EventLoop::run_until(std::function<bool()> const& done, Clock::time_point deadline)
{
    while (true) {
        if (done()) {
            go_idle();
            return true;
        }
        bool const ran = run_turn();
        if (Clock::now() >= deadline) {
            go_idle();
            // The last turn may have met the condition, so it is asked once more even though time
            // is up.
            return done();
        }
        if (!ran)
            wait_for_work(deadline);
    }
}

void EventLoop::run_until_idle()
{
    // Timers that fall due (or are re-armed) while this runs wait, so an interval of 0 ms
    // cannot keep it going for ever.
    auto const start = Clock::now();
    while (run_turn(start)) {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty() && (m_timers.empty() || m_timers.begin()->first.first > start))
            break;
    }
    go_idle();
}

void EventLoop::run()
{
    while (true) {
        bool stop;
        {
            std::lock_guard lock(m_mutex);
            stop = m_quit || m_closed;
            // Each quit ends one run, so the loop can be run again; m_closed stays set and ends
            // every later run at once.
            if (stop)
                m_quit = false;
        }
        if (stop) {
            go_idle();
            return;
        }
        if (!run_turn())
            wait_for_work(Clock::now() + std::chrono::hours(1));
    }
}

void EventLoop::close()
{
    // Declared outside the lock's scope so the dropped tasks are destroyed after it is released: a
    // destructor among their captures may call post, which needs the mutex and now returns false.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_signals.fetch_add(1, std::memory_order_release);
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    auto timers = std::move(m_timers);
    m_timers.clear();
    m_timer_due.clear();
}

}
