/*
 * Keeps the process's one native browser control authority in a set-once slot, filled by
 * install_native_control_authority and read by native_control_authority, and also tells web
 * addresses from other text.
 */
#include <velmora/host/browser_authority.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>

namespace velmora::browser {

namespace {
base::SetOnce<nyapp::NativeControlPlaneAuthority>& authority_slot()
{
    static base::SetOnce<nyapp::NativeControlPlaneAuthority> slot;
    return slot;
}
}

// A second install is refused with an error and leaves the caller to handle it.
std::expected<void, error::Error> install_native_control_authority(nyapp::NativeControlPlaneAuthority authority)
{
    if (!authority_slot().set(std::move(authority)))
        return std::unexpected(error::Error::internal("native browser control authority was already installed"));
    return {};
}

std::expected<std::reference_wrapper<nyapp::NativeControlPlaneAuthority const>, BrowserError>
native_control_authority()
{
    auto const* authority = authority_slot().get();
    if (!authority)
        return std::unexpected(
            BrowserError::unsupported_operation("native browser control authority is not initialized"));
    // Hands out a reference into the slot, not a copy.
    return std::cref(*authority);
}

}

namespace velmora::browser_menu {

// Ignores surrounding blanks; only the http and https schemes count.
bool is_web_url(std::string_view text)
{
    auto trimmed = base::trim(text);
    return trimmed.starts_with("http://") || trimmed.starts_with("https://");
}

}
