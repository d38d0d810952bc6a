#include <velmora/ui/terminal/session.h>

#include <velmora/base/threads/thread.h>
#include <velmora/bridge/entry.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/terminal/log.h>

#include <fmt/format.h>
#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace velmora::ui::terminal {

namespace {

constexpr auto FRAME_INTERVAL = std::chrono::milliseconds(16);
constexpr auto TITLE_INTERVAL = std::chrono::milliseconds(250);

}

MainPoster glib_main_poster()
{
    return [](std::function<void()> block) { platform::dispatch_on_main(std::move(block)); };
}

// One serial worker thread with a repeating tick. Its state outlives the session when the
// session's last owner lets go on the worker itself, which then finishes what is queued alone.
struct TerminalSession::Worker {
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        std::function<void()> tick;
        std::chrono::steady_clock::time_point next_tick;
        bool shutdown = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::unique_ptr<base::Thread> thread;

    Worker()
    {
        thread = base::Thread::spawn({ .name = "terminal.pty" }, [state = state] {
            std::unique_lock lock(state->mutex);
            for (;;) {
                if (!state->work.empty()) {
                    auto job = std::move(state->work.front());
                    state->work.pop_front();
                    lock.unlock();
                    job();
                    lock.lock();
                    continue;
                }
                if (state->shutdown)
                    return;
                if (state->tick) {
                    if (std::chrono::steady_clock::now() >= state->next_tick) {
                        auto tick = state->tick;
                        state->next_tick += FRAME_INTERVAL;
                        if (state->next_tick < std::chrono::steady_clock::now())
                            state->next_tick = std::chrono::steady_clock::now() + FRAME_INTERVAL;
                        lock.unlock();
                        tick();
                        lock.lock();
                        continue;
                    }
                    state->wake.wait_until(lock, state->next_tick);
                } else {
                    state->wake.wait(lock);
                }
            }
        });
        // A session's every step runs here: without the thread there is no session.
        if (!thread)
            std::abort();
    }
    ~Worker()
    {
        {
            std::lock_guard lock(state->mutex);
            state->shutdown = true;
            state->tick = nullptr;
        }
        state->wake.notify_all();
        if (thread->is_current())
            thread->detach();
        else
            thread->join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(state->mutex);
            state->work.push_back(std::move(job));
        }
        state->wake.notify_all();
    }
    void set_tick(std::function<void()> tick)
    {
        {
            std::lock_guard lock(state->mutex);
            state->tick = std::move(tick);
            state->next_tick = std::chrono::steady_clock::now();
        }
        state->wake.notify_all();
    }
};

std::shared_ptr<TerminalSession> TerminalSession::create(
    TerminalRuntime runtime, MainPoster post_main, std::optional<std::string> initial_directory)
{
    return std::shared_ptr<TerminalSession>(new TerminalSession(std::move(runtime), std::move(post_main), std::move(initial_directory)));
}

TerminalSession::TerminalSession(TerminalRuntime runtime, MainPoster post_main, std::optional<std::string> initial_directory)
    : m_runtime(std::move(runtime))
    , m_post_main(std::move(post_main))
    , m_worker(std::make_shared<Worker>())
    , m_last_title_poll(std::chrono::steady_clock::now())
    , m_initial_directory(std::move(initial_directory))
{
}

TerminalSession::~TerminalSession()
{
    // The worker's queue may still hold work for this session (never a stop: that keeps the
    // session alive); it finds the session gone.
    m_worker->set_tick(nullptr);
}

