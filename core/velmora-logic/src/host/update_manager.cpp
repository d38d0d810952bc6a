// The mini-app's own package updates as its logic sees them: `ny.getUpdateManager` hands out one
// manager per context, whose listeners hear "UpdateReady" and "UpdateFailed". The registry keeps
// the last event of each kind, so a listener that comes later still learns of it, and delivers
// from a copy of the listener list, so listeners may come and go while it delivers.

#include "call/calling_app.h"
#include "host_members.h"

#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>

#include <array>
#include <vector>

namespace velmora::logic::update_manager {

namespace {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::string_view CLASS_NAME = "JSUpdateManager";
constexpr std::string_view LOG_TARGET = "velmora_logic::update";

using UpdateSlotToken = std::uint64_t;

// One registered callback. Copies share the same protected function and are told apart from other
// listeners by the token, so the same function registered twice counts as two listeners.
struct UpdateListener {
    // Zero marks no registration: on_update increments the counter before using it, so the first
    // listener gets 1.
    UpdateSlotToken token = 0;
    std::shared_ptr<script::Protected> function;
};

enum class UpdateKind { Ready, Failed };

// What one context knows about its update events. The registry owns it; the event handlers and
// unsubscribe functions hold it weakly and do nothing once it is gone.
struct UpdateManagerState {
    std::vector<UpdateListener> ready;
    std::vector<UpdateListener> failed;
    // The app the current manager was made for; unset until the first one is made, so it then
    // matches no id, not even an empty one.
    std::optional<std::string> app_id;
    // Protected so that the script gets the same object back on each request, even if it kept no
    // reference itself.
    std::shared_ptr<script::Protected> manager;
    // The last event of each kind, null until one arrives. Delivery does not clear it, so each
    // listener added later hears it too.
    std::shared_ptr<script::Protected> pending_ready;
    std::shared_ptr<script::Protected> pending_failed;
    UpdateSlotToken counter = 0;
    bool handlers_registered = false;

    std::vector<UpdateListener>& listeners(UpdateKind kind) { return kind == UpdateKind::Ready ? ready : failed; }
    std::shared_ptr<script::Protected>& pending(UpdateKind kind)
    {
        return kind == UpdateKind::Ready ? pending_ready : pending_failed;
    }
};

// Ties the state to the context's lifetime as one of its services. Shutdown empties the state in
// place, so code that still holds the pointer sees empty lists instead of old script values.
class UpdateManagerRegistry final : public script::ContextService {
public:
    std::shared_ptr<UpdateManagerState> state = std::make_shared<UpdateManagerState>();

    // Script values are let go on the context's own thread, while it still runs.
    void on_context_shutdown(script::Context&) override { *state = UpdateManagerState {}; }
};

class JSUpdateManager final : public script::NativeObject {
public:
    explicit JSUpdateManager(std::string app_id)
        : app_id(std::move(app_id))
    {
    }
    std::string app_id;
    std::vector<UpdateListener> ready;
    std::vector<UpdateListener> failed;
    // Set while a registration flushes the pending event into its new listener.
    bool borrowed = false;
};

std::string_view event_name(UpdateKind kind) { return kind == UpdateKind::Ready ? "UpdateReady" : "UpdateFailed"; }

// Finds the context's state or creates it on first use. Null means the context is shutting down or
// refused the service; a registry that already exists is returned even during shutdown.
std::shared_ptr<UpdateManagerState> update_registry(script::Context& context)
{
    if (auto found = context.service<UpdateManagerRegistry>())
        return found->state;
    if (context.is_shutting_down())
        return nullptr;
    auto made = std::make_shared<UpdateManagerRegistry>();
    if (!context.set_service(made))
        return nullptr;
    return made->state;
}

// The same lookup for script-facing code, with null turned into an internal error that VELMORA_TRY
// can pass on.
Result<std::shared_ptr<UpdateManagerState>> registry_of(script::Context& context)
{
    auto state = update_registry(context);
    if (!state)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "update manager registry was inserted above"));
    return state;
}

