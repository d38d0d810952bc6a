#pragma once

// Host-wide values that change while the application runs (appearance, display language,
// foreground state), and the ways to follow them.
//
// An Observable keeps one value. Publishers apply new values under its lock; followers either
// watch it (a `Changes` stream that holds only the newest value they have not taken yet, so a
// slow follower never holds a publisher up) or register a callback that runs on the
// observable's delivery thread, one job at a time, in publication order.
//
//     auto changes = app::APPEARANCE().watch();
//     changes.next([](bool dark) { ... });                 // runs on the publisher's thread
//     std::optional<bool> dark = changes.next_for(5s);      // or wait, with a deadline

#include <velmora/app_context/app_config.h>
#include <velmora/host/display_language.h>
#include <velmora/host/error.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::app {

using app_context::AppearancePreference;

// A named runner with one thread, started by the first job, that runs jobs one at a time in
// the order they were enqueued. Process-wide deliveries live for the whole process; one
// destroyed earlier lets its thread finish the queued jobs and end.
class Delivery {
public:
    using Job = std::move_only_function<void()>;
    // Starts a detached thread named `name` running `body`; an error text when it cannot.
    using Starter = std::function<std::expected<void, std::string>(std::string const& name, std::function<void()> body)>;

    explicit Delivery(std::string name);
    Delivery(std::string name, Starter starter);
    ~Delivery();
    Delivery(Delivery const&) = delete;
    Delivery& operator=(Delivery const&) = delete;

    std::string const& name() const;
    // Queues the job and makes sure the thread runs. When the thread cannot be started the
    // failure is logged and the job stays queued: the next enqueue tries again.
    void enqueue(Job job);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Owns a one-shot action run exactly once: by `unsubscribe()` or when dropped.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::move_only_function<void()> action)
        : m_action(std::move(action))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_action(std::exchange(other.m_action, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            unsubscribe();
            m_action = std::exchange(other.m_action, nullptr);
        }
        return *this;
    }
    ~Subscription() { unsubscribe(); }

    void unsubscribe()
    {
        if (auto action = std::exchange(m_action, nullptr))
            action();
    }

private:
    std::move_only_function<void()> m_action;
};

namespace observe {

// A follower waiting for a value. Woken with no lock held.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void wake() = 0;
};

// The waiters a change collected; the publisher wakes them after releasing the lock.
struct Wakers {
    std::vector<std::shared_ptr<Waiter>> waiters;
    void wake_all();
    bool empty() const { return waiters.empty(); }
};

// Shared between one watcher and its observable.
template<class T>
struct Slot {
    std::mutex mutex;
    std::optional<T> pending;
    std::optional<T> last_delivered;
    std::shared_ptr<Waiter> waiter;
};

template<class T>
struct Callback {
    std::mutex mutex;
    std::function<void(T const&)> function;
    std::atomic<bool> active { true };
};

// Logs a callback that ended with an exception; delivery goes on with the next one.
void report_callback_failure(std::exception_ptr failure);

// Takes the pending value of a slot, or parks `waiter` on it.
template<class T>
std::optional<T> take_or_park(Slot<T>& slot, std::shared_ptr<Waiter> const& waiter)
{
    std::lock_guard guard(slot.mutex);
    if (slot.pending) {
        std::optional<T> value = std::exchange(slot.pending, std::nullopt);
        slot.last_delivered = value;
        return value;
    }
    if (waiter && slot.waiter != waiter)
        slot.waiter = waiter;
    return std::nullopt;
}

// Completes a callback-style `next` once a value is there; re-parks itself when woken for a
// value that was taken back before it looked.
template<class T>
class CallbackWaiter final : public Waiter, public std::enable_shared_from_this<CallbackWaiter<T>> {
public:
    CallbackWaiter(std::weak_ptr<Slot<T>> slot, std::move_only_function<void(T)> done)
        : m_slot(std::move(slot))
        , m_done(std::move(done))
    {
    }
    void wake() override
    {
        auto slot = m_slot.lock();
        if (!slot || !m_done)
            return;
        if (auto value = take_or_park(*slot, std::shared_ptr<Waiter>(this->shared_from_this())))
            std::exchange(m_done, nullptr)(std::move(*value));
    }

private:
    std::weak_ptr<Slot<T>> m_slot;
    std::move_only_function<void(T)> m_done;
};

class BlockingWaiter final : public Waiter {
public:
    void wake() override;
    // Whether a wake came before the deadline; clears the flag.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_woken_cv;
    bool m_woken = false;
};

}

