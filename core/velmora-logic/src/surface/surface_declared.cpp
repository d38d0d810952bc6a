// Surfaces the application declared, opened by id from a mini-app's logic, and the mini-app
// bringing itself forward. A declared surface that shows a mini-app gets that mini-app ready
// first, is made visible, and answers with the mini-app's handle once it took the surface;
// every other declared surface answers with a handle the host manages.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "surface_internal.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/user_activation.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/service/navigation_service.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/nyapp_error.h>
#include <velmora/surface/shell_surfaces.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>

namespace velmora::logic::surface_api {

namespace {

using nyapp::NyAppError;
namespace host = ::velmora::surface;
namespace navigation = ::velmora::service::navigation;

// How long an opening waits for the declared mini-app to take its surface: 250 looks, 20 ms apart.
constexpr int APP_SURFACE_ATTEMPTS = 250;
// The first look comes at once as attempt 1, so 250 looks leave 249 pauses between them: 249 x 20
// ms = 4.98 seconds of waiting at most, not counting the time each look takes.
constexpr auto APP_SURFACE_PAUSE = std::chrono::milliseconds(20);

// Matching is exact and case-sensitive: "aside" gives Aside, while "Aside" gives no value, which
// plan_declared turns into an invalid-target error.
std::optional<host::SurfaceRole> role_named(std::string_view name)
{
    if (name == "main")
        return host::SurfaceRole::Main;
    if (name == "aside")
        return host::SurfaceRole::Aside;
    if (name == "float")
        return host::SurfaceRole::Float;
    return std::nullopt;
}

// The checked request, filled by plan_declared and then copied into the host tasks and
// continuations. The strings in it are already trimmed.
struct DeclaredOpen {
    std::string surface;
    // Never set together with target, because plan_declared refuses that pair; the keyed path can
    // therefore ignore app preparation.
    std::optional<std::string> key;
    std::optional<std::string> edge;
    // What the caller asked for through "as". It stays apart from role because a keyed opening
    // passes on the request alone, not the role the surface has now.
    std::optional<host::SurfaceRole> requested;
    // The requested role, or else the role the shell reports for the surface, or nothing when
    // neither is known.
    std::optional<host::SurfaceRole> role;
    // The id of the mini-app that the surface shows. Its presence decides whether an app must be
    // prepared and waited for.
    std::optional<std::string> target;
};

// The steps that need no host: the request's own checks, in order.
Result<DeclaredOpen> plan_declared(DeclaredSurfaceSpec const& spec, bool shell_caller)
{
    // The order below decides which error a request with several faults gets. Malformed key, edge,
    // surface and as values are reported before the permission check, so a caller without shell
    // rights who sends a bad edge hears about the edge first.
    DeclaredOpen plan;
    if (spec.key) {
        auto const key = std::string(base::trim(*spec.key));
        // The length is measured in bytes after trimming: "  tab1  " becomes "tab1" and passes
        // with 4, a key of blanks becomes empty and is refused, and 129 bytes are one too many.
        if (key.empty() || key.size() > 128)
            return std::unexpected(invalid_surface_target("key must contain 1 to 128 UTF-8 bytes"));
        plan.key = key;
    }
    if (spec.edge) {
        auto const edge = std::string(base::trim(*spec.edge));
        if (edge != "left" && edge != "right" && edge != "top" && edge != "bottom")
            return std::unexpected(invalid_surface_target(fmt::format("edge must be left, right, top, or bottom; got {}", *spec.edge)));
        plan.edge = edge;
    }
    plan.surface = std::string(base::trim(spec.surface));
    if (plan.surface.empty())
        return std::unexpected(invalid_surface_target("surface must be non-empty"));
    if (spec.as) {
        auto const as = std::string(base::trim(*spec.as));
        plan.requested = role_named(as);
        if (!plan.requested)
            return std::unexpected(invalid_surface_target(fmt::format("as must be main, aside, or float; got {}", as)));
    }
    // Any of the three overrides is enough for a refusal. A plain opening by surface id passes for
    // either kind of caller.
    if ((spec.as || plan.key || plan.edge) && !shell_caller)
        return std::unexpected(
            surface_error(SurfaceErrorCode::Denied, "declared-surface overrides are reserved; use ny.shell.openDeclared"));
    auto window = host::primary_window_controller();
    // The root surface must stay main, so asking for it as aside or float is refused here. Asking
    // for it as main is harmless and passes. A request with a key skips this check, since it goes
    // through the native opening and does not show the root surface itself.
    if (plan.requested && plan.requested != host::SurfaceRole::Main && !plan.key && window
        && window->switcher_snapshot().root_surface_id == plan.surface)
        return std::unexpected(surface_error(SurfaceErrorCode::RoleLocked, "the stable root main surface cannot change role"));
    // An explicit request wins over the role the shell reports. Without a window there is nothing
    // to ask, and the role stays empty instead of failing here; the host step reports the lack of
    // a window later.
    plan.role = plan.requested ? plan.requested : window ? host::shell_surface_role(*window, plan.surface) : std::nullopt;
    // An unknown role lets the edge through. Edge "left" with as "float" is refused, and so is
    // edge "left" without "as" on a surface the shell already holds as main.
    if (plan.edge && plan.role && plan.role != host::SurfaceRole::Aside)
        return std::unexpected(invalid_surface_target("edge is only valid for an aside surface"));
    // The content the window holds for the surface comes first; the declaration is consulted only
    // if that names no mini-app.
    if (window)
        if (auto content = window->main_surface_content(plan.surface))
            if (auto const* app = std::get_if<host::NyappContent>(&content->value))
                plan.target = app->app_id;
    if (!plan.target)
        plan.target = declared_nyapp(plan.surface);
    // This check has to come last, as the target is known only after both lookups above.
    if (plan.key && plan.target)
        return std::unexpected(
            surface_error(SurfaceErrorCode::CapabilityMissing, "key is supported only for declared native surfaces"));
    return plan;
}

// An unavailable registry keeps its own host error, so that script can tell it from a surface that
// cannot be found. Every other preparation failure is reported as not declared, with the full
// error text as detail.
script::ScriptError preparation_error(NyAppError const& error)
{
    if (nyapp::registry::registry_unavailable_status(error))
        return i18n::host_error_from_nyapp_error(error);
    return surface_error(SurfaceErrorCode::NotDeclared, error.to_string());
}

using Step = std::expected<void, script::ScriptError>;

// Wraps a host-managed handle with the kind "declared" and passes an error through unchanged. The
// other kind, "app", is given in finish_visible.
Result<DeclaredHandle> as_declared(Result<JSObjectRef> handle)
{
    VELMORA_TRY_VOID(handle);
    return DeclaredHandle { *handle, "declared" };
}
using Done = std::move_only_function<void(JSContextRef, Result<DeclaredHandle>)>;

// The target app ready to take its surface: the store's preparation (home app, registry gate,
// first install), then a live instance on the resolved channel. Runs on the host executor.
Step prepare_target(std::string const& app_id)
{
    auto ops = std::make_shared<nyapp::NyAppOperations>(nyapp::registry_manager());
    // The channel is resolved once and used for both steps, so the instance made ready belongs to
    // the channel that was prepared.
    auto const channel = ops->resolve_open_channel(app_id, std::nullopt);
    // The callback holds the promise through a shared pointer, which keeps it alive for as long as
    // the callback exists. A std::promise takes one value only, so the second operation gets its
    // own.
    auto prepared_tx = std::make_shared<std::promise<std::expected<void, NyAppError>>>();
    auto prepared_future = prepared_tx->get_future();
    ops->prepare_nyapp_open(app_id, channel, [prepared_tx](std::expected<void, NyAppError> done) { prepared_tx->set_value(std::move(done)); });
    // A failed preparation ends here, and no instance is started for an app that did not pass it.
    if (auto done = prepared_future.get(); !done)
        return std::unexpected(preparation_error(done.error()));
    auto ready_tx = std::make_shared<std::promise<std::expected<void, NyAppError>>>();
    auto ready_future = ready_tx->get_future();
    // Only success or failure crosses over; the app pointer is dropped, since the later steps find
    // the app by its id.
    ops->ensure_nyapp_ready(app_id, channel, [ready_tx](std::expected<std::shared_ptr<nyapp::NyApp>, NyAppError> ready) {
        ready_tx->set_value(ready ? std::expected<void, NyAppError> {} : std::unexpected(std::move(ready).error()));
    });
    if (auto ready = ready_future.get(); !ready)
        return std::unexpected(preparation_error(ready.error()));
    return {};
}

// Waits on the worker's timer until the app owns its surface, is placed elsewhere, or the
// attempts run out; `done` gets whether it owns the surface.
void wait_for_app_surface(JSContextRef ctx, std::string app_id, int attempt, std::move_only_function<void(JSContextRef, bool)> done)
{
    // Ownership is tested before the other two conditions, so an app that owns its surface counts
    // as a success even on the last attempt or when it also has an open region.
    if (app_owns_surface(app_id))
        return done(ctx, true);
    if (attempt >= APP_SURFACE_ATTEMPTS)
        return done(ctx, app_owns_surface(app_id));
    // The app has a region open but does not own the declared surface, so it was placed elsewhere
    // and further waiting would be of no use.
    if (nyapp::runtime_registry::open_region(app_id))
        return done(ctx, false);
    auto* context = script::context_of(ctx);
    auto poster = script::ContextPoster::create(ctx);
    if (!context || !poster)
        return;
    // The timer callback does not capture ctx. It posts through the poster, which supplies a
    // context when the look really runs. The callback `done` can only be moved, so it travels from
    // look to look and has one holder at a time.
    context->loop().add_timer(APP_SURFACE_PAUSE, [poster = *poster, app_id = std::move(app_id), attempt, done = std::move(done)]() mutable {
        poster.post([app_id = std::move(app_id), attempt, done = std::move(done)](JSContextRef ctx) mutable {
            wait_for_app_surface(ctx, std::move(app_id), attempt + 1, std::move(done));
        });
    });
}

// Runs on the worker once the host has made the surface visible. A surface without a mini-app gets
// its managed handle at once; one with a mini-app first waits for the app to take it.
void finish_visible(JSContextRef ctx, HandleOwner owner, DeclaredOpen plan, Done done)
{
    if (!plan.target)
        return done(ctx, as_declared(managed_surface_handle(ctx, owner, plan.surface, plan.role)));
    // The id is copied out first because plan is moved into the lambda within the same call, and
    // the order in which arguments are evaluated is not fixed.
    auto target = *plan.target;
    wait_for_app_surface(ctx, target, 1,
        [owner = std::move(owner), plan = std::move(plan), done = std::move(done)](JSContextRef ctx, bool owns) mutable {
            // An app that did not take the surface is no error: the surface is visible by now, so
            // the caller gets a managed handle of kind "declared".
            if (!owns)
                return done(ctx, as_declared(managed_surface_handle(ctx, owner, plan.surface, plan.role)));
            auto window = host::primary_window_controller();
            // The surface may have been hidden during the wait, so its state is read again. With
            // no window, or no answer for this surface, it counts as visible.
            bool const visible = (window ? host::shell_surface_visible(*window, plan.surface) : std::nullopt).value_or(true);
            auto handle = nyapp_surface_handle(ctx, owner, *plan.target, *plan.target);
            if (!handle)
                return done(ctx, std::unexpected(std::move(handle).error()));
            // Brings the handle into line with the state just read. If the handle already has that
            // state, mark_visible does nothing and no event is sent.
            if (auto marked = mark_visible(ctx, *handle, visible, "opener"); !marked)
                return done(ctx, std::unexpected(std::move(marked).error()));
            done(ctx, DeclaredHandle { *handle, "app" });
        });
}

}

// Control moves from the worker to the host executor and back, twice for a keyed opening. A
// request that fails planning calls `done` before this function returns, so callers must have
// their promise ready beforehand.
void open_declared_surface_spec(JSContextRef ctx, HandleOwner owner, DeclaredSurfaceSpec const& spec, bool shell_caller,
    std::move_only_function<void(JSContextRef, Result<DeclaredHandle>)> done)
{
    auto planned = plan_declared(spec, shell_caller);
    if (!planned)
        return done(ctx, std::unexpected(std::move(planned).error()));
    auto plan = std::move(*planned);
    // The callback can only be moved, yet the keyed path needs it in a second continuation.
    // Sharing it lets either continuation report the result; each path calls it once.
    auto shared_done = std::make_shared<Done>(std::move(done));
    host_then<Step>(ctx,
        [plan]() -> Step {
            // The app must be ready before its surface is shown, because the wait in
            // finish_visible begins right after this task. If preparation fails, the surface's
            // visibility is left alone.
            if (plan.target)
                VELMORA_TRY_VOID(prepare_target(*plan.target));
            // A keyed opening does not show the declared surface here; the second host task below
            // opens the native surface instead.
            if (plan.key)
                return {};
            auto window = host::primary_window_controller();
            if (!window)
                return std::unexpected(surface_error(SurfaceErrorCode::Failed, "the shell window is not available"));
            if (auto shown = host::set_shell_surface_visible(*window, plan.surface, plan.edge, plan.role, true); !shown)
                return std::unexpected(surface_lifecycle_error("open", host::to_nyapp_error(shown.error())));
            return {};
        },
        [owner = std::move(owner), plan, shared_done](JSContextRef ctx, Step prepared) mutable {
            auto& done = *shared_done;
            if (!prepared)
                return done(ctx, std::unexpected(std::move(prepared).error()));
            if (!plan.key)
                return finish_visible(ctx, std::move(owner), std::move(plan), std::move(done));
            using Opened = std::expected<std::pair<std::string, host::SurfaceRole>, script::ScriptError>;
            // The second trip to the host returns the id and role of the surface it opened. The
            // handle is built from that pair and not from the plan, because the plan's role may be
            // empty.
            host_then<Opened>(ctx,
                [plan]() -> Opened {
                    auto window = host::primary_window_controller();
                    if (!window)
                        return std::unexpected(surface_error(SurfaceErrorCode::Failed, "the shell window is not available"));
                    // The requested role is passed, not the resolved one, so with no "as" the host
                    // gets no role from this code.
                    auto opened = host::open_shell_native_surface(*window, plan.surface, *plan.key, plan.edge, plan.requested);
                    if (!opened)
                        return std::unexpected(surface_lifecycle_error("open", host::to_nyapp_error(opened.error())));
                    return *opened;
                },
                [owner = std::move(owner), shared_done](JSContextRef ctx, Opened opened) mutable {
                    if (!opened)
                        return (*shared_done)(ctx, std::unexpected(std::move(opened).error()));
                    (*shared_done)(ctx, as_declared(managed_surface_handle(ctx, owner, opened->first, opened->second)));
                });
        });
}

// Faults in converting the arguments throw at the call. Once the promise exists, failures come
// back as rejections.
script::NativeFunction open_declared()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto surface = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        std::optional<JSObjectRef> options;
        // An explicit undefined counts as no options. Any other value, null included, has to pass
        // the object check.
        if (call.args.size() > 1 && !JSValueIsUndefined(call.ctx, call.arg(1)))
            options = VELMORA_TRY(args::require_object(call.ctx, call.arg(1)));
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        if (options) {
            auto keys = own_keys(call.ctx, *options);
            if (!keys) {
                pending.settler->reject(std::move(keys).error());
                return pending.promise;
            }
            // An empty object is accepted, so openDeclared("notes", {}) works, while { edge:
            // "left" } is rejected whatever its value is.
            if (!keys->empty()) {
                pending.settler->reject(invalid_surface_target(
                    "ny.surface.openDeclared takes no options; use ny.shell.openDeclared to set key, as, or edge"));
                return pending.promise;
            }
        }
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        // The false marks a caller without shell rights. No override is set here either, so
        // plan_declared's permission check cannot refuse this call.
        open_declared_surface_spec(call.ctx, handle_owner(*call.context, *app), DeclaredSurfaceSpec { .surface = surface }, false,
            [settler = pending.settler](JSContextRef ctx, Result<DeclaredHandle> opened) {
                if (!opened)
                    return settler->reject(std::move(opened).error());
                auto finished = finish_handle(ctx, opened->handle, opened->kind, std::nullopt, std::nullopt, std::nullopt);
                if (!finished)
                    return settler->reject(std::move(finished).error());
                settler->resolve(*finished);
            });
        return pending.promise;
    };
}

