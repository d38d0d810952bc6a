#pragma once

// The surface exports over the shell window ("primary") of a running owner mini-app. An owner
// that is not running, or a blank surface id or slot name, gives the neutral answer (false, 0,
// empty text, none) and changes nothing. Every change is published by committing the window.

#include <velmora/platform/presentation_plan.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// Where a surface's icon comes from, by its source: "builtIn" (a name), "resource" (an
// address), "providerAsset" (a provider and a key).
struct SurfaceIcon {
    std::string source;
    std::optional<std::string> name;
    std::optional<std::string> uri;
    std::optional<std::string> provider;
    std::optional<std::string> key;
    bool operator==(SurfaceIcon const&) const = default;
};

// The main surfaces of a window as its switcher lists them.
struct SurfaceSwitcherSnapshot {
    using Icon = SurfaceIcon;
    struct Content {
        std::string kind; // "nyapp", "page", "browser", "native"
        std::optional<std::string> app_id; // of "nyapp" and "page"
        std::optional<std::string> capability; // of "native"
        bool operator==(Content const&) const = default;
    };
    struct Item {
        std::string surface_id;
        Content content;
        std::optional<std::string> title;
        std::optional<Icon> icon;
        bool active = false;
        bool root = false;
        bool closable = false;
        bool renameable = false;
        bool title_overridden = false;
        bool operator==(Item const&) const = default;
    };
    std::uint64_t revision = 0;
    std::optional<std::string> root_surface_id;
    std::optional<std::string> active_surface_id;
    std::vector<Item> items;
    bool operator==(SurfaceSwitcherSnapshot const&) const = default;
};

// The switcher snapshot of the window; none when the owner is not running.
std::optional<SurfaceSwitcherSnapshot> surface_switcher(std::string_view owner_app_id);
// The derived layout plan of the window; none when the owner is not running.
std::optional<platform::PresentationPlan> surface_derived_layout(std::string_view owner_app_id);

// A custom title (none when the title is blank); whether it changed.
bool rename_surface(std::string_view owner_app_id, std::string_view surface_id, std::string_view title);
// The title the surface's content reports (none when blank); whether it changed.
bool set_surface_automatic_title(std::string_view owner_app_id, std::string_view surface_id, std::string_view title);
// Moves the focus to the surface, forcing an aside into view when it needs it; whether the
// surface exists.
bool focus_surface(std::string_view owner_app_id, std::string_view surface_id);
// Makes the main surface the active one; whether the active main changed. The mini-app it
// shows becomes the active mini-app.
bool set_active_main_surface(std::string_view owner_app_id, std::string_view surface_id);

// Aside slots by name: "panel", "nyapp" and "browser" are the first slot, "native" the second.
bool collapse_aside_slot(std::string_view owner_app_id, std::string_view slot);
bool restore_aside_slot(std::string_view owner_app_id, std::string_view slot);
// 0 nothing done, 1 collapsed, 2 revealed.
std::int32_t toggle_aside_slot_collapsed(std::string_view owner_app_id, std::string_view slot);
bool is_aside_slot_maximized(std::string_view owner_app_id, std::string_view slot);
// Maximising needs a slot with surfaces that is neither collapsed, shown as an overlay nor
// maximised already; whether it changed.
bool set_aside_slot_maximized(std::string_view owner_app_id, std::string_view slot, bool maximized);

// Host asides of the owner's window. Each answers whether the owner is running.
// An aside showing the mini-app `aside_app_id` at the named edge; a blank id registers nothing.
bool register_host_aside(std::string_view owner_app_id, std::string_view aside_app_id, std::string_view edge);
// An aside with native content of that kind (no instance key) at the named edge; nothing when
// either text is blank.
bool register_host_aside_content(
    std::string_view owner_app_id, std::string_view surface_id, std::string_view native_kind, std::string_view edge);
// Records a native aside declaration of the user interface under the surface id; opens nothing.
bool register_host_native_aside_declaration(
    std::string_view owner_app_id, std::string_view surface_id, std::string_view native_kind, std::string_view edge);
