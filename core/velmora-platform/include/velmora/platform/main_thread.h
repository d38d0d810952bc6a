#pragma once

// The main thread: its record, and the posts that run work on it.

#include <velmora/platform/error.h>

#include <chrono>
#include <expected>
#include <functional>

struct _GSource;

namespace velmora::platform {

// The one way from a core thread onto the main thread, which runs the GLib main loop on the
// default main context. Windows, views, menus and the clipboard may only be touched there.

using MainJob = std::move_only_function<void()>;

// Records the calling thread as the main thread. Called once at start-up by the thread that
// runs the main loop (tests call it from the thread that pumps the default context).
void mark_main_thread();

// Whether the calling thread is the recorded main thread (false before one is recorded).
bool is_main_thread();

// Queues the job on the main loop and returns at once, even on the main thread: the job then
// runs after the current main-loop work. A job that never runs (the loop ends first) is freed
// without running. Exceptions thrown by the job are logged and stop there.
void post_to_main(MainJob job);

// The same, once `delay` has passed (as post_to_main for none). From any thread; the job cannot
// be taken back, so it must own what it uses or find out whether that still exists.
void post_to_main_after(std::chrono::milliseconds delay, MainJob job);

// The same, below every other source of the main loop: the job runs once the loop has nothing
// else ready, after whatever the web engine has already handed to the main thread. From any
// thread; like post_to_main_after, the job cannot be taken back.
void post_to_main_when_idle(MainJob job);

// The same, ahead of the web engine's own work on the main thread: for a job that ends what the
// engine waits on (the answer to a decision it asked for) and so shortens the engine's queue
// rather than adding to it. Each must be bounded and the jobs few: a stream of them would keep
// the engine's messages waiting. From any thread; the job cannot be taken back.
void post_to_main_ahead(MainJob job);

// Runs the job at once when called on the main thread, else queues it and returns at once.
void dispatch_on_main(MainJob job);

// Runs the job on the main thread and waits until it has run, at most `deadline`. On the main
// thread the job runs at once, inline (waiting would deadlock). After a time-out the job may
// still run later, so it must own what it uses: capture by value or shared pointer, never the
// caller's stack.
std::expected<void, PlatformError> run_on_main_and_wait(MainJob job, std::chrono::milliseconds deadline);

// The same for a job that must not run late: one the main thread has not begun when `deadline`
// passes never runs, and one it has begun is waited for to its end, at most `deadline` more. An
// error means the job did not run, or had not ended by then.
std::expected<void, PlatformError> run_on_main_in_time(MainJob job, std::chrono::milliseconds deadline);

// Records that the main loop has stopped for good (the application is quitting). From then on
// nothing runs the jobs posted to it: a wait for the main thread from another thread is refused
// at once, and one already waiting gives up, instead of holding the process's exit for its
// whole deadline.
void end_main_loop();

// Whether end_main_loop was called: a job posted now will never run.
bool main_loop_has_ended();

// Runs `job` on the main thread each time the process is sent `signal` (SIGINT, SIGTERM) while
// the watch lasts: the signal becomes a main-loop turn, where the job may do what any main-thread
// job does. Made and dropped on the main thread.
class SignalWatch {
public:
    SignalWatch(int signal, std::function<void()> job);
    ~SignalWatch();
    SignalWatch(SignalWatch const&) = delete;
    SignalWatch& operator=(SignalWatch const&) = delete;

private:
    unsigned m_source = 0;
};

// Runs `job` on the main thread each time `fd` has something to read while the watch lasts: the
// descriptor wakes the main loop, which looks at it at no other time, so that a watch costs
// nothing while nothing comes (no timer looks at it). The job reads what is there (the watch
// runs it again while the descriptor stays readable); the descriptor stays the caller's, open
// for as long as the watch lasts. Made and dropped on the main thread.
class FdWatch {
public:
    FdWatch(int fd, std::function<void()> job);
    ~FdWatch();
    FdWatch(FdWatch const&) = delete;
    FdWatch& operator=(FdWatch const&) = delete;

private:
    unsigned m_source = 0;
};

// A main-loop source, not attached, that is ready while `fd` can be read: the source a pollable
// stream hands its reader, which attaches it and removes it.
_GSource* readable_source(int fd);

}
