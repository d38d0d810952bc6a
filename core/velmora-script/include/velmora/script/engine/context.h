#pragma once

// A script context and the services native code keeps per context.

#include <velmora/script/engine/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace velmora::script {

class Context;
class EventLoop;

// State that native code keeps per context (the app it serves, registries, ...). A context
// holds at most one service per type; its shutdown calls `on_context_shutdown` on each, newest
// first, and then drops them.
class ContextService {
public:
    virtual ~ContextService() = default;
    virtual void on_context_shutdown(Context&) { }
};

// One global script context. Handles are shared pointers: a task that runs script code keeps
// one, so the context outlives it. Every member runs on the runtime's thread.
//
// Shutdown is explicit and happens once: it cancels the context's timers, drops pending
// promise work (callbacks waiting on script promises are destroyed uncalled, deferred promises
// stop settling), runs the shutdown hooks in the order they were added and then the services'
// hooks, newest first, and drops the services. Afterwards evaluation fails with
// ErrorKind::ContextClosed and no service can be added.
class Context : public std::enable_shared_from_this<Context> {
public:
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    std::string const& name() const;
    EventLoop& loop() const;
    // Readies a context made ahead of the script it will serve, before that script's first
    // step: it takes that name, and its clock starts now (its events' times count from here,
    // as in a context made now).
    void restart_as(std::string name);

    // Runs the source as a classic script and discards its completion value.
    std::expected<void, ScriptError> evaluate(std::string_view source, std::string_view url = {});
    // The same for a script compiled into the program (its text lives as long as the process):
    // the engine's copy of the text is made once and shared by every context of every worker.
    std::expected<void, ScriptError> evaluate_builtin(char const* source, std::string_view url = {});
    // Runs the source; when its completion value is a promise, waits for it to settle. `done`
    // gets the value as JSON (undefined becomes null) or the error. It may run before this
    // returns, or later from the loop; it is dropped uncalled when the context shuts down first.
    void evaluate_async(std::string_view source, std::string_view url,
        std::move_only_function<void(std::expected<json::Value, ScriptError>)> done);

    // The trace context attached to the context's console records: the namespace becomes the
    // record's app id, and the scope "appservice" marks the record as coming from app logic.
    void set_console_trace(std::string namespace_, std::string scope);
    void clear_console_trace();

    template<typename T>
    std::shared_ptr<T> service() const
    {
        return std::static_pointer_cast<T>(find_service(typeid(T)));
    }
    // Registers the service under its type, replacing an earlier one. False, and nothing is
    // registered, once shutdown has begun.
    template<typename T>
    bool set_service(std::shared_ptr<T> service)
    {
        return put_service(typeid(T), std::move(service));
    }
    // The service of that type, made with `make` when there is none; null once shutdown has
    // begun.
    template<typename T, typename Make>
    std::shared_ptr<T> ensure_service(Make&& make)
    {
        if (auto found = service<T>())
            return found;
        std::shared_ptr<T> made = make();
        return set_service<T>(made) ? made : nullptr;
    }

    // Runs at shutdown, before the services' own hooks. Ignored once shutdown has begun.
    void add_shutdown_hook(std::move_only_function<void(Context&)> hook);
    void shutdown();
    bool is_shutting_down() const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    friend class Runtime;
    explicit Context(std::unique_ptr<Impl> impl);
    std::shared_ptr<ContextService> find_service(std::type_info const& type) const;
    bool put_service(std::type_info const& type, std::shared_ptr<ContextService> service);

    std::unique_ptr<Impl> m_impl;
};

}
