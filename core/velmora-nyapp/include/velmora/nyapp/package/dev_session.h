#pragma once

// Whether this run is a development session, and the development folder a start refused.

#include <functional>
#include <optional>
#include <string>

namespace velmora::app_context {
struct AppConfig;
}

namespace velmora::nyapp {

// True when a development session is configured: `VELMORA_DEV_WS_URL` holds non-blank text,
// or else the loaded application configuration's "devWsUrl" is non-blank (false while no
// configuration is loaded). Has no side effects and works before the mini-app runtime exists
// (logging set-up asks first thing).
bool dev_session_active();

// The same answer from the variable's value (null when unset) and the configuration (null when
// not loaded).
bool dev_session_active(char const* dev_ws_url_variable, app_context::AppConfig const* config);

// The folder `VELMORA_NYAPP_PATH` named that the start did not run, and why: what the console
// said, for the app that runs in its place to show.
struct RefusedDevFolder {
    std::string folder;
    std::string reason;
    friend bool operator==(RefusedDevFolder const&, RefusedDevFolder const&) = default;
};
// Noted by start-up; the last note wins. Thread-safe.
void note_refused_dev_folder(RefusedDevFolder refused);
std::optional<RefusedDevFolder> refused_dev_folder();

// How a Restart of the app that runs in a refused folder's place tries the folder again: true
// when the application starts over with the folder, false when it is still refused (its new
// reason noted). The folder decides the home app, its configuration and the main window, all at
// start, so only a new start can run it. Installed by start-up; the last one installed wins.
void install_refused_dev_folder_retry(std::function<bool()> retry);
// Tries the folder again when one stands refused and a retry is installed; false otherwise, and
// the Restart then restarts the app it was asked for.
bool retry_refused_dev_folder();

}
