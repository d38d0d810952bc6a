#pragma once

// The surface exports over the shell window ("primary") of a running owner mini-app. An owner
// that is not running, or a blank surface id or slot name, gives the neutral answer (false, 0,
// empty text, "null") and changes nothing. Every change is published by committing the window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bridge {

// The switcher snapshot of the window as JSON; empty text when the owner is not running.
std::string surface_switcher(std::string_view owner_app_id);
// The derived layout plan of the window as JSON; "null" when the owner is not running.
std::string surface_derived_layout(std::string_view owner_app_id);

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

// The host's declared main surfaces of the owner's window, in strip order, as a JSON array of
// registrations ({"id", "content", "presentation"}). They replace every main surface; without
// one, the asides go too. False, with the mains unchanged, for text that is not one such array,
// an empty id, a surface that is not a main or two with one id.
bool replace_host_mains(std::string_view owner_app_id, std::string_view mains_json);
// Opens one declared main surface (one registration as JSON) and makes it the active main.
bool open_host_main(std::string_view owner_app_id, std::string_view registration_json);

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

}
