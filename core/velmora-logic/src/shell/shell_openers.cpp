// The Control app's openers of the shell window: another mini-app as the window's main or as an
// aside (opened afresh through the same preparation as ny.navigateToApp, or moved and re-targeted
// while it runs), the surfaces the application declared with the placement overrides only the
// shell may use, the built-in downloads page, and the handles of what is already open.

#include "call/calling_app.h"
#include "host/host_members.h"
#include "shell_members.h"
#include "surface/surface_internal.h"

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/routes/app_navigation_routes.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/nyapp_error.h>
#include <velmora/surface/region_moves.h>
#include <velmora/surface/shell_surfaces.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>

namespace velmora::logic::surface_api {

namespace {

using authorization::LogicRoute;
using nyapp::NyAppError;
using nyapp::NyAppOpenRegion;
namespace host = ::velmora::surface;

constexpr std::string_view OPEN_APP = "ny.shell.openApp";
// Any other key is refused before a single option is read. A new option must be added here as well
// as in `read_app_open`, or scripts that pass it are turned away.
constexpr std::string_view OPEN_APP_OPTIONS[] = { "as", "edge", "page", "query", "channel", "targetVersion" };
constexpr std::string_view OPEN_DECLARED = "ny.shell.openDeclared";
constexpr std::string_view OPEN_DECLARED_OPTIONS[] = { "key", "as", "edge" };
constexpr std::int32_t DOWNLOADS_PAGE = 1;
// Counts bytes, not characters: 100 letters of two bytes each make 200 and are too long.
constexpr std::size_t MAX_KEY_BYTES = 128;

// The arguments of the shell's openers: strings and objects are taken as they are, never
// converted.
Result<std::string> shell_string_argument(JSContextRef ctx, JSValueRef value, std::string_view label)
{
    // The number 42 is refused and does not become "42". The label opens the error text, so it
    // names both the member and the argument.
    if (!JSValueIsString(ctx, value))
        return std::unexpected(invalid_surface_target(fmt::format("{} must be a string", label)));
    auto text = script::to_string(ctx, value);
    if (!text)
        return std::unexpected(invalid_surface_target(fmt::format("{} must be a string", label)));
    return *text;
}

Result<JSObjectRef> shell_object_argument(JSContextRef ctx, JSValueRef value, std::string_view label)
{
    // Arrays pass this test, since the engine counts them as objects.
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(invalid_surface_target(fmt::format("{} must be an object", label)));
    return JSValueToObject(ctx, value, nullptr);
}

// Options left out, undefined or null are an empty object.
Result<JSObjectRef> shell_options(script::CallArgs const& call, std::string_view label)
{
    JSValueRef value = call.arg(1);
    if (call.args.size() < 2 || JSValueIsUndefined(call.ctx, value) || JSValueIsNull(call.ctx, value))
        return JSObjectMake(call.ctx, nullptr, nullptr);
    return shell_object_argument(call.ctx, value, label);
}

// The calling Control app: its context past the shell gate for the route, and its app (looked
// up once the arguments are read, as only the work after them needs it).
struct ShellCaller {
    // Borrowed from the call. The openers turn it into a handle owner before they leave the
    // worker, and the work on the host captures the app alone.
    script::Context* context;
    std::shared_ptr<nyapp::NyApp> app;
};

// The openers run this before they read an argument, so a caller without the right to the route
// gets that refusal and not one about its arguments.
Result<script::Context*> shell_gate(script::CallArgs const& call, LogicRoute route)
{
    auto* context = VELMORA_TRY(calling_context(call));
    VELMORA_TRY_VOID(authorization::require(*context, route));
    return context;
}

Result<ShellCaller> shell_caller(script::CallArgs const& call, script::Context* context)
{
    auto app = VELMORA_TRY(calling_app(call));
    return ShellCaller { context, std::move(app) };
}

// A lifecycle step of an open that failed: a registry refusal keeps its business form.
script::ScriptError open_error(NyAppError const& error)
{
    // Tested first, since the lifecycle form below would replace the registry's own error.
    if (nyapp::registry::registry_unavailable_status(error))
        return i18n::host_error_from_nyapp_error(error);
    return surface_lifecycle_error("open", error);
}

// What openApp read from its options, before anything is asked of the runtime.
struct AppOpen {
    std::string app_id;
    std::optional<std::string> edge;
    // Where the app was open when the options were read, empty when it was not. It is a snapshot:
    // the steps on the host compare against it and look at the running app again.
    std::optional<NyAppOpenRegion> current;
    NyAppOpenRegion requested = NyAppOpenRegion::Main;
    nyapp::NavigateToAppOptions options;
    nyapp::Channel channel = nyapp::Channel::Release;
};

// Each field is checked in turn and the first bad one ends the read. The order matters for the
// region: the current one is looked up, then `as` settles the requested one, and only then can
// `edge` be judged against it.
Result<AppOpen> read_app_open(JSContextRef ctx, std::string const& app_id_argument, JSObjectRef options)
{
    AppOpen open;
    open.app_id = std::string(base::trim(app_id_argument));
    if (open.app_id.empty())
        return std::unexpected(invalid_surface_target("appId must be non-empty"));
    if (auto edge = VELMORA_TRY(read_optional_string(ctx, options, "edge"))) {
        auto const trimmed = std::string(base::trim(*edge));
        // The comparison is exact after trimming: " left " is accepted and "Left" is refused.
        if (trimmed != "left" && trimmed != "right" && trimmed != "top" && trimmed != "bottom")
            return std::unexpected(invalid_surface_target(fmt::format("edge must be left, right, top, or bottom; got {}", trimmed)));
        open.edge = trimmed;
    }
    // Looked up before `as` is read, because an omitted `as` falls back on it.
    open.current = nyapp::runtime_registry::open_region(open.app_id);
    if (auto as = VELMORA_TRY(read_optional_string(ctx, options, "as"))) {
        auto const trimmed = std::string(base::trim(*as));
        if (trimmed == "main")
            open.requested = NyAppOpenRegion::Main;
        else if (trimmed == "aside")
            open.requested = NyAppOpenRegion::Aside;
        else
            return std::unexpected(invalid_surface_target(fmt::format("an app surface supports as: 'main' | 'aside'; got {}", trimmed)));
    } else {
        // Without `as` a running app stays where it is: one open as an aside is asked for as an
        // aside again, and one not open goes to main.
        open.requested = open.current.value_or(NyAppOpenRegion::Main);
    }
    // Concerns the home app only while it runs: it cannot be asked into the aside.
    if (open.requested == NyAppOpenRegion::Aside && nyapp::runtime_registry::try_get(open.app_id)) {
        auto manager = nyapp::registry_manager();
        if (manager && manager->home_app_id() == open.app_id)
            return std::unexpected(surface_error(SurfaceErrorCode::RoleLocked, "the stable root main surface cannot change role"));
    }
    // Judged on the settled region: { edge: "left" } alone is fine for an app already open as an
    // aside, but refused for one that is not open, which would go to main.
    if (open.edge && open.requested == NyAppOpenRegion::Main)
        return std::unexpected(invalid_surface_target("edge is only valid when the app opens as an aside"));
    if (auto query = script::get_present_property(ctx, options, "query")) {
        if (!JSValueIsObject(ctx, *query))
            return std::unexpected(invalid_surface_target("query must be an object"));
        auto text = script::json_stringify(ctx, *query);
        // The query must survive as a JSON object. A function has no JSON text, so "null" stands
        // in for it, and an array parses to an array; both fail the object test below.
        auto parsed = text ? velmora::json::parse_lenient<json::Value>(text->value_or("null")) : json::Value();
        if (!parsed.is_object())
            return std::unexpected(invalid_surface_target("query must be an object"));
        open.options.query = std::move(parsed);
    }
    open.options.page = VELMORA_TRY(read_optional_string(ctx, options, "page"));
    open.options.channel = VELMORA_TRY(read_optional_string(ctx, options, "channel"));
    open.options.target_version = VELMORA_TRY(read_optional_string(ctx, options, "targetVersion"));
    open.options.app_id = open.app_id;
    // An unknown channel name is refused here, before the registry is asked anything.
    auto requested = nyapp::parse_requested_channel(open.options.channel);
    if (!requested)
        return std::unexpected(invalid_surface_target(std::move(requested).error()));
    // What was asked for becomes the channel this app would really open on, which `open_app_spec`
    // compares with that of the running app.
    open.channel = nyapp::NyAppOperations(nyapp::registry_manager()).resolve_open_channel(open.app_id, *requested);
    return open;
}

// Moves a running app between the window's main and its aside. Runs on the host executor.
std::expected<void, script::ScriptError> change_role(nyapp::NyApp& target, AppOpen const& open)
{
    // A surface refusal reads as the runtime's refusal of an open would.
    auto fail = [](host::SurfaceError error) { return std::unexpected(open_error(host::to_nyapp_error(std::move(error)))); };
    // Read again from the app itself, as it may have moved or closed since the options were read.
    auto region = nyapp::NyApps::current_open_region(target);
    if (!region)
        return std::unexpected(surface_error(SurfaceErrorCode::NotDeclared, fmt::format("nyapp is not open: {}", open.app_id)));
    // Already where it should be, so there is nothing to move and no need for a window.
    if (*region == open.requested)
        return {};
    auto window = host::primary_window_controller();
    host::RegionMoveContext const moves { .window = window, .manager = nyapp::registry_manager() };
    // The tests narrow the case down. The root main is locked, any other main is demoted, and a
    // window that is missing or has no root surface cannot do the move. What remains is an app
    // open only inside another surface's navigation.
    if (open.requested == NyAppOpenRegion::Aside) {
        if (window && window->is_root_main(open.app_id))
            return std::unexpected(surface_error(SurfaceErrorCode::RoleLocked, "the stable root main surface cannot change role"));
        // An edge that was not given is passed on as an empty string.
        if (window && window->managed_surface_role(open.app_id) == host::SurfaceRole::Main) {
            if (auto moved = host::demote_main_to_aside(target, moves, open.edge.value_or("")); !moved)
                return fail(std::move(moved).error());
            return {};
        }
        if (!window || !window->switcher_snapshot().root_surface_id)
            return std::unexpected(surface_error(SurfaceErrorCode::UnsupportedPlacement, "this host cannot move a live nyapp out of main"));
        return std::unexpected(surface_error(SurfaceErrorCode::AlreadyOpenOtherRole,
            fmt::format("nyapp '{}' is open only inside another surface's app navigation", open.app_id)));
    }
    // A panel can carry an id other than the app's, so the role is asked for by the panel's id,
    // with the app's id as the fallback.
    auto const panel = nyapp::NyApps::open_panel_id(target).value_or(open.app_id);
    if (!window || window->managed_surface_role(panel) != host::SurfaceRole::Aside)
        return std::unexpected(surface_error(SurfaceErrorCode::UnsupportedPlacement, "this host cannot move a live aside into main"));
    // Held in a named variable so that it lasts through the promotion below and is let go when the
    // function returns.
    auto guard = host::try_presentation_guard(target);
    if (!guard)
        return fail(std::move(guard).error());
    if (auto moved = host::promote_aside_to_main_guarded(target, moves); !moved)
        return fail(std::move(moved).error());
    return {};
}

using Step = std::expected<void, script::ScriptError>;

// The running app, shown in the region asked for and handed the new page or query.
Step open_live(std::shared_ptr<nyapp::NyApp> const& caller, std::shared_ptr<nyapp::NyApp> const& target, AppOpen const& open)
{
    // Built before anything moves, so a page or query that cannot be used leaves the app where it
    // was. It stays empty when neither was given, and the app is then only shown.
    std::optional<nyapp::NyAppStartupOptions> reopen;
    if (open.options.page || open.options.query) {
        auto built = nyapp::build_startup_options(*target, open.options);
        if (!built)
            return std::unexpected(open_error(built.error()));
        reopen = std::move(*built);
    }
    // The move comes before the show, which is asked for the new region.
    if (open.requested != open.current)
        VELMORA_TRY_VOID(change_role(*target, open));
    auto ops = std::make_shared<nyapp::NyAppOperations>(nyapp::registry_manager());
    // Turns the callback into a result this function can wait for. A promise cannot be copied, so
    // it is shared with the callback; the wait blocks the thread it runs on, which is why this
    // belongs on the host and not on the script's worker.
    auto shown = std::make_shared<std::promise<std::expected<std::shared_ptr<nyapp::NyApp>, NyAppError>>>();
    auto shown_future = shown->get_future();
    ops->show_nyapp_in_region(caller, open.app_id, open.requested, open.edge,
        [shown](std::expected<std::shared_ptr<nyapp::NyApp>, NyAppError> result) { shown->set_value(std::move(result)); });
    if (auto result = shown_future.get(); !result)
        return std::unexpected(open_error(result.error()));
    // The new page or query is delivered last, once the app has been shown without an error.
    if (reopen)
        if (auto manager = ops->manager())
            if (auto delivered = manager->deliver_reopen(target, std::move(*reopen)); !delivered)
                return std::unexpected(open_error(delivered.error()));
    return {};
}

// The app prepared as ny.navigateToApp prepares it, then opened in its region.
Step open_fresh(std::shared_ptr<nyapp::NyApp> const& caller, AppOpen const& open)
{
    auto services = std::make_shared<nyapp::AppNavigationServices const>(nyapp::AppNavigationServices::process_wide());
    // The same bridge from callback to waiting as in `open_live`: the preparation answers through
    // the promise, and this thread blocks until it does.
    auto prepared = std::make_shared<std::promise<nyapp::PreparedOpen>>();
    auto prepared_future = prepared->get_future();
    nyapp::prepare_app_open(services, caller, open.options, [prepared](nyapp::PreparedOpen result) { prepared->set_value(std::move(result)); });
    auto startup = prepared_future.get();
    if (!startup)
        return std::unexpected(i18n::host_error_from_nyapp_error(startup.error()));
    // Copied out now, because the startup options are moved into the open and the update check
    // still needs the channel.
    auto const channel = startup->channel;
    nyapp::NyAppOperations ops(nyapp::registry_manager());
    if (auto opened = ops.open_nyapp_in_region(caller, open.app_id, open.requested, open.edge, std::move(*startup)); !opened)
        return std::unexpected(open_error(opened.error()));
    // Asked for only after the open succeeded, and only where the services provide it.
    if (services->schedule_update_check)
        services->schedule_update_check(open.app_id, channel);
    return {};
}

// Picks the way to open. An app that is not running is opened afresh. One running on the wanted
// channel is moved or shown. One on another channel is opened afresh if it keeps its region, and
// refused if it would also change region.
Step open_app_spec(std::shared_ptr<nyapp::NyApp> const& caller, AppOpen const& open)
{
    // Two looks at different times: an app that was open when the options were read but has closed
    // since counts as not running.
    auto live = open.current ? nyapp::runtime_registry::try_get(open.app_id) : nullptr;
    if (!live)
        return open_fresh(caller, open);
    bool const role_change = open.requested != open.current;
    bool const same_channel = live->channel() == open.channel;
    // For example, an app running in main on one channel and asked for as an aside on another must
    // be closed by the caller first.
    if (role_change && !same_channel)
        return std::unexpected(surface_error(SurfaceErrorCode::AlreadyOpenOtherRole,
            fmt::format("nyapp '{}' is live on another channel; close it before opening it as {}", open.app_id,
                open.requested == NyAppOpenRegion::Main ? "main" : "aside")));
    if (!same_channel)
        return open_fresh(caller, open);
    return open_live(caller, live, open);
}

// The handle of an app the shell shows, finished as kind "app".
Result<JSObjectRef> app_handle(JSContextRef ctx, HandleOwner owner, std::string const& app_id)
{
    auto handle = VELMORA_TRY(nyapp_surface_handle(ctx, std::move(owner), app_id, app_id));
    return finish_handle(ctx, handle, "app", std::nullopt, std::nullopt, std::nullopt);
}

// No value means that no key was asked for, which differs from an empty key: "" and "  " are
// errors. The length is measured after trimming.
Result<std::optional<std::string>> get_declared_key(script::CallArgs const& call)
{
    JSValueRef value = call.arg(1);
    if (call.args.size() < 2 || JSValueIsUndefined(call.ctx, value) || JSValueIsNull(call.ctx, value))
        return std::nullopt;
    auto key = std::string(base::trim(VELMORA_TRY(shell_string_argument(call.ctx, value, "ny.shell.getDeclared key"))));
    if (key.empty() || key.size() > MAX_KEY_BYTES)
        return std::unexpected(invalid_surface_target("key must be 1 to 128 UTF-8 bytes"));
    return key;
}

bool is_panel_item(std::string_view id)
{
    // A missing configuration, or one without panels, simply has no items.
    auto const* config = app_context::app_config();
    if (!config || !config->panels)
        return false;
    return std::ranges::any_of(config->panels->items, [&](auto const& item) { return item.id == id; });
}

// The id of the live instance of a declared native surface that carries `key`.
std::optional<std::string> keyed_instance(host::WindowSurfaceController& window, std::string const& declaration, std::string const& key)
{
    auto capability = window.native_declaration_capability(declaration);
    if (!capability)
        return std::nullopt;
    // The search runs inside the manager's callback and hands back a copy of the id, so no
    // reference into the graph leaves it.
    return window.with_manager([&](host::SurfaceManager& manager) -> std::optional<std::string> {
        for (auto const& surface : manager.graph.surfaces)
            if (auto identity = surface.content.native_identity(); identity && identity->first == *capability && identity->second == key)
                return surface.id;
        return std::nullopt;
    });
}

}

script::NativeFunction shell_open_app()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // A failure to make the promise is the one error that is thrown; the later ones reject it.
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // Everything that can fail while reading sits in one lambda, so each early return lands in
        // the single rejection below. The gate comes first, then the arguments, then the caller's
        // app.
        auto read = [&]() -> Result<std::pair<ShellCaller, AppOpen>> {
            auto* context = VELMORA_TRY(shell_gate(call, LogicRoute::ShellOpenApp));
            auto app_id = VELMORA_TRY(shell_string_argument(call.ctx, call.arg(0), "ny.shell.openApp appId"));
            auto options = VELMORA_TRY(shell_options(call, "ny.shell.openApp options"));
            VELMORA_TRY_VOID(reject_unknown_options(call.ctx, options, OPEN_APP_OPTIONS, OPEN_APP));
            auto open = VELMORA_TRY(read_app_open(call.ctx, app_id, options));
            auto caller = VELMORA_TRY(shell_caller(call, context));
            return std::pair { std::move(caller), std::move(open) };
        }();
        if (!read) {
            pending.settler->reject(std::move(read).error());
            return pending.promise;
        }
        // Made while still in the script call, then carried to the last step, which builds the
        // handle.
        auto owner = handle_owner(*read->first.context, read->first.app);
        // Two steps: the first does the blocking work and captures no script values; the second is
        // given a script context and settles the promise there.
        host_then<Step>(call.ctx,
            [caller = read->first.app, open = read->second]() { return open_app_spec(caller, open); },
            [owner = std::move(owner), app_id = read->second.app_id, settler = pending.settler](JSContextRef ctx, Step opened) mutable {
                if (!opened)
                    return settler->reject(std::move(opened).error());
                auto handle = app_handle(ctx, std::move(owner), app_id);
                if (!handle)
                    return settler->reject(std::move(handle).error());
                settler->resolve(*handle);
            });
        return pending.promise;
    };
}

