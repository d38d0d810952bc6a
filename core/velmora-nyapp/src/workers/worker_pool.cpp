#include <velmora/nyapp/workers/worker_pool.h>

#include "logic_worker.h"
#include "termination_ack.h"
#include "worker_log.h"

#include <velmora/base/threads/channel.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/workers/device_change.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <iterator>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace velmora::nyapp {

namespace {

// The executor's stack is fixed rather than left to the platform's default, which differs
// between systems and with the limits of the starting process.
constexpr std::size_t EXECUTOR_STACK_SIZE = 2 * 1024 * 1024;

std::atomic<std::uint64_t> g_next_termination_token { 1 };

NyAppError closed_channel() { return NyAppError::channel("sending on a closed channel"); }

void raise_logic_counter(NyApp& app)
{
    app.logic_contexts().send_if_modified([](std::uint64_t& count) {
        ++count;
        return true;
    });
}

void lower_logic_counter(NyApp& app)
{
    app.logic_contexts().send_if_modified([](std::uint64_t& count) {
        if (count == 0)
            return false;
        --count;
        return true;
    });
}

class PoolEventBus final : public AppEventBus {
public:
    explicit PoolEventBus(std::weak_ptr<LogicWorkerPool> pool)
        : m_pool(std::move(pool))
    {
    }
    void publish_app_event(std::string const& app_id, std::string const& event_name,
        std::optional<json::Value> payload) override
    {
        if (auto pool = m_pool.lock())
            pool->publish_app_event(app_id, event_name, std::move(payload));
    }

private:
    std::weak_ptr<LogicWorkerPool> m_pool;
};

}

// The executor thread of one pool, and whether its body has ended.
struct PoolExecutorEntry {
    std::unique_ptr<base::Thread> thread;
    std::atomic<bool> finished { false };
    std::weak_ptr<LogicWorkerPool::Shared> shared;
};

struct LogicWorkerPool::Shared {
    WorkerPoolOptions options;
    std::shared_ptr<PoolBook> book = std::make_shared<PoolBook>();
    // Sends hold it shared; closing the channel holds it alone.
    std::shared_mutex sender_mutex;
    std::optional<base::Sender<ServiceMessage>> sender;
    // Filled once by the executor thread before the pool is handed out; read-only afterwards
    // until the executor stops.
    std::map<std::size_t, std::shared_ptr<LogicWorker>> task_handles;
    // The same workers by index, never changed once the pool is handed out: for the messages
    // routed on their sending thread, and for asking whether the calling thread is one of the
    // pool's while the executor may be emptying `task_handles`.
    std::vector<std::shared_ptr<LogicWorker>> workers;
    // The executor thread, kept by the process's list of executors until someone joins it.
    std::shared_ptr<PoolExecutorEntry> executor;
    // Set when the process's exit closes the channel: an orderly end, not a failure.
    std::atomic<bool> closed_at_exit { false };

    // Messages handed to the executor and not routed yet. While there is none, a message can
    // go straight to its worker's queue from the sending thread: nothing sent before it is
    // still on the way, so the order in which messages reach a worker stays the order in which
    // they were sent.
    std::atomic<std::size_t> routing { 0 };

    // `direct`: the message may be routed on the calling thread. Never for a message sent while
    // the caller holds the assignments' lock, which the routing takes.
    std::expected<void, NyAppError> send(ServiceMessage message, bool direct = false) { return offer(message, direct); }

    // The same, leaving the message with the caller when it cannot be sent, except when the
    // executor's end goes just as the message is handed to it.
    std::expected<void, NyAppError> offer(ServiceMessage& message, bool direct)
    {
        // The worker is looked up before the sender's lock is taken: a caller may hold the
        // assignments' lock while it sends, so the two are never taken the other way round.
        // While the executor still routes earlier messages this one goes after them anyway:
        // no need to look its worker up.
        direct = direct && routing.load(std::memory_order_acquire) == 0;
        std::optional<std::size_t> target;
        if (direct)
            target = worker_of(message);
        std::shared_lock lock(sender_mutex);
        if (!sender)
            return std::unexpected(closed_channel());
        if (direct && routing.load(std::memory_order_acquire) == 0 && try_route_here(message, target))
            return {};
        if (sender->is_closed())
            return std::unexpected(closed_channel());
        routing.fetch_add(1, std::memory_order_acq_rel);
        if (sender->try_send(std::move(message)) != base::SendStatus::Sent) {
            routing.fetch_sub(1, std::memory_order_acq_rel);
            return std::unexpected(closed_channel());
        }
        return {};
    }

