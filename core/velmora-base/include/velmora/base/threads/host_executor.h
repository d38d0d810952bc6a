#pragma once

// The host executor: the process's workers and blocking pool, delayed and cancellable tasks.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace asio {
class io_context;
}

namespace velmora::base {

using Task = std::move_only_function<void()>;

// Takes back a task handed out by `make_cancellable` (or `HostExecutor::schedule_after`):
// once `cancel()` returns, or the handle has been dropped, the task never starts, and a run
// already under way on another thread has ended, so the task may capture an owner that goes
// right after. Cancelling from inside the task itself does not wait for it. The task is
// destroyed when it has run or been cancelled, whichever comes first.
class TaskHandle {
public:
    TaskHandle() = default;
    ~TaskHandle() { cancel(); }
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept;
    TaskHandle(TaskHandle const&) = delete;
    TaskHandle& operator=(TaskHandle const&) = delete;

    void cancel();
    // Whether the task has neither run nor been cancelled yet.
    bool pending() const;

    struct State;

private:
    friend std::pair<TaskHandle, Task> make_cancellable(Task task);
    explicit TaskHandle(std::shared_ptr<State> state) : m_state(std::move(state)) { }
    std::shared_ptr<State> m_state;
};

// `task` split into its handle and the callable that runs it at most once, unless the handle
// has been cancelled or dropped first; hand the callable to whatever runs it later.
std::pair<TaskHandle, Task> make_cancellable(Task task);

struct HostExecutorOptions {
    std::size_t worker_threads = 1;
    std::string thread_name = "velmora";
    std::size_t blocking_threads = 8; // most threads the blocking pool grows to
};

// The host's multi-thread asynchronous executor: an Asio io_context run by a fixed set of
// named worker threads, for short non-blocking tasks and timers, plus a pool of threads for
// blocking jobs, so that a slow file or system call never holds up a worker. Destroying it
// stops the workers and joins every thread; tasks not yet started are dropped.
class HostExecutor {
public:
    static std::expected<std::shared_ptr<HostExecutor>, std::string> create(HostExecutorOptions options);
    ~HostExecutor();
    HostExecutor(HostExecutor const&) = delete;
    HostExecutor& operator=(HostExecutor const&) = delete;

    // Runs the task on a worker thread. Exceptions that escape it are logged and dropped.
    void spawn(Task task);
    // Runs the job on the blocking pool.
    void spawn_blocking(Task job);
    // Runs the task on a worker thread once `delay` has passed; dropped, uncalled, when the
    // executor shuts down first. A deadline kept this way holds no thread while it runs.
    void spawn_after(std::chrono::steady_clock::duration delay, Task task);
    // The same, taken back when the handle is cancelled or dropped: for a deadline that its
    // owner outlives no longer than the handle.
    [[nodiscard]] TaskHandle schedule_after(std::chrono::steady_clock::duration delay, Task task);

    // Stops taking tasks and joins every thread once the tasks under way have returned; tasks
    // not yet started are dropped, and later ones too. Safe to call more than once.
    void shutdown();

    // The Asio context the workers run, for timers and asynchronous I/O.
    asio::io_context& context();
    std::size_t worker_count() const;

private:
    explicit HostExecutor(HostExecutorOptions options);
    struct Impl;
    std::shared_ptr<Impl> m_impl; // shared with the threads, which may outlive the object
};

// A bounded share of an executor's blocking pool for each of many owners (a mini-app, say): at
// most `share` of one owner's jobs run at once and the others wait, in order, in that owner's
// own queue, so that one owner's flood of slow jobs leaves the rest of the pool to everyone
// else's work. Any thread may spawn; the shares outlive their object while jobs remain.
class BlockingShares {
public:
    using ExecutorSource = std::function<std::shared_ptr<HostExecutor>()>;
    // The process-wide host executor's pool unless another is given.
    explicit BlockingShares(std::size_t share, ExecutorSource executor = {});
    ~BlockingShares();
    BlockingShares(BlockingShares const&) = delete;
    BlockingShares& operator=(BlockingShares const&) = delete;

    void spawn(std::string const& owner, Task job);
    // The owner's jobs on the pool now, and those waiting for their turn.
    std::size_t running(std::string const& owner) const;
    std::size_t waiting(std::string const& owner) const;
    std::size_t share() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The worker count of the host executor: the number of processors, at most 4; 1 when unknown.
std::size_t host_worker_count(unsigned reported_processors);
std::size_t host_worker_count();

// Process-wide host executor. `install_host_executor` keeps the first one installed and returns
// whether this call installed it; `host_executor` returns the installed one, creating one with
// default settings on first use when none was installed.
bool install_host_executor(std::shared_ptr<HostExecutor> executor);
std::shared_ptr<HostExecutor> host_executor();
// An executor of a component's own (a pool for calls that wait long) ends with the host's: the
// host's shutdown stops it once the shutdown token has stopped and its waits have let go, and
// before the host's threads are joined. One added after that shutdown is stopped at once.
void end_with_host_executor(std::weak_ptr<HostExecutor> executor);

// The process-wide executor's threads must end before the process's static objects go: a task
// still running then would read what the destructors free. Exit handlers run newest first, so
// the shutdown is registered as an exit handler again whenever something the tasks may read can
// have come into being since: when the executor is created or installed, and when a SetOnce slot
// is filled. Once it has run, tasks are dropped and no new executor is made.
void shut_host_executor_down_before_exit();
// Ends the process-wide executor's threads now, as the exit handler would. The process calls it
// when its main loop has ended, before any static object goes: a static made lazily after the
// last exit-handler registration would otherwise be destroyed while a task still reads it.
void shut_host_executor_down();
// Stopped once the process-wide executor begins to shut down, before its threads are joined.
// A task that waits for something that may never come once the process quits (an opener, an
// answer from the main loop) waits with this token as well, so that the join at exit is not
// held for the whole of the task's deadline.
std::stop_token host_shutdown_token();
// Sleeps for `pause` in a polling wait, cut short once the host shuts down: false then, so that
// the wait ends at once instead of holding the join at exit.
bool pause_unless_host_shuts_down(std::chrono::steady_clock::duration pause);

// Where tasks that end with an exception are reported ("task failed: <what>"); standard error
// until the logging set-up installs its own reporter.
void set_task_failure_reporter(std::function<void(std::string const&)> reporter);

// Start-up's early task queue: until `start_early_tasks` runs, `spawn_host_task` queues tasks;
// `start_early_tasks` starts the queued ones in order and from then on tasks start at once.
void spawn_host_task(Task task);
void start_early_tasks();

// Start-up work the first page does not need (warm-ups, scans that start programs) waits until
// that page shows its data, so it does not compete with its paint for the processors: until
// `start_after_first_page_tasks` runs, `spawn_after_first_page` queues tasks; then it starts the
// queued ones in order and from then on tasks start at once. Start-up also runs it after a
// bound, for a run whose first page never shows.
void spawn_after_first_page(Task task);
void start_after_first_page_tasks();

}
