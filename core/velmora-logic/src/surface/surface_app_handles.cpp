// Handles on surfaces the logic did not open itself: a running mini-app's surface (main or
// aside) and a surface of the shell window that the host manages (a declared surface). Both
// are cached per worker thread, so asking twice gives the same object while it is open, and
// both follow the host's close and visibility reports for their surface id. Host work runs on
// the host executor; the handles are only touched on their own worker.

#include "call/calling_app.h"
#include "surface_internal.h"

#include <velmora/app_context/access.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/error.h>
#include <velmora/surface/open_surface.h>
#include <velmora/surface/presence.h>
#include <velmora/surface/shell_surfaces.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <tuple>

namespace velmora::logic::surface_api {

namespace {

using nyapp::NyAppError;
using nyapp::NyAppOpenRegion;
namespace host = ::velmora::surface;

// Key for a cached mini-app handle: who asked and which running instance was asked about. Both
// session ids are part of it, so when target "b" restarts and goes from session 7 to 8, an owner
// holding the old handle gets a different key and thus a new handle.
struct AppHandleKey {
    std::string owner_appid;
    std::uint64_t owner_session = 0;
    std::string target_appid;
    std::uint64_t target_session = 0;
    // Builds references to the fields, compared left to right by operator<. A field left out here
    // would make two different keys count as equal in the map and share one handle.
    auto tie() const { return std::tie(owner_appid, owner_session, target_appid, target_session); }
    friend bool operator<(AppHandleKey const& a, AppHandleKey const& b) { return a.tie() < b.tie(); }
};

using HandleCache = std::map<AppHandleKey, std::shared_ptr<script::Protected>>;
using ManagedCache = std::map<ManagedHandleKey, std::shared_ptr<script::Protected>>;

// One of each per worker thread: a mini-app's logic always runs on the same worker.
HandleCache& app_handle_cache()
{
    thread_local HandleCache cache;
    return cache;
}

ManagedCache& managed_handle_cache()
{
    thread_local ManagedCache cache;
    return cache;
}

// Removes the entries one app session owns from both caches. The caches are thread_local, so this
// only reaches handles of the calling worker and has to run on the worker that cached them. In the
// app cache the owner is matched, not the target: handles that other apps hold on this app stay.
void purge_owner(std::string const& app_id, std::uint64_t session)
{
    std::erase_if(managed_handle_cache(), [&](auto const& entry) {
        return entry.first.app_id == app_id && entry.first.session == session;
    });
    std::erase_if(app_handle_cache(), [&](auto const& entry) {
        return entry.first.owner_appid == app_id && entry.first.owner_session == session;
    });
}

// Empties both caches of the context's app session when the context ends, so a later session
// of the same app never receives them.
class ManagedHandleCacheScope final : public script::ContextService {
public:
    // Keeps its own copy of the id and session, so the purge at shutdown does not depend on
    // anything still readable from the context.
    ManagedHandleCacheScope(std::string app_id, std::uint64_t session)
        : m_app_id(std::move(app_id))
        , m_session(session)
    {
    }
    void on_context_shutdown(script::Context&) override { purge_owner(m_app_id, m_session); }

private:
    std::string m_app_id;
    std::uint64_t m_session;
};

}

// Gives the context's single registrations object, created on first use. It is null when the JS
// context has no script context or that context is shutting down, so nothing new is registered
// after the shutdown pass; callers have to handle null.
std::shared_ptr<SurfaceRegistrations> SurfaceRegistrations::of(JSContextRef ctx)
{
    auto* context = script::context_of(ctx);
    if (!context || context->is_shutting_down())
        return nullptr;
    return context->ensure_service<SurfaceRegistrations>([] { return std::make_shared<SurfaceRegistrations>(); });
}

// Closed and visibility tokens are kept in separate lists because each kind is withdrawn through a
// different function.
void SurfaceRegistrations::add_closed(std::uint64_t token) { m_closed.push_back(token); }
void SurfaceRegistrations::add_visibility(std::uint64_t token) { m_visibility.push_back(token); }
// Holds the handle strongly, so script that dropped its own reference still gets events from the
// host reports until release or shutdown.
void SurfaceRegistrations::keep(std::shared_ptr<script::Protected> handle) { m_handles.push_back(std::move(handle)); }

void SurfaceRegistrations::release(std::shared_ptr<script::Protected> const& handle)
{
    // Shared pointers compare by address, so only this exact Protected is dropped. Another
    // Protected on the same JS object, such as the one in a cache, keeps its own hold.
    std::erase(m_handles, handle);
}

void SurfaceRegistrations::on_context_shutdown(script::Context&)
{
    // std::exchange empties the member before the loop starts, so each token is withdrawn once and
    // the list being walked is a local one that calls made meanwhile cannot change.
    for (auto token : std::exchange(m_closed, {}))
        withdraw_closed_sender(token);
    for (auto token : std::exchange(m_visibility, {}))
        withdraw_visibility(token);
    // The handles go last, after both kinds of reports have been withdrawn.
    m_handles.clear();
}

namespace {

bool handle_open(JSContextRef ctx, std::shared_ptr<script::Protected> const& handle)
{
    // Counts as closed both when the object carries no surface data and when its data is marked
    // dead, so callers need no separate null check.
    auto* data = surface_data(ctx, handle->get());
    return data && data->alive;
}

std::string_view region_name(NyAppOpenRegion region) { return region == NyAppOpenRegion::Aside ? "aside" : "main"; }

// Works out the first `visible` value of a mini-app handle. Unknown counts as visible: an app that
// is not running, has no open region, or has no shell window gives true. Otherwise only the
// Background and Hidden presentations give false.
bool initial_app_visibility(std::string const& app_id)
{
    auto app = nyapp::runtime_registry::try_get(app_id);
    if (!app)
        return true;
    auto region = nyapp::NyApps::current_open_region(*app);
    auto window = host::primary_window_controller();
    if (!region || !window)
        return true;
    auto const presence = host::shell_presence(app_id,
        *region == NyAppOpenRegion::Aside ? host::OpenRegion::Aside : host::OpenRegion::Main, nyapp::NyApps::open_panel_id(*app),
        window->presentation_plan());
    return presence.presentation != host::ShellPresentation::Background
        && presence.presentation != host::ShellPresentation::Hidden;
}

// The host part of an operation on the host executor, its outcome handed back to the worker.
template<class T>
void on_host(JSContextRef ctx, std::move_only_function<void(std::move_only_function<void(T)>)> work,
    std::move_only_function<void(JSContextRef, T)> then)
{
    // The poster is made here, on the worker, because it is the way back: the host task never uses
    // the JS context itself. `then` runs in a posted task and gets the context from the poster,
    // not the one captured at the call.
    auto poster = script::ContextPoster::create(ctx);
    if (!poster)
        return;
    base::spawn_host_task([poster = *poster, work = std::move(work), then = std::move(then)]() mutable {
        // `then` is moved out on the first call, so `work` may report its outcome once only. That
        // is why the early exits in the host steps below are written as `return done(...)`.
        work([poster, then = std::move(then)](T outcome) mutable {
            poster.post([then = std::move(then), outcome = std::move(outcome)](JSContextRef ctx) mutable {
                then(ctx, std::move(outcome));
            });
        });
    });
}

// What the host's steps answer the worker: the runtime's answer to showing an app, a step of the
// host's own in the script error, and the window's answer about a surface in the surfaces' error.
using Shown = std::expected<void, NyAppError>;
using Step = std::expected<void, script::ScriptError>;
using Outcome = std::expected<void, host::SurfaceError>;

// Defines a read-only property by calling the script's own Object.defineProperty with a descriptor
// that has a getter and no setter. Being enumerable it shows up in Object.keys, and being
// non-configurable it cannot be deleted or redefined by script. Any failing step returns its error
// and skips the rest.
Result<void> define_getter(JSContextRef ctx, JSObjectRef object, std::string_view name, script::NativeFunction getter)
{
    auto object_class = VELMORA_TRY(script::get_property(ctx, JSContextGetGlobalObject(ctx), "Object"));
    auto define = VELMORA_TRY(script::get_property(ctx, JSValueToObject(ctx, object_class, nullptr), "defineProperty"));
    JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, descriptor, "get", script::make_function(ctx, name, 0, std::move(getter))));
    VELMORA_TRY_VOID(script::set_property(ctx, descriptor, "enumerable", JSValueMakeBoolean(ctx, true)));
    VELMORA_TRY_VOID(script::set_property(ctx, descriptor, "configurable", JSValueMakeBoolean(ctx, false)));
    JSValueRef arguments[] = { object, script::make_string(ctx, name), descriptor };
    VELMORA_TRY(script::call_function(ctx, define, object_class, arguments));
    return {};
}