void deliver_update_listeners(JSContextRef ctx, std::vector<UpdateListener> const& listeners, JSValueRef data)
{
    std::array<JSValueRef, 1> args { data };
    // A callback that fails is logged and the remaining listeners are still called.
    for (auto const& listener : listeners)
        if (!script::call_function(ctx, listener.function->get(), nullptr, args))
            VELMORA_LOG_WARN(LOG_TARGET, "Update callback invocation failed; keeping the pending event");
}

// Makes the function the app's event bus calls for one kind of event. Holding the state weakly, it
// does not prolong the state's life, and it answers undefined once the state is gone.
script::NativeFunction event_handler(std::weak_ptr<UpdateManagerState> weak, UpdateKind kind)
{
    return [weak, kind](script::CallArgs const& call) -> Result<JSValueRef> {
        auto state = weak.lock();
        if (!state)
            return JSValueMakeUndefined(call.ctx);
        JSValueRef data = call.arg(0);
        // Stored before delivery on purpose. A callback that registers another listener meanwhile
        // is not in the copy below, but on_update hands the new listener this pending event, so it
        // hears the event once.
        state->pending(kind) = std::make_shared<script::Protected>(call.ctx, data);
        // A copy, because callbacks may change the live list, which would invalidate the
        // iteration. A listener removed during delivery is therefore still called for this event.
        auto const listeners = state->listeners(kind);
        deliver_update_listeners(call.ctx, listeners, data);
        return JSValueMakeUndefined(call.ctx);
    };
}

// Registers one handler per kind with the app, once per context. Both install and
// get_update_manager call it, and whichever comes second returns at the flag.
Result<void> ensure_update_handlers(script::Context& context)
{
    auto state = VELMORA_TRY(registry_of(context));
    if (state->handlers_registered)
        return {};
    JSContextRef ctx = script::global_context(context);
    for (auto kind : { UpdateKind::Ready, UpdateKind::Failed }) {
        JSObjectRef handler = script::make_function(ctx, event_name(kind), 1, event_handler(state, kind));
        VELMORA_TRY(nyapp::register_app_handler(context, std::string(event_name(kind)), handler));
    }
    // Set only after both registrations succeeded, so after a failure the next call tries again.
    state->handlers_registered = true;
    return {};
}

// Prefers the running app's id and falls back to the one the logic context was set up with. With
// neither, the answer is an empty string and not an error; apply_update is the caller that refuses
// it.
Result<std::string> calling_app_id(script::Context& context)
{
    auto app = VELMORA_TRY(current_app(context));
    if (app)
        return app->appid();
    auto const* info = logic_app(context);
    return info ? info->app_id : std::string();
}

// Resolves `this` for the manager's methods. It rejects foreign objects, and also a manager that
// is just flushing a pending event, so a callback run by that flush cannot call back into the same
// manager.
Result<JSUpdateManager*> this_manager(script::CallArgs const& call)
{
    auto* manager = script::native_cast<JSUpdateManager>(call.ctx, call.this_object, CLASS_NAME);
    if (!manager)
        return std::unexpected(ScriptError::type_error("'this' is not a JSUpdateManager"));
    if (manager->borrowed)
        return std::unexpected(ScriptError::type_error("JSUpdateManager is already borrowed"));
    return manager;
}

