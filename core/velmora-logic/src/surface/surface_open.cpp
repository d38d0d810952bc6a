// Opening one of the app's own pages (or a web address) as a surface, and the handles that
// follow it. The options are read on the worker; the host opens the surface, gives an isolated
// page its logic-side service and waits for its web view on the host executor; the handles are
// built back on the worker once the host is done.

#include "call/calling_app.h"
#include "surface_internal.h"
#include "surface_request.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/lenient.h>
#include <velmora/logic/call/capability.h>
#include <velmora/logic/call/namespaces.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/workers/app_event_bus.h>

#include <nlohmann/json.hpp>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/nyapp_error.h>
#include <velmora/surface/open_surface.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>

namespace velmora::logic::surface_api {

namespace {

using nyapp::NyAppError;
namespace host = ::velmora::surface;

// How long the opener waits for the app's logic to create an isolated page's service.
constexpr auto PAGE_SVC_WAIT = std::chrono::seconds(15);

// Carries an open from script options to finished handles, across the logic worker and the host
// executor. open_page turns its options into an internal request; open_surface registers a close
// sender under a fresh id, opens on the host and resumes on the worker through a promise.
// finish_open then moves the close sender to the id the host chose, builds the opener's handle
// and, for a page, the page's own, and fills the watcher that tells them of the close. Keyed page
// handles are entered in a registry that get_by_key reads and prunes. The host half writes its
// outcome to a shared HostOpen, which the worker reads only after the promise has settled.
std::string new_surface_id()
{
    auto uuid = base::random_uuid_v4();
    std::erase(uuid, '-');
    return "surface-" + uuid;
}

// What the host side of an open leaves for the worker.
struct HostOpen {
    // Starts as an error, so a host task that never wrote its outcome cannot be read as a
    // successful open.
    std::expected<host::PageSurface, NyAppError> opened = std::unexpected(NyAppError::runtime("surface open did not run"));
    // Set when the surface did open but its page could not be made ready; finish_open then has a
    // surface to close, unlike after a refused open.
    std::optional<script::ScriptError> page_failure;
};

// The close watcher of one surface: the handles are filled in once built; a close that comes
// before (or for an open that failed) finds none and ends there. It is the one native hold on
// the handles, for as long as the surface is open, so that their close listeners hear of its
// close; once it closed, the handles live only as long as scripts hold them.
struct Watcher {
    // Empty until the handles are built; start_watcher takes an empty opener to mean that there is
    // nobody to tell.
    std::shared_ptr<script::Protected> opener;
    std::shared_ptr<script::Protected> page_handle;
    // Kept so that its `surface` property can be removed when the surface closes.
    std::shared_ptr<script::Protected> page_object;
};

// Only records the failure. The caller must still run its `done`, or the opener's promise would
// never settle.
void fail_page(HostOpen& out, std::string message) { out.page_failure = surface_error(SurfaceErrorCode::Failed, std::move(message)); }

// Hands the creation's failure text (none on success) to `then` on a host executor thread,
// once the logic answered or PAGE_SVC_WAIT passed, whichever came first.
void await_page_svc(base::OneShotReceiver<nyapp::CreatePageResult> acked, std::move_only_function<void(std::optional<std::string>)> then)
{
    // Shared by the timer and the answer callback; `ended` decides which of the two may take
    // `then`.
    struct Wait {
        std::atomic<bool> ended { false };
        base::OneShotReceiver<nyapp::CreatePageResult> acked;
        std::move_only_function<void(std::optional<std::string>)> then;
    };
    auto wait = std::make_shared<Wait>(false, std::move(acked), std::move(then));
    // The continuation leaves the wait with the first end: the deadline's hold on the wait
    // must not keep the page and its opener alive.
    auto end = [](std::shared_ptr<Wait> const& wait, std::optional<std::string> failed) {
        // The exchange lets exactly one caller through. An answer after 2 seconds runs `then`, and
        // the timer firing at 15 seconds finds the flag set and returns.
        if (wait->ended.exchange(true))
            return;
        base::host_executor()->spawn([then = std::move(wait->then), failed = std::move(failed)]() mutable { then(std::move(failed)); });
    };
    base::host_executor()->spawn_after(PAGE_SVC_WAIT, [wait, end] { end(wait, std::string("page service creation timed out")); });
    // The notification keeps the wait until the logic answers or drops the channel.
    wait->acked.on_ready([wait, end] {
        auto answer = wait->acked.take();
        // No answer means the channel was dropped; it is reported with the same text as the
        // deadline.
        if (!answer)
            return end(wait, std::string("page service creation timed out"));
        end(wait, *answer ? std::nullopt : std::optional(answer->error()));
    });
}

// Once the isolated page's service exists (or was never needed), the open waits for its web view.
void page_svc_created(std::shared_ptr<nyapp::pages::Page> const& page, std::shared_ptr<HostOpen> const& out,
    std::move_only_function<void()> done)
{
    // Set either way: a page that was not isolated waits for no one.
    page->signal_page_svc_created();
    // Runs `done` for a ready view and for a failed one; the failure travels in `out`.
    page->wait_webview_ready([out, done = std::move(done)](std::expected<void, std::string> ready) mutable {
        if (!ready)
            fail_page(*out, ready.error());
        done();
    });
}

// The page side of a page surface, on the host executor: the isolated page gets its logic
// service from the app's logic, then the open waits for its web view.
void prepare_page(std::shared_ptr<nyapp::NyApp> const& app, std::shared_ptr<HostOpen> const& out,
    std::move_only_function<void()> done)
{
    // Both dereferences rely on open_surface, which calls here only after a successful open that
    // has a page instance id.
    auto const& opened = *out->opened;
    auto const& id = *opened.page_instance_id;
    auto instance = nyapp::NyApps::get_page_by_instance_id_str(*app, id);
    // The path the host reported comes first, then the instance's own. A path alone is not enough:
    // without a live instance the cast below gives null and the page is reported as not found.
    auto const path = opened.page_path ? opened.page_path : instance ? std::optional(instance->path()) : std::nullopt;
    if (!path) {
        fail_page(*out, fmt::format("surface page instance has no page path: {}", id));
        return done();
    }
    auto page = std::dynamic_pointer_cast<nyapp::pages::Page>(instance);
    if (!page) {
        fail_page(*out, fmt::format("E_NOT_FOUND: PageInstance not found: {}", id));
        return done();
    }
    // Only an isolated page of an app with logic needs the service; any other goes straight to the
    // wait for its web view.
    if (page->is_isolated() && app->logic_enabled()) {
        auto manager = nyapp::registry_manager();
        auto logic = manager ? manager->services().logic : nullptr;
        if (!logic) {
            fail_page(*out, "E_INTERNAL: NyApp runtime context not set in JSContext");
            return done();
        }
        auto [ack, acked] = base::make_oneshot<nyapp::CreatePageResult>();
        // When the request cannot be sent no answer is awaited, so the open ends here and not
        // after the deadline.
        if (auto sent = logic->create_page_svc_with_ack(app, *path, id, std::move(ack)); !sent) {
            fail_page(*out, "E_INTERNAL: " + sent.error().to_string());
            return done();
        }
        // The answer comes from the app's logic worker, which may be busy for a while: it is
        // awaited without holding a host executor thread, which every app's host work shares.
        return await_page_svc(std::move(acked), [page, out, done = std::move(done)](std::optional<std::string> failed) mutable {
            if (failed) {
                fail_page(*out, "E_INTERNAL: " + *failed);
                return done();
            }
            page_svc_created(page, out, std::move(done));
        });
    }
    page_svc_created(page, out, std::move(done));
}

// Closes a surface whose handles could not be delivered. It runs as a host task so that the worker
// does not wait, and the result is dropped because the opener is already being told of the
// failure.
void close_failed(std::shared_ptr<nyapp::NyApp> app, std::string id)
{
    base::spawn_host_task([app = std::move(app), id = std::move(id)] {
        (void)host::close_surface(*app, host::primary_open_surface_context().surfaces, id, "failed");
    });
}

// Asks the context's global `__nyGetPage` for the page object of an instance. Anything but an
// object counts as a missing service, so on success the caller may convert the value to an object.
Result<JSValueRef> page_object_of(JSContextRef ctx, std::string const& instance_id)
{
    auto get_page = VELMORA_TRY(script::get_property(ctx, JSContextGetGlobalObject(ctx), "__nyGetPage"));
    JSValueRef argument = script::make_string(ctx, instance_id);
    auto object = VELMORA_TRY(script::call_function(ctx, get_page, JSValueMakeUndefined(ctx), std::span(&argument, 1)));
    if (!JSValueIsObject(ctx, object))
        return std::unexpected(script::ScriptError::with_code("E_INTERNAL", "PageInstance service not found"));
    return object;
}

// Joins code and message for use inside another error: code E_INTERNAL with message "x" gives
// "E_INTERNAL: x", and without a code the message stands alone.
std::string display_text(script::ScriptError const& error)
{
    return error.code ? *error.code + ": " + error.message : error.message;
}

// The worker half of an open: handles, the page's `surface`, the close watcher.
void finish_open(JSContextRef ctx, std::shared_ptr<nyapp::NyApp> const& app, std::string const& requested_id,
    std::uint64_t token, std::shared_ptr<HostOpen> const& out, std::shared_ptr<Watcher> const& watcher, Settle& settle)
{
    // Nothing was opened, so there is no surface to close, and the sender is still filed under the
    // requested id.
    if (!out->opened) {
        unregister_closed_sender(requested_id, token);
        return settle(ctx, std::unexpected(surface_open_refusal(out->opened.error())));
    }
    auto const& opened = *out->opened;
    auto const id = opened.surface_id;
    // The host may answer with another id than the one requested. The sender has to move before
    // any exit below, because `fail` and the host's later close report look it up under the final
    // id.
    rekey_closed_senders(requested_id, id);
    // Withdraws the sender before asking for the close, so the opener gets the error alone and no
    // close event for a handle it never received.
    auto fail = [&](script::ScriptError error) {
        unregister_closed_sender(id, token);
        close_failed(app, id);
        settle(ctx, std::unexpected(std::move(error)));
    };
    if (out->page_failure)
        return fail(*out->page_failure);
    std::optional<JSValueRef> page_object;
    // A surface without a page instance has no page side: only the opener's handle is built, and
    // the second port goes unused.
    if (opened.page_instance_id) {
        auto found = page_object_of(ctx, *opened.page_instance_id);
        if (!found)
            return fail(surface_error(SurfaceErrorCode::Failed, display_text(found.error())));
        page_object = *found;
    }
    // The steps sit in one function so that each can return early, with a single place below to
    // handle the error.
    auto built = [&]() -> Result<JSObjectRef> {
        auto ports = VELMORA_TRY(ports::pair(ctx));
        auto opener = VELMORA_TRY(make_handle(ctx, id, ports.first, true));
        VELMORA_TRY_VOID(attach_surface_methods(ctx, opener, app, id, "opener"));
        // From here on the watcher has somebody to tell. Handles are built and closes handled on
        // the same worker, so a close cannot come in between the steps.
        watcher->opener = std::make_shared<script::Protected>(ctx, opener);
        if (page_object) {
            auto page_handle = VELMORA_TRY(make_handle(ctx, id, ports.second, true));
            VELMORA_TRY_VOID(attach_surface_methods(ctx, page_handle, app, id, "page"));
            auto object = JSValueToObject(ctx, *page_object, nullptr);
            // Gives the page its handle as `surface`. When that fails the opener is taken back out
            // of the watcher, which then treats the open as one that never had handles.
            if (auto set = script::set_property(ctx, object, "surface", page_handle); !set) {
                watcher->opener.reset();
                return std::unexpected(surface_error(SurfaceErrorCode::Failed, display_text(set.error())));
            }
            // The link through which finish_handle later finds the page's handle from the
            // opener's.
            VELMORA_TRY_VOID(ports::join_peers(ctx, opener, page_handle));
            watcher->page_handle = std::make_shared<script::Protected>(ctx, page_handle);
            watcher->page_object = std::make_shared<script::Protected>(ctx, object);
        }
        return opener;
    }();
    if (!built && built.error().data && built.error().code == "E_INTERNAL")
        return fail(built.error());
    settle(ctx, std::move(built));
}

// Waits for the promise that the close sender resolves. It is started before the host opens
// anything, so even a very early close is consumed.
void start_watcher(JSContextRef ctx, JSObjectRef closed, std::shared_ptr<Watcher> watcher)
{
    script::await_value(ctx, closed, [watcher](JSContextRef ctx, Result<JSValueRef> reason_value) {
        if (!watcher->opener)
            return;
        std::string reason = "unknown";
        // A failed wait, or a value that is not a string, is passed on as the reason "unknown".
        if (reason_value && JSValueIsString(ctx, *reason_value))
            reason = script::to_string(ctx, *reason_value).value_or("unknown");
        // The page loses its `surface` before either handle emits its close; the opener's handle
        // then emits before the page's.
        if (watcher->page_object)
            JSObjectDeleteProperty(ctx, watcher->page_object->object(), JSStringCreateWithUTF8CString("surface"), nullptr);
        (void)emit_close(ctx, watcher->opener->object(), reason);
        if (watcher->page_handle)
            (void)emit_close(ctx, watcher->page_handle->object(), reason);
        *watcher = {};
    });
}

}

// Settles exactly once: at once when the options or the promises fail, otherwise from finish_open.
// Options are read here, on the worker, since script values cannot be taken along to the host
// executor.
void open_surface(JSContextRef ctx, std::shared_ptr<nyapp::NyApp> app, JSObjectRef options, Settle settle)
{
    auto const policy = url_policy_of(app);
    auto read = read_open_options(ctx, options, &policy);
    if (!read)
        return settle(ctx, std::unexpected(std::move(read).error()));
    auto request = std::move(*read);
    auto const id = new_surface_id();
    // The id is chosen here so that the close sender can be registered under it before the host
    // knows of the surface.
    request.request.surface_id = id;

    // The close notification, registered before the host can close what it opens.
    auto closed = pending_promise(ctx);
    // One promise carries the close, which may come much later; this one only brings control back
    // to the worker when the host is done.
    auto hop = pending_promise(ctx);
    if (!closed || !hop)
        return settle(ctx, std::unexpected(!closed ? closed.error() : hop.error()));
    // Resolving a promise takes the reason from the reporting thread to the worker, where
    // start_watcher picks it up.
    auto const token = register_closed_sender(id, [settler = closed->settler](std::string reason) {
        settler->resolve_json(json::Value(std::move(reason)));
    });
    // Withdrawn with the context, should the surface outlive it.
    if (auto registrations = SurfaceRegistrations::of(ctx))
        registrations->add_closed(token);
    auto watcher = std::make_shared<Watcher>();
    start_watcher(ctx, closed->promise, watcher);

    auto out = std::make_shared<HostOpen>();
    base::spawn_host_task([app, request = std::move(request), out, settler = hop->settler] {
        // Written on the host executor and read on the worker without a lock: the promise is
        // settled only after the last write.
        out->opened = host::to_nyapp_result(host::open_surface_with_chrome(app, host::primary_open_surface_context(),
            request.request, request.full_chrome));
        // A refused open and a surface without a page have nothing to prepare, so the worker
        // resumes at once.
        if (!out->opened || !out->opened->page_instance_id)
            return settler->resolve_undefined();
        prepare_page(app, out, [settler] { settler->resolve_undefined(); });
    });
    // Settle can be moved but not copied; sharing it keeps the continuation below copyable.
    auto shared_settle = std::make_shared<Settle>(std::move(settle));
    // The promise's own result is ignored, because success and failure both travel in `out`.
    script::await_value(ctx, hop->promise,
        [app, id, token, out, watcher, shared_settle](JSContextRef ctx, Result<JSValueRef>) {
            finish_open(ctx, app, id, token, out, watcher, *shared_settle);
        });
}

Result<JSObjectRef> surface_registry(JSContextRef ctx)
{
    auto ns = VELMORA_TRY(surface_namespace(ctx));
    // A failed read counts as no registry yet, and a new one is made.
    if (auto existing = script::get_property(ctx, ns, "__nySurfaces"); existing && JSValueIsObject(ctx, *existing))
        return JSValueToObject(ctx, *existing, nullptr);
    JSObjectRef registry = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, ns, "__nySurfaces", registry, script::PropertyFlags::Sealed));
    return registry;
}

