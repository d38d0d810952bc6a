// Surface handles: the script objects through which a mini-app's logic follows and controls a
// surface it opened. The native data decides (alive, visible); the script properties of the same
// names only mirror it. Show, hide and close go to the host on the host executor, so the worker
// never waits for the user interface.

#include "call/calling_app.h"
#include "surface_internal.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/open_surface.h>
#include <velmora/surface/shell_surfaces.h>

#include <fmt/format.h>

namespace velmora::logic::surface_api {

namespace {

namespace host = ::velmora::surface;

// Guards the prototype methods, whose `this` can be any value that script chooses. After it
// succeeds, surface_data on the same object yields a pointer that can be used directly.
Result<JSObjectRef> as_handle(JSContextRef ctx, JSValueRef value)
{
    if (!surface_data(ctx, value))
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    return JSValueToObject(ctx, value, nullptr);
}

// Only sends the event, with source telling listeners what caused the change; the state itself is
// set by mark_visible beforehand.
Result<void> emit_visibility(JSContextRef ctx, JSObjectRef handle, bool visible, std::string_view source)
{
    auto* data = surface_data(ctx, handle);
    if (!data)
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    JSObjectRef event = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, event, "source", script::make_string(ctx, source)));
    return data->events.emit(ctx, visible ? "show" : "hide", handle, event);
}

// Finds the running app that owns the surface, since a handle's app may control a surface that
// belongs to another one. If no owner is known, the owner is the app itself, or the owner is not
// running, the app passed in is used.
std::shared_ptr<nyapp::NyApp> owner_of(std::shared_ptr<nyapp::NyApp> const& app, host::AppSurfaceContext const& context,
    std::string const& id)
{
    if (auto owner = host::surface_owner_appid(context, id); owner && *owner != app->appid())
        for (auto const& running : context.running_apps ? context.running_apps() : std::vector<std::shared_ptr<nyapp::NyApp>> {})
            if (running->appid() == *owner)
                return running;
    return app;
}

std::string_view visibility_operation(bool show) { return show ? "show" : "hide"; }

// Asks the platform alone; the window's own record is kept by set_visible. The operation's name
// goes into the error, so a failure reads as "surface hide failed" or "surface show failed".
std::expected<void, script::ScriptError> host_visibility(nyapp::NyApp& owner, std::string const& id, bool show)
{
    auto const& platform = owner.runtime();
    if (!platform)
        return std::unexpected(surface_lifecycle_error(
            visibility_operation(show), platform::PlatformError::platform("platform runtime is not initialized")));
    auto done = show ? platform->show_surface(owner.appid(), id) : platform->hide_surface(owner.appid(), id);
    if (!done)
        return std::unexpected(surface_lifecycle_error(visibility_operation(show), done.error()));
    return {};
}

// The host side of a generic show or hide; runs on the host executor.
std::expected<void, script::ScriptError> set_visible(
    std::shared_ptr<nyapp::NyApp> const& app, std::string const& surface_id, bool show)
{
    // The trimmed id is used from here on, so the window, the platform and the error text all work
    // with the same name.
    auto const id = std::string(base::trim(surface_id));
    if (id.empty())
        return std::unexpected(surface_error(SurfaceErrorCode::InvalidArg, "surface id must not be empty"));
    auto const context = host::primary_open_surface_context().surfaces;
    auto owner = owner_of(app, context, id);
    auto const& window = context.window;
    if (window && window->contains(id)) {
        // Only hiding is refused for a main surface; showing one goes on as usual.
        if (!show && host::shell_surface_role(*window, id) == host::SurfaceRole::Main)
            return std::unexpected(surface_error(SurfaceErrorCode::UnsupportedPlacement, "a main surface cannot be hidden"));
        // The platform goes first. If it refuses, the manager's state has not changed and there is
        // nothing to undo.
        if (auto done = host_visibility(*owner, id, show); !done)
            return done;
        bool changed = window->with_manager([&](host::SurfaceManager& manager) { return show ? manager.show(id) : manager.hide(id); });
        // The platform has already shown the surface, but the manager did not accept it. The
        // platform is told to hide it again, so that the two do not disagree, and the result of
        // that hiding is ignored in favour of the error below.
        if (show && !changed) {
            (void)host_visibility(*owner, id, false);
            return std::unexpected(surface_error(SurfaceErrorCode::InvalidArg, fmt::format("unknown surface: {}", id)));
        }
        // A hide that changes nothing still succeeds, but without a commit, as the window has
        // nothing new to apply.
        if (changed)
            window->commit();
        return {};
    }
    // A surface outside the shell window has no manager record, so the platform call is all there
    // is to do.
    if (host::has_surface(*app, id))
        return host_visibility(*owner, id, show);
    return std::unexpected(surface_error(SurfaceErrorCode::InvalidArg, fmt::format("unknown surface: {}", id)));
}