// The stream of values one watcher reads. Dropping it unsubscribes.
template<class T>
class Changes {
public:
    Changes(std::shared_ptr<observe::Slot<T>> slot, Subscription subscription)
        : m_slot(std::move(slot))
        , m_subscription(std::move(subscription))
    {
    }

    // Calls `done` with the next value for this watcher: at once (on this thread) when one is
    // pending, else on the thread of the publisher that brings it. One `next` at a time: a
    // later call replaces a waiting one, and dropping the stream drops a waiting `done`.
    void next(std::move_only_function<void(T)> done)
    {
        auto waiter = std::make_shared<observe::CallbackWaiter<T>>(m_slot, std::move(done));
        waiter->wake();
    }

    // Waits at most `timeout` for the next value; nothing when none came.
    std::optional<T> next_for(std::chrono::steady_clock::duration timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        auto waiter = std::make_shared<observe::BlockingWaiter>();
        for (;;) {
            if (auto value = observe::take_or_park(*m_slot, waiter))
                return value;
            if (!waiter->wait_until(deadline))
                break;
        }
        // NB: unpark before the last look, so a value that arrives later is not taken on
        // behalf of a caller who has gone.
        {
            std::lock_guard guard(m_slot->mutex);
            if (m_slot->waiter == waiter)
                m_slot->waiter.reset();
        }
        return observe::take_or_park<T>(*m_slot, nullptr);
    }

private:
    std::shared_ptr<observe::Slot<T>> m_slot;
    Subscription m_subscription;
};

// One followed value; see the top of this file.
template<class T>
class Observable {
    struct State {
        std::vector<std::pair<std::uint64_t, std::shared_ptr<observe::Callback<T>>>> callbacks;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<observe::Slot<T>>>> watchers;
        std::uint64_t revision = 0;
        std::uint64_t next_id = 0;
        std::optional<T> value;
    };
    struct Shared {
        std::mutex mutex;
        State state;
    };

public:
    using Guard = std::unique_lock<std::mutex>;

    Observable(Delivery& delivery, std::optional<T> initial = std::nullopt)
        : m_delivery(delivery)
        , m_shared(std::make_shared<Shared>())
    {
        m_shared->state.value = std::move(initial);
    }

    Delivery& delivery() const { return m_delivery; }

    // Locks the state for a change made with `apply`.
    Guard lock() const { return Guard(m_shared->mutex); }

    // The change step, under the caller's lock: stores a value that differs from the current
    // one, queues the callback job and marks the watchers. The caller wakes the returned
    // wakers after releasing the lock.
    observe::Wakers apply(Guard const& held, T value)
    {
        (void)held;
        State& state = m_shared->state;
        if (state.value && *state.value == value)
            return {};
        state.value = value;
        if (!state.callbacks.empty()) {
            std::vector<std::shared_ptr<observe::Callback<T>>> callbacks;
            for (auto const& entry : state.callbacks)
                callbacks.push_back(entry.second);
            m_delivery.enqueue([callbacks = std::move(callbacks), value]() {
                for (auto const& callback : callbacks) {
                    if (!callback->active.load())
                        continue;
                    std::lock_guard guard(callback->mutex);
                    if (!callback->active.load())
                        continue;
                    try {
                        callback->function(value);
                    } catch (...) {
                        observe::report_callback_failure(std::current_exception());
                    }
                }
            });
        }
        observe::Wakers wakers;
        for (auto const& [id, slot] : state.watchers) {
            std::lock_guard slot_guard(slot->mutex);
            // A value that went away and came back before the watcher looked is no change.
            if (slot->last_delivered && *slot->last_delivered == value) {
                slot->pending.reset();
                continue;
            }
            slot->pending = value;
            if (slot->waiter)
                wakers.waiters.push_back(std::move(slot->waiter));
        }
        return wakers;
    }

    // Applies a value and wakes the watchers.
    void set(T value)
    {
        observe::Wakers wakers;
        {
            auto guard = lock();
            wakers = apply(guard, std::move(value));
        }
        wakers.wake_all();
    }

    // Applies a value published with `revision` unless the observable already holds one of
    // the same or a newer revision. An unset observable takes any revision.
    void publish(std::uint64_t revision, T value)
    {
        observe::Wakers wakers;
        {
            auto guard = lock();
            State& state = m_shared->state;
            if (state.value && state.revision >= revision)
                return;
            state.revision = revision;
            wakers = apply(guard, std::move(value));
        }
        wakers.wake_all();
    }

    std::optional<T> get() const
    {
        auto guard = lock();
        return m_shared->state.value;
    }

    std::uint64_t revision() const
    {
        auto guard = lock();
        return m_shared->state.revision;
    }