Result<JSObjectRef> finish_handle(JSContextRef ctx, JSObjectRef handle, std::string_view kind,
    std::optional<std::string> realized, std::optional<std::string> key, std::optional<std::string> scope)
{
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "kind", script::make_string(ctx, kind)));
    if (realized)
        VELMORA_TRY_VOID(script::set_property(ctx, handle, "realized", script::make_string(ctx, *realized)));
    if (scope)
        VELMORA_TRY_VOID(script::set_property(ctx, handle, "scope", script::make_string(ctx, *scope)));
    if (key) {
        VELMORA_TRY_VOID(script::set_property(ctx, handle, "key", script::make_string(ctx, *key)));
        // Other kinds carry the key as a property without being found by it. A second handle under
        // the same key replaces the first in the registry; the first itself is left as it was.
        if (kind == "page" || kind == "tab") {
            auto registry = VELMORA_TRY(surface_registry(ctx));
            VELMORA_TRY_VOID(script::set_property(ctx, registry, *key, handle));
        }
    }
    // The page side of a page surface mirrors what its opener's handle was finished with.
    if (JSObjectRef peer = surface_data(ctx, handle) ? ports::peer_of(ctx, handle) : nullptr) {
        // Scope is not copied to the page's handle. The data check in the condition above keeps
        // objects that are not surface handles away from the peer lookup.
        VELMORA_TRY_VOID(script::set_property(ctx, peer, "kind", script::make_string(ctx, kind)));
        if (realized)
            VELMORA_TRY_VOID(script::set_property(ctx, peer, "realized", script::make_string(ctx, *realized)));
        if (key)
            VELMORA_TRY_VOID(script::set_property(ctx, peer, "key", script::make_string(ctx, *key)));
    }
    return handle;
}

