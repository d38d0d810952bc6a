#include <velmora/platform/main_thread.h>

#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace velmora::platform {

namespace {

// A job crosses to the main thread through GLib's default context, whose locking the thread
// checker cannot see (GLib is not built for it): mark the hand-over itself, so what the poster
// wrote before posting reads as written before the job runs.
void handed_over(void* job)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(job);
#else
    (void)job;
#endif
}

void taken_over(void* job)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(job);
#else
    (void)job;
#endif
}

constexpr char const* TARGET = "velmora_platform::main_thread";

std::atomic<std::thread::id> s_main_thread {};
std::atomic<bool> s_main_loop_ended { false };

// How often a waiter looks whether the loop has ended meanwhile.
constexpr auto ENDED_CHECK = std::chrono::milliseconds(50);

PlatformError main_loop_ended() { return PlatformError::platform("the main loop has ended"); }

gboolean run_job(gpointer data)
{
    auto* job = static_cast<MainJob*>(data);
    taken_over(job);
    try {
        (*job)();
    } catch (std::exception const& error) {
        VELMORA_LOG_ERROR(TARGET, "main-thread job failed: {}", error.what());
    } catch (...) {
        VELMORA_LOG_ERROR(TARGET, "main-thread job failed with an unknown exception");
    }
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<MainJob*>(data); }

// Hands the job to `source` and the source to the main loop, which then owns both.
void attach_job(GSource* source, MainJob job)
{
    auto* boxed = new MainJob(std::move(job));
    handed_over(boxed);
    g_source_set_callback(source, run_job, boxed, free_job);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// What a waiting caller and the posted job share; the job may outlive a timed-out caller.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
};

}

void mark_main_thread() { s_main_thread.store(std::this_thread::get_id(), std::memory_order_release); }

bool is_main_thread()
{
    return s_main_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void post_to_main(MainJob job)
{
    // NB: not g_main_context_invoke_full: that runs the job inline on any thread that manages
    // to acquire the default context (a worker, before the loop runs), which is exactly the
    // wrong thread. An idle source always runs it where the default context is iterated.
    // At the priority the web engine hands its own work to the main thread with, so the two
    // take turns: the loop dispatches only the most urgent of the ready sources, and workers
    // that keep jobs coming (a mini-app opening and closing pages in a loop) kept one more
    // urgent than the engine's ready at all times. The engine's messages from its processes
    // then waited unread, web processes whose pages had gone piled up until the display
    // refused more clients, and the engine aborted. (Below the toolkit's drawing, jobs waited
    // for every frame and such a loop ran three times slower.)
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE);
    attach_job(source, std::move(job));
}

void post_to_main_ahead(MainJob job)
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    attach_job(source, std::move(job));
}

void post_to_main_after(std::chrono::milliseconds delay, MainJob job)
{
    if (delay <= std::chrono::milliseconds::zero()) {
        post_to_main(std::move(job));
        return;
    }
    auto const ms = std::min<std::chrono::milliseconds::rep>(delay.count(), G_MAXUINT);
    attach_job(g_timeout_source_new(static_cast<guint>(ms)), std::move(job));
}

void post_to_main_when_idle(MainJob job)
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_LOW);
    attach_job(source, std::move(job));
}

void dispatch_on_main(MainJob job)
{
    if (is_main_thread()) {
        run_job(&job);
        return;
    }
    post_to_main(std::move(job));
}

namespace {

// What a wait for the main thread answers without posting: the job run at once on the main
// thread itself, or a refusal once the main loop has ended; none when the job is to be posted.
std::optional<std::expected<void, PlatformError>> settled_here(MainJob& job)
{
    if (is_main_thread()) {
        run_job(&job);
        return std::expected<void, PlatformError> {};
    }
    if (s_main_loop_ended.load(std::memory_order_acquire))
        return std::unexpected(main_loop_ended());
    return std::nullopt;
}

}

std::expected<void, PlatformError> run_on_main_and_wait(MainJob job, std::chrono::milliseconds deadline)
{
    if (auto settled = settled_here(job))
        return *settled;
    auto rendezvous = std::make_shared<Rendezvous>();
    post_to_main([rendezvous, job = std::move(job)]() mutable {
        struct Signal {
            std::shared_ptr<Rendezvous> r;
            ~Signal()
            {
                {
                    std::lock_guard lock(r->mutex);
                    r->done = true;
                }
                r->done_signal.notify_all();
            }
        } signal { rendezvous };
        job();
    });
    auto const until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(rendezvous->mutex);
    while (!rendezvous->done) {
        if (s_main_loop_ended.load(std::memory_order_acquire))
            return std::unexpected(main_loop_ended());
        auto const now = std::chrono::steady_clock::now();
        if (now >= until)
            return std::unexpected(PlatformError::platform(
                fmt::format("main thread did not run the request within {} ms", deadline.count())));
        rendezvous->done_signal.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, ENDED_CHECK));
    }
    return {};
}

std::expected<void, PlatformError> run_on_main_in_time(MainJob job, std::chrono::milliseconds deadline)
{
    if (auto settled = settled_here(job))
        return *settled;
    enum class Stage { Waiting, Running, Done, GivenUp };
    struct Turn {
        std::mutex mutex;
        std::condition_variable changed;
        Stage stage = Stage::Waiting;
    };
    auto turn = std::make_shared<Turn>();
    post_to_main([turn, job = std::move(job)]() mutable {
        {
            std::lock_guard lock(turn->mutex);
            if (turn->stage == Stage::GivenUp)
                return;
            turn->stage = Stage::Running;
        }
        struct Ended {
            std::shared_ptr<Turn> turn;
            ~Ended()
            {
                {
                    std::lock_guard lock(turn->mutex);
                    turn->stage = Stage::Done;
                }
                turn->changed.notify_all();
            }
        } ended { turn };
        job();
    });
    auto const late = [&] {
        return PlatformError::platform(fmt::format("main thread did not run the request within {} ms", deadline.count()));
    };
    auto until = std::chrono::steady_clock::now() + deadline;
    bool extended = false;
    std::unique_lock lock(turn->mutex);
    while (turn->stage != Stage::Done) {
        if (s_main_loop_ended.load(std::memory_order_acquire) && turn->stage == Stage::Waiting) {
            turn->stage = Stage::GivenUp;
            return std::unexpected(main_loop_ended());
        }
        auto const now = std::chrono::steady_clock::now();
        if (now >= until) {
            if (turn->stage == Stage::Waiting) {
                turn->stage = Stage::GivenUp;
                return std::unexpected(late());
            }
            // Begun: its end is waited for once more as long.
            if (std::exchange(extended, true))
                return std::unexpected(late());
            until = now + deadline;
            continue;
        }
        turn->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, ENDED_CHECK));
    }
    return {};
}

void end_main_loop() { s_main_loop_ended.store(true, std::memory_order_release); }

bool main_loop_has_ended() { return s_main_loop_ended.load(std::memory_order_acquire); }

SignalWatch::SignalWatch(int signal, std::function<void()> job)
    : m_source(g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal,
          [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_CONTINUE;
          },
          new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); }))
{
}

SignalWatch::~SignalWatch() { g_source_remove(m_source); }

FdWatch::FdWatch(int fd, std::function<void()> job)
    : m_source(g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN,
          [](gint, GIOCondition, gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_CONTINUE;
          },
          new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); }))
{
}

FdWatch::~FdWatch() { g_source_remove(m_source); }

GSource* readable_source(int fd) { return g_unix_fd_source_new(fd, G_IO_IN); }

}