Result<void> define_listener_methods(JSContextRef ctx, JSObjectRef handle)
{
    // One loop covers the three methods: calling handle.onHide(fn), for example, registers fn for
    // the event "hide" on the handle it was defined on.
    for (auto const& [name, event] : { std::pair { "onShow", "show" }, { "onHide", "hide" }, { "onClose", "close" } })
        VELMORA_TRY(script::define_owned_function(ctx, handle, name, 1,
            [event = std::string(event)](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
                return add_event_listener_for(call.ctx, self, event, call.arg(0));
            }));
    return {};
}

// A method of the handle whose operation keeps the handle (as `self`) while it runs.
template<class Operation>
Result<void> define_operation(JSContextRef ctx, JSObjectRef handle, std::string_view name, Operation operation)
{
    // The operation receives the handle as an argument instead of capturing it. A Protected
    // captured in a function that the handle itself owns would hold the handle for as long as the
    // handle lives, so it could never be collected.
    VELMORA_TRY(script::define_owned_function(ctx, handle, name, 0,
        [operation = std::move(operation)](script::CallArgs const& call, JSObjectRef owner) -> Result<JSValueRef> {
            return operation(call.ctx, std::make_shared<script::Protected>(call.ctx, owner));
        }));
    return {};
}

// A new handle of the class whose port's other end nothing holds.
Result<JSObjectRef> lone_handle(JSContextRef ctx, std::string id, bool visible)
{
    // Only the first port goes into the handle; the second is dropped when this function returns.
    auto ports = VELMORA_TRY(ports::pair(ctx));
    return make_bare_handle(ctx, std::move(id), ports.first, visible);
}