namespace {

// Names outside this list are refused. `path`, `kind` and `role` are not in it: plan_open_page
// sets them itself, so a script cannot choose them through openPage.
constexpr std::string_view OPEN_PAGE_OPTIONS[] = { "as", "chrome", "position", "size", "interaction", "query", "key" };

struct PagePlan {
    std::string placement;
    // A bare reference without protection: it has to be used within the same call, as open_page
    // does by passing it straight to open_surface.
    JSObjectRef spec;
    std::optional<std::string> key;
};

// Steps 1 to 6 need no app; the page lookup after them does, so a context without one is told
// so only once its options passed.
Result<PagePlan> plan_open_page(JSContextRef ctx, script::Context* context,
    Result<std::shared_ptr<nyapp::NyApp>> const& app, std::string const& page, JSObjectRef options)
{
    // 1. Options.
    VELMORA_TRY_VOID(reject_unknown_options(ctx, options, OPEN_PAGE_OPTIONS, "ny.surface.openPage"));
    // 2. Placements.
    std::vector<std::string> placements { "float" };
    // An array is an ordered list of preferences, so chrome or position that does not fit the
    // chosen placement is dropped; with a single name it is an error. For example, ["window",
    // "float"] with chrome "full" opens a plain float where windows are not exposed, while "float"
    // with chrome "full" is refused.
    bool as_array = false;
    if (auto as = script::get_present_property(ctx, options, "as")) {
        auto array = JSValueToObject(ctx, *as, nullptr);
        if (JSValueIsArray(ctx, *as)) {
            as_array = true;
            placements = VELMORA_TRY(collect_placements(ctx, array));
            if (placements.empty())
                return std::unexpected(invalid_surface_target("as must name at least one placement"));
        } else {
            auto text = script::to_string(ctx, *as);
            if (!text)
                return std::unexpected(invalid_surface_target("as must be a placement or an ordered array of placements"));
            placements = { *text };
        }
    }
    // 3. The first placement this host can realise.
    std::optional<std::string> chosen;
    // Stops at the first name that can be realized, so later names are not checked: ["float",
    // "other"] opens a float. Where windows are not exposed, ["window", "other"] goes on to the
    // second name and is refused for it. Without a context only "float" can be chosen.
    for (auto const& name : placements) {
        auto const trimmed = std::string(base::trim(name));
        if (trimmed != "float" && trimmed != "window")
            return std::unexpected(
                invalid_surface_target(fmt::format("as must be one of 'float' | 'window'; got {}", trimmed)));
        if (trimmed == "float" || (context && capability::exposes(*context, "surface.window"))) {
            chosen = trimmed;
            break;
        }
    }
    // Reached only when each listed name was "window" and the app does not expose that capability.
    if (!chosen)
        return std::unexpected(surface_error(SurfaceErrorCode::UnsupportedPlacement,
            fmt::format("this host build cannot realize {}; check ny.supports('surface.window') first",
                fmt::join(placements, " or "))));
    // 4. Chrome.
    auto chrome = VELMORA_TRY(read_optional_string(ctx, options, "chrome"));
    // Checked before the placement matters, so a wrong value is refused even where chrome would
    // have been dropped.
    if (chrome && *chrome != "system" && *chrome != "full")
        return std::unexpected(invalid_surface_target(fmt::format("chrome must be 'system' or 'full'; got {}", *chrome)));
    if (chrome && *chosen != "window") {
        if (!as_array)
            return std::unexpected(invalid_surface_target("chrome applies to as: 'window' only"));
        chrome.reset();
    }
    // 5. The request handed to the opener: the copied options, then the placement.
    JSObjectRef spec = JSObjectMake(ctx, nullptr, nullptr);
    // The remaining options are left out on purpose of the copy: `as` and `key` are not part of
    // the request, and chrome and position depend on the placement.
    constexpr std::string_view COPIED[] = { "size", "interaction", "query" };
    VELMORA_TRY_VOID(copy_options(ctx, options, spec, COPIED));
    // Copied without a look at its type, which is checked after the page lookup; a position
    // dropped for a window is therefore never type-checked.
    if (auto position = script::get_present_property(ctx, options, "position")) {
        if (*chosen == "float")
            VELMORA_TRY_VOID(script::set_property(ctx, spec, "position", *position));
        else if (!as_array)
            return std::unexpected(invalid_surface_target("position applies to as: 'float' only"));
    }
    if (chrome)
        VELMORA_TRY_VOID(script::set_property(ctx, spec, "chrome", script::make_string(ctx, *chrome)));
    // 6. Key.
    auto key = VELMORA_TRY(read_surface_key(ctx, options));
    // 7.1 The configured page.
    VELMORA_TRY_VOID(app);
    // The name is trimmed for the lookup only; the error repeats it as the caller wrote it.
    auto path = nyapp::find_page_path_by_name((*app)->config().config, base::trim(page));
    if (!path)
        return std::unexpected(surface_error(SurfaceErrorCode::NotDeclared, "unknown page: " + page));
    // 7.2, 7.3 The open options.
    if (auto position = script::get_present_property(ctx, spec, "position"); position && !JSValueIsString(ctx, *position))
        return std::unexpected(invalid_surface_target("position must be a string"));
    VELMORA_TRY_VOID(script::set_property(ctx, spec, "path", script::make_string(ctx, *path)));
    if (*chosen == "float") {
        VELMORA_TRY_VOID(script::set_property(ctx, spec, "kind", script::make_string(ctx, "overlay")));
        // A float without a position is centered; a window gets neither a position nor a role
        // here.
        if (!script::get_present_property(ctx, spec, "position"))
            VELMORA_TRY_VOID(script::set_property(ctx, spec, "position", script::make_string(ctx, "center")));
        VELMORA_TRY_VOID(script::set_property(ctx, spec, "role", script::make_string(ctx, "float")));
    } else {
        VELMORA_TRY_VOID(script::set_property(ctx, spec, "kind", script::make_string(ctx, "window")));
    }
    return PagePlan { *chosen, spec, std::move(key) };
}

}

