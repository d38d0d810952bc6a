#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/host_threads.h>

#include <velmora/base/threads/kept_past_exit.h>
#include <velmora/base/threads/thread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora::base {

struct TaskHandle::State {
    std::mutex mutex;
    std::condition_variable finished;
    Task task;
    bool cancelled = false;
    bool running = false;
    std::thread::id runner;
};

std::pair<TaskHandle, Task> make_cancellable(Task task)
{
    auto state = std::make_shared<TaskHandle::State>();
    state->task = std::move(task);
    Task guarded = [state] {
        Task task;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled || !state->task)
                return;
            task = std::move(state->task);
            state->running = true;
            state->runner = std::this_thread::get_id();
        }
        // Whatever the task does, the handle learns that it ended, so a cancel waiting for it
        // returns.
        struct Ended {
            TaskHandle::State& state;
            ~Ended()
            {
                std::lock_guard lock(state.mutex);
                state.running = false;
                state.finished.notify_all();
            }
        } ended { *state };
        std::exchange(task, nullptr)();
    };
    return { TaskHandle(std::move(state)), std::move(guarded) };
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void TaskHandle::cancel()
{
    if (!m_state)
        return;
    auto state = std::exchange(m_state, nullptr);
    Task dropped;
    std::unique_lock lock(state->mutex);
    state->cancelled = true;
    dropped = std::move(state->task);
    if (state->running && state->runner != std::this_thread::get_id())
        state->finished.wait(lock, [&] { return !state->running; });
    lock.unlock();
    // `dropped` goes here, outside the lock: its captures may cancel handles of their own.
}

bool TaskHandle::pending() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return !m_state->cancelled && m_state->task != nullptr;
}

