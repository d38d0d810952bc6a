#pragma once

// The lifecycle manager's entry for opening the Control app (the configured home mini-app)
// on behalf of the native host, as the Settings command does.

#include <velmora/nyapp/package/error.h>

#include <expected>
#include <string>

namespace velmora::nyapp {

class NativeControlPlaneAuthority;
struct NyAppStartupOptions;

class ControlAppOpener {
public:
    virtual ~ControlAppOpener() = default;

    // Checks the authority again, requires `app_id` to be the configured home mini-app, then,
    // under the manager's per-app transition lock, gets or creates the app in the Control-app
    // session class (destroying an instance of that id running under another class) and
    // opens it with `options`. Returns the opened app's id.
    //
    // NB: the Settings command calls this on the user interface's main thread. An
    // implementation must not wait for the main thread to run something for it: work it
    // needs there runs inline, as the platform's main-thread helper does for main-thread
    // callers.
    virtual std::expected<std::string, NyAppError> open_control_app_page(
        NativeControlPlaneAuthority const& authority, std::string const& app_id, NyAppStartupOptions const& options)
        = 0;
};

}