    // Routes the message on the calling thread unless its worker's queue is full: a sender
    // never waits for a worker (the executor does, and a worker sending to its own full queue
    // would wait for ever). False, with the message untouched, when it must go through the
    // executor.
    bool try_route_here(ServiceMessage& message, std::optional<std::size_t> target)
    {
        if (!target) {
            log_dropped(message); // as the executor would have
            return true;
        }
        if (*target >= workers.size())
            return false;
        switch (workers[*target]->try_send(message)) {
        case LogicWorker::Offer::Queued: return true;
        case LogicWorker::Offer::Full: return false;
        case LogicWorker::Offer::Closed:
            worker_log::error(fmt::format("Failed to send service message to worker {} for appid {}: {}", *target,
                message.app()->appid(), closed_channel().to_string()));
            return true;
        }
        return false;
    }

    // The worker a message goes to; none when the app instance has none.
    std::optional<std::size_t> worker_of(ServiceMessage const& message);
    // The line the case of a message without a worker calls for.
    static void log_dropped(ServiceMessage const& message);

    // The executor stops routing once the queued messages are through, then closes and joins
    // the workers.
    void close_channel()
    {
        std::optional<base::Sender<ServiceMessage>> closing;
        {
            std::unique_lock lock(sender_mutex);
            closing.swap(sender);
        }
    }

    std::expected<std::unique_lock<std::mutex>, NyAppError> creation_lock() const
    {
        return options.logic_creation_guard ? options.logic_creation_guard() : nyapp::logic_creation_guard();
    }

    void run_executor(base::Receiver<ServiceMessage> receiver, std::promise<std::expected<void, NyAppError>> started);
    void dispatch(ServiceMessage message);
    // Answers the sender of a message that its worker's queue has no room for.
    static void refuse_for_full_queue(ServiceMessage message, std::size_t index);
};

// Every executor thread not joined yet. A pool's owner joins its executor when it releases the
// pool. The last reference can also go on one of the pool's own threads (a message holding the
// app that holds the pool), which cannot wait for the others: the executor then finishes the
// teardown alone, and stays here. Or the process ends while a message still holds a pool. In
// both cases the teardown (script runtimes freed, apps released, lines logged) must not run
// into the destruction of the process's static objects, so on its way out the process closes
// the pools still open and joins every executor left. Exit handlers run newest first: the wait
// is registered anew with each pool, each app assigned a worker and each pool released on its
// own thread, which places it before the destruction of every static object that the pools'
// apps could reach by then.
class PoolExecutors {
public:
    static PoolExecutors& instance()
    {
        // Never destroyed: it is used from exit handlers and by threads that may end late.
        static auto* executors = new PoolExecutors;
        return *executors;
    }

    void add(std::shared_ptr<PoolExecutorEntry> entry)
    {
        std::vector<std::shared_ptr<PoolExecutorEntry>> ended;
        {
            std::lock_guard lock(m_mutex);
            ended = take_ended_locked();
            m_entries.push_back(std::move(entry));
        }
        join_all(ended);
        register_exit_wait();
    }

    static void register_exit_wait()
    {
        std::atexit([] { PoolExecutors::instance().finish_all(); });
    }

    // Takes the entry out for the caller to join; null when another thread took it already.
    std::shared_ptr<PoolExecutorEntry> take(PoolExecutorEntry const* entry)
    {
        std::lock_guard lock(m_mutex);
        auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](auto const& each) { return each.get() == entry; });
        if (found == m_entries.end())
            return nullptr;
        auto taken = std::move(*found);
        m_entries.erase(found);
        return taken;
    }

