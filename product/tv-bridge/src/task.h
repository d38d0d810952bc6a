#pragma once

// Long operations that may need the person at the television: the channels between a task
// object's script side and its flow on the host executor, and the two flows.

#include "bridge.h"

#include <velmora/script/engine/engine.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

namespace brevon::tv_bridge {

struct Ask {
    bool resend = false;
    std::string code; // trimmed, for a submission
};

// What the script side and the flow share. Every member may be used from either side.
class TaskState {
public:
    explicit TaskState(std::string name, velmora::script::Deferred result);

    std::string const& name() const { return m_name; }

    // The flow's side.
    void emit(velmora::json::Value record);
    void code_event(std::string_view code, bool retry);
    // The next ask; E_TV_CANCELLED "abandoned" once no asker is left, and the cancellation's
    // error once the task was cancelled.
    Result<Ask> next();
    // Waits until `delay` passes or the task is cancelled; false when cancelled.
    bool pause(std::chrono::milliseconds delay);
    // Whether the script cancelled the task or the host is shutting down.
    bool cancelled() const;
    // The flow's outcome; ignored when the task already ended.
    void finish(Result<void> outcome);

    // The script's side.
    // False once the flow takes no asks any more.
    bool ask(Ask ask);
    void cancel();
    void drop_asker();
    // The next record for the events iterator: settles `reply` now or when one comes.
    void next_event(velmora::script::Deferred reply);
    void close_events();

private:
    void end_locked(Result<void> outcome, std::unique_lock<std::mutex>& lock);

    std::string m_name;
    mutable std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::optional<velmora::script::Deferred> m_result;
    bool m_ended = false;
    bool m_cancelled = false;
    int m_askers = 2;
    std::deque<Ask> m_asks;
    std::deque<velmora::json::Value> m_events;
    std::deque<velmora::script::Deferred> m_waiting;
    bool m_events_closed = false;
    bool m_events_dropped = false;
};

// The fifth wrong code of a run ends it; earlier ones keep the dialogue open (true).
Result<bool> wrong(airkan::error::ErrorKind kind, std::uint32_t& counter);

using Flow = std::move_only_function<Result<void>(TaskState& task)>;
// Runs the flow on a thread of its own and settles the task with its outcome.
void start_task(std::shared_ptr<TaskState> const& task, Flow flow);

Flow authorize_flow(Target target, std::shared_ptr<std::atomic<bool>> authorized, std::chrono::milliseconds timeout);
Flow install_flow(Target target, std::shared_ptr<std::atomic<bool>> authorized, Result<std::filesystem::path> path);

// 30000 when absent, then clamped to 1000..120000.
std::chrono::milliseconds authorize_timeout(std::optional<double> millis);

}
