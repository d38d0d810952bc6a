/*
 * Tracks the one control session of the process and tells subscribed listeners how it goes. A
 * handled request opens the session or refreshes it, and the request that opens it also starts a
 * detached watcher thread that ends it once it has gone quiet. An explicit end closes it at once
 * and stamps the time, so that requests begun earlier do not open a new one. Session, end stamp
 * and listeners have a lock each, and these are let go before events go out, so a listener may
 * call back in here.
 */
#include <velmora/control_runtime/activity.h>

#include <velmora/base/threads/thread.h>
#include <velmora/control_protocol/message.h>
#include <velmora/control_runtime/extra.h>
#include <velmora/log/plain.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::control_runtime::activity {

namespace {

constexpr std::string_view TARGET = "velmora_control_runtime::local_control::activity";

using Clock = std::chrono::steady_clock;

struct Session {
    std::uint64_t id = 0;
    Clock::time_point last_activity;
};

struct State {
    std::mutex session_lock;
    std::optional<Session> session;
    std::mutex last_end_lock;
    std::optional<Clock::time_point> last_end;
    std::atomic<std::uint64_t> next_session { 1 };
    std::mutex listeners_lock;
    std::vector<std::pair<std::uint64_t, Listener>> listeners;
    std::atomic<std::uint64_t> next_listener { 1 };
    std::atomic<std::int64_t> idle_limit_ms { std::chrono::milliseconds(IDLE_LIMIT).count() };
};

// The state is never deleted, so a detached watcher can still use it while the process exits.
State& state()
{
    static auto* instance = new State;
    return *instance;
}

std::uint64_t unix_now_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Compared with the full method name; a "browser." method not listed here is reported as changing
// something.
constexpr std::array<std::string_view, 10> READING_BROWSER_METHODS {
    "browser.tabs", "browser.current", "browser.query", "browser.wait", "browser.wait_url",
    "browser.wait_navigation", "browser.screenshot", "browser.ua.show", "browser.cookies.list", "browser.network.list",
};

constexpr std::array<std::string_view, 3> READING_APP_METHODS { "app.doctor", "app.screenshot", "app.windows" };

template<std::size_t N>
bool listed(std::array<std::string_view, N> const& names, std::string_view name)
{
    for (auto candidate : names)
        if (candidate == name)
            return true;
    return false;
}

// Ticks once a second; the session ends when it has been quiet for the idle limit. A tick
// shorter than the limit keeps the end within one tick of it.
void watch(std::uint64_t id)
{
    auto& s = state();
    auto const limit = std::chrono::milliseconds(s.idle_limit_ms.load());
    // A quarter of the limit, held between 10 ms and 1 s: a limit of 2 s is looked at every 500
    // ms, one of 20 ms every 10 ms.
    auto const tick = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), std::max(limit / 4, std::chrono::milliseconds(10)));
    while (true) {
        std::this_thread::sleep_for(tick);
        {
            std::lock_guard guard(s.session_lock);
            // During the sleep the session may have been ended and another opened with its own
            // watcher; the id tells them apart.
            if (!s.session || s.session->id != id)
                return;
            if (Clock::now() - s.session->last_activity < limit)
                continue;
            s.session.reset();
        }
        emit(SessionEnded { id, unix_now_ms(), SessionEndReason::Idle });
        return;
    }
}

}

std::optional<bool> method_changes(std::string_view method)
{
    auto const space = control_protocol::method_namespace(method);
    if (space == "browser")
        return !listed(READING_BROWSER_METHODS, method);
    if (space == "app")
        return !listed(READING_APP_METHODS, method);
    if (space == "desktop")
        return true;
    // What a product's method does is not known here, so the answer is left empty rather than
    // guessed.
    if (extra::is_registered_host_namespace(space))
        return std::nullopt;
    return true;
}

void record_request(std::string const& method, Clock::time_point started, std::optional<std::string> error_code)
{
    auto& s = state();
    {
        std::lock_guard guard(s.last_end_lock);
        // A request that was already running at the last end belongs to what was ended: it is
        // dropped whole, without an event.
        if (s.last_end && started <= *s.last_end)
            return;
    }
    std::uint64_t id = 0;
    bool opened = false;
    {
        std::lock_guard guard(s.session_lock);
        if (s.session) {
            s.session->last_activity = Clock::now();
            id = s.session->id;
        } else {
            id = s.next_session.fetch_add(1);
            s.session = Session { id, Clock::now() };
            opened = true;
        }
    }
    // Just the request that opened the session gets here, so a session has one watcher, and its
    // start is told before this request is.
    if (opened) {
        emit(SessionStarted { id, unix_now_ms() });
        auto watcher = base::Thread::spawn({ .name = "velmora-control-session" }, [id] { watch(id); });
        if (watcher)
            watcher->detach();
        else
            VELMORA_LOG_WARN(TARGET, "control session idle watcher unavailable: {}", "the thread could not be started");
    }
    RequestHandled handled;
    handled.method = method;
    handled.namespace_name = std::string(control_protocol::method_namespace(method));
    handled.error_code = std::move(error_code);
    handled.session = id;
    handled.at_ms = unix_now_ms();
    handled.changes = method_changes(method);
    emit(handled);
}

void end(SessionEndReason reason)
{
    auto& s = state();
    {
        std::lock_guard guard(s.last_end_lock);
        // Stamped before the session is taken, so an older request recorded in between is dropped
        // instead of opening a session anew.
        s.last_end = Clock::now();
    }
    std::optional<Session> ended;
    {
        std::lock_guard guard(s.session_lock);
        ended.swap(s.session);
    }
    if (ended)
        emit(SessionEnded { ended->id, unix_now_ms(), reason });
}

void emit(ControlEvent const& event)
{
    // Listeners are copied and then called without the lock, on the emitting thread; one
    // unsubscribed meanwhile may still get this event.
    std::vector<Listener> copies;
    {
        auto& s = state();
        std::lock_guard guard(s.listeners_lock);
        for (auto const& [id, listener] : s.listeners)
            copies.push_back(listener);
    }
    for (auto const& listener : copies)
        (*listener)(event);
}

std::uint64_t subscribe(Listener listener)
{
    auto& s = state();
    auto const id = s.next_listener.fetch_add(1);
    std::lock_guard guard(s.listeners_lock);
    s.listeners.emplace_back(id, std::move(listener));
    return id;
}

void unsubscribe(std::uint64_t id)
{
    auto& s = state();
    std::lock_guard guard(s.listeners_lock);
    std::erase_if(s.listeners, [id](auto const& entry) { return entry.first == id; });
}

std::optional<std::uint64_t> current_session()
{
    auto& s = state();
    std::lock_guard guard(s.session_lock);
    if (!s.session)
        return std::nullopt;
    return s.session->id;
}

// A watcher reads the limit once, when it starts, so a session already being watched keeps the old
// one.
void set_idle_limit_for_testing(std::chrono::milliseconds limit) { state().idle_limit_ms = limit.count(); }

}