namespace {

std::mutex g_reporter_mutex;
std::function<void(std::string const&)> g_reporter;

void report_failure(std::string const& what)
{
    std::function<void(std::string const&)> reporter;
    {
        std::lock_guard lock(g_reporter_mutex);
        reporter = g_reporter;
    }
    std::string const text = "task failed: " + what;
    if (reporter)
        reporter(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// Runs a task and turns an escaping exception into a report: a task must never take a
// worker thread down with it.
void run_guarded(Task& task)
{
    try {
        task();
    } catch (std::exception const& e) {
        report_failure(e.what());
    } catch (...) {
        report_failure("unknown exception");
    }
}

}

void set_task_failure_reporter(std::function<void(std::string const&)> reporter)
{
    std::lock_guard lock(g_reporter_mutex);
    g_reporter = std::move(reporter);
}

struct HostExecutor::Impl {
    // The process its threads run in. A process forked from it (a test bus's watcher, say) has
    // none of them, and what they left there mid-way (a wait they were in, a lock they held)
    // stays so: the executor ends there without touching any of it.
    pid_t const started_in = ::getpid();
    HostExecutorOptions options;
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::unique_ptr<Thread>> workers;

    // The blocking pool grows a thread at a time, up to its limit, when no thread is idle.
    mutable std::mutex blocking_mutex;
    std::condition_variable blocking_ready;
    std::deque<Task> blocking_jobs;
    std::vector<std::unique_ptr<Thread>> blocking_threads;
    std::size_t blocking_idle = 0;
    bool stopping = false;
    // Guards `workers` once the executor is handed out (worker_count against shutdown).

    void blocking_loop()
    {
        std::unique_lock lock(blocking_mutex);
        for (;;) {
            ++blocking_idle;
            blocking_ready.wait(lock, [&] { return stopping || !blocking_jobs.empty(); });
            --blocking_idle;
            if (blocking_jobs.empty())
                return; // stopping
            Task job = std::move(blocking_jobs.front());
            blocking_jobs.pop_front();
            lock.unlock();
            run_guarded(job);
            lock.lock();
        }
    }
};

HostExecutor::HostExecutor(HostExecutorOptions options)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->options = std::move(options);
}

std::expected<std::shared_ptr<HostExecutor>, std::string> HostExecutor::create(HostExecutorOptions options)
{
    if (options.worker_threads == 0)
        return std::unexpected(std::string("worker thread count must be at least 1"));
    std::shared_ptr<HostExecutor> executor(new HostExecutor(std::move(options)));
    auto impl = executor->m_impl;
    impl->work.emplace(impl->context.get_executor());
    for (std::size_t i = 0; i < impl->options.worker_threads; ++i) {
        auto thread = Thread::spawn({ .name = impl->options.thread_name }, [impl] { impl->context.run(); });
        if (!thread) {
            return std::unexpected(std::string("could not start a worker thread"));
        }
        impl->workers.push_back(std::move(thread));
    }
    return executor;
}

HostExecutor::~HostExecutor()
{
    // In a forked child its state is kept, unread, for as long as the child lives: tearing it
    // down would wait on, or free under, the threads the child does not have.
    if (m_impl->started_in != ::getpid()) {
        static auto* kept = new std::vector<std::shared_ptr<Impl>>();
        kept->push_back(std::move(m_impl));
        return;
    }
    shutdown();
}

void HostExecutor::shutdown()
{
    auto& impl = *m_impl;
    if (impl.started_in != ::getpid())
        return;
    impl.work.reset();
    impl.context.stop();
    {
        std::lock_guard lock(impl.blocking_mutex);
        impl.stopping = true;
        impl.blocking_jobs.clear();
    }
    impl.blocking_ready.notify_all();
    // A task may drop the last reference to its own executor: that thread cannot join itself,
    // so it is let go; its body holds the shared state until it returns.
    // The threads are taken out under the lock: the blocking pool adds to its list under it,
    // and a second shutdown finds nothing left to join.
    std::vector<std::unique_ptr<Thread>> threads;
    {
        std::lock_guard lock(impl.blocking_mutex);
        threads = std::move(impl.workers);
        impl.workers.clear();
        std::move(impl.blocking_threads.begin(), impl.blocking_threads.end(), std::back_inserter(threads));
        impl.blocking_threads.clear();
    }
    for (auto& thread : threads) {
        if (thread->is_current())
            thread->detach();
        else
            thread->join();
    }
}

void HostExecutor::spawn(Task task)
{
    asio::post(m_impl->context, [task = std::move(task)]() mutable { run_guarded(task); });
}

void HostExecutor::spawn_after(std::chrono::steady_clock::duration delay, Task task)
{
    auto timer = std::make_shared<asio::steady_timer>(m_impl->context, delay);
    timer->async_wait([timer, task = std::move(task)](std::error_code const& error) mutable {
        if (!error)
            run_guarded(task);
    });
}

TaskHandle HostExecutor::schedule_after(std::chrono::steady_clock::duration delay, Task task)
{
    auto [handle, guarded] = make_cancellable(std::move(task));
    spawn_after(delay, std::move(guarded));
    return std::move(handle);
}

void HostExecutor::spawn_blocking(Task job)
{
    auto& impl = *m_impl;
    std::shared_ptr<Impl> shared = m_impl;
    {
        std::lock_guard lock(impl.blocking_mutex);
        if (impl.stopping)
            return;
        impl.blocking_jobs.push_back(std::move(job));
        if (impl.blocking_idle < impl.blocking_jobs.size()
            && impl.blocking_threads.size() < impl.options.blocking_threads) {
            auto thread = Thread::spawn({ .name = impl.options.thread_name + "-blocking" }, [shared] { shared->blocking_loop(); });
            if (thread)
                impl.blocking_threads.push_back(std::move(thread));
        }
    }
    impl.blocking_ready.notify_one();
}

asio::io_context& HostExecutor::context() { return m_impl->context; }

std::size_t HostExecutor::worker_count() const
{
    std::lock_guard lock(m_impl->blocking_mutex);
    return m_impl->workers.size();
}

std::size_t host_worker_count(unsigned reported_processors)
{
    if (reported_processors == 0)
        return 1;
    return reported_processors < 4 ? reported_processors : 4;
}

std::size_t host_worker_count() { return host_worker_count(std::thread::hardware_concurrency()); }

namespace {
std::mutex g_executor_mutex;
std::shared_ptr<HostExecutor> g_executor;
std::vector<std::weak_ptr<HostExecutor>> g_companions;
// Set by the exit shutdown: from then on the process makes no executor.
bool g_exited = false;

// Never destroyed: tasks may still hold its tokens while the process's statics go.
std::stop_source& shutdown_source()
{
    static auto* source = new std::stop_source();
    return *source;
}

// The process that registered the exit shutdown. A child forked from it (a D-Bus test daemon's
// watcher, say) has none of its threads and runs its exit handlers when it ends: joining the
// executor's workers there would wait forever for threads that do not exist in the child.
std::atomic<pid_t> g_registered_in { 0 };

// The host's long-running threads (spawn_host_thread), kept past the exit: a thread may start
// one as the statics go.
struct HostThreads {
    struct Entry {
        std::unique_ptr<Thread> thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    // The names of the threads started so far: what a kind of thread needs set up for the
    // process is set up before its first start.
    std::set<std::string> names;
    bool closed = false;
};

HostThreads& host_threads()
{
    static KeptPastExit<HostThreads> threads;
    return *threads;
}

void join_entries(std::vector<HostThreads::Entry>& entries)
{
    for (auto& entry : entries) {
        if (entry.thread->is_current())
            entry.thread->detach();
        else
            entry.thread->join();
    }
}

// Ends the long-running threads: their work has seen the shutdown token stop.
void join_host_threads()
{
    std::vector<HostThreads::Entry> all;
    {
        auto& threads = host_threads();
        std::lock_guard lock(threads.mutex);
        threads.closed = true;
        all.swap(threads.entries);
    }
    join_entries(all);
}

void shut_down_now()
{
    // Waiting tasks let go first, or the join below would wait for them.
    shutdown_source().request_stop();
    // The long-running threads may wait on the executor's tasks, never the other way round: they
    // end while its threads still run.
    join_host_threads();
    std::shared_ptr<HostExecutor> executor;
    std::vector<std::weak_ptr<HostExecutor>> companions;
    {
        std::lock_guard lock(g_executor_mutex);
        g_exited = true;
        executor = g_executor;
        companions.swap(g_companions);
    }
    // Their tasks may wait on the host's, never the other way round.
    for (auto const& companion : companions)
        if (auto alive = companion.lock())
            alive->shutdown();
    if (executor)
        executor->shutdown();
}

void shut_down_at_exit()
{
    if (g_registered_in.load() == ::getpid())
        shut_down_now();
}

std::mutex g_early_mutex;
std::optional<std::vector<Task>> g_early = std::vector<Task> {};
}

void shut_host_executor_down_before_exit()
{
    g_registered_in.store(::getpid());
    std::atexit(shut_down_at_exit);
}

void shut_host_executor_down() { shut_down_now(); }

bool spawn_host_thread(ThreadOptions options, Thread::Body body)
{
    std::vector<HostThreads::Entry> ended;
    bool started = false;
    bool registers = false;
    {
        auto& threads = host_threads();
        std::lock_guard lock(threads.mutex);
        if (threads.closed)
            return false;
        // The threads whose work has ended are joined here, a wait for nothing but their exit.
        auto const done = std::stable_partition(threads.entries.begin(), threads.entries.end(),
            [](auto const& entry) { return !entry.finished->load(std::memory_order_acquire); });
        std::move(done, threads.entries.end(), std::back_inserter(ended));
        threads.entries.erase(done, threads.entries.end());
        auto name = options.name;
        bool const first_of_its_name = !threads.names.contains(name);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // Started under the lock: a shutdown that takes the list meanwhile finds the thread in it.
        auto thread = Thread::spawn(std::move(options), [finished, body = std::move(body)]() mutable {
            struct Finished {
                std::atomic<bool>& flag;
                ~Finished() { flag.store(true, std::memory_order_release); }
            } mark { *finished };
            std::exchange(body, nullptr)();
        });
        if (thread) {
            threads.entries.push_back({ std::move(thread), std::move(finished) });
            started = true;
            if (first_of_its_name)
                threads.names.insert(std::move(name));
        }
        registers = started && first_of_its_name;
    }
    join_entries(ended);
    // Again only at a kind's first start: registered at every start, a page's ten thousand
    // downloads would leave ten thousand exit handlers behind.
    if (registers)
        shut_host_executor_down_before_exit();
    return started;
}

std::size_t host_thread_count()
{
    auto& threads = host_threads();
    std::lock_guard lock(threads.mutex);
    return threads.entries.size();
}

std::stop_token host_shutdown_token() { return shutdown_source().get_token(); }

void end_with_host_executor(std::weak_ptr<HostExecutor> executor)
{
    {
        std::lock_guard lock(g_executor_mutex);
        if (!g_exited) {
            g_companions.push_back(std::move(executor));
            return;
        }
    }
    if (auto alive = executor.lock())
        alive->shutdown();
}

bool pause_unless_host_shuts_down(std::chrono::steady_clock::duration pause)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    auto token = host_shutdown_token();
    woken.wait_for(lock, token, pause, [] { return false; });
    return !token.stop_requested();
}

bool install_host_executor(std::shared_ptr<HostExecutor> executor)
{
    {
        std::lock_guard lock(g_executor_mutex);
        if (g_executor)
            return false;
        if (g_exited)
            executor->shutdown();
        g_executor = std::move(executor);
    }
    shut_host_executor_down_before_exit();
    return true;
}

std::shared_ptr<HostExecutor> host_executor()
{
    bool created_here = false;
    std::shared_ptr<HostExecutor> executor;
    {
        std::lock_guard lock(g_executor_mutex);
        if (!g_executor) {
            if (auto created = HostExecutor::create({ .worker_threads = host_worker_count() })) {
                g_executor = std::move(*created);
                created_here = true;
                if (g_exited)
                    g_executor->shutdown();
            }
        }
        executor = g_executor;
    }
    if (created_here)
        shut_host_executor_down_before_exit();
    return executor;
}

void spawn_host_task(Task task)
{
    {
        std::lock_guard lock(g_early_mutex);
        if (g_early) {
            g_early->push_back(std::move(task));
            return;
        }
    }
    host_executor()->spawn(std::move(task));
}

namespace {

std::mutex g_after_first_page_mutex;
std::optional<std::vector<Task>> g_after_first_page = std::vector<Task>();

}

void spawn_after_first_page(Task task)
{
    {
        std::lock_guard lock(g_after_first_page_mutex);
        if (g_after_first_page) {
            g_after_first_page->push_back(std::move(task));
            return;
        }
    }
    spawn_host_task(std::move(task));
}

void start_after_first_page_tasks()
{
    std::vector<Task> queued;
    {
        std::lock_guard lock(g_after_first_page_mutex);
        if (!g_after_first_page)
            return;
        queued = std::move(*g_after_first_page);
        g_after_first_page.reset();
    }
    for (auto& task : queued)
        spawn_host_task(std::move(task));
}

void start_early_tasks()
{
    std::vector<Task> queued;
    {
        std::lock_guard lock(g_early_mutex);
        if (!g_early)
            return;
        queued = std::move(*g_early);
        g_early.reset();
    }
    auto executor = host_executor();
    for (auto& task : queued)
        executor->spawn(std::move(task));
}


struct BlockingShares::State : std::enable_shared_from_this<BlockingShares::State> {
    struct Lane {
        std::size_t running = 0;
        std::deque<Task> waiting;
    };
    std::size_t share = 1;
    ExecutorSource executor;
    mutable std::mutex mutex;
    std::map<std::string, Lane> lanes;