// `visible` and `alive` come right after `realized`.
Result<void> set_state(JSContextRef ctx, JSObjectRef handle, bool visible)
{
    // Properties are enumerated in the order they are added, so these calls have to follow the
    // definition of the `realized` getter to keep the order that script sees.
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, visible)));
    return script::set_property(ctx, handle, "alive", JSValueMakeBoolean(ctx, true));
}

// Mini-app handles.

struct AppTarget {
    std::string app_id;
    // Session of the instance the handle was made for, or 0 when the app was not running at that
    // time.
    std::uint64_t session = 0;
};

// Common check before showing or hiding: the handle must carry surface data, be alive, and its
// target must still run in the same session with an open region. On success it returns where the
// app is now, so callers act on the present region and not the one at creation.
Result<LivePlacement> ensure_nyapp_surface_open(JSContextRef ctx, JSObjectRef handle, AppTarget const& target)
{
    auto* data = surface_data(ctx, handle);
    if (!data)
        return std::unexpected(ports::borrow_error(SURFACE_CLASS));
    if (!data->alive)
        return std::unexpected(closed_surface_error());
    auto placement = live_nyapp_placement(target.app_id, target.session);
    if (!placement) {
        // The app went away without this handle having been closed. The close event is sent now,
        // so script learns of it, and the caller still gets the closed-surface error. A failure
        // while sending it is returned in place of that error.
        VELMORA_TRY_VOID(emit_close(ctx, handle, "app_closed"));
        return std::unexpected(closed_surface_error());
    }
    return *placement;
}

// Hides an aside through the owner's shell, else through the platform.
// An app that is no longer active is not_declared; any other failure is "failed" with its text.
Step hide_nyapp_aside(std::string const& app_id, std::string const& surface_id)
{
    // A failure in the window is not reported; it leads on to the platform path below. With no
    // window the platform path is used directly.
    if (auto window = host::primary_window_controller())
        if (host::set_shell_surface_visible(*window, surface_id, std::nullopt, std::nullopt, false))
            return {};
    auto app = nyapp::runtime_registry::try_get(app_id);
    if (!app)
        return std::unexpected(surface_error(SurfaceErrorCode::NotDeclared, fmt::format("nyapp is not active: {}", app_id)));
    auto platform = app->runtime();
    if (!platform)
        return std::unexpected(surface_error(SurfaceErrorCode::Failed, "platform runtime is not initialized"));
    if (auto hidden = platform->hide_nyapp(app_id, app->session().id()); !hidden)
        return std::unexpected(surface_error(SurfaceErrorCode::Failed, hidden.error().to_string()));
    // Reached only after the platform has hidden the app, so the window's registration of the
    // aside is kept if hiding failed. A missing window is not an error here.
    if (auto window = host::primary_window_controller())
        host::unregister_host_aside_app(*window, surface_id);
    return {};
}

