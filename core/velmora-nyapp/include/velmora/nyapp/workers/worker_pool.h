#pragma once

// The logic worker pool: five JavaScript worker threads ("worker-0" .. "worker-4"), each with
// its own script runtime, and one executor thread that routes every ServiceMessage to the worker
// assigned to the message's app instance. An app instance with logic holds one worker for the
// life of its app service, and a worker serves one app instance at a time: when none is free,
// creation fails. All public operations may be called from any thread; they decide, record and
// queue messages, and only `eval_app_service` waits (for its reply, through a callback).
//
// Lock order: the logic-creation lock, then the assignments, then the free-worker queue.

#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/workers/service_messages.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/script/engine/error.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

class ContextTask;

// Which worker serves an app instance.
struct WorkerAssignment {
    enum class State : std::uint8_t { Active, Terminating };
    State state = State::Active;
    std::size_t worker = 0;
    // Terminating only: the termination in flight and the token that its acknowledgement must
    // match.
    std::shared_ptr<WorkerTermination> termination;
    std::uint64_t token = 0;
    // The session the assignment was made for. Instance keys are addresses, and an instance
    // released without termination leaves its entry behind: a later instance at the same address
    // must not mistake that entry for its own.
    std::uint64_t session_id = 0;
};

// The page side of the work a worker does, implemented by the page layer. Everything runs on
// the worker thread; every `done` runs there too, at most once.
class PageWork {
public:
    virtual ~PageWork() = default;

    // Context creation: the page service class and the page runtime script, and the globals
    // `getCurrentPages` and `__nyGetPage`. The runtime script must define the hidden hook
    // `__nyCaptureTimers`, which the worker calls once the timer module is installed.
    virtual std::expected<void, script::ScriptError> install_page_runtime(script::Context& context) = 0;
    // Context creation: the native plugin loader and the plugin registry script.
    virtual std::expected<void, script::ScriptError> install_plugin_runtime(script::Context& context) = 0;

    // Creates the page service of one page instance (plugin logic first when the path is a
    // plugin page) from the page definition `definition_path` names; an empty one names the
    // page's own path.
    virtual void create_page_service(std::shared_ptr<script::Context> const& context, std::string const& path,
        std::string const& definition_path, std::optional<std::string> const& instance_id,
        std::move_only_function<void(std::expected<void, script::ScriptError>)> done)
        = 0;
    // A page service taken out of the runtime context's map: marks it terminated, closes its
    // channels ("BRIDGE_CANCELED", "Page terminated"), then retires it when lifecycle events are
    // still pending, else releases its script state. `done` once the channels are closed.
    virtual void terminate_page_service(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, std::move_only_function<void()> done)
        = 0;
    // Runs one command of the page's view against the page service.
    virtual void handle_bridge_source(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, std::shared_ptr<AppServiceCommand> command,
        std::move_only_function<void(std::expected<void, NyAppError>)> done)
        = 0;
    // Calls a named method of the page's logic for native code, as a context task.
    virtual void handle_native_source(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, std::string method, std::optional<std::string> payload)
        = 0;
    // Queues a lifecycle event for the page service and starts its drain when none runs.
    virtual void enqueue_lifecycle_event(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, PageLifecycleEvent event, std::optional<std::string> args)
        = 0;
    // Whether the page instance is leaving its document or has no web view any more (a failed
    // bridge command is then only a debug line).
    virtual bool page_departed(NyApp& app, std::string const& instance_id) = 0;
};

// Evaluates a script in an app's logic context for EvalAppService: answers with the result as
// JSON text. Runs inside `task`; the answer is dropped when the task is aborted.
using LogicEvaluator = std::function<void(std::shared_ptr<ContextTask> const& task, std::string script,
    std::move_only_function<void(EvalReply)> answer)>;

