// The one error vocabulary of the script surface API. Surface errors are not localised and
// carry no business code: their message is the detail as given and their data names the reason.

#include <velmora/logic/surface/surface.h>

#include <velmora/json/value.h>

#include <nlohmann/json.hpp>
#include <velmora/nyapp/package/error.h>
#include <velmora/platform/error.h>
#include <velmora/surface/nyapp_error.h>

#include <array>

namespace velmora::logic::surface_api {

namespace {

// One row per error code: reason is what script reads in data.code, kind is the code on the error
// itself.
struct Names {
    std::string_view reason;
    std::string_view kind;
};

// Rows are picked by the numeric value of SurfaceErrorCode, with no range check. The order must
// follow the enumerators, and a new code needs its row in the matching place: value 2 reads
// "not_declared" and "E_NOT_FOUND".
constexpr std::array<Names, 9> NAMES { {
    { "unsupported_placement", "E_NOT_SUPPORTED" },
    { "denied", "E_PERMISSION_DENIED" },
    { "not_declared", "E_NOT_FOUND" },
    { "invalid_arg", "E_INVALID_ARG" },
    { "already_open_other_role", "E_SURFACE_CONFLICT" },
    { "role_locked", "E_SURFACE_ROLE_LOCKED" },
    { "closed", "E_SURFACE_CLOSED" },
    { "capability_missing", "E_CAPABILITY_MISSING" },
    { "failed", "E_INTERNAL" },
} };

}

std::string_view as_str(SurfaceErrorCode code) { return NAMES[static_cast<std::size_t>(code)].reason; }
std::string_view host_code(SurfaceErrorCode code) { return NAMES[static_cast<std::size_t>(code)].kind; }

// The other builders in this namespace end here, so each surface error carries both names from the
// same row. The data is shared as const and is not changed after this point.
script::ScriptError surface_error(SurfaceErrorCode code, std::string detail)
{
    auto error = script::ScriptError::with_code(host_code(code), std::move(detail));
    json::Value data = json::Value::object();
    data["code"] = std::string(as_str(code));
    error.data = std::make_shared<json::Value const>(std::move(data));
    return error;
}

// With no operation to name and no mapping by kind, the error becomes Failed whatever its kind is.
script::ScriptError surface_error(nyapp::NyAppError const& error)
{
    return surface_error(SurfaceErrorCode::Failed, error.to_string());
}

script::ScriptError surface_error(velmora::surface::SurfaceError const& error)
{
    return surface_error(velmora::surface::to_nyapp_error(error));
}

script::ScriptError surface_lifecycle_error(std::string_view operation, platform::PlatformError const& error)
{
    return surface_lifecycle_error(operation, nyapp::NyAppError::from(error));
}

script::ScriptError surface_lifecycle_error(std::string_view operation, velmora::surface::SurfaceError const& error)
{
    return surface_lifecycle_error(operation, velmora::surface::to_nyapp_error(error));
}

// Kinds that script can act on keep a reason of their own and the plain text. The rest become
// Failed with the operation in front, as in "surface show failed: " followed by the full error.
script::ScriptError surface_lifecycle_error(std::string_view operation, nyapp::NyAppError const& error)
{
    using Kind = nyapp::NyAppError::Kind;
    switch (error.kind()) {
    case Kind::ResourceNotFound:
        return surface_error(SurfaceErrorCode::NotDeclared, error.text());
    case Kind::InvalidParameter:
        return surface_error(SurfaceErrorCode::InvalidArg, error.text());
    case Kind::UnsupportedOperation:
        return surface_error(SurfaceErrorCode::UnsupportedPlacement, error.text());
    case Kind::SurfaceConflict:
        return surface_error(SurfaceErrorCode::AlreadyOpenOtherRole, error.text());
    case Kind::SurfaceRoleLocked:
        return surface_error(SurfaceErrorCode::RoleLocked, error.text());
    case Kind::ResourceExhausted:
        // The app holds as many surfaces as it may: the caller's to mend by closing one.
        return surface_error(SurfaceErrorCode::InvalidArg, error.text());
    default:
        return surface_error(
            SurfaceErrorCode::Failed, "surface " + std::string(operation) + " failed: " + error.to_string());
    }
}

// Maps fewer kinds than the lifecycle version: a missing resource or a role conflict ends up as
// Failed here, not as not_declared or already_open_other_role.
script::ScriptError surface_open_refusal(nyapp::NyAppError const& error)
{
    switch (error.kind()) {
    case nyapp::NyAppError::Kind::UnsupportedOperation:
        return surface_error(SurfaceErrorCode::UnsupportedPlacement, error.text());
    case nyapp::NyAppError::Kind::ResourceExhausted:
        return surface_error(SurfaceErrorCode::InvalidArg, error.text());
    default:
        return surface_error(error);
    }
}

// Shared by the checks that find a handle no longer alive, so they give script the same code and
// message.
script::ScriptError closed_surface_error()
{
    return surface_error(SurfaceErrorCode::Closed, "surface handle is closed");
}

}
