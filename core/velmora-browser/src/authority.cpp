/*
 * Turns a native authority that fails its own validation into an unsupported-operation error, so
 * callers can stop before acting.
 */
#include <velmora/browser/authority.h>

#include <velmora/nyapp/package/authority.h>

namespace velmora::browser {

std::expected<void, BrowserError> require_native_control_authority(
    nyapp::NativeControlPlaneAuthority const& authority)
{
    // Validated anew on each call; no earlier result is kept here.
    if (!authority.validate())
        return std::unexpected(BrowserError::unsupported_operation(
            "trusted browser control operation requires live native host authority"));
    return {};
}

}