// Shows the target again in the region it occupies now. Checks run on the worker, the show runs on
// the host, and the promise settles back on the worker. Problems with the handle reject the
// promise and are not thrown, so script has one place to handle them.
Result<JSValueRef> app_show(JSContextRef ctx, std::shared_ptr<script::Protected> self, HandleOwner owner, AppTarget target)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    auto placement = ensure_nyapp_surface_open(ctx, self->object(), target);
    if (!placement) {
        pending.settler->reject(std::move(placement).error());
        return pending.promise;
    }
    on_host<Shown>(ctx,
        [owner, app_id = target.app_id, region = placement->region](std::move_only_function<void(Shown)> done) mutable {
            nyapp::NyAppOperations(nyapp::registry_manager())
                .show_nyapp_in_region(owner.app, app_id, region, std::nullopt,
                    [done = std::move(done)](std::expected<std::shared_ptr<nyapp::NyApp>, NyAppError> shown) mutable {
                        // Drops the app pointer from the result, so only success or the error
                        // travels back to the worker.
                        done(shown ? Shown {} : Shown(std::unexpected(std::move(shown).error())));
                    });
        },
        [self, settler = pending.settler](JSContextRef ctx, Shown shown) {
            if (!shown) {
                // An unavailable registry gets its own translated host error; every other failure
                // is reported as a failed "open".
                if (nyapp::registry::registry_unavailable_status(shown.error()))
                    return settler->reject(i18n::host_error_from_nyapp_error(shown.error()));
                return settler->reject(surface_lifecycle_error("open", shown.error()));
            }
            // The handle is marked only after the host succeeded, so a failed show leaves its
            // `visible` as it was. "opener" names the source of the change, where host reports use
            // "shell".
            if (auto marked = mark_visible(ctx, self->object(), true, "opener"); !marked)
                return settler->reject(std::move(marked).error());
            settler->resolve_undefined();
        });
    return pending.promise;
}

// Same path as app_show, but only for asides. The region is read at the time of the call, so a
// handle whose app moved from the aside to main starts to reject, and the other way round.
Result<JSValueRef> app_hide(JSContextRef ctx, std::shared_ptr<script::Protected> self, AppTarget target)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    auto placement = ensure_nyapp_surface_open(ctx, self->object(), target);
    if (!placement) {
        pending.settler->reject(std::move(placement).error());
        return pending.promise;
    }
    if (placement->region == NyAppOpenRegion::Main) {
        pending.settler->reject(
            surface_error(SurfaceErrorCode::RoleLocked, "a main surface cannot be hidden; select another main or close it"));
        return pending.promise;
    }
    on_host<Step>(ctx,
        [app_id = target.app_id, surface_id = placement->surface_id](std::move_only_function<void(Step)> done) {
            done(hide_nyapp_aside(app_id, surface_id));
        },
        [self, settler = pending.settler](JSContextRef ctx, Step hidden) {
            if (!hidden)
                return settler->reject(std::move(hidden).error());
            if (auto marked = mark_visible(ctx, self->object(), false, "opener"); !marked)
                return settler->reject(std::move(marked).error());
            settler->resolve_undefined();
        });
    return pending.promise;
}