namespace {

constexpr std::string_view BRING_TO_FRONT = "ny.surface.bringToFront";

// A target the dispatcher finds invalid becomes a parameter error that starts with the API name;
// any other kind is an internal error with the bare message.
script::ScriptError dispatcher_error(navigation::NavigationError const& error)
{
    if (error.kind() == navigation::NavigationError::Kind::Invalid)
        return i18n::js_invalid_parameter_error(fmt::format("{} {}", BRING_TO_FRONT, error.message()));
    return i18n::plain_error(i18n::E_INTERNAL, error.message());
}

}

script::NativeFunction bring_to_front()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // The options convert at the call; nothing after this throws.
        std::optional<std::string> page;
        std::optional<JSValueRef> query;
        if (call.args.size() > 0 && !JSValueIsUndefined(call.ctx, call.arg(0))) {
            auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
            page = VELMORA_TRY(args::optional_string(call.ctx, options, "page", "page"));
            auto raw = VELMORA_TRY(script::get_property(call.ctx, options, "query"));
            // Null and undefined both mean no query, and the target then carries an empty object.
            if (!JSValueIsUndefined(call.ctx, raw) && !JSValueIsNull(call.ctx, raw)) {
                // A primitive such as "a=1" throws at the call. Arrays and functions are objects
                // to the engine, so they pass here and are refused after serialisation, through
                // the promise.
                if (!JSValueIsObject(call.ctx, raw)) {
                    auto error = args::conversion_error("query", "Not JS Object");
                    return std::unexpected(std::move(error));
                }
                query = raw;
            }
        }
        auto context = VELMORA_TRY(calling_context(call));
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // The steps run in a lambda called on the spot, so that each early return, those inside
        // the try macros included, lands in one result that settles the promise below.
        auto settled = [&]() -> Step {
            auto caller = VELMORA_TRY(authorization::require(*context, authorization::LogicRoute::SurfaceBringToFront));
            json::Value parsed = json::Value::object();
            if (query) {
                auto text = script::json_stringify(call.ctx, *query);
                if (!text)
                    return std::unexpected(i18n::js_invalid_parameter_error(
                        fmt::format("{} query must be a plain object: {}", BRING_TO_FRONT, text.error().message)));
                // Serialisation may yield no text, as for a function; "null" stands in for it and
                // fails the object test. An array such as [1, 2] parses well but is no object, so
                // it is refused too.
                parsed = velmora::json::parse_lenient<json::Value>(text->value_or("null"));
                if (!parsed.is_object())
                    return std::unexpected(
                        i18n::js_invalid_parameter_error(fmt::format("{} query must be a plain object", BRING_TO_FRONT)));
            }
            auto const* info = logic_app(*context);
            if (!info)
                return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
            navigation::NavigationTarget target {
                navigation::NavigationTarget::App { info->app_id, page, app_context::JsonBox(std::move(parsed)) }
            };
            auto const* services = VELMORA_TRY(host_services(*context));
            // The validator is optional; without one the target goes straight on to the grant.
            if (services->validate_target)
                if (auto valid = services->validate_target(target); !valid)
                    return std::unexpected(dispatcher_error(valid.error()));
            // Taken only after the checks above have passed, so a request refused by them leaves
            // the user's grant untouched. It must come before the dispatch, which has to depend on
            // it.
            VELMORA_TRY_VOID(user_activation::take_bring_to_front_grant(caller));
            if (auto sent = navigation::dispatch::dispatch({ std::nullopt, std::move(target), navigation::NavigationSource::Banner }); !sent)
                return std::unexpected(dispatcher_error(sent.error()));
            return {};
        }();
        if (settled)
            pending.settler->resolve_undefined();
        else
            pending.settler->reject(std::move(settled).error());
        return pending.promise;
    };
}

}