// Throws only when the page argument cannot become a string or no promise can be made; later
// failures, a missing app included, reject the returned promise.
script::NativeFunction open_page()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto page = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        // Anything but an object, such as undefined or a string, counts as no options.
        JSObjectRef options = JSValueIsObject(call.ctx, call.arg(1)) ? JSValueToObject(call.ctx, call.arg(1), nullptr)
                                                                     : JSObjectMake(call.ctx, nullptr, nullptr);
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        auto plan = plan_open_page(call.ctx, call.context, app, page, options);
        if (!plan) {
            pending.settler->reject(std::move(plan).error());
            return pending.promise;
        }
        // Dereferencing the app relies on the plan: plan_open_page fails when there is none.
        open_surface(call.ctx, *app, plan->spec,
            [settler = pending.settler, placement = plan->placement, key = plan->key](
                JSContextRef ctx, Result<JSObjectRef> opened) mutable {
                if (opened)
                    opened = finish_handle(ctx, *opened, "page", placement, std::move(key), std::nullopt);
                if (opened)
                    settler->resolve(*opened);
                else
                    settler->reject(std::move(opened).error());
            });
        return pending.promise;
    };
}

namespace {

// Demands the boolean true: a missing `alive`, a failed read or a number such as 1 counts as not
// alive.
bool handle_alive(JSContextRef ctx, JSValueRef entry)
{
    auto flag = script::get_property(ctx, JSValueToObject(ctx, entry, nullptr), "alive");
    return flag && JSValueIsBoolean(ctx, *flag) && JSValueToBoolean(ctx, *flag);
}

Result<void> delete_entry(JSContextRef ctx, JSObjectRef registry, std::string const& key)
{
    JSStringRef name = JSStringCreateWithUTF8CString(key.c_str());
    JSValueRef exception = nullptr;
    JSObjectDeleteProperty(ctx, registry, name, &exception);
    JSStringRelease(name);
    if (exception)
        return std::unexpected(script::error_from_exception(ctx, exception));
    return {};
}

}