// Closing is idempotent: a handle that is already closed resolves without host work, and one whose
// app is gone gets its close event and then resolves. Otherwise an aside is hidden, the app closed
// and the owner's record of the surface dropped, in that order, and the first failure ends the
// sequence.
Result<JSValueRef> app_close(JSContextRef ctx, std::shared_ptr<script::Protected> self, HandleOwner owner, AppTarget target)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    auto* data = surface_data(ctx, self->get());
    if (!data) {
        pending.settler->reject(ports::borrow_error(SURFACE_CLASS));
        return pending.promise;
    }
    if (!data->alive) {
        pending.settler->resolve_undefined();
        return pending.promise;
    }
    auto placement = live_nyapp_placement(target.app_id, target.session);
    if (!placement) {
        if (auto closed = emit_close(ctx, self->object(), "app_closed"); !closed)
            pending.settler->reject(std::move(closed).error());
        else
            pending.settler->resolve_undefined();
        return pending.promise;
    }
    // Only the main surface that is the switcher's root is refused. With root "home", closing
    // "home" rejects with RoleLocked, while another main "notes" goes on to the host steps.
    // Without a window there is no root to compare with.
    if (placement->region == NyAppOpenRegion::Main)
        if (auto window = host::primary_window_controller();
            window && window->switcher_snapshot().root_surface_id == placement->surface_id) {
            pending.settler->reject(surface_error(SurfaceErrorCode::RoleLocked, "the stable root main surface cannot be closed"));
            return pending.promise;
        }
    // Failures of the host steps reach the worker as script errors.
    on_host<Step>(ctx,
        [owner, app_id = target.app_id, placement = *placement](std::move_only_function<void(Step)> done) {
            // An aside that cannot be hidden is not closed either: the hide error is passed on and
            // the app keeps running.
            if (placement.region == NyAppOpenRegion::Aside)
                if (auto hidden = hide_nyapp_aside(app_id, placement.surface_id); !hidden)
                    return done(std::move(hidden));
            if (auto closed = nyapp::NyAppOperations(nyapp::registry_manager()).close_nyapp(app_id); !closed)
                return done(std::unexpected(surface_error(SurfaceErrorCode::Failed, closed.error().to_string())));
            // The owner's app is null when the handle was asked for without a mini-app, in which
            // case there is no record to drop and the dereference must be skipped.
            if (owner.app)
                host::forget_surface_with_reason(
                    *owner.app, host::primary_open_surface_context().surfaces, placement.surface_id, "programmatic");
            done({});
        },
        [self, id = target.app_id, settler = pending.settler](JSContextRef ctx, Step closed) {
            if (!closed)
                return settler->reject(std::move(closed).error());
            // The event carries "programmatic" so listeners can tell this close from "app_closed",
            // which is used when the app was found gone.
            if (auto emitted = emit_close(ctx, self->object(), "programmatic"); !emitted)
                return settler->reject(std::move(emitted).error());
            (void)notify_surface_closed(id, std::string("programmatic"));
            settler->resolve_undefined();
        });
    return pending.promise;
}

// Managed handles.

std::optional<host::SurfaceRole> window_role(std::string const& id)
{
    // Empty when there is no window or the window gives no role for the id, so callers have to
    // supply their own fallback.
    auto window = host::primary_window_controller();
    return window ? host::shell_surface_role(*window, id) : std::nullopt;
}

// Serves both show and hide of a declared surface; `show` picks the direction, the word in the
// error and the value stored on the handle. The surface must still be open for the host to be
// asked.
Result<JSValueRef> managed_visibility(JSContextRef ctx, std::shared_ptr<script::Protected> self, std::string id, bool show)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    if (auto open = ensure_surface_object_open(ctx, self->get()); !open) {
        pending.settler->reject(std::move(open).error());
        return pending.promise;
    }
    auto const role = window_role(id);
    // An empty role never equals Main, so hiding a surface whose role is unknown goes on to the
    // host, which then gives the answer. Showing a main surface is allowed.
    if (!show && role == host::SurfaceRole::Main) {
        pending.settler->reject(
            surface_error(SurfaceErrorCode::RoleLocked, "a main surface cannot be hidden; close it instead"));
        return pending.promise;
    }
    on_host<Outcome>(ctx,
        [id, role, show](std::move_only_function<void(Outcome)> done) {
            // The window is looked up again on the host, because it can disappear between the call
            // on the worker and this task.
            auto window = host::primary_window_controller();
            if (!window)
                return done(std::unexpected(host::SurfaceError::runtime("the shell window is not available")));
            done(host::set_shell_surface_visible(*window, id, std::nullopt, role, show));
        },
        [self, show, settler = pending.settler](JSContextRef ctx, Outcome changed) {
            if (!changed)
                return settler->reject(surface_lifecycle_error(show ? "show" : "hide", changed.error()));
            if (auto marked = mark_visible(ctx, self->object(), show, "opener"); !marked)
                return settler->reject(std::move(marked).error());
            settler->resolve_undefined();
        });
    return pending.promise;
}

// Closes a declared surface through the window. A closed handle resolves at once, so a second call
// is harmless. `role_cell` is the cell the `realized` getter also updates.
Result<JSValueRef> managed_close(JSContextRef ctx, std::shared_ptr<script::Protected> self, ManagedHandleKey key,
    std::shared_ptr<host::SurfaceRole> role_cell)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    if (!handle_open(ctx, self)) {
        pending.settler->resolve_undefined();
        return pending.promise;
    }
    auto const id = key.surface_id;
    // Prefers the window's present role and falls back to the last one seen, for instance Aside
    // from creation if the window no longer reports any.
    auto const role = window_role(id).value_or(*role_cell);
    on_host<Outcome>(ctx,
        [id, role](std::move_only_function<void(Outcome)> done) {
            auto window = host::primary_window_controller();
            if (!window)
                return done(std::unexpected(host::SurfaceError::runtime("the shell window is not available")));
            done(host::close_shell_managed_surface(*window, id, role));
        },
        [self, key, settler = pending.settler](JSContextRef ctx, Outcome closed) {
            if (!closed)
                return settler->reject(surface_lifecycle_error("close", closed.error()));
            // Checked again because the host's own close report may have reached this worker while
            // the task was running; the close event is then already out and must not be sent
            // twice.
            if (handle_open(ctx, self))
                if (auto emitted = emit_close(ctx, self->object(), normalize_close_reason(key.surface_id, "programmatic"));
                    !emitted)
                    return settler->reject(std::move(emitted).error());
            // Removed by key, so the next request for this surface id builds a new handle instead
            // of looking at the closed one.
            managed_handle_cache().erase(key);
            (void)notify_surface_closed(key.surface_id, std::string("programmatic"));
            settler->resolve_undefined();
        });
    return pending.promise;
}

}