// The host side of a close asked for by a handle. The close report that follows reaches every
// handle of the surface; one the host does not send itself (a window it took down without a
// report) is sent here, and a second report finds nothing to wake.
std::expected<void, script::ScriptError> close_programmatically(std::shared_ptr<nyapp::NyApp> const& app, std::string const& id)
{
    auto const context = host::primary_open_surface_context().surfaces;
    // If the host refuses the close, the function returns before the notification, so handles stay
    // alive along with their surface.
    if (auto closed = host::close_surface(*app, context, id, "programmatic"); !closed)
        return std::unexpected(surface_error(closed.error()));
    (void)notify_surface_closed(std::string(base::trim(id)), std::string("programmatic"));
    return {};
}

// Two promises are at work: `pending` is the one script receives, `hop` only brings control back
// from the host executor to the worker. The handle's state and events are touched after that
// return, never in the host task.
Result<JSValueRef> start_visibility(JSContextRef ctx, JSObjectRef handle, std::shared_ptr<nyapp::NyApp> app, bool show,
    std::string source)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    // A closed handle rejects the promise and does not throw, so script sees this refusal the same
    // way as a failure from the host.
    if (auto open = ensure_surface_object_open(ctx, handle); !open) {
        pending.settler->reject(std::move(open).error());
        return pending.promise;
    }
    // Copied here on the worker, because the host task must not read the handle's native data.
    auto const id = surface_data(ctx, handle)->id;
    // The outcome comes back through a promise of our own, so that the handle is touched on
    // this worker only; the handle is kept for as long as the host works on it.
    auto self = std::make_shared<script::Protected>(ctx, handle);
    auto hop = VELMORA_TRY(pending_promise(ctx));
    // The result travels beside the promise, which carries only undefined. The host task writes it
    // before settling `hop`, and the continuation reads it after that, so the two do not overlap.
    auto outcome = std::make_shared<std::expected<void, script::ScriptError>>();
    base::spawn_host_task([app, id, show, outcome, settler = hop.settler] {
        *outcome = set_visible(app, id, show);
        settler->resolve_undefined();
    });
    script::await_value(ctx, hop.promise,
        [self, outcome, show, source, settler = pending.settler](JSContextRef ctx, Result<JSValueRef>) {
            // On failure the handle keeps its old state and no event is sent.
            if (!*outcome) {
                settler->reject(outcome->error());
                return;
            }
            // A listener's failure does not undo what the host already did.
            (void)mark_visible(ctx, self->object(), show, source);
            // Settled after mark_visible, so the handle's visible property is already up to date
            // when script continues after the await.
            settler->resolve_undefined();
        });
    return pending.promise;
}

// Works from the id alone and changes no handle. The alive flag and the "close" event follow from
// the close report, which reaches emit_close separately. The promise is settled from the host
// task, on success only after the close report was sent.
Result<JSValueRef> start_close(JSContextRef ctx, std::shared_ptr<nyapp::NyApp> app, std::string id)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    base::spawn_host_task([app = std::move(app), id = std::move(id), settler = pending.settler] {
        if (auto closed = close_programmatically(app, id); !closed)
            settler->reject(closed.error());
        else
            settler->resolve_undefined();
    });
    return pending.promise;
}

}

// The class check for the whole API: the result is null for a value that is no surface handle, so
// callers test it before use. The handle owns the data, and the pointer is not to be kept beyond
// it.
SurfaceData* surface_data(JSContextRef ctx, JSValueRef value)
{
    return script::native_cast<SurfaceData>(ctx, value, SURFACE_CLASS);
}