script::NativeFunction shell_get_app()
{
    // Answers at once, so a refused route or a wrong argument throws at the call.
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(shell_gate(call, LogicRoute::ShellGetApp));
        auto app_id = std::string(base::trim(VELMORA_TRY(shell_string_argument(call.ctx, call.arg(0), "ny.shell.getApp appId"))));
        // A blank id or an app that owns no surface gives undefined, where openApp would reject a
        // blank id. The caller's app is looked up only when there is a handle to build.
        if (app_id.empty() || !app_owns_surface(app_id))
            return JSValueMakeUndefined(call.ctx);
        auto caller = VELMORA_TRY(shell_caller(call, context));
        return VELMORA_TRY(app_handle(call.ctx, handle_owner(*caller.context, caller.app), app_id));
    };
}

script::NativeFunction shell_open_declared()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // Reads in the same order as openApp. The values of `as` and `edge` are taken only as text
        // here and handed on in the spec.
        auto read = [&]() -> Result<std::pair<ShellCaller, DeclaredSurfaceSpec>> {
            auto* context = VELMORA_TRY(shell_gate(call, LogicRoute::ShellOpenDeclared));
            DeclaredSurfaceSpec spec;
            spec.surface = VELMORA_TRY(shell_string_argument(call.ctx, call.arg(0), "ny.shell.openDeclared id"));
            auto options = VELMORA_TRY(shell_options(call, "ny.shell.openDeclared options"));
            VELMORA_TRY_VOID(reject_unknown_options(call.ctx, options, OPEN_DECLARED_OPTIONS, OPEN_DECLARED));
            spec.key = VELMORA_TRY(read_surface_key(call.ctx, options));
            spec.as = VELMORA_TRY(read_optional_string(call.ctx, options, "as"));
            spec.edge = VELMORA_TRY(read_optional_string(call.ctx, options, "edge"));
            auto caller = VELMORA_TRY(shell_caller(call, context));
            return std::pair { std::move(caller), std::move(spec) };
        }();
        if (!read) {
            pending.settler->reject(std::move(read).error());
            return pending.promise;
        }
        // Copied because the callback needs it to finish the handle and may run after this call
        // has returned.
        auto const key = read->second.key;
        open_declared_surface_spec(call.ctx, handle_owner(*read->first.context, read->first.app), read->second, true,
            [settler = pending.settler, key](JSContextRef ctx, Result<DeclaredHandle> opened) {
                if (!opened)
                    return settler->reject(std::move(opened).error());
                auto finished = finish_handle(ctx, opened->handle, opened->kind, std::nullopt, key, std::nullopt);
                if (!finished)
                    return settler->reject(std::move(finished).error());
                settler->resolve(*finished);
            });
        return pending.promise;
    };
}

