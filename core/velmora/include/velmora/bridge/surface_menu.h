#pragma once

// The surface menus the core composes and carries out, as records both ways, and small routines
// of the bridge that several exports share: shell pin targets, the Home pin check and page close
// reason words.

#include <velmora/bridge/surface_exports.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/shell/pin.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// What a menu entry does, by its owner's words: "information", "switcher" (the switcher's own
// "rename", "resetTitle", "close", "closeApp", "closeOthers", "closeAfter"), "nyapp" ("pin",
// "unpin", "openInSide", "restart", "cleanCacheRestart", "uninstall"), "browser" ("pin",
// "unpin", "copyLink", "openInSide") with its `action`; "external" with a namespace, the
// generation of the list it came from and its id.
struct SurfaceMenuAction {
    std::string owner;
    std::optional<std::string> action;
    std::optional<std::string> name_space;
    std::optional<std::uint64_t> generation;
    std::optional<std::string> action_id;
    bool operator==(SurfaceMenuAction const&) const = default;
};

// A surface's context menu as the core composed it, for the switcher revision it was built on.
struct SurfaceMenuSnapshot {
    struct Item {
        SurfaceMenuAction action;
        std::optional<std::string> label;
        std::optional<std::string> icon;
        bool enabled = false;
        std::string role; // "normal" or "destructive"
        bool operator==(Item const&) const = default;
    };
    struct Section {
        std::string kind; // "content", "management", "placement", "lifecycle", "removal"
        std::vector<Item> items;
        bool operator==(Section const&) const = default;
    };
    std::uint64_t revision = 0;
    std::string surface_id;
    std::vector<Section> sections;
    bool operator==(SurfaceMenuSnapshot const&) const = default;
};

// The entry the user picked, tied to the revision of the menu it came from; `value` is a new
// title for "rename".
struct SurfaceMenuIntent {
    std::uint64_t revision = 0;
    std::string surface_id;
    SurfaceMenuAction action;
    std::optional<std::string> value;
    bool operator==(SurfaceMenuIntent const&) const = default;
};

// What carrying out an intent did.
struct SurfaceMenuExecution {
    bool accepted = false;
    std::vector<std::string> removed_surface_ids;
    SurfaceSwitcherSnapshot snapshot;
    bool operator==(SurfaceMenuExecution const&) const = default;
};

// One row of the sidebar's main area, sent along with a menu request.
struct MainAreaRow {
    std::string id;
    bool closable = false;
    bool operator==(MainAreaRow const&) const = default;
};

// The pin target for the kind "nyapp" or "bookmark" (exactly) and a key that is not blank (the
// key trimmed); none otherwise.
std::optional<shell::ShellPinTarget> shell_pin_target(std::string_view kind, std::string_view key);

// Whether the pin names the Home mini-app: kind exactly "nyapp", a configured Home mini-app, and
// the trimmed key equal to its id.
bool shell_pin_is_home_nyapp(std::string_view kind, std::string_view key);

// Carries out the surface menu item the user picked, for the running mini-app `app_id` whose
// shell window shows the menu; none when the mini-app is not running or the intent names no
// action (or has text that is not UTF-8). A stale revision, a missing surface or a refused
// action is not accepted and answers the current switcher snapshot. Restarts run on a thread of
// their own and are accepted once started.
std::optional<SurfaceMenuExecution> perform_surface_menu_intent(std::string_view app_id, SurfaceMenuIntent const& intent);

// The context menu of a main surface of the owner's shell window as a surface menu snapshot:
// the parts of the running mini-app the surface shows (its information row, pin, its own
// more-actions, restarts, side panel and uninstall, fewer for the Home mini-app), the
// management and lifecycle items the switcher allows, the close-others and close-after items
// recomputed from `rows` when the rows hold the surface. None when the owner is not running or
// the id is blank or names no main surface.
std::optional<SurfaceMenuSnapshot> surface_menu(
    std::string_view owner_app_id, std::string_view surface_id, std::vector<MainAreaRow> const& rows);

// The close reason of a word, trimmed and lower-cased: "user", "programmatic", "owner_closed",
// and "app_closed", "appclose" or "close" for app closed; none for anything else.
std::optional<nyapp::PageCloseReason> parse_close_reason(std::string_view word);

}
