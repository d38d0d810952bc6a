#pragma once

// The context menu of a main surface or a browser tab: the core composes it as JSON for the
// user interface, which answers with an intent naming the picked action.

#include <velmora/json/decode.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

enum class SurfaceMenuBuiltinAction : std::uint8_t { Rename, ResetTitle, Close, CloseApp, CloseOthers, CloseAfter };
enum class NyappSurfaceMenuAction : std::uint8_t { Pin, Unpin, OpenInSide, Restart, CleanCacheRestart, Uninstall };
enum class BrowserSurfaceMenuAction : std::uint8_t { Pin, Unpin, CopyLink, OpenInSide };

// Tagged by "owner": "information", "switcher", "nyapp", "browser", "external".
struct SurfaceMenuAction {
    enum class Owner : std::uint8_t { Information, Switcher, Nyapp, Browser, External };
    Owner owner = Owner::Information;
    SurfaceMenuBuiltinAction switcher = SurfaceMenuBuiltinAction::Rename;
    NyappSurfaceMenuAction nyapp = NyappSurfaceMenuAction::Pin;
    BrowserSurfaceMenuAction browser = BrowserSurfaceMenuAction::Pin;
    // external
    std::string ns;
    std::uint64_t generation = 0;
    std::string action_id;

    static SurfaceMenuAction information() { return {}; }
    static SurfaceMenuAction of(SurfaceMenuBuiltinAction action);
    static SurfaceMenuAction of(NyappSurfaceMenuAction action);
    static SurfaceMenuAction of(BrowserSurfaceMenuAction action);
    static SurfaceMenuAction external(std::string ns, std::uint64_t generation, std::string action_id);
    friend bool operator==(SurfaceMenuAction const&, SurfaceMenuAction const&) = default;
};

enum class SurfaceMenuRole : std::uint8_t { Normal, Destructive };

struct SurfaceMenuItem {
    SurfaceMenuAction action;
    std::optional<std::string> label;
    std::optional<std::string> icon;
    bool enabled = true;
    SurfaceMenuRole role = SurfaceMenuRole::Normal;
    friend bool operator==(SurfaceMenuItem const&, SurfaceMenuItem const&) = default;
};

enum class SurfaceMenuSectionKind : std::uint8_t { Content, Management, Placement, Lifecycle, Removal };

struct SurfaceMenuSection {
    SurfaceMenuSectionKind kind = SurfaceMenuSectionKind::Content;
    std::vector<SurfaceMenuItem> items;
    friend bool operator==(SurfaceMenuSection const&, SurfaceMenuSection const&) = default;
};

struct SurfaceMenuSnapshot {
    std::uint64_t revision = 0;
    std::string surface_id;
    std::vector<SurfaceMenuSection> sections;
    friend bool operator==(SurfaceMenuSnapshot const&, SurfaceMenuSnapshot const&) = default;
};

struct SurfaceMenuIntent {
    std::uint64_t revision = 0;
    std::string surface_id;
    SurfaceMenuAction action;
    std::optional<std::string> value;
};

// A main surface as the main area shows it.
struct MainRow {
    std::string id;
    bool closable = false;
    friend bool operator==(MainRow const&, MainRow const&) = default;
};

struct SurfaceMenuContext {
    std::string surface_id;
    std::uint64_t revision = 0;
    bool closable = false;
    bool renameable = false;
    bool title_overridden = false;
    bool close_others = false;
    bool close_after = false;

    // Close-others and close-after from the rows, when the rows hold the surface.
    SurfaceMenuContext with_rows(std::vector<MainRow> const& rows) const;
};

struct SurfaceMenuParts {
    std::vector<std::vector<SurfaceMenuItem>> content;
    std::vector<SurfaceMenuItem> placement;
    std::vector<SurfaceMenuItem> removal;
    bool close_app = false;
};

SurfaceMenuSnapshot compose_surface_menu_parts(SurfaceMenuContext const& context, SurfaceMenuParts const& parts);

// One action a mini-app published for its menu.
struct PublishedMenuAction {
    std::string label;
    std::optional<std::string> icon;
};

// The owner parts of a mini-app's main surface.
struct NyappMenuFacts {
    std::string app_id;
    std::string listing_name;
    std::string version;
    std::string release_type;
    bool is_home = false;
    bool pinned = false;
    std::uint64_t actions_generation = 0;
    std::vector<PublishedMenuAction> actions;
};
SurfaceMenuParts nyapp_menu_parts(NyappMenuFacts const& facts);

// The words the user interface names an action by: its owner ("information", "switcher",
// "nyapp", "browser", "external") and, for the switcher's, a mini-app's and the browser's own
// actions, the action ("rename", "pin", ...).
std::string_view owner_word(SurfaceMenuAction::Owner owner);
std::optional<std::string_view> action_word(SurfaceMenuAction const& action);
// "content", "management", "placement", "lifecycle", "removal".
std::string_view section_word(SurfaceMenuSectionKind kind);
// The action those words name, with the external action's namespace, generation and id; none
// for a word that names none or an external action without the three.
std::optional<SurfaceMenuAction> action_of_words(std::string_view owner, std::optional<std::string_view> action,
    std::optional<std::string> ns, std::optional<std::uint64_t> generation, std::optional<std::string> action_id);

json::Result decode(json::Value const& value, SurfaceMenuAction& out);
json::Result decode(json::Value const& value, SurfaceMenuIntent& out);
json::Value to_json(SurfaceMenuAction const& action);

}