    std::shared_ptr<HostExecutor> pool() const { return executor ? executor() : host_executor(); }

    // Runs `job` on the pool for `owner`, then the owner's next waiting job in its place.
    void start(std::string owner, Task job)
    {
        auto target = pool();
        if (!target)
            return;
        target->spawn_blocking([self = shared_from_this(), owner = std::move(owner), job = std::move(job)]() mutable {
            // The turn passes on however the job ends, a failure that escapes it included.
            struct Finish {
                State& state;
                std::string& owner;
                ~Finish() { state.finish(std::move(owner)); }
            } finish { *self, owner };
            auto running = std::move(job);
            running();
        });
    }

    void finish(std::string owner)
    {
        Task next;
        {
            std::lock_guard lock(mutex);
            auto lane = lanes.find(owner);
            if (lane == lanes.end())
                return;
            if (lane->second.waiting.empty()) {
                if (--lane->second.running == 0)
                    lanes.erase(lane);
                return;
            }
            next = std::move(lane->second.waiting.front());
            lane->second.waiting.pop_front();
        }
        start(std::move(owner), std::move(next));
    }
};

BlockingShares::BlockingShares(std::size_t share, ExecutorSource executor)
    : m_state(std::make_shared<State>())
{
    m_state->share = std::max<std::size_t>(share, 1);
    m_state->executor = std::move(executor);
}

BlockingShares::~BlockingShares() = default;

void BlockingShares::spawn(std::string const& owner, Task job)
{
    {
        std::lock_guard lock(m_state->mutex);
        auto& lane = m_state->lanes[owner];
        if (lane.running >= m_state->share) {
            lane.waiting.push_back(std::move(job));
            return;
        }
        ++lane.running;
    }
    m_state->start(owner, std::move(job));
}

std::size_t BlockingShares::running(std::string const& owner) const
{
    std::lock_guard lock(m_state->mutex);
    auto lane = m_state->lanes.find(owner);
    return lane == m_state->lanes.end() ? 0 : lane->second.running;
}

std::size_t BlockingShares::waiting(std::string const& owner) const
{
    std::lock_guard lock(m_state->mutex);
    auto lane = m_state->lanes.find(owner);
    return lane == m_state->lanes.end() ? 0 : lane->second.waiting.size();
}

std::size_t BlockingShares::share() const { return m_state->share; }

}