// Closes that host aside ("programmatic").
bool unregister_host_aside(std::string_view owner_app_id, std::string_view surface_id);
// Makes the owner's own main surface the active main (opening it, titled with the owner's
// listing name, when missing) and the owner the active mini-app.
bool set_active_main(std::string_view owner_app_id);
// Hides the surface; when that changed something, commits and tells the visibility observer.
bool mark_host_surface_hidden(std::string_view owner_app_id, std::string_view surface_id);

// Records the viewport the user interface gives the mini-app's content: false unless both sizes
// are finite and positive; whether something changed (the size, or the wide flag, which turns on
// at 600 and keeps its value within 24 of it during one session). A change is told to the
// surface context observer.
bool set_surface_viewport(std::string_view app_id, double width, double height);

// The content width and the sidebar width of the owner's window, measured on the owner's root
// main node; whether the window's size class changed.
bool set_surface_layout_metrics(std::string_view owner_app_id, double width, double sidebar_width);
// The same without a sidebar.
bool set_surface_width(std::string_view owner_app_id, double width);

// One main surface the host declares: what it shows and how the switcher presents it.
struct HostMainRegistration {
    struct Content {
        enum class Kind : std::uint8_t { NyApp, Browser, Native };
        Kind kind = Kind::NyApp;
        std::string app_id; // NyApp
        std::optional<std::string> path; // NyApp
        std::string initial_url; // Browser
        std::string capability; // Native
        std::optional<std::string> instance_key; // Native
        bool operator==(Content const&) const = default;
    };
    struct Presentation {
        std::optional<std::string> automatic_title;
        std::optional<SurfaceIcon> icon;
        bool closable = false;
        bool renameable = false;
        bool operator==(Presentation const&) const = default;
    };
    std::string id;
    Content content;
    Presentation presentation;
    bool operator==(HostMainRegistration const&) const = default;
};

// The host's declared main surfaces of the owner's window, in strip order. They replace every
// main surface; without one, the asides go too. False, with the mains unchanged, for an empty
// id, an icon without the members of its source, text that is not UTF-8, or two with one id.
bool replace_host_mains(std::string_view owner_app_id, std::vector<HostMainRegistration> const& mains);
// Opens one declared main surface and makes it the active main.
bool open_host_main(std::string_view owner_app_id, HostMainRegistration const& registration);

// Moves the running mini-app's main surface into an aside of its window at the named edge (a
// blank name: the side panel's edge, else the right); false when it is not running, and false
// with "main demotion refused for {}: {}" logged when it is being moved, is not open as a main
// or its main is the window's root.
bool demote_main_nyapp_to_aside(std::string_view app_id, std::string_view edge);
// Moves the running mini-app from the side panel back to the main area and activates it;
// false when it is not running, and false with "aside promotion refused for {}: {}" logged
// when it is being opened or moved or is not open as an aside.
bool promote_aside_nyapp_to_main(std::string_view app_id);

// Makes sure the synthetic mini-app that owns the host's own surfaces is registered and running
// and answers its id; empty text, with "Failed to initialize host surface owner: {}" logged,
// when it cannot run.
std::string ensure_host_surface_owner();

// Opens the mini-app `app_id` at `path` ("path?query", empty for its initial route) in the
// declared panel `panel_id`. Returns at once; the opening runs on the host executor, which logs
// its failure and tells `answered`, when given, how it ended (nothing, or the failure's
// description), on the executor's thread.
void open_panel_nyapp(std::string_view panel_id, std::string_view app_id, std::string_view path,
    std::function<void(std::optional<std::string> const& failure)> answered = {});

// What a failure `open_panel_nyapp` told says of the panel's page when the page could not be
// set up (the app's logic could not make it): the page's path, and whether the logic defines no
// page for it. None for any other failure.
struct PanelPageSetupFailure {
    std::string path;
    bool page_not_defined = false;
};
std::optional<PanelPageSetupFailure> panel_page_setup_failure(std::string_view failure);

}