    // Back to `initial` at revision 0, telling nobody: only tests call it, so that each case
    // of a process starts from the value start-up would find.
    void reset(std::optional<T> initial = std::nullopt)
    {
        auto guard = lock();
        m_shared->state.value = std::move(initial);
        m_shared->state.revision = 0;
    }

    // A new watcher; it first receives the current value, when there is one.
    Changes<T> watch()
    {
        auto slot = std::make_shared<observe::Slot<T>>();
        std::uint64_t id;
        {
            auto guard = lock();
            State& state = m_shared->state;
            id = state.next_id++;
            slot->pending = state.value;
            state.watchers.emplace_back(id, slot);
        }
        std::weak_ptr<Shared> weak = m_shared;
        return Changes<T>(slot, Subscription([weak, id]() {
            auto shared = weak.lock();
            if (!shared)
                return;
            std::shared_ptr<observe::Slot<T>> removed;
            std::lock_guard guard(shared->mutex);
            remove_entry(shared->state.watchers, id, removed);
        }));
    }

    // Runs `function` on the delivery thread with every new value. Dropping the subscription
    // stops later calls (one already running finishes).
    Subscription on_change(std::function<void(T const&)> function)
    {
        auto callback = std::make_shared<observe::Callback<T>>();
        callback->function = std::move(function);
        std::uint64_t id;
        {
            auto guard = lock();
            State& state = m_shared->state;
            id = state.next_id++;
            state.callbacks.emplace_back(id, callback);
        }
        std::weak_ptr<Shared> weak = m_shared;
        return Subscription([weak, id, callback]() {
            callback->active.store(false);
            if (auto shared = weak.lock()) {
                std::shared_ptr<observe::Callback<T>> removed;
                std::lock_guard guard(shared->mutex);
                remove_entry(shared->state.callbacks, id, removed);
            }
        });
    }

private:
    // Removes by moving the last entry into the gap; the entry is handed out so that it is
    // destroyed after the lock is released.
    template<class Entry, class Removed>
    static void remove_entry(std::vector<Entry>& entries, std::uint64_t id, Removed& removed)
    {
        for (auto& entry : entries) {
            if (entry.first == id) {
                removed = std::move(entry.second);
                entry = std::move(entries.back());
                entries.pop_back();
                return;
            }
        }
    }

    Delivery& m_delivery;
    std::shared_ptr<Shared> m_shared;
};

// The host's values.
Delivery& APPEARANCE_DELIVERY();
Delivery& LANGUAGE_DELIVERY();
Delivery& FOREGROUND_DELIVERY();
Observable<bool>& APPEARANCE(); // true when dark
Observable<AppearancePreference>& APPEARANCE_PREFERENCE();
Observable<LanguageTag>& DISPLAY_LANGUAGE();
Observable<DisplayLanguagePreference>& DISPLAY_LANGUAGE_PREFERENCE();
Observable<bool>& FOREGROUND(); // true at start

struct AppearanceUpdate {
    std::uint64_t revision = 0;
    bool dark = false;
    AppearancePreference preference = AppearancePreference::Auto;
};

struct DisplayLanguageUpdate {
    LanguageTag language;
    DisplayLanguagePreference preference;
    std::uint64_t revision = 0;
};

// Apply an update to both observables in turn; each skips it when stale for itself.
void publish_appearance(AppearanceUpdate const& update);
void publish_display_language(DisplayLanguageUpdate const& update);
// Forgets the published appearance and display language (no value, revision 0); only tests
// call it, between cases that share a process.
void reset_published_preferences();

// Hands a background grace token back to the user interface.
using GraceHandBack = std::function<void(std::uint64_t token)>;

// The user interface's foreground report: applies the flag to FOREGROUND and, with a token,
// queues its hand-back on the foreground delivery after the callbacks of this change, even
// when the flag did not change.
void on_host_foreground_changed(bool foreground, std::optional<std::uint64_t> grace_token, GraceHandBack hand_back);

// The application's data directory, set once at start-up.
// A second set keeps the first path and returns false.
bool set_data_dir(std::filesystem::path dir);
// "app data directory is not initialized" (Internal) before it is set.
std::expected<std::filesystem::path, error::Error> data_dir();
std::expected<std::filesystem::path, error::Error> state_dir();
// A file of the state directory; the name must be a relative path that stays inside it.
std::expected<std::filesystem::path, error::Error> state_file(std::string_view name);
// The same checks against a given data directory.
std::expected<std::filesystem::path, error::Error> state_file_in(std::filesystem::path const& data_dir, std::string_view name);

}
