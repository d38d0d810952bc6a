#pragma once

// The form in which the engine is handed an address to load.

#include <velmora/webview/error.h>

#include <expected>
#include <string>
#include <string_view>

namespace velmora::webview {

// The address as the engine must be given it: a '%' that begins no escape (a file named
// "100%.txt") stands for itself and is written "%25", so that the engine opens what the address
// names; everything else is left as it is. An address that the engine would still refuse is
// refused here, with its reason, so that the call that asked for it fails rather than a blank
// page later.
std::expected<std::string, WebViewError> engine_url(std::string_view url);

}