// Names the owner that cache keys are built from. The logic app's values are taken first and a
// given mini-app overrides both, so id and session always come from the same source. With neither,
// the id is empty and the session 0.
HandleOwner handle_owner(script::Context& context, std::shared_ptr<nyapp::NyApp> app)
{
    HandleOwner owner;
    if (auto const* info = logic_app(context)) {
        owner.app_id = info->app_id;
        owner.session = info->session_id;
    }
    if (app) {
        owner.app_id = app->appid();
        owner.session = app->session().id();
    }
    // Moved last, since the id and session above are read through `app`.
    owner.app = std::move(app);
    return owner;
}

// Tells where the target is open, or nothing if it is not running, runs in another session or has
// no open region. The session check keeps a handle made for session 7 from acting on the same app
// restarted as session 8.
std::optional<LivePlacement> live_nyapp_placement(std::string const& app_id, std::uint64_t target_session)
{
    auto app = nyapp::runtime_registry::try_get(app_id);
    if (!app || app->session().id() != target_session)
        return std::nullopt;
    auto region = nyapp::NyApps::current_open_region(*app);
    if (!region)
        return std::nullopt;
    // An aside is known by its panel id when it has a non-empty one, otherwise by the app id. App
    // "notes" in panel "side" gives {Aside, "side"}; open in main it gives {Main, "notes"}.
    if (*region == NyAppOpenRegion::Aside)
        if (auto panel = nyapp::NyApps::open_panel_id(*app); panel && !panel->empty())
            return LivePlacement { *region, *panel };
    return LivePlacement { *region, app_id };
}

// An app in the aside always owns its surface. One in main does only if the window gives it the
// Main role, or if the switcher has no root surface yet. Without a window the answer for main is
// false.
bool app_owns_surface(std::string const& app_id)
{
    auto app = nyapp::runtime_registry::try_get(app_id);
    if (!app)
        return false;
    auto region = nyapp::NyApps::current_open_region(*app);
    if (!region)
        return false;
    if (*region == NyAppOpenRegion::Aside)
        return true;
    auto window = host::primary_window_controller();
    if (!window)
        return false;
    if (window->managed_surface_role(app_id) == host::SurfaceRole::Main)
        return true;
    return !window->switcher_snapshot().root_surface_id.has_value();
}

// Installs the purge service once per context; later calls return at the first check. It is called
// before a handle is looked up or cached.
void ensure_handle_cache_scope(script::Context& context, HandleOwner const& owner)
{
    if (!context.is_shutting_down() && context.service<ManagedHandleCacheScope>())
        return;
    // When the service cannot be installed no shutdown call will clean up for this owner, so its
    // entries are purged right away.
    if (context.is_shutting_down() || !context.set_service(std::make_shared<ManagedHandleCacheScope>(owner.app_id, owner.session)))
        purge_owner(owner.app_id, owner.session);
}

