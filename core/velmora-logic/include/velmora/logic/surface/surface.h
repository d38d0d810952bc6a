#pragma once

// The script surface API's shared vocabulary and its side of the surface hooks: the surface
// errors every opener and handle reports, the close reasons scripts see, the registries through
// which host reports reach the handles on their logic workers, and the surface context.

#include <velmora/script/engine/error.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyAppError;
}
namespace velmora::platform {
class PlatformError;
}
namespace velmora::surface {
class SurfaceError;
}

namespace velmora::logic::surface_api {

enum class SurfaceErrorCode : std::uint8_t {
    UnsupportedPlacement,
    Denied,
    NotDeclared,
    InvalidArg,
    AlreadyOpenOtherRole,
    RoleLocked,
    Closed,
    CapabilityMissing,
    Failed,
};

// The reason string ("unsupported_placement", ...) and the script error kind ("E_NOT_SUPPORTED", ...).
std::string_view as_str(SurfaceErrorCode code);
std::string_view host_code(SurfaceErrorCode code);

// A script error whose `code` is the kind, whose message is `detail` unchanged (never
// localised) and whose data is exactly {"code": reason}.
script::ScriptError surface_error(SurfaceErrorCode code, std::string detail);
// A runtime failure: "failed" with the error's display text.
script::ScriptError surface_error(nyapp::NyAppError const& error);
// The same for a failure of the host's surfaces, with the display text the runtime gives it.
script::ScriptError surface_error(velmora::surface::SurfaceError const& error);
// A lifecycle step ("open", "show", "hide", "close") that failed: not found, invalid parameter,
// unsupported, conflict and role locked keep their bare detail under their own codes, and an
// app out of surfaces is invalid_arg with its bare detail; anything else is "failed" with
// "surface {op} failed: {display text}".
script::ScriptError surface_lifecycle_error(std::string_view operation, nyapp::NyAppError const& error);
// The same for the platform's failure to show or hide a surface, sorted as the runtime sorts it.
script::ScriptError surface_lifecycle_error(std::string_view operation, platform::PlatformError const& error);
// The same for a failure of the host's surfaces, sorted by the runtime's kind it reads as.
script::ScriptError surface_lifecycle_error(std::string_view operation, velmora::surface::SurfaceError const& error);
// The refusal of a host open: a placement the host cannot realise is unsupported_placement, an
// app that holds as many surfaces as it may is invalid_arg, each with the bare detail; any other
// failure is surface_error's.
script::ScriptError surface_open_refusal(nyapp::NyAppError const& error);
script::ScriptError closed_surface_error();

// "user", "programmatic", "owner_closed", "app_closed", "reclaimed", "failed" (also for
// "surface_failed") or "unknown"; the reason is trimmed and matched exactly, and an unknown
// text is logged as a warning.
std::string normalize_close_reason(std::string_view surface_id, std::optional<std::string_view> reason);

// Process-wide registrations of the handles waiting for a surface's close and visibility.
// Delivery functions are called on the reporting thread and hand the news to the handle's own
// worker; they never touch script values.
using CloseDelivery = std::function<void(std::string reason)>;
using VisibilityDelivery = std::function<void(bool visible)>;
// A close registration; its token withdraws it again.
std::uint64_t register_closed_sender(std::string const& surface_id, CloseDelivery deliver);
void unregister_closed_sender(std::string const& surface_id, std::uint64_t token);
// Moves every close registration of `from` to `to`, after those `to` already has.
void rekey_closed_senders(std::string const& from, std::string const& to);
std::uint64_t register_visibility(std::string const& surface_id, bool initial, VisibilityDelivery deliver);
// Withdraw a registration by its token alone, whatever surface it now waits for.
void withdraw_closed_sender(std::uint64_t token);
void withdraw_visibility(std::uint64_t token);
// Records `visible` as what every registration of the surface last saw, so the host's own
// report of a change a handle made is not delivered again.
void record_visibility(std::string const& surface_id, bool visible);

// The hooks the surface layer calls (filled by start-up).
bool notify_surface_closed(std::string const& surface_id, std::optional<std::string> const& reason);
bool notify_surface_visibility(std::string const& surface_id, bool visible);
bool notify_active_main_changed(std::optional<std::string> const& previous, std::optional<std::string> const& current);
void notify_surface_context_changed(std::string const& app_id);
// The app's surface context {"sizeClass", "width", "height", "canDock"} as JSON text; none
// when no app of that id runs.
std::optional<std::string> surface_context_json(std::string const& app_id);

// The app event that carries a new surface context to the app's logic.
inline constexpr std::string_view SURFACE_CONTEXT_CHANGE_EVENT = "SurfaceContextChange";

}
