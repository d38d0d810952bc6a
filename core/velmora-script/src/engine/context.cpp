#include "embedded_script.h"
#include "runtime_impl.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/event_loop.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::script {

Context::Context(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
    m_impl->self = this;
}

Context::~Context()
{
    auto& runtime = *m_impl->runtime;
    bool released;
    {
        std::lock_guard lock(runtime.registry_mutex);
        released = m_impl->engine_released;
    }
    if (!released) {
        // The runtime hands every last release to its thread while its engine lives.
        VELMORA_ASSERT_RUNTIME_THREAD(&runtime);
        shutdown();
        m_impl->release_engine();
    }
    std::lock_guard lock(runtime.registry_mutex);
    std::erase(runtime.registered, m_impl.get());
}

namespace {

// The collector scans the thread's stack conservatively, and a stale copy of a context's
// pointer (which is its global object's) left in a frame of the worker's loop keeps that global
// object alive after its context has gone, with everything it reaches: a stopped app's whole
// heap stayed, and the next app on the worker was stopped for it. Emptied of the script's own
// globals, a global object that lingers holds little.
void empty_global_object(JSGlobalContextRef ctx)
{
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, global);
    // Deleting runs no script (an assignment could run a setter); what cannot be deleted (a
    // `var` or function of the script) stays.
    for (std::size_t i = 0, count = JSPropertyNameArrayGetCount(names); i < count; ++i)
        JSObjectDeleteProperty(ctx, global, JSPropertyNameArrayGetNameAtIndex(names, i), nullptr);
    JSPropertyNameArrayRelease(names);
}

}

void Context::Impl::release_engine()
{
    if (engine_released)
        return;
    // Nothing may run script from here on.
    shutting_down = true;
    cancel_timers();
    awaits.clear();
    deferreds.clear();
    for (auto& [name, entry] : classes)
        JSClassRelease(entry.instance_class);
    classes.clear();
    promise_constructor.reset();
    promise_resolve.reset();
    promise_then.reset();
    json_stringify.reset();
    define_property.reset();
    function_prototype.reset();
    eval_function.reset();
    hidden_values.reset();
    weak_map_get.reset();
    weak_map_set.reset();
    report_exception.reset();
    web_shared.reset();
    restart_clock.reset();
    unregister_context(ctx);
    if (runtime->ended_rejection_callback)
        JSGlobalContextSetUnhandledRejectionCallback(ctx, runtime->ended_rejection_callback, nullptr);
    empty_global_object(ctx);
    JSGlobalContextRelease(ctx);
    ctx = nullptr;
    engine_released = true;
}

std::string const& Context::name() const { return m_impl->name; }

void Context::restart_as(std::string name)
{
    VELMORA_ASSERT_RUNTIME_THREAD(m_impl->runtime);
    m_impl->name = std::move(name);
    if (m_impl->shutting_down || !m_impl->restart_clock)
        return;
    (void)call_function(m_impl->ctx, m_impl->restart_clock.get(), nullptr, {});
}

EventLoop& Context::loop() const { return *m_impl->runtime->loop; }

std::expected<void, ScriptError> Context::evaluate(std::string_view source, std::string_view url)
{
    if (m_impl->shutting_down)
        return std::unexpected(ScriptError::context_closed());
    Armed armed(m_impl->runtime.get());
    auto result = script::evaluate(m_impl->ctx, source, url);
    VELMORA_TRY_VOID(result);
    return {};
}

std::expected<void, ScriptError> Context::evaluate_builtin(char const* source, std::string_view url)
{
    if (m_impl->shutting_down)
        return std::unexpected(ScriptError::context_closed());
    Armed armed(m_impl->runtime.get());
    auto result = evaluate_embedded(m_impl->ctx, source, url);
    VELMORA_TRY_VOID(result);
    return {};
}

void Context::evaluate_async(std::string_view source, std::string_view url,
    std::move_only_function<void(std::expected<json::Value, ScriptError>)> done)
{
    if (m_impl->shutting_down)
        return done(std::unexpected(ScriptError::context_closed()));
    Armed armed(m_impl->runtime.get());
    script::evaluate_async(m_impl->ctx, source, url,
        [done = std::move(done)](JSContextRef ctx, std::expected<JSValueRef, ScriptError> outcome) mutable {
            if (!outcome)
                return done(std::unexpected(std::move(outcome).error()));
            done(to_json(ctx, *outcome));
        });
}

void Context::set_console_trace(std::string namespace_, std::string scope)
{
    m_impl->trace_namespace = std::move(namespace_);
    m_impl->trace_scope = std::move(scope);
}

void Context::clear_console_trace()
{
    m_impl->trace_namespace.reset();
    m_impl->trace_scope.reset();
}

std::shared_ptr<ContextService> Context::find_service(std::type_info const& type) const
{
    // A type has one type_info object in practice, and comparing addresses is what a lookup on
    // every message can afford; comparing names (a string compare per entry) is for the rare
    // type whose type_info comes from another copy of the code.
    for (auto const& [key, service] : m_impl->services) {
        if (key == &type)
            return service;
    }
    for (auto const& [key, service] : m_impl->services) {
        if (*key == type)
            return service;
    }
    return nullptr;
}

bool Context::put_service(std::type_info const& type, std::shared_ptr<ContextService> service)
{
    if (m_impl->shutting_down)
        return false;
    for (auto& [key, existing] : m_impl->services) {
        if (*key == type) {
            existing = std::move(service);
            return true;
        }
    }
    m_impl->services.emplace_back(&type, std::move(service));
    return true;
}

void Context::add_shutdown_hook(std::move_only_function<void(Context&)> hook)
{
    if (!m_impl->shutting_down)
        m_impl->hooks.push_back(std::move(hook));
}

bool Context::is_shutting_down() const { return m_impl->shutting_down; }

void Context::shutdown()
{
    if (m_impl->shutting_down)
        return;
    m_impl->shutting_down = true;
    // Keep the context alive while its hooks run, even when they drop the last handle.
    auto keep = weak_from_this().lock();

    // 1. No timer may fire during or after the shutdown.
    m_impl->cancel_timers();
    // 2. Pending promise work goes without running: whoever waits on it sees its callback
    //    (and everything the callback captured) destroyed.
    auto awaits = std::move(m_impl->awaits);
    m_impl->awaits.clear();
    awaits.clear();
    auto deferreds = std::move(m_impl->deferreds);
    m_impl->deferreds.clear();
    deferreds.clear();
    // 3. Hooks in the order they were added, then services newest first.
    auto hooks = std::move(m_impl->hooks);
    m_impl->hooks.clear();
    for (auto& hook : hooks)
        hook(*this);
    auto services = std::move(m_impl->services);
    m_impl->services.clear();
    for (auto it = services.rbegin(); it != services.rend(); ++it) {
        if (it->second)
            it->second->on_context_shutdown(*this);
    }
    services.clear();
    m_impl->runtime->releases.drain();
}

}