// Connects a handle to the host's close and visibility reports for one surface id. The reports may
// arrive on other threads, so each one only posts a task and the handle is touched inside it. The
// tokens are stored with the context's registrations, which withdraw them at shutdown.
Result<void> attach_host_surface_lifecycle(JSContextRef ctx, JSObjectRef handle, std::string surface_id, bool initial_visible,
    std::optional<ManagedHandleKey> managed_key)
{
    auto poster = VELMORA_TRY(script::ContextPoster::create(ctx));
    auto registrations = SurfaceRegistrations::of(ctx);
    if (!registrations)
        return std::unexpected(script::ScriptError::context_closed());
    auto self = std::make_shared<script::Protected>(ctx, handle);
    // The registrations hold the only lasting reference to this Protected, since the caches use
    // one of their own. Once it is released the weak pointers expire, and later visibility reports
    // do nothing.
    registrations->keep(self);
    // The registrations may be dropped on any thread: they hold the handle weakly, and only the
    // tasks on the handle's own worker hold it, for as long as they run.
    std::weak_ptr<script::Protected> weak = self;
    std::weak_ptr<SurfaceRegistrations> weak_registrations = registrations;
    registrations->add_closed(register_closed_sender(surface_id, [poster, weak, weak_registrations, managed_key](std::string reason) {
        poster.post([weak, weak_registrations, managed_key, reason = std::move(reason)](JSContextRef ctx) {
            if (auto self = weak.lock()) {
                // A close started through the handle may already have sent the event, so it is
                // sent only while the handle is still open.
                if (handle_open(ctx, self))
                    (void)emit_close(ctx, self->object(), reason);
                if (auto registrations = weak_registrations.lock())
                    registrations->release(self);
            }
            // Only declared surfaces pass a key. Closed mini-app handles stay in their cache until
            // the next request for any mini-app handle drops them.
            if (managed_key)
                managed_handle_cache().erase(*managed_key);
        });
    }));
    registrations->add_visibility(register_visibility(surface_id, initial_visible, [poster, weak](bool visible) {
        poster.post([weak, visible](JSContextRef ctx) {
            if (auto self = weak.lock())
                (void)mark_visible(ctx, self->object(), visible, "shell");
        });
    }));
    return {};
}

// Returns the cached handle for this owner and target instance, or builds one. `lifecycle_id` is
// the id whose host reports the new handle follows; it is separate from the app id the handle
// carries. An app that is not running still gets a handle, and its operations then find no
// placement and close it.
Result<JSObjectRef> nyapp_surface_handle(JSContextRef ctx, HandleOwner owner, std::string target_app_id, std::string lifecycle_id)
{
    auto running = nyapp::runtime_registry::try_get(target_app_id);
    AppTarget const target { target_app_id, running ? running->session().id() : 0 };
    if (auto* context = script::context_of(ctx))
        ensure_handle_cache_scope(*context, owner);
    bool const visible = initial_app_visibility(target_app_id);
    AppHandleKey const key { owner.app_id, owner.session, target.app_id, target.session };
    auto placement = live_nyapp_placement(target.app_id, target.session);

    std::shared_ptr<script::Protected> found;
    {
        auto& cache = app_handle_cache();
        std::erase_if(cache, [&](auto const& entry) { return !handle_open(ctx, entry.second); });
        if (auto entry = cache.find(key); entry != cache.end()) {
            found = entry->second;
            if (!placement)
                cache.erase(entry);
        }
    }
    if (found) {
        if (!placement) {
            VELMORA_TRY_VOID(emit_close(ctx, found->object(), "app_closed"));
        } else {
            // A reused handle is brought up to date before it is returned, as the app may have
            // been shown, hidden or moved since the last request. Reading `realized` is done for
            // its getter, which refreshes the remembered region.
            VELMORA_TRY_VOID(mark_visible(ctx, found->object(), visible, "shell"));
            (void)script::get_property(ctx, found->object(), "realized");
            return found->object();
        }
    }

    auto handle = VELMORA_TRY(lone_handle(ctx, target.app_id, visible));
    auto self = std::make_shared<script::Protected>(ctx, handle);
    // Last known region, shared with the getter. If the app was read as "aside" and then closes,
    // `realized` keeps answering "aside" instead of failing.
    auto remembered = std::make_shared<NyAppOpenRegion>(placement ? placement->region : NyAppOpenRegion::Main);
    if (auto now = live_nyapp_placement(target.app_id, target.session))
        *remembered = now->region;
    VELMORA_TRY_VOID(define_getter(ctx, handle, "realized", [target, remembered](script::CallArgs const& call) -> Result<JSValueRef> {
        if (auto now = live_nyapp_placement(target.app_id, target.session))
            *remembered = now->region;
        return script::make_string(call.ctx, region_name(*remembered));
    }));
    VELMORA_TRY_VOID(set_state(ctx, handle, visible));
    VELMORA_TRY_VOID(define_operation(ctx, handle, "show", [owner, target](JSContextRef ctx, auto self) {
        return app_show(ctx, std::move(self), owner, target);
    }));
    VELMORA_TRY_VOID(define_operation(ctx, handle, "hide", [target](JSContextRef ctx, auto self) {
        return app_hide(ctx, std::move(self), target);
    }));
    VELMORA_TRY_VOID(define_operation(ctx, handle, "close", [owner, target](JSContextRef ctx, auto self) {
        return app_close(ctx, std::move(self), owner, target);
    }));
    VELMORA_TRY_VOID(define_listener_methods(ctx, handle));
    VELMORA_TRY_VOID(attach_host_surface_lifecycle(ctx, handle, std::move(lifecycle_id), visible, std::nullopt));
    // Cached as the last step, so a handle whose setup failed part way is never handed out later.
    app_handle_cache().insert_or_assign(key, self);
    return handle;
}

