#pragma once

// The exports that reach the web view layer: URL callbacks, the load-error document and the
// user-agent override of every web view.

#include <string>
#include <string_view>

namespace velmora::bridge {

// Offers the URL to the waiters of URL callbacks; whether one took it.
bool url_callback_dispatch(std::string_view url);

// The localised document a web view shows when `url` failed to load.
std::string webview_load_error_document(std::string_view url);

// Sets (or, with `clear`, removes) the user agent of web views created later and applies it to
// every live one, in tag order, reloading each that took it when `reload_existing` is set. An
// override that is blank or holds CR, LF or NUL changes nothing. Failures of single web views
// do not stop the others; any failure is logged ("configure Apple user agent failed: ...") and
// answers false.
bool configure_apple_user_agent_override(bool clear, std::string_view user_agent, bool reload_existing);

}
