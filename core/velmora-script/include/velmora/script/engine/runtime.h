#pragma once

// The script runtime of one thread: its contexts, its event loop and the handle that stops a
// running script.

#include <velmora/script/engine/error.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::script {

class Context;
class EventLoop;

struct TerminationState;

// Stops the script that runs on a runtime's thread. Cheap to copy and usable from any thread;
// it keeps nothing of the runtime alive but a small shared state.
class TerminationHandle {
public:
    TerminationHandle() = default;
    // Asks the runtime's thread to stop the app script it runs now (an evaluation, a timer or
    // listener callback, a native call of a script function; not the runtime's own setup
    // scripts). The script ends with an uncatchable termination (the native caller sees
    // ErrorKind::Terminated) within a few tens of milliseconds of script time. A request made
    // while no app script runs is dropped: it never stops later, unrelated work.
    void request() const;

private:
    friend class Runtime;
    explicit TerminationHandle(std::shared_ptr<TerminationState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<TerminationState> m_state;
};

struct RuntimeOptions {
    // Whether termination requests can stop running app script. The engine's watchdog behind
    // it is armed only while app script runs and costs a few microseconds per outermost entry
    // into app script; runtimes that never need to stop a script may leave it off, and then
    // requests do nothing.
    bool interruptible = true;
    // The most memory, in bytes, the engine may hold for the runtime's scripts: the blocks of
    // its heap and what its objects keep outside them (strings, buffers); 0 for no limit.
    // Looked at while script runs long without a break (with `interruptible`) and between the
    // loop's tasks, a few times a second at most, so a heap can pass it by what a script
    // allocates meanwhile. A script that passes it is stopped as by a termination request, and
    // `on_heap_limit` runs with the memory found, on the runtime's thread, once the loop's task
    // has ended.
    std::size_t heap_limit = 0;
    std::function<void(std::size_t used)> on_heap_limit;
};

struct ContextOptions {
    // Shown in log lines about the context (worker and app, for instance).
    std::string name;
};

// One script engine instance bound to the thread that creates it: a context group (all its
// contexts share one heap), the thread's event loop and the watchdog. A thread has at most one
// runtime. Every member runs on that thread unless it says otherwise, and so do the engine
// calls of its contexts and protected values (debug builds assert it). A context whose last
// handle goes on another thread is handed to the runtime's thread for release.
class Runtime {
public:
    static std::expected<std::unique_ptr<Runtime>, ScriptError> create(RuntimeOptions options = {});
    // Shuts every live context down (their timers, services and pending promises go), closes
    // the loop and frees the engine. Context handles that other owners still hold stay valid
    // but inert: evaluation fails with ErrorKind::ContextClosed.
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    EventLoop& loop() const;
    // The loop as a handle other threads may keep to post work.
    std::shared_ptr<EventLoop> shared_loop() const;
    TerminationHandle termination_handle() const;

    // A new global context with the runtime's standard globals (console, timers,
    // queueMicrotask, events, abort signals, DOMException) installed.
    std::expected<std::shared_ptr<Context>, ScriptError> create_context(ContextOptions options = {});

    struct Impl;

private:
    explicit Runtime(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}
