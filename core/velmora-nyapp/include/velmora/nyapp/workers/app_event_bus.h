#pragma once

// The app event bus: named events from native code anywhere in the core reach the script
// functions an app's logic registered for them. Registrations live in each logic context, in
// its EventBusRegistry, and are touched only on the context's worker thread; publishing may
// happen on any thread and becomes an AppBus message for the app's worker (the pool's
// `publish_app_event`), where a context task calls the matching handlers one after another.

#include <velmora/nyapp/workers/service_messages.h>
#include <velmora/script/engine/engine.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmora::nyapp {

struct HandlerEntry {
    std::string event_name; // exactly as registered, not trimmed
    std::shared_ptr<script::Protected> handler;
    std::uint64_t token = 0;
};

using AppBusHandlerMap = std::map<AppBusScope, std::vector<HandlerEntry>>;

class EventBusRegistry final : public script::ContextService {
public:
    // Shared with unsubscribe objects, which hold it weakly.
    std::shared_ptr<AppBusHandlerMap> handlers = std::make_shared<AppBusHandlerMap>();
    std::uint64_t next_token = 0;
};

// The context's registry, created on first use; null once the context is shutting down.
std::shared_ptr<EventBusRegistry> event_bus_registry(script::Context& context);

// Registers `handler` (a script function of the context) for the name in the app scope and
// returns its token. E_INTERNAL "event_name is required" for an empty or blank name.
std::expected<std::uint64_t, script::ScriptError> register_app_handler(
    script::Context& context, std::string const& event_name, JSValueRef handler);
// Removes the name's registrations in the app scope: all of them, or those of `handler`.
void unregister_app_handler(script::Context& context, std::string const& event_name,
    std::optional<JSValueRef> handler = std::nullopt);
// Removes every registration of these names in the app scope, in one pass over the scope.
void unregister_app_handlers(script::Context& context, std::unordered_set<std::string> const& event_names);
// Removes the registration with that name and token; answers how many handlers remain for the
// name.
std::size_t unregister_app_handler_token(script::Context& context, std::string const& event_name,
    std::uint64_t token);
std::size_t unregister_app_token(AppBusHandlerMap& handlers, std::string const& event_name, std::uint64_t token);

// An unsubscribe that outlives nothing: once the context and its registry are gone it does
// nothing.
class AppHandlerUnsub {
public:
    AppHandlerUnsub(std::weak_ptr<AppBusHandlerMap> handlers, std::string event_name, std::uint64_t token);
    void unsubscribe() const;

private:
    std::weak_ptr<AppBusHandlerMap> m_handlers;
    std::string m_event_name;
    std::uint64_t m_token;
};
AppHandlerUnsub app_handler_unsub(script::Context& context, std::string const& event_name, std::uint64_t token);

// Removes the handlers of one scope (a page instance that went away).
void remove_app_bus_scope(script::Context& context, AppBusScope const& scope);

// Calls, in registration order, every handler of the scope registered under the name, each
// with the parsed payload (an empty object when absent or not JSON; the same object for all),
// waiting for each (and for the promise it returns) before the next. `done` runs when all have
// run; it is dropped uncalled when the context shuts down first, or when `alive` (if given)
// answers false before a handler is called. A handler's throw is logged (under `app_id`) and
// the next handler runs.
void emit_to_handlers(std::shared_ptr<script::Context> const& context, AppBusScope const& scope,
    std::string const& event_name, std::optional<std::string> const& payload,
    std::move_only_function<void(std::expected<void, script::ScriptError>)> done, std::function<bool()> alive = {},
    std::optional<std::string> app_id = std::nullopt);

// The worker's task for one AppBus message; failures are logged.
void dispatch_app_bus_event(std::size_t worker, std::string const& app_id,
    std::shared_ptr<script::Context> const& context, AppBusEvent event);

}
