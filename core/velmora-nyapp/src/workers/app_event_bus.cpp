/*
 * Holds the script handlers of a context, grouped by scope, and runs them when an event is
 * emitted. dispatch_app_bus_event starts a context task that calls emit_to_handlers, which copies
 * the scope's entries into a Dispatch; run_next then walks the copy one handler at a time and
 * waits for a returned promise before going on. Failing handlers are logged and do not end the
 * dispatch. Handlers are removed by function, by event names or by the token given at
 * registration.
 */
#include <velmora/nyapp/workers/app_event_bus.h>

#include "worker_log.h"

#include <velmora/nyapp/workers/value_conversion.h>

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>

namespace velmora::nyapp {

namespace {

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// One dispatch in progress: the copied entries, the shared argument and the next index.
struct Dispatch {
    std::shared_ptr<script::Context> context;
    std::vector<HandlerEntry> entries;
    std::string event_name;
    // Held through Protected because the dispatch lives on the heap, where JavaScriptCore's
    // collector does not look for references, and a handler's promise may settle much later.
    script::Protected argument;
    // Moved on before the handler is called, so the continuation after a promise starts with the
    // entry that follows.
    std::size_t next = 0;
    std::function<bool()> alive;
    std::move_only_function<void(std::expected<void, script::ScriptError>)> done;
    std::optional<std::string> app_id;
};

// A handler that throws, at once or from its promise, leaves the others to run; its author
// learns of it from the log, at the place in the logic that threw, as of a method's throw.
void report_handler_failure(Dispatch const& dispatch, script::ScriptError const& error)
{
    worker_log::error(fmt::format("App event '{}' handler failed: {}{}", dispatch.event_name,
                          eval_error_from_runtime_error(error).to_string(), script_error_place(error)),
        dispatch.app_id);
}

// Without an `alive` function the dispatch counts as alive. Once `alive` says no, it stops without
// calling `done`.
void run_next(std::shared_ptr<Dispatch> dispatch)
{
    // Handlers of a task that was aborted (its context is shutting down) are not called any more.
    if (dispatch->alive && !dispatch->alive())
        return;
    JSContextRef ctx = script::global_context(*dispatch->context);
    // With three matching entries, the second returning a promise, the first pass calls two
    // handlers and returns; the third runs when the promise has settled.
    while (dispatch->next < dispatch->entries.size()) {
        auto const& entry = dispatch->entries[dispatch->next++];
        // The copy holds the entries for every event name of the scope, so the name is matched
        // here.
        if (entry.event_name != dispatch->event_name)
            continue;
        JSValueRef args[] = { dispatch->argument.get() };
        auto result = script::call_function(ctx, entry.handler->get(), JSValueMakeUndefined(ctx), args);
        if (!result)
            report_handler_failure(*dispatch, result.error());
        if (!result || !script::is_promise(ctx, *result))
            continue;
        // The callback owns the dispatch, which keeps the entries, the argument and `done` alive
        // while the promise is pending.
        script::await_value(ctx, *result, [dispatch](JSContextRef, std::expected<JSValueRef, script::ScriptError> settled) {
            if (!settled)
                report_handler_failure(*dispatch, settled.error());
            run_next(dispatch);
        });
        // The callback carries on from here; staying in the loop would start the next handler
        // before this one has finished.
        return;
    }
    // Moved out before the call, so the dispatch no longer holds the callback while it runs.
    if (auto done = std::move(dispatch->done))
        done({});
}

}

std::shared_ptr<EventBusRegistry> event_bus_registry(script::Context& context)
{
    return context.ensure_service<EventBusRegistry>([] { return std::make_shared<EventBusRegistry>(); });
}

std::expected<std::uint64_t, script::ScriptError> register_app_handler(
    script::Context& context, std::string const& event_name, JSValueRef handler)
{
    if (blank(event_name))
        return std::unexpected(script::ScriptError::with_code("E_INTERNAL", "event_name is required"));
    auto registry = event_bus_registry(context);
    if (!registry)
        return std::unexpected(script::ScriptError::context_closed());
    // Each registration takes its own token, so a function registered twice has two entries that
    // can be removed separately.
    auto token = registry->next_token++;
    auto protected_handler = std::make_shared<script::Protected>(script::global_context(context), handler);
    (*registry->handlers)[AppBusScope::app()].push_back({ event_name, std::move(protected_handler), token });
    return token;
}

// Without a handler, all entries of the event go. With one, each entry holding the same function
// goes, duplicates included.
void unregister_app_handler(script::Context& context, std::string const& event_name, std::optional<JSValueRef> handler)
{
    if (blank(event_name))
        return;
    auto registry = context.service<EventBusRegistry>();
    if (!registry)
        return;
    auto found = registry->handlers->find(AppBusScope::app());
    if (found == registry->handlers->end())
        return;
    JSContextRef ctx = script::global_context(context);
    std::erase_if(found->second, [&](HandlerEntry const& entry) {
        if (entry.event_name != event_name)
            return false;
        return !handler || JSValueIsStrictEqual(ctx, entry.handler->get(), *handler);
    });
    // A scope left without entries is taken out of the map, so no empty list stays behind.
    if (found->second.empty())
        registry->handlers->erase(found);
}

void unregister_app_handlers(script::Context& context, std::unordered_set<std::string> const& event_names)
{
    auto registry = context.service<EventBusRegistry>();
    if (!registry || event_names.empty())
        return;
    auto found = registry->handlers->find(AppBusScope::app());
    if (found == registry->handlers->end())
        return;
    std::erase_if(found->second, [&](HandlerEntry const& entry) { return event_names.contains(entry.event_name); });
    if (found->second.empty())
        registry->handlers->erase(found);
}

// Returns how many handlers of this event remain. With tokens 1 and 2 on one event and 3 on
// another, removing 1 gives 1, then removing 2 gives 0 although 3 is still there. It works on the
// map alone, so AppHandlerUnsub needs no context.
std::size_t unregister_app_token(AppBusHandlerMap& handlers, std::string const& event_name, std::uint64_t token)
{
    if (blank(event_name))
        return 0;
    auto found = handlers.find(AppBusScope::app());
    if (found == handlers.end())
        return 0;
    std::erase_if(found->second,
        [&](HandlerEntry const& entry) { return entry.event_name == event_name && entry.token == token; });
    if (found->second.empty()) {
        handlers.erase(found);
        return 0;
    }
    return static_cast<std::size_t>(std::count_if(found->second.begin(), found->second.end(),
        [&](HandlerEntry const& entry) { return entry.event_name == event_name; }));
}

std::size_t unregister_app_handler_token(script::Context& context, std::string const& event_name, std::uint64_t token)
{
    auto registry = context.service<EventBusRegistry>();
    return registry ? unregister_app_token(*registry->handlers, event_name, token) : 0;
}

// The weak pointer does not keep the handlers alive; once the map is gone, unsubscribing does
// nothing.
AppHandlerUnsub::AppHandlerUnsub(std::weak_ptr<AppBusHandlerMap> handlers, std::string event_name, std::uint64_t token)
    : m_handlers(std::move(handlers))
    , m_event_name(std::move(event_name))
    , m_token(token)
{
}

// Can be called again: the token no longer matches an entry, so nothing more is removed.
void AppHandlerUnsub::unsubscribe() const
{
    if (auto handlers = m_handlers.lock())
        unregister_app_token(*handlers, m_event_name, m_token);
}

AppHandlerUnsub app_handler_unsub(script::Context& context, std::string const& event_name, std::uint64_t token)
{
    auto registry = event_bus_registry(context);
    return AppHandlerUnsub(registry ? registry->handlers : nullptr, event_name, token);
}

// A dispatch already under way has its own copy of the entries and still runs them.
void remove_app_bus_scope(script::Context& context, AppBusScope const& scope)
{
    if (auto registry = context.service<EventBusRegistry>())
        registry->handlers->erase(scope);
}

void emit_to_handlers(std::shared_ptr<script::Context> const& context, AppBusScope const& scope,
    std::string const& event_name, std::optional<std::string> const& payload,
    std::move_only_function<void(std::expected<void, script::ScriptError>)> done, std::function<bool()> alive,
    std::optional<std::string> app_id)
{
    auto registry = event_bus_registry(*context);
    if (!registry)
        return done({});
    // Copied because a handler may register or remove others while it runs. One added during the
    // dispatch is not called for this event, and one removed is still called.
    std::vector<HandlerEntry> entries;
    if (auto found = registry->handlers->find(scope); found != registry->handlers->end())
        entries = found->second;
    if (entries.empty())
        return done({});
    // The count covers the whole scope, including handlers of other events.
    worker_log::info(fmt::format("Dispatching {} scope={} handlers={}", event_name, scope.printed(), entries.size()));

    JSContextRef ctx = script::global_context(*context);
    // A missing payload, or one that yields no value, becomes an empty object, so a handler is
    // still passed an argument.
    JSValueRef argument = nullptr;
    if (payload)
        argument = script::parse_json(ctx, *payload);
    if (!argument)
        argument = JSObjectMake(ctx, nullptr, nullptr);

    auto dispatch = std::make_shared<Dispatch>();
    dispatch->context = context;
    dispatch->entries = std::move(entries);
    dispatch->event_name = event_name;
    dispatch->argument = script::Protected(ctx, argument);
    dispatch->done = std::move(done);
    dispatch->alive = std::move(alive);
    dispatch->app_id = std::move(app_id);
    run_next(std::move(dispatch));
}

void dispatch_app_bus_event(std::size_t worker, std::string const& app_id,
    std::shared_ptr<script::Context> const& context, AppBusEvent event)
{
    spawn_context_task(context, [worker, app_id, event = std::move(event)](std::shared_ptr<ContextTask> const& task) {
        // The callbacks hold the task weakly, so a handler whose promise never settles does not
        // keep it alive through them.
        std::weak_ptr<ContextTask> weak = task;
        emit_to_handlers(task->context(), event.scope, event.event_name, event.payload,
            [weak, worker, app_id](std::expected<void, script::ScriptError> outcome) {
                auto task = weak.lock();
                // A task that has gone or been stopped meanwhile must not be finished from here.
                if (!task || !task->running())
                    return;
                if (!outcome)
                    worker_log::error(
                        fmt::format("[Worker {}] Dispatch app bus event failed: {}", worker, outcome.error().text()), app_id);
                // Reached only after the last handler and its promise, so the task spans the whole
                // dispatch.
                task->finish();
            },
            [weak] {
                auto task = weak.lock();
                return task && task->running();
            },
            app_id);
    });
}

}