// Finds the mini-app behind a declared panel. Both the id and the Nyapp content kind must match,
// so a panel with other content gives nothing, as does a missing configuration or one without
// panels.
std::optional<std::string> declared_nyapp(std::string_view surface_id)
{
    auto const* config = app_context::app_config();
    if (!config || !config->panels)
        return std::nullopt;
    for (auto const& item : config->panels->items)
        if (item.id == surface_id && item.content.kind == app_context::PanelContentKind::Nyapp)
            return item.content.app_id;
    return std::nullopt;
}

// Returns the cached handle of a declared surface or builds one, like nyapp_surface_handle, but
// keyed by surface id. A role given by the caller wins over the one the window reports at
// creation.
Result<JSObjectRef> managed_surface_handle(JSContextRef ctx, HandleOwner owner, std::string surface_id,
    std::optional<::velmora::surface::SurfaceRole> role)
{
    if (auto* context = script::context_of(ctx))
        ensure_handle_cache_scope(*context, owner);
    auto const initial_role = role ? role : window_role(surface_id);
    auto const shown = [&] {
        auto window = host::primary_window_controller();
        return window ? host::shell_surface_visible(*window, surface_id) : std::nullopt;
    }();
    // With no window or no answer from it, the surface is taken to be visible.
    bool const visible = shown.value_or(true);
    ManagedHandleKey const key { owner.app_id, owner.session, surface_id };

    std::shared_ptr<script::Protected> found;
    {
        auto& cache = managed_handle_cache();
        // Drops what earlier sessions of this app left on the worker. Entries of other apps are
        // kept, as are those of the present session.
        std::erase_if(cache, [&](auto const& entry) {
            return entry.first.app_id == key.app_id && entry.first.session != key.session;
        });
        if (auto entry = cache.find(key); entry != cache.end())
            found = entry->second;
    }
    // A found but closed handle is not returned; the new one built below replaces it under the
    // same key through insert_or_assign.
    if (found && handle_open(ctx, found)) {
        VELMORA_TRY_VOID(mark_visible(ctx, found->object(), visible, "shell"));
        (void)script::get_property(ctx, found->object(), "realized");
        return found->object();
    }

    auto handle = VELMORA_TRY(lone_handle(ctx, surface_id, visible));
    auto self = std::make_shared<script::Protected>(ctx, handle);
    // Aside is the fallback when neither the caller nor the window knows the role. The cell is
    // shared by the getter and by close, so a role seen by reading `realized` is also the fallback
    // for closing.
    auto role_cell = std::make_shared<host::SurfaceRole>(initial_role.value_or(host::SurfaceRole::Aside));
    VELMORA_TRY_VOID(define_getter(ctx, handle, "realized", [surface_id, role_cell](script::CallArgs const& call) -> Result<JSValueRef> {
        if (auto now = window_role(surface_id))
            *role_cell = *now;
        return script::make_string(call.ctx, host::as_str(*role_cell));
    }));
    VELMORA_TRY_VOID(set_state(ctx, handle, visible));
    VELMORA_TRY_VOID(define_operation(ctx, handle, "show", [surface_id](JSContextRef ctx, auto self) {
        return managed_visibility(ctx, std::move(self), surface_id, true);
    }));
    VELMORA_TRY_VOID(define_operation(ctx, handle, "hide", [surface_id](JSContextRef ctx, auto self) {
        return managed_visibility(ctx, std::move(self), surface_id, false);
    }));
    VELMORA_TRY_VOID(define_operation(ctx, handle, "close", [key, role_cell](JSContextRef ctx, auto self) {
        return managed_close(ctx, std::move(self), key, role_cell);
    }));
    VELMORA_TRY_VOID(define_listener_methods(ctx, handle));
    VELMORA_TRY_VOID(attach_host_surface_lifecycle(ctx, handle, surface_id, visible, key));
    managed_handle_cache().insert_or_assign(key, self);
    return handle;
}

}