script::NativeFunction shell_get_declared()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(shell_gate(call, LogicRoute::ShellGetDeclared));
        auto id = VELMORA_TRY(shell_string_argument(call.ctx, call.arg(0), "ny.shell.getDeclared id"));
        // Read before the id is tested for blankness, so a key that is too long is an error even
        // with a blank id.
        auto key = VELMORA_TRY(get_declared_key(call));
        id = std::string(base::trim(id));
        auto const none = JSValueMakeUndefined(call.ctx);
        if (id.empty())
            return none;
        auto window = host::primary_window_controller();
        // An id counts as declared if the window knows it as a native surface or the configuration
        // lists it as a panel item; any other id gives undefined.
        bool const native = window && window->native_declaration_capability(id);
        if (!native && !is_panel_item(id))
            return none;
        auto caller = VELMORA_TRY(shell_caller(call, context));
        auto owner = handle_owner(*caller.context, caller.app);
        // A declaration that stands for a mini-app is answered with that app's handle. Such a
        // surface has no keyed instances, so asking with a key finds nothing.
        if (auto app_id = declared_nyapp(id)) {
            if (key || !app_owns_surface(*app_id))
                return none;
            return VELMORA_TRY(app_handle(call.ctx, std::move(owner), *app_id));
        }
        // Without a key the declaration's id is itself the surface's id. With one, the id of the
        // matching live instance takes its place, or nothing when none is open.
        std::optional<std::string> surface_id = id;
        if (key)
            surface_id = window ? keyed_instance(*window, id, *key) : std::nullopt;
        if (!surface_id)
            return none;
        // A surface without a role in the shell window is treated as not open, and so is every
        // surface when there is no window.
        auto role = window ? host::shell_surface_role(*window, *surface_id) : std::nullopt;
        if (!role)
            return none;
        auto handle = VELMORA_TRY(managed_surface_handle(call.ctx, std::move(owner), *surface_id, role));
        return VELMORA_TRY(finish_handle(call.ctx, handle, "declared", std::nullopt, key, std::nullopt));
    };
}

