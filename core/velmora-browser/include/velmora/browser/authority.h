#pragma once

// The check that a trusted browser control operation comes from the live native host.

#include <velmora/browser/error.h>

#include <expected>

namespace velmora::nyapp {
class NativeControlPlaneAuthority;
}

namespace velmora::browser {

// Succeeds while the authority still belongs to the live native host; otherwise
// UnsupportedOperation "trusted browser control operation requires live native host authority".
std::expected<void, BrowserError> require_native_control_authority(
    nyapp::NativeControlPlaneAuthority const& authority);

}