void TerminalSession::queue(std::function<void(TerminalSession&)> work)
{
    std::weak_ptr<TerminalSession> weak = weak_from_this();
    m_worker->post([weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

template<typename T>
T TerminalSession::queue_and_wait(std::function<T(TerminalSession&)> work)
{
    std::promise<T> promise;
    auto answer = promise.get_future();
    m_worker->post([this, &promise, &work] { promise.set_value(work(*this)); });
    return answer.get();
}

template<typename Callback, typename... Args>
void TerminalSession::emit(Callback TerminalSession::*field, Args... args)
{
    auto callback = this->*field;
    if (!callback)
        return;
    std::weak_ptr<TerminalSession> weak = weak_from_this();
    m_post_main([weak, callback = std::move(callback), ... args = std::move(args)]() mutable {
        if (weak.lock())
            callback(args...);
    });
}

void TerminalSession::start()
{
    queue([](TerminalSession& self) {
        if (self.m_session_id == 0)
            self.do_start();
    });
}

void TerminalSession::restart()
{
    queue([](TerminalSession& self) {
        self.do_stop();
        self.do_start();
    });
}

void TerminalSession::stop()
{
    // The stop keeps the session alive until it has closed the runtime's session.
    auto self = shared_from_this();
    m_worker->post([self] { self->do_stop(); });
}

void TerminalSession::do_start()
{
    terminal_log("pty.start create cols=120 rows=32");
    auto const id = m_runtime.session_create(120, 32, m_initial_directory.value_or(""));
    if (id == 0) {
        // Without a backend every start fails the same way: said once, not at every pane.
        if (m_runtime.backend_available || !m_runtime.unavailable_logged->exchange(true))
            terminal_log("pty.start failed create", LogType::error);
        emit(&TerminalSession::on_error, std::string(SESSION_START_FAILED));
        return;
    }
    m_session_id = id;
    terminal_log(fmt::format("pty.start created session={}", id));
    if (!m_pending_input.empty()) {
        bool const ok = m_runtime.session_write(id, m_pending_input);
        terminal_log(fmt::format("pty.flushPending session={} bytes={} ok={}", id, m_pending_input.size(), ok));
        m_pending_input.clear();
    }
    std::weak_ptr<TerminalSession> weak = weak_from_this();
    m_timer_armed = true;
    m_worker->set_tick([weak] {
        if (auto self = weak.lock())
            self->drain();
    });
}

void TerminalSession::do_stop()
{
    if (m_timer_armed) {
        m_worker->set_tick(nullptr);
        m_timer_armed = false;
    }
    m_pending_input.clear();
    m_frame_generation = 0;
    m_image_generation = 0;
    m_last_title_state.reset();
    if (m_session_id != 0) {
        terminal_log(fmt::format("pty.stop close session={}", m_session_id));
        m_runtime.session_close(m_session_id);
        m_session_id = 0;
    }
}

void TerminalSession::send(std::string text)
{
    if (text.empty())
        return;
    queue([text = std::move(text)](TerminalSession& self) {
        if (self.m_session_id == 0) {
            if (self.m_pending_input.size() + text.size() <= PENDING_INPUT_LIMIT) {
                self.m_pending_input += text;
                terminal_log(fmt::format("pty.send queued bytes={} pending={}", text.size(), self.m_pending_input.size()));
            } else {
                terminal_log(fmt::format("pty.send dropped bytes={} pending={}", text.size(), self.m_pending_input.size()));
            }
            self.emit(&TerminalSession::on_input_not_sent);
            return;
        }
        bool const ok = self.m_runtime.session_write(self.m_session_id, text);
        terminal_log(fmt::format("pty.send write session={} bytes={} ok={}", self.m_session_id, text.size(), ok));
        if (!ok)
            bridge::forward_host_log(4, "MacTerminalPTY", "", "", fmt::format("terminal write failed session={}", self.m_session_id));
    });
}

void TerminalSession::resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t cell_width, std::uint16_t cell_height)
{
    queue([=](TerminalSession& self) {
        if (self.m_session_id == 0)
            return;
        bool const ok = self.m_runtime.session_resize_pixels(self.m_session_id, cols, rows, cell_width, cell_height);
        terminal_log(fmt::format(
            "pty.resize session={} cols={} rows={} cell={}x{} ok={}", self.m_session_id, cols, rows, cell_width, cell_height, ok));
    });
}

void TerminalSession::scroll(std::int64_t rows, std::uint16_t col, std::uint16_t row, bool allow_application_input)
{
    if (rows == 0)
        return;
    queue([=](TerminalSession& self) {
        if (self.m_session_id == 0)
            return;
        auto const clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            rows, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        bool const ok = self.m_runtime.session_scroll(self.m_session_id, clamped, col, row, allow_application_input);
        terminal_log(fmt::format("pty.scroll session={} rows={} cell={},{} ok={}", self.m_session_id, clamped, col, row, ok));
    });
}

void TerminalSession::scroll_to_line(std::int64_t line)
{
    queue([line](TerminalSession& self) {
        if (self.m_session_id != 0)
            self.m_runtime.session_scroll_to_line(self.m_session_id, line);
    });
}

void TerminalSession::search(std::string query, bool case_sensitive, bool whole_word, SearchCompletion completion)
{
    queue([query = std::move(query), case_sensitive, whole_word, completion = std::move(completion)](TerminalSession& self) {
        if (self.m_session_id == 0 || !completion)
            return;
        auto results = self.m_runtime.session_search(self.m_session_id, query, case_sensitive, whole_word);
        if (!results)
            return;
        std::weak_ptr<TerminalSession> weak = self.weak_from_this();
        self.m_post_main([weak, completion, query, case_sensitive, whole_word, results = std::move(*results)] {
            if (weak.lock())
                completion(query, case_sensitive, whole_word, results);
        });
    });
}

std::optional<std::string> TerminalSession::current_working_directory()
{
    return queue_and_wait<std::optional<std::string>>([](TerminalSession& self) -> std::optional<std::string> {
        if (self.m_session_id != 0) {
            auto directory = self.m_runtime.session_current_directory(self.m_session_id);
            if (!directory.empty())
                return directory;
        }
        return self.m_initial_directory;
    });
}

std::size_t TerminalSession::pending_input_bytes()
{
    return queue_and_wait<std::size_t>([](TerminalSession& self) { return self.m_pending_input.size(); });
}

bool TerminalSession::running()
{
    return queue_and_wait<bool>([](TerminalSession& self) { return self.m_session_id != 0 && self.m_timer_armed; });
}

void TerminalSession::drain()
{
    if (m_session_id == 0)
        return;
    bool exited = false;
    if (auto frame = poll_frame(m_runtime, m_session_id, m_frame_generation)) {
        m_frame_generation = frame->generation;
        std::optional<TerminalImageSnapshot> snapshot;
        if (frame->imageGeneration != m_image_generation) {
            snapshot = m_runtime.session_image_snapshot(m_session_id);
            if (snapshot)
                m_image_generation = snapshot->generation;
        }
        exited = frame->exited;
        emit(&TerminalSession::on_update, std::move(*frame), std::move(snapshot));
    } else {
        auto const record = m_runtime.session_frame(m_session_id, m_frame_generation);
        std::uint8_t raw;
        std::memcpy(&raw, reinterpret_cast<std::uint8_t const*>(&record) + offsetof(TerminalFrameHandle, exited), 1);
        exited = (raw & 1) != 0;
    }
    if (exited) {
        terminal_log(fmt::format("pty.exited session={}", m_session_id));
        do_stop();
        emit(&TerminalSession::on_exit);
        return;
    }
    poll_titles();
}

void TerminalSession::poll_titles()
{
    auto const now = std::chrono::steady_clock::now();
    if (now - m_last_title_poll < TITLE_INTERVAL)
        return;
    m_last_title_poll = now;
    if (auto generation = m_runtime.config_generation(); generation != m_last_config_generation) {
        m_last_config_generation = generation;
        emit(&TerminalSession::on_config_changed);
    }
    auto state = m_runtime.session_title_state(m_session_id);
    if (state == m_last_title_state)
        return;
    m_last_title_state = state;
    if (state)
        emit(&TerminalSession::on_titles, state->processTitle, state->title);
}

}
