#pragma once

// The browser's native control authority, held for the whole run once start-up installed
// it; the web-address test of the browser's context menu; and the version of the browser
// automation page script.

#include <velmora/error.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::browser {

// Fills NATIVE_CONTROL_AUTHORITY once; a second call keeps the first authority and fails
// with Internal "native browser control authority was already installed".
std::expected<void, error::Error> install_native_control_authority(nyapp::NativeControlPlaneAuthority authority);

// The installed authority, or UnsupportedOperation "native browser control authority is not
// initialized" before start-up installed it.
std::expected<std::reference_wrapper<nyapp::NativeControlPlaneAuthority const>, nyapp::NyAppError>
native_control_authority();

}

namespace velmora::browser_menu {

// True when the text, trimmed, starts with "http://" or "https://" (exact bytes, so
// "HTTPS://" does not count).
bool is_web_url(std::string_view text);

}

namespace velmora::browser::page {

// The marker the embedded page script carries once, as the value of its VERSION constant.
inline constexpr std::string_view VERSION_MARKER = "__NY_PAGE_VERSION__";

struct PageScript {
    std::string version; // 16 lower-case hexadecimal digits
    std::string script;  // the text with the marker replaced by the version
};

// The 64-bit FNV-1a hash of the text (standard offset basis and prime).
std::uint64_t fnv1a_64(std::string_view text);
// The hash as 16 lower-case hexadecimal digits with leading zeros.
std::string page_script_version(std::string_view text);
// The version of the whole text, and the text with every marker replaced by it.
PageScript build_page_script(std::string_view text);

// The embedded page script text belongs to browser automation, which installs it once;
// the first text is kept.
bool install_page_script_source(std::string text);
// PAGE: built once on first use from the installed text and shared afterwards; null while no
// text is installed.
std::shared_ptr<PageScript const> page_script();

}
