#pragma once

// The bookkeeping of the worker pool that outlives any one call (the assignments and the free
// workers), and the acknowledgement waiter of one termination. Private to the pool.

#include <velmora/base/threads/oneshot.h>
#include <velmora/nyapp/workers/worker_pool.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::nyapp {

// Lock order: `assignments_mutex` before `available_mutex`, never the reverse.
struct PoolBook {
    std::mutex assignments_mutex;
    std::map<std::uintptr_t, WorkerAssignment> assignments;
    std::mutex available_mutex;
    std::deque<std::size_t> available;
};

// Removes the entry only when it is still the termination with that worker and token; answers
// the worker when it did. The caller holds `assignments_mutex`.
std::optional<std::size_t> take_terminated_assignment(std::map<std::uintptr_t, WorkerAssignment>& assignments,
    std::uintptr_t key, std::size_t worker, std::uint64_t token);

struct AckWaiterInputs {
    std::string app_id;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds interrupt_grace;
    WorkerTermination::Completer completer;
    std::shared_ptr<PoolBook> book;
    std::uintptr_t key = 0;
    std::size_t worker = 0;
    std::uint64_t token = 0;
    base::OneShotReceiver<TerminateAck> ack;
    // Asks the worker's engine to stop the script it runs, unless the worker has started
    // handling the termination.
    std::function<void()> interrupt;
};

// Starts the waiter on the host executor: frees the worker on a timely acknowledgement,
// quarantines it otherwise, and completes the termination once.
void await_termination_ack(AckWaiterInputs inputs);

}
