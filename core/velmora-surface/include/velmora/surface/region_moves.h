#pragma once

// Moving a running mini-app between the shell window's main area and its side panel: a
// demotion turns the app's main surface into an aside, a promotion turns its aside back into
// a main. Each move runs under the app's presentation guard, changes the app's open region
// first and puts it back when the surface graph refuses the move.

#include <velmora/surface/error.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
class NyApps;
}

namespace velmora::surface {

class WindowSurfaceController;

struct RegionMoveContext {
    // The shell window; a move without one fails as for a surface that is not there.
    std::shared_ptr<WindowSurfaceController> window;
    // The running apps' manager (app stack, app events); without one those steps are skipped.
    std::shared_ptr<nyapp::NyApps> manager;
};

// The app's presentation guard, never waiting: SurfaceConflict "nyapp '{}' is being opened
// or moved" while someone else holds it.
std::expected<std::unique_lock<std::mutex>, SurfaceError> try_presentation_guard(nyapp::NyApp& app);

// Docks the app's main surface at `edge_name` (a blank name: the side panel's edge, else
// right). The caller holds the guard.
std::expected<void, SurfaceError> demote_main_to_aside_guarded(
    nyapp::NyApp& app, RegionMoveContext const& context, std::string_view edge_name);
// The same, taking the guard.
std::expected<void, SurfaceError> demote_main_to_aside(
    nyapp::NyApp& app, RegionMoveContext const& context, std::string_view edge_name);
// Makes the app's aside (its panel surface) a main again and activates it. The caller holds
// the guard.
std::expected<void, SurfaceError> promote_aside_to_main_guarded(nyapp::NyApp& app, RegionMoveContext const& context);
// The user interface's promotion: tries the guard and logs a refusal, naming the app by
// `requested_id` (the id as the user interface passed it; blank: the app's id).
bool promote_aside_to_main(nyapp::NyApp& app, RegionMoveContext const& context, std::string_view requested_id = {});

}
