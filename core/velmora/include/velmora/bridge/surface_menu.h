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

// Carries out the surface menu item the user picked, for the running mini-app `app_id` whose
// shell window shows the menu, and answers {"accepted", "removedSurfaceIds", "snapshot"}; empty
// text when the mini-app is not running or the request is not a valid intent. A stale
// revision, a missing surface or a refused action answers "accepted": false with the current
// switcher snapshot. Restarts run on a thread of their own and are accepted once started.
std::string perform_surface_menu_intent(std::string_view app_id, std::string_view request);

// The context menu of a main surface of the owner's shell window as a surface menu snapshot:
// the parts of the running mini-app the surface shows (its information row, pin, its own
// more-actions, restarts, side panel and uninstall, fewer for the Home mini-app), the
// management and lifecycle items the switcher allows, the close-others and close-after items
// recomputed from `rows_json` when the rows hold the surface. Empty text when the owner is not
// running or the id is blank or names no main surface.
std::string surface_menu(std::string_view owner_app_id, std::string_view surface_id, std::string_view rows_json);

// The close reason of a word, trimmed and lower-cased: "user", "programmatic", "owner_closed",
// and "app_closed", "appclose" or "close" for app closed; none for anything else.
std::optional<nyapp::PageCloseReason> parse_close_reason(std::string_view word);

}
