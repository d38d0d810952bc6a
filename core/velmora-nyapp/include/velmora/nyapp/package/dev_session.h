#pragma once

// Whether this run is a development session.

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

}
