#pragma once

#include <velmora/script/error.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace velmora::script {

class Context;
class EventLoop;

// Stops the script that runs on a runtime's thread. Cheap to copy and usable from any thread;
// it keeps nothing of the runtime alive but a flag.
class TerminationHandle {
public:
    // Asks the runtime's thread to stop the script it runs now. The script ends with an
    // uncatchable termination (the native caller sees ErrorKind::Terminated) within a few tens
    // of milliseconds of script time. A request made while no script runs is forgotten when
    // the loop finishes its current task, so it cannot kill later, unrelated work.
    void request() const;

private:
    friend class Runtime;
    explicit TerminationHandle(std::shared_ptr<std::atomic<bool>> flag)
        : m_flag(std::move(flag))
    {
    }
    std::shared_ptr<std::atomic<bool>> m_flag;
};

struct RuntimeOptions {
    // Whether termination requests can stop running script. The engine's watchdog behind it
    // costs about 1.7 µs on every entry from native code into script (a timer callback, a
    // settled promise, a native call of a script function); runtimes that never need to stop a
    // script may leave it off, and then requests do nothing.
    bool interruptible = true;
};

struct ContextOptions {
    // Shown in log lines about the context (worker and app, for instance).
    std::string name;
};

// One script engine instance bound to the thread that creates it: a context group (all its
// contexts share one heap), the thread's event loop and the watchdog. A thread has at most one
// runtime. Every member runs on that thread unless it says otherwise.
class Runtime {
public:
    static std::expected<std::unique_ptr<Runtime>, ScriptError> create(RuntimeOptions options = {});
    // Shuts every live context down (their timers, services and pending promises go) and
    // closes the loop. Script state is freed once the last context handle is gone.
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