// Each call first sweeps the dead handles out of the whole registry, so closed surfaces do not
// pile up under keys that nobody asks for again.
script::NativeFunction get_by_key()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto key = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        auto registry = VELMORA_TRY(surface_registry(call.ctx));
        auto keys = VELMORA_TRY(own_keys(call.ctx, registry));
        for (auto const& name : keys) {
            // Entries that cannot be read or are not objects are left alone by the sweep.
            auto entry = script::get_property(call.ctx, registry, name);
            if (entry && JSValueIsObject(call.ctx, *entry) && !handle_alive(call.ctx, *entry))
                VELMORA_TRY_VOID(delete_entry(call.ctx, registry, name));
        }
        auto entry = VELMORA_TRY(script::get_property(call.ctx, registry, key));
        if (!JSValueIsObject(call.ctx, entry))
            return JSValueMakeUndefined(call.ctx);
        // Checked again because the sweep sees own keys only, while this read also follows the
        // prototype chain: the key "toString" finds an inherited function, which has no `alive`,
        // and the answer is undefined.
        if (handle_alive(call.ctx, entry))
            return entry;
        VELMORA_TRY_VOID(delete_entry(call.ctx, registry, key));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction watch_context()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto app = VELMORA_TRY(calling_app(call));
        auto const event = std::string(SURFACE_CONTEXT_CHANGE_EVENT);
        // An app that is no longer running gives "{}", so the listener's first call then gets an
        // empty object.
        auto context = velmora::json::parse_lenient<json::Value>(surface_context_json(app->appid()).value_or("{}"));
        // Registered before the first call; the token is what takes the listener out again if that
        // call throws.
        auto token = VELMORA_TRY(nyapp::register_app_handler(*call.context, event, call.arg(0)));
        json::Value first = json::Value::object();
        // Only these four members reach the first call, and one missing from the snapshot is left
        // out. A width that is null stays null.
        for (auto const* name : { "canDock", "sizeClass", "width", "height" })
            if (context.is_object() && context.contains(name))
                first[name] = context[name];
        JSValueRef argument = script::from_json(call.ctx, first);
        if (auto called = script::call_function(call.ctx, call.arg(0), JSValueMakeUndefined(call.ctx), std::span(&argument, 1));
            !called) {
            // A listener that throws on its first call is not kept, and the caller gets the
            // exception in place of an unsubscribe function.
            nyapp::unregister_app_handler_token(*call.context, event, token);
            return std::unexpected(std::move(called).error());
        }
        // Held through a shared pointer so that the function can empty it: the first call
        // unsubscribes, and a second finds nothing and returns undefined.
        auto unsub = std::make_shared<std::optional<nyapp::AppHandlerUnsub>>(nyapp::app_handler_unsub(*call.context, event, token));
        return script::make_function(call.ctx, "unsubscribe", 0, [unsub](script::CallArgs const& inner) -> Result<JSValueRef> {
            if (*unsub) {
                (*unsub)->unsubscribe();
                unsub->reset();
            }
            return JSValueMakeUndefined(inner.ctx);
        });
    };
}

}
