#pragma once

// The script side of surfaces: surface handles, the option readers of the openers and the
// members installed on `ny.surface`. Everything here runs on the logic worker that owns the
// script context.

#include "ports/message_port.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/logic/surface/surface.h>
#include <velmora/script/engine/engine.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {
class NyApp;
enum class NyAppOpenRegion : std::uint8_t;
}

namespace velmora::surface {
enum class SurfaceRole : std::uint8_t;
}

namespace velmora::logic::surface_api {

template<typename T>
using Result = std::expected<T, script::ScriptError>;

inline constexpr std::string_view SURFACE_CLASS = "JSSurface";

// A handle's port and peer are hidden values of the handle (see script::set_hidden), so that
// a closed handle nothing holds any more is collected with its port, its peer and its methods.
struct SurfaceData final : ports::ListenerOwner {
    std::string id;
    bool visible = true;
    bool alive = true;
};

// What a context has put in the process-wide surface registries, and the handles those wait
// for. The registrations hold the handles weakly; this service holds them, and withdraws every
// registration when the context shuts down, on the context's own thread: no registration
// outlives its context, and no script value is let go on a reporting thread.
class SurfaceRegistrations final : public script::ContextService {
public:
    // Null once the context is shutting down.
    static std::shared_ptr<SurfaceRegistrations> of(JSContextRef ctx);

