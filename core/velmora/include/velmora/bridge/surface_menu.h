#pragma once

// Small routines of the bridge that several exports share: shell pin targets, the Home pin
// check and page close reason words.

#include <velmora/nyapp/manager/page_services.h>
#include <velmora/shell/pin.h>

#include <optional>
#include <string_view>

namespace velmora::bridge {

// The pin target for the kind "nyapp" or "bookmark" (exactly) and a key that is not blank (the
// key trimmed); none otherwise.
std::optional<shell::ShellPinTarget> shell_pin_target(std::string_view kind, std::string_view key);

// Whether the pin names the Home mini-app: kind exactly "nyapp", a configured Home mini-app, and
// the trimmed key equal to its id.
bool shell_pin_is_home_nyapp(std::string_view kind, std::string_view key);

// The close reason of a word, trimmed and lower-cased: "user", "programmatic", "owner_closed",
// and "app_closed", "appclose" or "close" for app closed; none for anything else.
std::optional<nyapp::PageCloseReason> parse_close_reason(std::string_view word);

}
