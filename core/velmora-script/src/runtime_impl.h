#pragma once

// Private state of the runtime and its contexts, shared by the files of this component.

#include <velmora/script/context.h>
#include <velmora/script/engine.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/runtime.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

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

struct Runtime::Impl {
    explicit Impl(RuntimeOptions const& options);
    ~Impl();
    // The runtime of the calling thread, or null.
    static Impl* current();

    void after_task();
    void shutdown_contexts();

    std::shared_ptr<EventLoop> loop;
    JSContextGroupRef group = nullptr;
    // A context that lives as long as the runtime: values are protected and unprotected
    // through it, so a Protected never depends on the context it came from.
    JSGlobalContextRef anchor = nullptr;
    JSClassRef global_class = nullptr;
    JSClassRef function_class = nullptr;
    JSClassRef constructor_class = nullptr;
    JSClassRef instance_class = nullptr;

    // Watchdog: set by TerminationHandle from any thread; `terminating` is set on this thread
    // when the watchdog decided to stop the running script.
    std::shared_ptr<std::atomic<bool>> terminate_requested = std::make_shared<std::atomic<bool>>(false);
    bool terminating = false;
    bool interruptible = true;
    // The engine's termination exception while it unwinds, so natives pass it on unchanged.
    JSValueRef termination_exception = nullptr;

    ReleaseQueue releases;
    std::vector<std::weak_ptr<Context>> contexts;
    std::uint64_t next_class_id = 1;
};

struct TimerEntry;

struct Context::Impl {
    std::shared_ptr<Runtime::Impl> runtime;
    JSGlobalContextRef ctx = nullptr;
    std::string name;
    Context* self = nullptr;
    bool shutting_down = false;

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
    Protected report_exception; // the bootstrap's reporter of uncaught exceptions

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
};

// Defines an own data property with Object.defineProperty semantics; `key` is a string or a
// symbol value.
std::expected<void, ScriptError> define_own_property(JSContextRef ctx, JSObjectRef object, JSValueRef key,
    JSValueRef value, PropertyFlags flags);

// Creates the runtime's engine classes (global object, native function, constructor, instance).
void create_engine_classes(Runtime::Impl& runtime);

// Installs console, timers and the web globals into a new context.
std::expected<void, ScriptError> install_globals(Context& context);
// Writes one console record with the context's trace context.
void write_console_record(Context::Impl const& context, int level, std::string message);

// The engine's text for the exception that ends a terminated script.
inline constexpr std::string_view TERMINATION_TEXT = "JavaScript execution terminated.";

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

}