struct WorkerPoolOptions {
    std::size_t workers = 5;
    // How long a terminated app's worker has to acknowledge before it is quarantined.
    std::chrono::milliseconds termination_ack_timeout { 3000 };
    // How long a terminating app's script may keep its worker busy before the pool interrupts
    // it (an endless loop would otherwise hold the worker for good).
    std::chrono::milliseconds interrupt_grace { 1000 };
    // The messages a worker's queue takes straight from their senders; past that they go
    // through the router, which queues up to `overflow_capacity` more behind them (lifecycle
    // messages always) and never waits for room. A message past both is not delivered: its
    // sender hears "Resource exhausted: Logic queue of app {appid} is full" (an evaluation's
    // reply, a page creation's acknowledgement) or, with no one to answer, an error line says so.
    std::size_t queue_capacity = 512;
    std::size_t overflow_capacity = 8192;
    // The most memory one app's logic may take on its worker (the script heap and what its
    // objects hold outside it). An app past it has its logic context shut down, with the error
    // line "[Worker {n}] Logic exceeded its heap limit of {limit} MB ({used} MB in use);
    // stopping the app's logic"; its later messages find no logic runtime. 0 for no limit.
    std::size_t logic_heap_limit = std::size_t(1) << 30;
    // Whether an idle worker readies a bare context for the next app it serves (the engine's
    // global object and the runtime's globals, about a third of an app's context, at the cost
    // of that memory while the worker waits); off, every app's context is made on demand.
    bool contexts_ahead = true;
    // How many free workers, the next ones an app gets, warm their engine up ahead (the
    // runtime's scripts compiled, the spare context made: about 1.3 MB each, held while they
    // wait); a worker further back warms up when it comes that near. At start only these warm
    // up, so an idle process holds the engines its running apps use and this many more.
    std::size_t warm_ahead = 1;
    // The page layer; without it contexts have no page runtime and page messages are dropped.
    std::shared_ptr<PageWork> page_work;
    // The evaluator of EvalAppService (a test hook); when unset the worker evaluates with
    // `eval_logic_script_inner` directly, outside any context task.
    LogicEvaluator evaluator;
    // Asked on each worker's thread, with its index, once its runtime is up and before its
    // service task takes messages (a test hook): an error leaves that worker out of the pool,
    // as a service task that cannot start is.
    std::function<std::expected<void, std::string>(std::size_t worker)> service_start;
    // Takes the process-wide logic-creation lock, or fails (a runner device change has paused
    // logic creation). The device change's `logic_creation_guard` when unset.
    std::function<std::expected<std::unique_lock<std::mutex>, NyAppError>()> logic_creation_guard;
};

class LogicWorkerPool final : public NyAppWorkers, public LogicWorkerServices,
                              public std::enable_shared_from_this<LogicWorkerPool> {
public:
    // Starts the executor thread and the workers one after another; returns once every worker
    // is ready for messages. Fails when the workers cannot be built (then no thread is left).
    static std::expected<std::shared_ptr<LogicWorkerPool>, NyAppError> init(WorkerPoolOptions options = {});
    // Closes the service channel: the executor stops routing, every worker shuts its app
    // context down and ends, and the threads are joined.
    ~LogicWorkerPool() override;
    LogicWorkerPool(LogicWorkerPool const&) = delete;
    LogicWorkerPool& operator=(LogicWorkerPool const&) = delete;

    // The key of an app instance in the assignments.
    static std::uintptr_t instance_key(NyApp const& app);

    // LogicWorkerServices.
    std::expected<void, NyAppError> create_app_svc(std::shared_ptr<NyApp> const& app) override;
    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> terminate_app_svc(
        std::shared_ptr<NyApp> const& app) override;
    bool publish_app_event(std::string const& app_id, std::string const& event_name,
        std::optional<json::Value> payload) override;

    // NyAppWorkers: `done` runs once, on any thread; "Channel error: channel closed" when the
    // message was dropped unanswered.
    void eval_app_service(std::shared_ptr<NyApp> app, std::string code, EvalDone done) override;

    std::expected<void, NyAppError> create_page_svc_with_ack(std::shared_ptr<NyApp> const& app, std::string path,
        std::optional<std::string> instance_id, base::OneShotSender<CreatePageResult> ack);
    std::expected<void, NyAppError> terminate_page_svc(
        std::shared_ptr<NyApp> const& app, std::string path, std::optional<std::string> instance_id);
    // The page bridge's way to the logic.
    std::expected<void, NyAppError> forward(std::shared_ptr<NyApp> const& app, std::string path,
        std::optional<std::string> instance_id, PageSvcSource source);
    std::expected<void, NyAppError> notify_app_event(
        std::shared_ptr<NyApp> const& app, AppServiceEvent event, std::optional<std::string> args);
    std::expected<void, NyAppError> notify_page_event(std::shared_ptr<NyApp> const& app, std::string path,
        std::optional<std::string> instance_id, PageLifecycleEvent event, std::optional<std::string> args);

    // Re-creates the app service on the worker the instance holds: TerminateAppSvc (not awaited)
    // then CreateAppSvc when active, CreateAppSvc alone when terminating. Runtime "No active
    // worker mapping for app {}" without a worker, "Cannot restart a terminated NyApp session"
    // once the session is cancelled.
    std::expected<void, NyAppError> begin_cold_restart(std::shared_ptr<NyApp> const& app);

    // The app event bus as the rest of the core reaches it.
    std::shared_ptr<AppEventBus> event_bus();

    // Queues any message (the router decides where it goes). ChannelError "sending on a closed
    // channel" once the pool is stopping.
    std::expected<void, NyAppError> send(ServiceMessage message);

    // Snapshots, for diagnostics and tests.
    std::optional<WorkerAssignment> assignment(NyApp const& app) const;
    std::deque<std::size_t> available_workers() const;
    std::size_t worker_count() const;

    struct Shared;

private:
    explicit LogicWorkerPool(std::shared_ptr<Shared> shared);
    std::expected<bool, NyAppError> reactivate_or_reuse_locked(std::shared_ptr<NyApp> const& app);
    // Asks the first `warm_ahead` free workers to warm up (those that did already ignore it).
    void warm_next_free_workers();

    std::shared_ptr<Shared> m_shared;
};

}