script::NativeFunction shell_open_builtin()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // The page name is tested before the browser capability, so an unknown page is reported as
        // such even on a host without a browser.
        auto read = [&]() -> Result<ShellCaller> {
            auto* context = VELMORA_TRY(shell_gate(call, LogicRoute::ShellOpenBuiltin));
            auto page = std::string(base::trim(VELMORA_TRY(shell_string_argument(call.ctx, call.arg(0), "ny.shell.openBuiltin page"))));
            if (page != "downloads")
                return std::unexpected(surface_error(SurfaceErrorCode::NotDeclared, fmt::format("unknown builtin page: {}", page)));
            if (!app_context::capability::browser())
                return std::unexpected(
                    surface_error(SurfaceErrorCode::UnsupportedPlacement, "built-in browser pages require capabilities.browser"));
            return shell_caller(call, context);
        }();
        if (!read) {
            pending.settler->reject(std::move(read).error());
            return pending.promise;
        }
        host_then<Step>(call.ctx,
            [app = read->app]() -> Step {
                // The runtime can be null and is tested before the user interface is reached
                // through it.
                auto const& platform = app->runtime();
                if (!platform)
                    return std::unexpected(surface_error(SurfaceErrorCode::Failed, "Platform error: platform runtime is not initialized"));
                // The user interface shows its built-in downloads page (page code 1).
                if (!platform->ui().open_builtin_browser_page(DOWNLOADS_PAGE))
                    return std::unexpected(surface_error(SurfaceErrorCode::UnsupportedPlacement, "Not supported: built-in browser page"));
                return {};
            },
            [settler = pending.settler](JSContextRef ctx, Step opened) {
                if (!opened)
                    return settler->reject(std::move(opened).error());
                // There is no surface behind this page to track, so its handle starts as a plain
                // object. `alive` and `visible` are ordinary values set once here, and this code
                // does not update them later.
                JSObjectRef page = JSObjectMake(ctx, nullptr, nullptr);
                (void)script::set_property(ctx, page, "alive", JSValueMakeBoolean(ctx, true));
                (void)script::set_property(ctx, page, "visible", JSValueMakeBoolean(ctx, true));
                auto finished = finish_handle(ctx, page, "builtin", std::string("main"), std::nullopt, std::nullopt);
                if (!finished)
                    return settler->reject(std::move(finished).error());
                settler->resolve(*finished);
            });
        return pending.promise;
    };
}

}
