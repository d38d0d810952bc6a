#pragma once

// One logic worker: a thread named "worker-{index}" with its own script runtime and event loop,
// a bounded queue of service messages, and the service task that handles them one at a time on
// the loop. Private to the pool.

#include <velmora/nyapp/workers/service_messages.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/script/engine/runtime.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::base {
class Thread;
}
namespace velmora::script {
class EventLoop;
}

namespace velmora::nyapp {

struct WorkerConfig {
    std::size_t index = 0;
    std::size_t queue_capacity = 512;
    std::size_t overflow_capacity = 8192;
    std::size_t heap_limit = 0;
    bool contexts_ahead = true;
    // Whether the engine is warmed up (and its spare context made) as soon as the worker starts;
    // otherwise when warm_up_ahead() asks.
    bool warm_at_start = true;
    std::shared_ptr<PageWork> page_work;
    LogicEvaluator evaluator;
    std::function<std::expected<void, std::string>(std::size_t worker)> service_start;
};

class LogicWorker {
public:
    // Starts one thread per configuration, all at once, and waits until every runtime reported;
    // the workers that started come back in the order of `configs`. A worker whose runtime or
    // service task cannot start is logged ("Failed to spawn JS worker {}: {}") and left out, and
    // the others go on. A thread that cannot be made, or no worker at all that started, fails
    // the whole start: every started worker is ended and the error says why.
    static std::expected<std::vector<std::unique_ptr<LogicWorker>>, std::string> start_all(std::vector<WorkerConfig> configs);
    ~LogicWorker();

    std::size_t index() const { return m_config.index; }
    // Whether the calling thread is this worker's.
    bool is_current() const;

    // Both never wait, and take the message only when they queued it.
    enum class Offer { Queued, Full, Closed };
    // A sender's own way in: queues the message unless the queue holds `queue_capacity`
    // messages or the worker has ended.
    Offer try_send(ServiceMessage& message);
    // The router's way in: queues the message unless the worker has ended or the queue holds
    // `queue_capacity + overflow_capacity` messages; lifecycle messages always. A worker whose
    // script never yields then holds up nobody but its own app.
    Offer route(ServiceMessage& message);
    // Stops the service task after the message it is handling: its app context is shut down and
    // the thread ends. Queued messages are dropped.
    void close();
    void join();

    // Warms the engine up and readies the spare context on the worker's thread, once: the first
    // app context then costs what later ones do. Never waits; nothing once the worker has ended.
    void warm_up_ahead();

    // Asks the worker's engine to stop the script it runs now.
    void interrupt_script() const;
    // After close(): waits for the thread to end, stopping every script it still runs meanwhile.
    // A single request lands only in a script running at that moment; a message the worker took
    // just before the close may start a script that never yields after it.
    void join_stopping_scripts();

    struct ServiceTask;

private:
    explicit LogicWorker(WorkerConfig config);
    void run(std::shared_ptr<struct StartReport> report);
    void pump();
    // The end of the message the service task was handling.
    void message_done();
    void stop_pumping();

    WorkerConfig m_config;
    std::unique_ptr<base::Thread> m_thread;
    std::shared_ptr<script::EventLoop> m_loop;
    std::optional<script::TerminationHandle> m_termination;
    // Set once the worker's loop has returned: no message's script runs any more.
    std::atomic<bool> m_loop_ended { false };

    Offer offer(ServiceMessage& message, std::size_t limit);

    std::mutex m_mutex;
    std::deque<ServiceMessage> m_queue;
    bool m_closed = false;
    // A pump is posted to the loop or running, and will look at the queue again.
    bool m_pump_posted = false;
    // The warm-up is posted to the loop, or done.
    bool m_warm_up_posted = false;

    // Worker thread only.
    std::unique_ptr<ServiceTask> m_task;
    // Messages the pump took off the queue in one go and has not handled yet, in order.
    std::deque<ServiceMessage> m_taken;
    bool m_busy = false;
    // The pump is inside a message's handler.
    bool m_pumping = false;
    // The most messages one pump takes before it lets the loop turn.
    static constexpr std::size_t PUMP_BATCH = 256;
    // How long an idle worker watches its queue before it sleeps.
    static constexpr std::chrono::microseconds IDLE_SPIN { 50 };
};

}
