#pragma once

// The browser's native control authority, held for the whole run once start-up installed
// it, and the web-address test of the browser's context menu.

#include <velmora/browser/error.h>
#include <velmora/host/error.h>
#include <velmora/nyapp/package/authority.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::browser {

// Fills NATIVE_CONTROL_AUTHORITY once; a second call keeps the first authority and fails
// with Internal "native browser control authority was already installed".
std::expected<void, error::Error> install_native_control_authority(nyapp::NativeControlPlaneAuthority authority);

// The installed authority, or UnsupportedOperation "native browser control authority is not
// initialized" before start-up installed it.
std::expected<std::reference_wrapper<nyapp::NativeControlPlaneAuthority const>, BrowserError>
native_control_authority();

}

namespace velmora::browser_menu {

// True when the text, trimmed, starts with "http://" or "https://" (exact bytes, so
// "HTTPS://" does not count).
bool is_web_url(std::string_view text);

}