script::NativeFunction on_update(UpdateKind kind)
{
    return [kind](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* manager = VELMORA_TRY(this_manager(call));
        // Checked before anything is stored, so a bad argument leaves no listener behind.
        if (!script::is_callable(call.ctx, call.arg(0)))
            return std::unexpected(ScriptError::type_error("callback is not a function"));
        auto* context = VELMORA_TRY(calling_context(call));
        auto state = VELMORA_TRY(registry_of(*context));
        // The same listener, with the same token, goes into the manager's list and the state's
        // list. Events are delivered from the state's list.
        UpdateListener listener { ++state->counter, std::make_shared<script::Protected>(call.ctx, call.arg(0)) };
        (kind == UpdateKind::Ready ? manager->ready : manager->failed).push_back(listener);
        state->listeners(kind).push_back(listener);
        // A late listener hears the stored event at once, before it has its unsubscribe function.
        // The local pointer keeps the event alive even if a newer one replaces it during the
        // callback.
        if (auto pending = state->pending(kind)) {
            manager->borrowed = true;
            std::array<JSValueRef, 1> args { pending->get() };
            if (!script::call_function(call.ctx, listener.function->get(), nullptr, args))
                VELMORA_LOG_WARN(LOG_TARGET, "Flushing pending {} failed; keeping event pending", event_name(kind));
            // Reached after a failed callback as well, since call_function reports failure as a
            // result; otherwise the manager would stay locked.
            manager->borrowed = false;
        }
        std::weak_ptr<UpdateManagerState> weak = state;
        return script::make_function(call.ctx, "unsubscribe", 0,
            [weak, kind, token = listener.token](script::CallArgs const& inner) -> Result<JSValueRef> {
                // Removal goes by token, so calling unsubscribe twice, or after the list was
                // emptied, finds nothing and still answers undefined.
                if (auto live = weak.lock())
                    std::erase_if(live->listeners(kind), [&](UpdateListener const& entry) { return entry.token == token; });
                return JSValueMakeUndefined(inner.ctx);
            });
    };
}

}

// Refuses `new UpdateManager()` from script; instances come from get_update_manager.
std::expected<void, ScriptError> illegal_constructor()
{
    return std::unexpected(i18n::host_error_with_business_meta("E_ILLEGAL_CONSTRUCTOR",
        i18n::err_code_message(i18n::CODE_INVALID_PARAMETER), i18n::CODE_INVALID_PARAMETER,
        "UpdateManager cannot be directly constructed"));
}

std::expected<void, ScriptError> install(script::Context& context) { return ensure_update_handlers(context); }

script::NativeFunction get_update_manager()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(calling_context(call));
        VELMORA_TRY_VOID(ensure_update_handlers(*context));
        auto app_id = VELMORA_TRY(calling_app_id(*context));
        auto state = VELMORA_TRY(registry_of(*context));
        // The same app gets the same manager object each time, with its listeners kept. A
        // different id falls through and replaces the manager.
        if (state->app_id == app_id && state->manager)
            return state->manager->get();
        auto manager = VELMORA_TRY(script::make_instance(call.ctx, CLASS_NAME, std::make_unique<JSUpdateManager>(app_id)));
        // The state changes only once the instance exists, so a failure above leaves the former
        // manager and its listeners working.
        state->app_id = app_id;
        state->manager = std::make_shared<script::Protected>(call.ctx, manager);
        // Listeners of the former manager go with it. The counter keeps running, so an old
        // unsubscribe function holds a token that no new listener receives.
        state->ready.clear();
        state->failed.clear();
        state->pending_ready.reset();
        state->pending_failed.reset();
        return manager;
    };
}

script::NativeFunction on_update_ready() { return on_update(UpdateKind::Ready); }
script::NativeFunction on_update_failed() { return on_update(UpdateKind::Failed); }

script::NativeFunction apply_update()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* manager = VELMORA_TRY(this_manager(call));
        auto* context = VELMORA_TRY(calling_context(call));
        std::string app_id = manager->app_id;
        // A manager made before any app id was known looks the id up again now.
        if (app_id.empty())
            app_id = VELMORA_TRY(calling_app_id(*context));
        if (app_id.empty())
            return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "UpdateManager has no bound appid for applyUpdate"));
        auto const* host = VELMORA_TRY(host_services(*context));
        // There are three outcomes. No hook or an empty answer means the app was not found, an
        // answer holding an error is passed on as a host error, and success gives the script
        // undefined.
        auto restarted = host->restart_app ? host->restart_app(app_id) : std::nullopt;
        if (!restarted)
            return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, fmt::format("NyApp '{}' not found for applyUpdate", app_id)));
        if (!*restarted)
            return std::unexpected(i18n::host_error_from_nyapp_error(restarted->error()));
        return JSValueMakeUndefined(call.ctx);
    };
}

}