private:
    // Executors whose body has ended: joining them waits for nothing but the thread's exit.
    std::vector<std::shared_ptr<PoolExecutorEntry>> take_ended_locked()
    {
        auto ended = std::stable_partition(m_entries.begin(), m_entries.end(),
            [](auto const& entry) { return !entry->finished.load(std::memory_order_acquire); });
        std::vector<std::shared_ptr<PoolExecutorEntry>> taken(
            std::make_move_iterator(ended), std::make_move_iterator(m_entries.end()));
        m_entries.erase(ended, m_entries.end());
        return taken;
    }

    static void join_all(std::vector<std::shared_ptr<PoolExecutorEntry>> const& entries)
    {
        for (auto const& entry : entries) {
            if (entry->thread->is_current())
                entry->thread->detach();
            else
                entry->thread->join();
        }
    }

    void finish_all()
    {
        std::vector<std::shared_ptr<PoolExecutorEntry>> all;
        {
            std::lock_guard lock(m_mutex);
            all.swap(m_entries);
        }
        for (auto const& entry : all)
            if (auto shared = entry->shared.lock()) {
                shared->closed_at_exit.store(true);
                shared->close_channel();
            }
        join_all(all);
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<PoolExecutorEntry>> m_entries;
};

void LogicWorkerPool::Shared::run_executor(base::Receiver<ServiceMessage> receiver,
    std::promise<std::expected<void, NyAppError>> started)
{
    auto const count = options.workers;
    worker_log::info(fmt::format("Starting NyApp async executor with {} workers", count));
    std::vector<std::shared_ptr<LogicWorker>> workers;
    std::optional<std::string> failure;
    if (count == 0)
        failure = "no workers requested";
    std::vector<WorkerConfig> configs;
    for (std::size_t i = 0; i < count && !failure; ++i) {
        configs.push_back({
            .index = i,
            .queue_capacity = options.queue_capacity,
            .overflow_capacity = options.overflow_capacity,
            .heap_limit = options.logic_heap_limit,
            .contexts_ahead = options.contexts_ahead,
            .warm_at_start = i < options.warm_ahead,
            .page_work = options.page_work,
            .evaluator = options.evaluator,
            .service_start = options.service_start,
        });
    }
    if (!failure) {
        if (auto started = LogicWorker::start_all(std::move(configs)); !started)
            failure = started.error();
        else
            for (auto& worker : *started)
                workers.push_back(std::shared_ptr<LogicWorker>(std::move(worker)));
    }
    if (failure) {
        workers.clear(); // closes and joins those already started
        worker_log::error("Failed to build the shared worker pool: " + *failure);
        started.set_value(std::unexpected(NyAppError::runtime("Failed to build the shared worker pool: " + *failure)));
        return;
    }
    for (auto& worker : workers)
        task_handles[worker->index()] = worker;
    this->workers = workers;
    {
        std::lock_guard lock(book->available_mutex);
        book->available.clear();
        for (auto const& [index, worker] : task_handles)
            book->available.push_back(index);
        started.set_value({});
    }

    while (true) {
        auto batch = receiver.recv_all_for(std::chrono::hours(1));
        if (batch.closed) {
            if (closed_at_exit.load())
                worker_log::info("Service message channel closed at exit");
            else
                worker_log::error("Service message channel closed");
            break;
        }
        for (auto& message : batch.items) {
            dispatch(std::move(message));
            routing.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

    auto handles = std::move(task_handles);
    task_handles.clear();
    // The message a worker is handling ends with the pool too: a script that never yields
    // would otherwise keep the worker, and whoever waits for the pool, for good.
    for (auto& [index, worker] : handles)
        worker->close();
    for (auto& [index, worker] : handles)
        worker->join_stopping_scripts();
    handles.clear();
    worker_log::info("NyApp async executor shutdown complete");
}

std::optional<std::size_t> LogicWorkerPool::Shared::worker_of(ServiceMessage const& message)
{
    if (auto const* terminate = std::get_if<service_message::TerminateAppSvc>(&message.value))
        return terminate->worker;
    std::lock_guard lock(book->assignments_mutex);
    if (auto found = book->assignments.find(instance_key(*message.app())); found != book->assignments.end())
        return found->second.worker;
    return std::nullopt;
}

void LogicWorkerPool::Shared::log_dropped(ServiceMessage const& message)
{
    auto const& app = message.app();
    if (!app->logic_enabled())
        return;
    if (message.is_fan_out_or_teardown())
        worker_log::debug(
            fmt::format("Dropping a fan-out or teardown message for a torn-down NyApp instance (appid: {})", app->appid()));
    else
        worker_log::error(
            fmt::format("No worker mapping for NyApp instance (appid: {}) while dispatching message", app->appid()));
}

void LogicWorkerPool::Shared::dispatch(ServiceMessage message)
{
    auto const index = worker_of(message);
    if (!index)
        return log_dropped(message);
    auto found = task_handles.find(*index);
    if (found == task_handles.end()) {
        worker_log::error(fmt::format("Worker {} not found in task map for appid {}", *index, message.app()->appid()));
        return;
    }
    switch (found->second->route(message)) {
    case LogicWorker::Offer::Queued: return;
    case LogicWorker::Offer::Closed:
        worker_log::error(fmt::format("Failed to send service message to worker {} for appid {}: {}", *index,
            message.app()->appid(), closed_channel().to_string()));
        return;
    case LogicWorker::Offer::Full: return refuse_for_full_queue(std::move(message), *index);
    }
}

void LogicWorkerPool::Shared::refuse_for_full_queue(ServiceMessage message, std::size_t index)
{
    auto const& appid = message.app()->appid();
    auto error = NyAppError(NyAppError::Kind::ResourceExhausted, "Logic queue of app " + appid + " is full");
    worker_log::error(fmt::format("Dropped {} for worker {}: {}", message.name(), index, error.to_string()), appid);
    if (auto* eval = std::get_if<service_message::EvalAppService>(&message.value))
        eval->reply.send(std::unexpected(error));
    else if (auto* create = std::get_if<service_message::CreatePage>(&message.value))
        create->ack.send(std::unexpected(error.to_string()));
}

LogicWorkerPool::LogicWorkerPool(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

std::expected<std::shared_ptr<LogicWorkerPool>, NyAppError> LogicWorkerPool::init(WorkerPoolOptions options)
{
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    auto [sender, receiver] = base::make_channel<ServiceMessage>();
    shared->sender.emplace(std::move(sender));

    std::promise<std::expected<void, NyAppError>> started;
    auto ready = started.get_future();
    auto entry = std::make_shared<PoolExecutorEntry>();
    entry->shared = shared;
    // The executor thread keeps the shared state; it never runs anything but the routing.
    entry->thread = base::Thread::spawn({ .stack_size = EXECUTOR_STACK_SIZE },
        [shared, receiver = std::make_shared<base::Receiver<ServiceMessage>>(std::move(receiver)),
            started = std::make_shared<std::promise<std::expected<void, NyAppError>>>(std::move(started)),
            entry = std::weak_ptr<PoolExecutorEntry>(entry)]() mutable {
            shared->run_executor(std::move(*receiver), std::move(*started));
            shared.reset();
            if (auto self = entry.lock())
                self->finished.store(true, std::memory_order_release);
        });
    if (!entry->thread) {
        shared->close_channel();
        return std::unexpected(NyAppError::runtime("failed to spawn thread"));
    }
    auto outcome = ready.get();
    if (!outcome) {
        shared->close_channel();
        entry->thread->join();
        return std::unexpected(outcome.error());
    }
    shared->executor = entry;
    PoolExecutors::instance().add(std::move(entry));
    worker_log::info(fmt::format("NyApps manager initialized with {} workers", shared->options.workers));
    return std::shared_ptr<LogicWorkerPool>(new LogicWorkerPool(std::move(shared)));
}

LogicWorkerPool::~LogicWorkerPool()
{
    // A pool released on one of its own threads cannot wait for them: its executor then
    // finishes on its own and the process joins it (see PoolExecutors).
    bool own_thread = m_shared->executor->thread->is_current();
    for (auto const& worker : m_shared->workers)
        own_thread = own_thread || worker->is_current();
    m_shared->close_channel();
    if (own_thread) {
        PoolExecutors::register_exit_wait();
        return;
    }
    if (auto executor = PoolExecutors::instance().take(m_shared->executor.get()))
        executor->thread->join();
}

std::uintptr_t LogicWorkerPool::instance_key(NyApp const& app)
{
    return reinterpret_cast<std::uintptr_t>(&app);
}

std::size_t LogicWorkerPool::worker_count() const { return m_shared->options.workers; }

std::optional<WorkerAssignment> LogicWorkerPool::assignment(NyApp const& app) const
{
    std::lock_guard lock(m_shared->book->assignments_mutex);
    auto found = m_shared->book->assignments.find(instance_key(app));
    if (found == m_shared->book->assignments.end())
        return std::nullopt;
    return found->second;
}

void LogicWorkerPool::warm_next_free_workers()
{
    std::vector<std::size_t> next;
    {
        std::lock_guard lock(m_shared->book->available_mutex);
        auto const& free = m_shared->book->available;
        next.assign(free.begin(), free.begin() + std::min(free.size(), m_shared->options.warm_ahead));
    }
    for (auto const& worker : m_shared->workers)
        if (std::find(next.begin(), next.end(), worker->index()) != next.end())
            worker->warm_up_ahead();
}

std::deque<std::size_t> LogicWorkerPool::available_workers() const
{
    std::lock_guard lock(m_shared->book->available_mutex);
    return m_shared->book->available;
}

std::expected<void, NyAppError> LogicWorkerPool::send(ServiceMessage message)
{
    return m_shared->send(std::move(message));
}

std::expected<bool, NyAppError> LogicWorkerPool::reactivate_or_reuse_locked(std::shared_ptr<NyApp> const& app)
{
    if (app->session().is_cancelled())
        return std::unexpected(NyAppError::runtime("Cannot start a terminated NyApp session"));
    auto& assignments = m_shared->book->assignments;
    auto found = assignments.find(instance_key(*app));
    if (found == assignments.end())
        return false;
    auto& entry = found->second;
    bool const same_session = entry.session_id == app->session().id();
    if (entry.state == WorkerAssignment::State::Active && same_session) {
        worker_log::info("Reusing existing worker for app " + app->appid());
        return true;
    }
    // A terminating assignment, or one left by an earlier instance at the same address: the
    // worker creates this instance's context behind whatever it was told before.
    raise_logic_counter(*app);
    if (auto sent = m_shared->send({ service_message::CreateAppSvc { app } }); !sent) {
        lower_logic_counter(*app);
        return std::unexpected(sent.error());
    }
    entry = WorkerAssignment { .state = WorkerAssignment::State::Active, .worker = entry.worker, .session_id = app->session().id() };
    worker_log::info("Reactivating worker for app " + app->appid());
    return true;
}

std::expected<void, NyAppError> LogicWorkerPool::create_app_svc(std::shared_ptr<NyApp> const& app)
{
    if (!app->logic_enabled()) {
        worker_log::info("Logic disabled in nyapp.json; skipping worker startup", app->appid());
        return {};
    }
    auto creation = m_shared->creation_lock();
    VELMORA_TRY_VOID(creation);
    auto& book = *m_shared->book;
    {
        std::lock_guard lock(book.assignments_mutex);
        auto served = VELMORA_TRY(reactivate_or_reuse_locked(app));
        if (served)
            return {};
    }
    std::size_t worker;
    {
        std::lock_guard lock(book.available_mutex);
        if (book.available.empty())
            return std::unexpected(NyAppError(NyAppError::Kind::ResourceExhausted, "No available workers for new mini-app"));
        worker = book.available.front();
        book.available.pop_front();
    }
    warm_next_free_workers();
    std::lock_guard lock(book.assignments_mutex);
    auto give_back = [&] {
        std::lock_guard available(book.available_mutex);
        book.available.push_front(worker);
    };
    auto served = reactivate_or_reuse_locked(app);
    if (!served || *served) {
        give_back();
        VELMORA_TRY_VOID(served);
        return {};
    }
    raise_logic_counter(*app);
    if (auto sent = m_shared->send({ service_message::CreateAppSvc { app } }); !sent) {
        lower_logic_counter(*app);
        give_back();
        return std::unexpected(sent.error());
    }
    book.assignments[instance_key(*app)]
        = WorkerAssignment { .state = WorkerAssignment::State::Active, .worker = worker, .session_id = app->session().id() };
    PoolExecutors::register_exit_wait();
    worker_log::info(fmt::format("Assigned dedicated worker {} to app {}", worker, app->appid()));
    return {};
}

std::expected<std::shared_ptr<WorkerTermination>, NyAppError> LogicWorkerPool::terminate_app_svc(
    std::shared_ptr<NyApp> const& app)
{
    auto& book = *m_shared->book;
    auto key = instance_key(*app);
    std::unique_lock lock(book.assignments_mutex);
    auto found = book.assignments.find(key);
    if (found == book.assignments.end()) {
        lock.unlock();
        worker_log::info(fmt::format("No active worker mapping for app {}; skipping terminate", app->appid()));
        return WorkerTermination::completed();
    }
    if (found->second.state == WorkerAssignment::State::Terminating) {
        worker_log::info("Worker termination already pending for app " + app->appid());
        return found->second.termination;
    }
    auto const worker = found->second.worker;
    auto const token = g_next_termination_token.fetch_add(1);
    auto [ack, ack_receiver] = base::make_oneshot<TerminateAck>();
    auto start = std::make_shared<TerminationStart>();
    auto sent = m_shared->send(
        { service_message::TerminateAppSvc { .app = app, .worker = worker, .ack = std::move(ack), .start = start } });
    VELMORA_TRY_VOID(sent);
    auto [termination, completer] = WorkerTermination::pending();
    found->second = WorkerAssignment { .state = WorkerAssignment::State::Terminating,
        .worker = worker,
        .termination = termination,
        .token = token,
        .session_id = found->second.session_id };
    lock.unlock();

    std::weak_ptr<LogicWorker const> target;
    for (auto const& member : m_shared->workers)
        if (member->index() == worker)
            target = member;
    await_termination_ack({
        .app_id = app->appid(),
        .timeout = m_shared->options.termination_ack_timeout,
        .interrupt_grace = m_shared->options.interrupt_grace,
        .completer = std::move(completer),
        .book = m_shared->book,
        .key = key,
        .worker = worker,
        .token = token,
        .ack = std::move(ack_receiver),
        .interrupt =
            [start, target] {
                start->interrupt_unless_started([&] {
                    if (auto worker = target.lock())
                        worker->interrupt_script();
                });
            },
    });
    return termination;
}

std::expected<void, NyAppError> LogicWorkerPool::begin_cold_restart(std::shared_ptr<NyApp> const& app)
{
    auto creation = m_shared->creation_lock();
    VELMORA_TRY_VOID(creation);
    auto& book = *m_shared->book;
    std::lock_guard lock(book.assignments_mutex);
    auto found = book.assignments.find(instance_key(*app));
    if (found == book.assignments.end())
        return std::unexpected(NyAppError::runtime("No active worker mapping for app " + app->appid()));
    if (app->session().is_cancelled())
        return std::unexpected(NyAppError::runtime("Cannot restart a terminated NyApp session"));
    auto const worker = found->second.worker;
    raise_logic_counter(*app);
    if (found->second.state == WorkerAssignment::State::Active) {
        // The acknowledgement is not awaited: the worker handles both messages in order.
        auto [ack, ignored] = base::make_oneshot<TerminateAck>();
        if (auto sent = m_shared->send({ service_message::TerminateAppSvc { .app = app, .worker = worker, .ack = std::move(ack) } });
            !sent) {
            lower_logic_counter(*app);
            return std::unexpected(sent.error());
        }
    }
    if (auto sent = m_shared->send({ service_message::CreateAppSvc { app } }); !sent) {
        lower_logic_counter(*app);
        return std::unexpected(sent.error());
    }
    found->second = WorkerAssignment { .state = WorkerAssignment::State::Active, .worker = worker, .session_id = app->session().id() };
    return {};
}

std::expected<void, NyAppError> LogicWorkerPool::create_page_svc_with_ack(std::shared_ptr<NyApp> const& app,
    std::string path, std::optional<std::string> instance_id, base::OneShotSender<CreatePageResult> ack)
{
    if (!app->logic_enabled()) {
        ack.send({});
        return {};
    }
    return m_shared->send({ service_message::CreatePage {
        .path = std::move(path), .instance_id = std::move(instance_id), .app = app, .ack = std::move(ack) } }, true);
}

std::expected<void, NyAppError> LogicWorkerPool::terminate_page_svc(
    std::shared_ptr<NyApp> const& app, std::string path, std::optional<std::string> instance_id)
{
    return m_shared->send(
        { service_message::TerminatePage { .path = std::move(path), .instance_id = std::move(instance_id), .app = app } }, true);
}

std::expected<void, NyAppError> LogicWorkerPool::forward(std::shared_ptr<NyApp> const& app, std::string path,
    std::optional<std::string> instance_id, PageSvcSource source)
{
    return m_shared->send({ service_message::PageSource {
        .source = std::move(source), .path = std::move(path), .instance_id = std::move(instance_id), .app = app } }, true);
}

std::expected<void, NyAppError> LogicWorkerPool::notify_app_event(
    std::shared_ptr<NyApp> const& app, AppServiceEvent event, std::optional<std::string> args)
{
    return m_shared->send({ service_message::AppServiceEventMsg { .args = std::move(args), .app = app, .event = event } }, true);
}

std::expected<void, NyAppError> LogicWorkerPool::notify_page_event(std::shared_ptr<NyApp> const& app, std::string path,
    std::optional<std::string> instance_id, PageLifecycleEvent event, std::optional<std::string> args)
{
    return m_shared->send({ service_message::PageEvent { .path = std::move(path),
        .instance_id = std::move(instance_id),
        .args = std::move(args),
        .app = app,
        .event = event } }, true);
}

void LogicWorkerPool::eval_app_service(std::shared_ptr<NyApp> app, std::string code, EvalDone done)
{
    // The reply goes straight to `done` on the worker's thread; a message dropped on the way
    // answers it with its channel's close.
    ServiceMessage message { service_message::EvalAppService {
        .script = std::move(code), .app = std::move(app), .reply = EvalReplySender(std::move(done)) } };
    if (auto sent = m_shared->offer(message, true); !sent)
        std::get<service_message::EvalAppService>(message.value).reply.send(std::unexpected(sent.error()));
}

bool LogicWorkerPool::publish_app_event(std::string const& app_id, std::string const& event_name,
    std::optional<json::Value> payload)
{
    auto app = runtime_registry::try_get(app_id);
    if (!app) {
        worker_log::write(log::LogLevel::Warn, "publish_app_event: unknown appid " + app_id);
        return false;
    }
    std::optional<std::string> text;
    if (payload)
        text = payload->dump();
    auto sent = m_shared->send({ service_message::AppBus {
        .event = AppBusEvent { .event_name = event_name, .scope = AppBusScope::app(), .payload = std::move(text) },
        .app = app } }, true);
    if (!sent) {
        worker_log::error("Failed to dispatch app event: " + sent.error().to_string(), app_id);
        return false;
    }
    return true;
}

std::shared_ptr<AppEventBus> LogicWorkerPool::event_bus()
{
    return std::make_shared<PoolEventBus>(weak_from_this());
}

}