    void add_closed(std::uint64_t token);
    void add_visibility(std::uint64_t token);
    void keep(std::shared_ptr<script::Protected> handle);
    // The handle's surface has closed: it is no longer kept for its registrations.
    void release(std::shared_ptr<script::Protected> const& handle);
    void on_context_shutdown(script::Context&) override;

private:
    std::vector<std::uint64_t> m_closed;
    std::vector<std::uint64_t> m_visibility;
    std::vector<std::shared_ptr<script::Protected>> m_handles;
};

SurfaceData* surface_data(JSContextRef ctx, JSValueRef value);
// The port a handle posts through and listens on; null for a value that is not a handle.
JSObjectRef surface_port(JSContextRef ctx, JSObjectRef handle);

// Handles.
Result<JSObjectRef> make_handle(JSContextRef ctx, std::string id, JSObjectRef port, bool visible);
// The same without the `visible` and `alive` properties, for builders that define members first.
Result<JSObjectRef> make_bare_handle(JSContextRef ctx, std::string id, JSObjectRef port, bool visible);
Result<JSObjectRef> add_event_listener_for(JSContextRef ctx, JSObjectRef handle, std::string event, JSValueRef listener);
Result<void> emit_close(JSContextRef ctx, JSObjectRef handle, std::string const& reason);
Result<void> mark_visible(JSContextRef ctx, JSObjectRef handle, bool visible, std::string_view source);
Result<void> ensure_surface_object_open(JSContextRef ctx, JSValueRef handle);
// The own methods of a generic handle, for the side "opener" or "page".
Result<void> attach_surface_methods(JSContextRef ctx, JSObjectRef handle, std::shared_ptr<nyapp::NyApp> app,
    std::string surface_id, std::string source);

// The class constructor refuses scripts; the prototype's methods.
std::expected<void, script::ScriptError> illegal_surface_constructor();
script::NativeFunction surface_prototype_close();
script::NativeFunction surface_prototype_post_message();
script::NativeFunction surface_prototype_on_message();
script::NativeFunction surface_prototype_on_close();

// Option readers (their failures are `invalid_arg` surface errors).
// The own enumerable string keys, in the object's order (Object.keys).
Result<std::vector<std::string>> own_keys(JSContextRef ctx, JSObjectRef object);
Result<std::optional<std::string>> read_optional_string(JSContextRef ctx, JSObjectRef object, std::string_view name);
Result<void> reject_unknown_options(JSContextRef ctx, JSObjectRef options, std::span<std::string_view const> accepted,
    std::string_view operation);
Result<void> copy_options(JSContextRef ctx, JSObjectRef from, JSObjectRef to, std::span<std::string_view const> keys);
Result<std::optional<std::string>> read_surface_key(JSContextRef ctx, JSObjectRef options);
Result<std::vector<std::string>> collect_placements(JSContextRef ctx, JSObjectRef array);
script::ScriptError invalid_surface_target(std::string message);

// `ny.surface.__nySurfaces`, made on first use.
Result<JSObjectRef> surface_registry(JSContextRef ctx);
// Writes kind, realized, scope and key, and registers keyed page and tab handles.
Result<JSObjectRef> finish_handle(JSContextRef ctx, JSObjectRef handle, std::string_view kind,
    std::optional<std::string> realized, std::optional<std::string> key, std::optional<std::string> scope);

// The generic opener: reads the internal open options, opens the surface and builds the
// opener's handle (and, for a page, the page's own). `settle` runs on the worker.
using Settle = std::move_only_function<void(JSContextRef, Result<JSObjectRef>)>;
void open_surface(JSContextRef ctx, std::shared_ptr<nyapp::NyApp> app, JSObjectRef options, Settle settle);

// What the URL rule asks of the calling app: whether its trusted-domain policy admits a host,
// and whether a decoded file path lies in its authorized folders.
struct UrlPolicy {
    std::function<bool(std::string_view host)> domain_allowed;
    std::function<bool(std::string_view path)> path_accessible;
};
UrlPolicy url_policy_of(std::shared_ptr<nyapp::NyApp> const& app);
// https on a trusted host, or a file URL inside the app's authorized paths; the target is the
// trimmed URL, otherwise unchanged.
Result<std::string> validate_url_target(std::string_view url, UrlPolicy const& policy);
// What ny.openExternal hands to the desktop: https by the rule above, mailto and tel as they are.
Result<std::string> external_target(std::string_view url, UrlPolicy const& policy);

// Who holds a handle: the app whose logic asks, by id and session; `app` is missing only in
// contexts made without a live app.
struct HandleOwner {
    std::string app_id;
    std::uint64_t session = 0;
    std::shared_ptr<nyapp::NyApp> app;
};
HandleOwner handle_owner(script::Context& context, std::shared_ptr<nyapp::NyApp> app);

// Where a running app is shown now: its region, and the surface standing for it there (its
// panel id in an aside when it has one, else its app id). None when the app does not run
// under `target_session` or is not open.
struct LivePlacement {
    nyapp::NyAppOpenRegion region;
    std::string surface_id;
};
std::optional<LivePlacement> live_nyapp_placement(std::string const& app_id, std::uint64_t target_session);
// Whether the running app holds a surface of its own in the shell window.
bool app_owns_surface(std::string const& app_id);

// The cache key of a managed handle; the surface id exactly as the caller passed it.
struct ManagedHandleKey {
    std::string app_id;
    std::uint64_t session = 0;
    std::string surface_id;
    friend auto operator<=>(ManagedHandleKey const&, ManagedHandleKey const&) = default;
};
// Ties the owner's handle caches to the context's life (once per context).
void ensure_handle_cache_scope(script::Context& context, HandleOwner const& owner);
// Subscribes the handle to the host's close and visibility reports of `surface_id`; a close
// also drops the managed handle's cache entry.
Result<void> attach_host_surface_lifecycle(JSContextRef ctx, JSObjectRef handle, std::string surface_id, bool initial_visible,
    std::optional<ManagedHandleKey> managed_key);
// The handle on a running app's surface (main or aside), the same object while it stays open
// and the target keeps its session.
Result<JSObjectRef> nyapp_surface_handle(JSContextRef ctx, HandleOwner owner, std::string target_app_id, std::string lifecycle_id);
// The handle on a shell surface the host manages, by surface id.
Result<JSObjectRef> managed_surface_handle(JSContextRef ctx, HandleOwner owner, std::string surface_id,
    std::optional<::velmora::surface::SurfaceRole> role);
// The app a declared panel of app.json shows, when it shows one.
std::optional<std::string> declared_nyapp(std::string_view surface_id);

// A declared surface to open: its id and the overrides only the shell may pass.
struct DeclaredSurfaceSpec {
    std::string surface;
    std::optional<std::string> key;
    std::optional<std::string> as;
    std::optional<std::string> edge;
};
// The handle of an opened declared surface and its kind: "app" for the mini-app that took
// the surface, "declared" for a surface the host manages.
struct DeclaredHandle {
    JSObjectRef handle;
    std::string_view kind;
};
// Opens the declared surface; `done` runs on the worker. Overrides are refused unless
// `shell_caller`.
void open_declared_surface_spec(JSContextRef ctx, HandleOwner owner, DeclaredSurfaceSpec const& spec, bool shell_caller,
    std::move_only_function<void(JSContextRef, Result<DeclaredHandle>)> done);

// The app event through which the browser tells a mini-app that a tab it owns was closed.
inline constexpr std::string_view BROWSER_TAB_CLOSED_EVENT = "__velmoraBrowserTabClosed";
// The handle of a browser tab opened for the app: it closes and activates the tab and hears
// of its close; finished as kind "tab", scope "tab", under the key when one is given.
Result<JSObjectRef> owned_browser_tab_handle(JSContextRef ctx, script::Context& context, std::string tab_id,
    std::optional<std::string> key, std::string const& placement);

// Runs `work` on the host executor (where waiting on the user interface or the store is fine)
// and continues on the context's worker with its outcome; nothing runs when the context ended.
template<class T>
void host_then(JSContextRef ctx, std::move_only_function<T()> work, std::move_only_function<void(JSContextRef, T)> then)
{
    auto poster = script::ContextPoster::create(ctx);
    if (!poster)
        return;
    base::spawn_host_task([poster = *poster, work = std::move(work), then = std::move(then)]() mutable {
        auto outcome = work();
        poster.post([then = std::move(then), outcome = std::move(outcome)](JSContextRef ctx) mutable { then(ctx, std::move(outcome)); });
    });
}

// The members of `ny.surface` and `ny.openExternal`.
script::NativeFunction open_page();
script::NativeFunction open_url();
script::NativeFunction open_declared();
script::NativeFunction bring_to_front();
script::NativeFunction open_external();
script::NativeFunction get_by_key();
script::NativeFunction watch_context();

}