// The port sits in a hidden property, out of reach of ordinary script property access. Null means
// that the value is no surface handle or that it holds no port object.
JSObjectRef surface_port(JSContextRef ctx, JSObjectRef handle)
{
    if (!surface_data(ctx, handle))
        return nullptr;
    JSValueRef port = script::get_hidden(ctx, handle, "port");
    return port && JSValueIsObject(ctx, port) ? JSValueToObject(ctx, port, nullptr) : nullptr;
}

std::expected<void, script::ScriptError> illegal_surface_constructor()
{
    return std::unexpected(script::ScriptError::with_code("E_ILLEGAL_CONSTRUCTOR", "Surface cannot be directly constructed"));
}

// Creates the native side and the hidden port only. The script properties visible and alive are
// left out; make_handle adds them.
Result<JSObjectRef> make_bare_handle(JSContextRef ctx, std::string id, JSObjectRef port, bool visible)
{
    auto data = std::make_unique<SurfaceData>();
    data->id = std::move(id);
    data->visible = visible;
    auto handle = VELMORA_TRY(script::make_instance(ctx, SURFACE_CLASS, std::move(data)));
    VELMORA_TRY_VOID(script::set_hidden(ctx, handle, "port", port));
    return handle;
}

// The native flag and the script property start from the same `visible` argument, so the mirror is
// right from the beginning.
Result<JSObjectRef> make_handle(JSContextRef ctx, std::string id, JSObjectRef port, bool visible)
{
    auto handle = VELMORA_TRY(make_bare_handle(ctx, std::move(id), port, visible));
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, visible)));
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "alive", JSValueMakeBoolean(ctx, true)));
    return handle;
}

// Registers the listener in the handle's native data and returns a function that removes it again.
// The type check comes first, so a value that cannot be called is never stored.
Result<JSObjectRef> add_event_listener_for(JSContextRef ctx, JSObjectRef handle, std::string event, JSValueRef listener)
{
    auto* data = surface_data(ctx, handle);
    if (!data)
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    if (!script::is_callable(ctx, listener)) {
        auto error = script::ScriptError::type_error("listener must be a function");
        error.code = "E_INVALID_ARG";
        return std::unexpected(std::move(error));
    }
    data->events.add(ctx, handle, event, listener);
    return ports::unsubscribe_function(ctx, handle, SURFACE_CLASS, std::move(event), listener);
}

// Both flags and their mirrors change before the event goes out, so a listener that looks at the
// handle finds it closed and hidden. Failing to update a mirror is ignored, because the close must
// still be announced.
Result<void> emit_close(JSContextRef ctx, JSObjectRef handle, std::string const& reason)
{
    auto* data = surface_data(ctx, handle);
    if (!data)
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    data->alive = false;
    data->visible = false;
    (void)script::set_property(ctx, handle, "alive", JSValueMakeBoolean(ctx, false));
    (void)script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, false));
    JSObjectRef event = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, event, "reason", script::make_string(ctx, reason)));
    return data->events.emit(ctx, "close", handle, event);
}

// Applies a visibility change to a handle and to its peer, the other handle joined to it, and
// tells the listeners of both.
Result<void> mark_visible(JSContextRef ctx, JSObjectRef handle, bool visible, std::string_view source)
{
    auto* data = surface_data(ctx, handle);
    if (!data)
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    // A closed handle stays as it is, and a repeated state sends nothing: showing a visible
    // surface twice gives one "show" event at most.
    if (!data->alive || data->visible == visible)
        return {};
    data->visible = visible;
    // The peer and the id are fetched before any listener runs, since a listener is script and may
    // do anything to the handle in the meantime.
    JSObjectRef const peer = ports::peer_of(ctx, handle);
    auto const id = data->id;
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, visible)));
    record_visibility(id, visible);
    VELMORA_TRY_VOID(emit_visibility(ctx, handle, visible, source));
    if (peer) {
        // The peer's flag and property change only if they differ, but its event is sent either
        // way, so its listeners also hear of a change its flag already showed.
        if (auto* other = surface_data(ctx, peer); other && other->visible != visible) {
            other->visible = visible;
            VELMORA_TRY_VOID(script::set_property(ctx, peer, "visible", JSValueMakeBoolean(ctx, visible)));
        }
        VELMORA_TRY_VOID(emit_visibility(ctx, peer, visible, source));
    }
    return {};
}

