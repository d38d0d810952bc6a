#pragma once

// Context-bound tasks: every piece of asynchronous work that runs an app's script code, or waits
// on behalf of it, is registered with the app's logic context, so that shutting the context down
// aborts it. The work runs on the worker thread that owns the context, as callbacks on its event
// loop; a task is the record that ties those callbacks together.
//
// Aborting a task drops everything it holds (reply channels, page services, script values), so
// whoever waits on one of its channels sees the channel close; continuations that still arrive
// afterwards find the task aborted and do nothing. Everything here runs on the worker thread.

#include <memory>
#include <functional>
#include <vector>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

// One context-bound task. An operation receives a shared handle and keeps it (or a weak one) in
// its continuations; it calls `finish` when it is done.
class ContextTask {
public:
    explicit ContextTask(std::shared_ptr<script::Context> context);
    ~ContextTask();
    ContextTask(ContextTask const&) = delete;
    ContextTask& operator=(ContextTask const&) = delete;

    // Keeps `state` for as long as the task runs; an abort or `finish` releases it. The weak
    // handle lets a continuation find out whether the task still runs.
    template<typename T>
    std::weak_ptr<T> hold(std::shared_ptr<T> state)
    {
        std::weak_ptr<T> weak = state;
        if (running())
            m_held.push_back(std::move(state));
        return weak;
    }

    bool running() const { return m_state == State::Running; }
    bool aborted() const { return m_state == State::Aborted; }
    // The task's context while it runs, else null.
    std::shared_ptr<script::Context> const& context() const { return m_context; }

    // Ends the task: releases what it holds, then its context reference.
    void finish();
    // Ends the task unfinished; the same release.
    void abort();

private:
    enum class State { Running, Completed, Aborted };
    void release();

    State m_state = State::Running;
    std::vector<std::shared_ptr<void>> m_held;
    std::shared_ptr<script::Context> m_context;
};

using ContextOperation = std::move_only_function<void(std::shared_ptr<ContextTask> const&)>;

// Starts `operation` as a task of the context: runs it now, unless the context's task registry
// is closed (its shutdown has begun): then the operation is dropped unrun, and so is everything
// it captured. Returns the task, or null when it was refused. Worker thread only.
std::shared_ptr<ContextTask> spawn_context_task(std::shared_ptr<script::Context> const& context,
    ContextOperation operation);

// The number of tasks of the context still recorded as running (for tests and diagnostics).
std::size_t live_context_tasks(script::Context& context);

// The first half of a logic context's shutdown: closes the task registry (later spawns are
// refused) and aborts every task still running, in the order they were started. Abort releases
// synchronously, so when this returns no task of the context is left.
void shutdown_context_tasks(script::Context& context);

}
