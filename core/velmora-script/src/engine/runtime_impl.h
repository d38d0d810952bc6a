#pragma once

// Private state of the runtime and its contexts, shared by the files of this component.

#include <velmora/base/threads/thread_checker.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

// Declared only in the engine's private headers; called with the reason of a rejected promise
// that no handler took by the end of a microtask checkpoint.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef, JSObjectRef, JSValueRef*);

// A script the engine keeps for evaluation in any context of one engine (its own type, declared
// by its library without a public header).
struct OpaqueJSScript;
// A weak reference to an engine object (declared by the engine's library without a public
// header).
struct OpaqueJSWeak;

namespace velmora::script {

// One of the runtime's own scripts as an engine keeps it, with the address it was evaluated
// under; null when the engine could not take it (see evaluate_embedded).
struct EmbeddedScript {
    std::string url;
    OpaqueJSScript* script = nullptr;
};

}

namespace velmora::script {

// Native state attached to an engine object (a function's body, a class instance). The engine
// may finalize objects during garbage collection, where no engine call is allowed, so the
// finalizer only queues the state, and the runtime destroys it between loop turns.
struct Releasable {
    virtual ~Releasable() = default;
    Runtime::Impl* runtime = nullptr;
};

class ReleaseQueue {
public:
    void push(Releasable* item)
    {
        std::lock_guard lock(m_mutex);
        m_items.emplace_back(item);
    }
    void drain()
    {
        while (true) {
            std::vector<std::unique_ptr<Releasable>> items;
            {
                std::lock_guard lock(m_mutex);
                items.swap(m_items);
            }
            if (items.empty())
                return;
            items.clear(); // destructors may queue more (a body holding another function)
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Releasable>> m_items;
};

// The termination request of the app script run in progress, shared with TerminationHandle.
// One word: the run's generation above two flag bits, so that a request lands only in the run
// that was in progress when it was made.
struct TerminationState {
    static constexpr std::uint64_t RUNNING = 1;
    static constexpr std::uint64_t REQUESTED = 2;
    static constexpr std::uint64_t GENERATION = 4;
    std::atomic<std::uint64_t> word { 0 };

    bool requested() const { return word.load(std::memory_order_acquire) & REQUESTED; }
};

struct Runtime::Impl {
    explicit Impl(RuntimeOptions const& options);
    ~Impl();
    // The runtime of the calling thread, or null.
    static Impl* current();
    bool is_owner_thread() const { return thread.on_owner_thread(); }

    // The loop's hooks: the engine's limit is armed from the first task the loop runs until it
    // goes idle, so that a busy loop arms it once for many tasks.
    void before_task();
    void after_task();
    void loop_idle();
    void shutdown_contexts();
    // Frees the engine on the runtime's thread: the loop closes, contexts handed over for
    // release go, and contexts that other owners still hold lose their engine state.
    void teardown();
    // Releases a context whose last handle went on any thread.
    void dispose(Context* context);

    // The outermost entry into app script begins or ends (see ScriptRun).
    void begin_app_run();
    void end_app_run();
    // What a run does inside its entry: its calls into the engine, with the exception they
    // ended with.
    using EntryBody = JSValueRef (*)(void* data, JSValueRef* exception);
    // Whether a run now needs its microtasks inside its own entry: only while the engine's time
    // limit is armed can a termination stop them (see ScriptRun).
    bool drains_in_entry() const { return microtask_drainer && armed_depth > 0; }
    // Runs `body` and then the promise reactions and microtasks it queued, all inside one entry
    // into the engine (see ScriptRun). Answers what `body` answered; `*exception` is the one
    // `body` ended with, else the one that ended the microtasks (a termination), else null.
    JSValueRef run_in_entry(EntryBody body, void* data, JSValueRef* exception);
    // Whether the heap is past `heap_limit`, when a look is due (see RuntimeOptions).
    bool heap_over_limit(JSContextRef ctx);
    // Whether an array buffer of `bytes` may be allocated (see buffer_budget.js): never one
    // larger than the limit, and, once the heap at the last look with the buffers admitted
    // since the last collection and the reservations would pass the limit, only when a look
    // made now, after a collection, finds room for it.
    bool admit_buffer(JSContextRef ctx, double bytes);
    // Counts a resizable buffer's reservation beyond its length against the limit while it
    // lives: the engine reserves its maximum and counts only its length. `admitted` is what its
    // admission counted among the buffers the figures do not show yet.
    void reserve_buffer(JSContextRef ctx, JSObjectRef buffer, double maximum, double admitted);
    // Whether a look is due and the loop has run tasks without a quiet moment for a whole
    // interval.
    bool heap_look_overdue() const;
    // Makes the engine (the context group and the anchor) with the runtime's first context: a
    // runtime that is kept ready on an idle thread holds none of the engine's memory until then.
    void start_engine();
    // The engine's execution time limit, armed while a loop task or a direct evaluation runs
    // (see Armed); nested windows only count.
    void arm();
    void disarm();

    // The thread that made the runtime, the only one its engine state may be touched on.
    base::ThreadChecker thread;
    std::shared_ptr<EventLoop> loop;
    // Both null until the first context (see start_engine).
    JSContextGroupRef group = nullptr;
    // A context that lives as long as the engine: values are protected and unprotected
    // through it, so a Protected never depends on the context it came from.
    JSGlobalContextRef anchor = nullptr;
    JSClassRef constructor_class = nullptr;
    JSClassRef instance_class = nullptr;

    // Watchdog. `termination` is shared with TerminationHandle; `terminating` is set on this
    // thread when the watchdog decided to stop the running script.
    std::shared_ptr<TerminationState> termination = std::make_shared<TerminationState>();
    std::uint64_t run_generation = 0;
    int run_depth = 0;   // nested ScriptRun scopes
    int own_depth = 0;   // nested OwnScripts scopes
    int armed_depth = 0; // nested armed windows
    int task_depth = 0;  // loop tasks under way (a task may drive the loop itself)
    bool loop_armed = false; // the loop holds one armed window
    bool terminating = false;
    bool interruptible = true;
    // The engine's termination exception while it unwinds, so natives pass it on unchanged.
    JSValueRef termination_exception = nullptr;
    // A native function of the anchor that runs a run's body and then the engine's queued
    // microtasks, inside the one entry into the engine that calls it; null when the engine does
    // not offer its checkpoint (see runtime.cpp).
    JSObjectRef microtask_drainer = nullptr;
    // A function of the anchor that does nothing, which an ending context's unhandled-rejection
    // callback is set to: the engine keeps that callback as a root of its heap, and a context's
    // own callback, a function of that context, kept its global object and everything it reached
    // alive for good, some hundreds of kilobytes for every mini-app a worker ever ran.
    JSObjectRef ended_rejection_callback = nullptr;
    // What the drainer's call is to run, set around that call: the body (null once it ran, or
    // for a pass that only runs microtasks) and what it answered.
    struct PendingEntry {
        EntryBody body = nullptr;
        void* data = nullptr;
        JSValueRef result = nullptr;
        JSValueRef exception = nullptr;
    };
    PendingEntry* pending_entry = nullptr;

    // The heap limit (see RuntimeOptions); `heap_exceeded` holds what the look found until the
    // end of a task reports it. Looks are made when the loop falls quiet, and at the end of a
    // task only when they are overdue.
    std::size_t heap_limit = 0;
    std::function<void(std::size_t)> on_heap_limit;
    std::chrono::steady_clock::time_point next_heap_look {};
    // The process's resident memory at the last look: growth of a quarter of the limit since
    // brings the next look forward.
    std::size_t resident_at_look = 0;
    std::optional<std::size_t> heap_exceeded;
    // The heap's size at the last look.
    std::size_t heap_at_look = 0;
    // The bytes of the array buffers admitted since the runtime last collected: a typed array's
    // memory enters the heap's figures only once the collector has visited it, which a loaded
    // machine puts off while the script allocates on.
    double buffers_uncounted = 0;
    // The live resizable buffers admitted, held weakly, with their maximum, and what their
    // reservations held beyond their lengths at the last look (with those admitted since).
    struct Reservation {
        OpaqueJSWeak const* buffer;
        double maximum;
    };
    std::vector<Reservation> reservations;
    double reserved = 0;
    // Drops the reservations of collected buffers and counts the others' again.
    void count_reservations(JSContextRef ctx);
    // When the loop started running tasks after its last quiet moment (kept only with a limit).
    std::optional<std::chrono::steady_clock::time_point> busy_since;
    // A wake-up for the look that a quiet moment came too early for (0 while none waits).
    EventLoop::TimerId heap_look_timer = 0;

    // The engine collects when its own allocations call for it; the timers it keeps for a
    // collection in a quiet moment need the engine's own run loop, which this loop is not, so
    // they never fire. A script that allocates little in the heap while what it drops holds
    // much outside it (the bodies of native functions, the native state of objects, and what
    // those keep alive: the surfaces, pages and ports behind a mini-app's handles) grew by all
    // of it for minutes between two collections. So the loop collects when it falls quiet
    // after running something, at most once in IDLE_COLLECTION_INTERVAL or in fifty times what
    // the last collection took, and wakes for a collection a quiet moment came too early for.
    bool ran_since_collection = false;
    std::chrono::steady_clock::time_point next_idle_collection {};
    EventLoop::TimerId idle_collection_timer = 0;
    void collect_if_due();
    // Wakes the loop at `when` with `timer`, unless that timer already waits; it reads 0 again
    // once it fired.
    void wake_at(std::chrono::steady_clock::time_point when, EventLoop::TimerId& timer);

    ReleaseQueue releases;
    std::vector<std::weak_ptr<Context>> contexts; // this thread only

    // The bodies of the native functions by engine function (see make_function), each with a
    // weak reference to its function: the engine's plain functions have no finalizer, so the
    // bodies of the functions a collection found dead are released after it, once a witness
    // object that nothing holds is gone.
    struct NativeFunctionEntry {
        OpaqueJSWeak const* function = nullptr;
        std::unique_ptr<Releasable> body;
    };
    std::unordered_map<void const*, NativeFunctionEntry> native_functions;
    OpaqueJSWeak const* collection_witness = nullptr;
    // Keeps `body` for `function`, a new engine function; answers the kept body.
    Releasable* keep_native_function(JSObjectRef function, std::unique_ptr<Releasable> body);
    // Releases the bodies of collected functions when a collection ran since the last time.
    void release_collected_functions();

    // Contexts by engine state, shared with the threads that drop a context's last handle.
    std::mutex registry_mutex;
    std::vector<Context::Impl*> registered;
    std::vector<std::unique_ptr<Context>> orphans; // last handle gone while the loop closed
    bool closing = false;
    bool engine_alive = true;

    std::uint64_t next_class_id = 1;

    // The runtime's own scripts (see embedded_script.h) as this engine keeps them, by their text:
    // evaluated again in every context without the engine copying the text and hashing it anew
    // to find what it compiled before. Released with the engine.
    std::unordered_map<char const*, EmbeddedScript> embedded_scripts;
};

// Marks the outermost entry from native code into app script: only then can a termination
// request land. Nested scopes (a native function that calls back into script) only count.
//
// The microtasks a run queues (promise reactions, queueMicrotask) run before the run ends, as
// part of it. Left to the engine, they run when the engine's lock is last released, each as an
// entry of its own, and the engine measures its time limit per entry: while that limit is armed
// (a loop task, a direct evaluation), an endless chain of short microtasks would never reach the
// watchdog and could not be stopped. So an armed run makes its calls and then runs the queued
// microtasks inside one entry into the engine (see enter), which costs one entry, as the call
// alone would. Unarmed, nothing can stop a run anyway, and the engine's own checkpoint at the
// release of its lock runs them at no cost beyond the call.
class ScriptRun {
public:
    explicit ScriptRun(Runtime::Impl* runtime)
        : m_runtime(runtime && runtime->interruptible ? runtime : nullptr)
    {
        if (m_runtime && m_runtime->run_depth++ == 0 && m_runtime->own_depth == 0) {
            m_runtime->begin_app_run();
            m_began = true;
        }
    }
    // Makes the run's calls into the engine: `body(exception)` answers what the engine answered
    // and sets `*exception` as the engine does. Afterwards the microtasks they queued have run.
    // Answers what `body` answered; `*exception` is set from `body`, else from the microtasks'
    // end (a termination). One body per run.
    template <class Body>
    JSValueRef enter(Body&& body, JSValueRef* exception)
    {
        *exception = nullptr;
        if (!m_began || !m_runtime->drains_in_entry())
            return body(exception);
        using Callable = std::remove_reference_t<Body>;
        return m_runtime->run_in_entry(
            [](void* data, JSValueRef* thrown) -> JSValueRef { return (*static_cast<Callable*>(data))(thrown); },
            &body, exception);
    }
    ~ScriptRun()
    {
        if (!m_runtime)
            return;
        --m_runtime->run_depth;
        if (m_began)
            m_runtime->end_app_run();
    }
    ScriptRun(ScriptRun const&) = delete;
    ScriptRun& operator=(ScriptRun const&) = delete;

private:
    Runtime::Impl* m_runtime;
    bool m_began = false;
};

// A window in which the engine's execution time limit is armed, so that a termination request
// can stop an endless loop: the loop's busy spells, and a direct evaluation outside them.
// Elsewhere (a native call of a script function from outside the loop, the runtime's setup)
// entries into script cost nothing extra.
class Armed {
public:
    explicit Armed(Runtime::Impl* runtime)
        : m_runtime(runtime)
    {
        if (m_runtime)
            m_runtime->arm();
    }
    ~Armed()
    {
        if (m_runtime)
            m_runtime->disarm();
    }
    Armed(Armed const&) = delete;
    Armed& operator=(Armed const&) = delete;

private:
    Runtime::Impl* m_runtime;
};

// The runtime's own scripts (the bootstraps of globals and modules): they run to completion,
// unarmed, and a termination request made meanwhile is dropped.
class OwnScripts {
public:
    explicit OwnScripts(Runtime::Impl* runtime)
        : m_runtime(runtime)
    {
        if (m_runtime)
            ++m_runtime->own_depth;
    }
    ~OwnScripts()
    {
        if (m_runtime)
            --m_runtime->own_depth;
    }
    OwnScripts(OwnScripts const&) = delete;
    OwnScripts& operator=(OwnScripts const&) = delete;

private:
    Runtime::Impl* m_runtime;
};

#ifndef NDEBUG
// Whether a value protected by that runtime may be released on this thread: it is the
// runtime's, or the runtime's engine is gone.
bool protected_release_allowed(void const* runtime);
#endif

// Checked builds end the process, naming the place and both threads, when engine state is
// touched off its runtime's thread.
// `runtime` is a pointer of any kind to the runtime, or null.
template <typename RuntimePointer>
void assert_on_runtime_thread(RuntimePointer const& runtime, std::source_location where = std::source_location::current())
{
    if (runtime)
        runtime->thread.assert_on_owner_thread(where);
}
#if VELMORA_THREAD_CHECKS
#define VELMORA_ASSERT_RUNTIME_THREAD(runtime) assert_on_runtime_thread(runtime)
#else
#define VELMORA_ASSERT_RUNTIME_THREAD(runtime) static_cast<void>(0)
#endif

struct TimerEntry;

struct Context::Impl {
    std::shared_ptr<Runtime::Impl> runtime;
    JSGlobalContextRef ctx = nullptr;
    std::string name;
    Context* self = nullptr;
    bool shutting_down = false;
    // Set by the runtime's teardown (under its registry mutex): the engine state is gone.
    bool engine_released = false;

    std::vector<std::pair<std::type_info const*, std::shared_ptr<ContextService>>> services;
    std::vector<std::move_only_function<void(Context&)>> hooks;

    std::optional<std::string> trace_namespace;
    std::optional<std::string> trace_scope;

    // Engine intrinsics taken before any script ran, so that a script replacing them cannot
    // change how the runtime itself behaves.
    Protected promise_constructor;
    Protected promise_resolve;
    Protected promise_then;
    Protected json_stringify;
    Protected define_property; // Object.defineProperty
    Protected function_prototype; // Function.prototype, the prototype of every native function
    Protected eval_function; // the realm's own eval, the one whose call is a direct eval
    // The hidden values of objects (see set_hidden): a weak map from each object to a record
    // no script can reach, and the map's own get and set.
    Protected hidden_values;
    Protected weak_map_get;
    Protected weak_map_set;
    Protected report_exception; // the bootstrap's reporter of uncaught exceptions
    // What the bootstrap captured at creation for the event classes, which install on first use.
    Protected web_shared;
    Protected restart_clock; // the bootstrap's reset of the time origin

    // Timers of setTimeout/setInterval, by script id.
    std::unordered_map<std::uint32_t, std::shared_ptr<TimerEntry>> timers;
    std::uint32_t next_timer_id = 1;

    // The promise bridge.
    std::unordered_map<std::uint64_t, Settled> awaits;
    std::uint64_t next_await = 1;
    struct DeferredEntry {
        Protected resolve;
        Protected reject;
    };
    std::unordered_map<std::uint64_t, DeferredEntry> deferreds;
    std::uint64_t next_deferred = 1;

    struct ClassEntry {
        std::uint64_t id;
        Protected constructor;
        Protected prototype;
        // Instances' own engine class, named after the class (the engine reports that name as
        // their Symbol.toStringTag); its parent is the runtime's instance class.
        JSClassRef instance_class;
    };
    std::unordered_map<std::string, ClassEntry> classes;

    // Reports an exception that nothing caught (timer callbacks, listeners) to the console.
    void report(JSContextRef ctx, JSValueRef exception);
    void cancel_timers();
    // Drops every engine reference the context holds; runtime's thread.
    void release_engine();
};

// Defines an own data property with Object.defineProperty semantics; `key` is a string or a
// symbol value.
std::expected<void, ScriptError> define_own_property(JSContextRef ctx, JSObjectRef object, JSValueRef key,
    JSValueRef value, PropertyFlags flags);

// Creates the runtime's engine classes (native function, constructor, instance).
void create_engine_classes(Runtime::Impl& runtime);

// The context of an engine context, for context_of: contexts are registered on their runtime's
// thread when made and unregistered when their engine state goes.
void register_context(JSGlobalContextRef ctx, Context* context);
void unregister_context(JSGlobalContextRef ctx);

// Installs console, timers and the web globals into a new context.
std::expected<void, ScriptError> install_globals(Context& context);
// Installs the web's event and exception classes (DOMException, Event, AbortSignal ...), which
// the module loader holds back until their first use.
std::expected<void, ScriptError> install_web_events(Context& context);
// Writes one console record with the context's trace context.
void write_console_record(Context::Impl const& context, int level, std::string message);

// The engine's text for the exception that ends a terminated script.
inline constexpr std::string_view TERMINATION_TEXT = "JavaScript execution terminated.";

// A new engine string (reference count 1) holding the UTF-8 text.
JSStringRef make_engine_string(std::string_view text);

// RAII for engine strings.
class JsString {
public:
    explicit JsString(std::string_view text);
    explicit JsString(JSStringRef adopted)
        : m_string(adopted)
    {
    }
    ~JsString()
    {
        if (m_string)
            JSStringRelease(m_string);
    }
    JsString(JsString const&) = delete;
    JsString& operator=(JsString const&) = delete;
    JSStringRef get() const { return m_string; }

private:
    JSStringRef m_string = nullptr;
};

// The engine string of a property name, taken from a small cache of the thread's recent names,
// behind which the process keeps one string for each name: the runtime uses the same names over
// and over (every context's set-up defines the same API, the messages' objects have the same
// keys), and making the string anew costs a conversion and two allocations each time. Long names
// are made anew.
class JsName {
public:
    explicit JsName(std::string_view name);
    ~JsName() { JSStringRelease(m_string); }
    JsName(JsName const&) = delete;
    JsName& operator=(JsName const&) = delete;
    JSStringRef get() const { return m_string; }

private:
    JSStringRef m_string = nullptr;
};

}