// Tells two refusals apart: a value that is no surface handle gives a borrow error, a handle whose
// surface is gone gives the closed error.
Result<void> ensure_surface_object_open(JSContextRef ctx, JSValueRef handle)
{
    auto* data = surface_data(ctx, handle);
    if (!data)
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    if (!data->alive)
        return std::unexpected(closed_surface_error());
    return {};
}

// Puts the methods on the handle itself, bound to the app and source given here. The functions
// that need the handle receive it as `self`, so no lambda captures it; close needs only the app
// and the id.
Result<void> attach_surface_methods(JSContextRef ctx, JSObjectRef handle, std::shared_ptr<nyapp::NyApp> app,
    std::string surface_id, std::string source)
{
    VELMORA_TRY(script::define_function(ctx, handle, "close", 0,
        [app, surface_id](script::CallArgs const& call) -> Result<JSValueRef> {
            return start_close(call.ctx, app, surface_id);
        }));
    VELMORA_TRY(script::define_owned_function(ctx, handle, "show", 0,
        [app, source](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            return start_visibility(call.ctx, self, app, true, source);
        }));
    VELMORA_TRY(script::define_owned_function(ctx, handle, "hide", 0,
        [app, source](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            return start_visibility(call.ctx, self, app, false, source);
        }));
    // The alive test comes before the port is used, so a message to a closed surface throws the
    // closed error and is not sent.
    VELMORA_TRY(script::define_owned_function(ctx, handle, "postMessage", 1,
        [](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            auto* data = surface_data(call.ctx, self);
            if (!data)
                return std::unexpected(ports::borrow_error(SURFACE_CLASS));
            if (!data->alive)
                return std::unexpected(closed_surface_error());
            VELMORA_TRY_VOID(ports::emit_message(call.ctx, surface_port(call.ctx, self), call.arg(0)));
            return JSValueMakeUndefined(call.ctx);
        }));
    VELMORA_TRY(script::define_owned_function(ctx, handle, "onMessage", 1,
        [](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            if (!surface_data(call.ctx, self))
                return std::unexpected(ports::borrow_error(SURFACE_CLASS));
            return ports::add_message_listener(call.ctx, surface_port(call.ctx, self), call.arg(0));
        }));
    // The three subscriptions differ only in the event they name. The name is copied into a string
    // of its own, because each function outlives this loop.
    for (auto const& [name, event] : { std::pair { "onClose", "close" }, { "onShow", "show" }, { "onHide", "hide" } })
        VELMORA_TRY(script::define_owned_function(ctx, handle, name, 1,
            [event = std::string(event)](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
                return add_event_listener_for(call.ctx, self, event, call.arg(0));
            }));
    return {};
}

// The prototype version is bound to nothing in advance: it takes the id from `this` and the app
// from the call, where the version set by attach_surface_methods uses those given at creation.
script::NativeFunction surface_prototype_close()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto handle = VELMORA_TRY(as_handle(call.ctx, call.this_object));
        auto app = VELMORA_TRY(calling_app(call));
        return start_close(call.ctx, std::move(app), surface_data(call.ctx, handle)->id);
    };
}

script::NativeFunction surface_prototype_post_message()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto handle = VELMORA_TRY(as_handle(call.ctx, call.this_object));
        VELMORA_TRY_VOID(ports::emit_message(call.ctx, surface_port(call.ctx, handle), call.arg(0)));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction surface_prototype_on_message()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto handle = VELMORA_TRY(as_handle(call.ctx, call.this_object));
        return ports::add_message_listener(call.ctx, surface_port(call.ctx, handle), call.arg(0));
    };
}

// Listens for the same "close" event as the handle's own onClose and returns the same kind of
// unsubscribe function.
script::NativeFunction surface_prototype_on_close()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto handle = VELMORA_TRY(as_handle(call.ctx, call.this_object));
        return add_event_listener_for(call.ctx, handle, "close", call.arg(0));
    };
}

}
