#pragma once

// The surface services the mini-app runtime's manager drives (`nyapp::SurfaceServices`),
// over the shell window's surface controller, the host appearance and each app's page
// chrome. Production start-up makes them with `make_surface_services()` and hands them to the
// runtime's wiring (`RuntimeWiring::surfaces`).
//
// The shell window may not exist yet when the runtime starts: until it does, every question
// about it is answered as for a window without that surface (no main surface, no switcher)
// and changes to it are skipped.

#include <velmora/nyapp/manager/surface_services.h>
#include <velmora/nyapp/surfaces/page_chrome.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::surface {

class LiveHostAppearance;
class WindowSurfaceController;

struct SurfaceServicesOptions {
    // The shell window's controller, or null while there is no shell window. Default: the
    // controller of the window "primary" over the runtime's platform (`primary_window_controller`).
    std::function<std::shared_ptr<WindowSurfaceController>()> primary_window;
    // The host appearance. Default: the process-wide `host_appearance_service()`.
    std::shared_ptr<LiveHostAppearance> appearance;
    // What the page chrome reaches (web views, app events). Default:
    // `nyapp::default_page_chrome_host()`, following `appearance` for the host's dark flag.
    std::optional<nyapp::PageChromeHost> page_chrome;
    // Runs work that waits for the user interface. Default: the host executor's blocking pool.
    std::function<void(std::move_only_function<void()>)> spawn_blocking;
    // The running mini-apps in listing order. Default: the registered manager's live apps.
    std::function<std::vector<std::shared_ptr<nyapp::NyApp>>()> running_apps;
};

// The services over the given (or default) process-wide parts. Production start-up calls it
// with no arguments.
std::shared_ptr<nyapp::SurfaceServices> make_surface_services(SurfaceServicesOptions options = {});

// The running manager's refresh of the apps that follow the host appearance (announces a
// changed host appearance once, then repaints each such app); nothing before the runtime
// has started. The host appearance's `refresh_auto_apps` receiver.
void refresh_auto_appearances_through_manager();

}
