#pragma once

// Routing of control requests to their handlers, and the admission of request lines that
// arrive on the control socket.

#include <velmora/control_runtime/outcome.h>

#include <functional>
#include <string>
#include <string_view>

namespace velmora::app_context {
struct AppConfig;
}

namespace velmora::control_runtime {

// The framework's handlers, in the order the dispatcher offers a method to them. Each may be
// null while the subsystem behind it is not part of the program; its methods then go on down
// the chain.
// The page methods' handler answers structured errors, passed to the client unchanged.
using PageHandler = std::expected<Value, ControlError> (*)(std::string_view method, OptionalValue params);

struct Routes {
    Handler app = nullptr;         // "app."
    Handler browser_page = nullptr; // the sixteen page methods of "browser."
    Handler browser = nullptr;     // "browser."
    Handler nyapp_nav = nullptr;   // "nyapp.nav." (never declines)
    Handler nyapp_page = nullptr;  // "nyapp.page."
    Handler runner = nullptr;      // "runner." (never declines)
    Handler nyapp = nullptr;       // "nyapp."
    PageHandler page = nullptr;    // the sixteen page methods; takes them before browser_page
    LaterHandler browser_later = nullptr; // the "browser." waits, for dispatch_async
};

// The routes the running program dispatches to; set at start-up by the component that owns
// the handlers. Any thread.
void install_routes(Routes routes);
Routes installed_routes();

// Routes one request: the framework's prefixes in their fixed order, then the product's
// namespaces, then "echo", else "unknown_method". The response carries the request's id.
// Runs on the caller's thread and blocks it for as long as the handler works.
ControlResponse dispatch(ControlRequest request);
ControlResponse dispatch(ControlRequest request, Routes const& routes);

// The same routing for a caller that must not be held while a method waits on a page: a
// method the routes answer later (the browser waits) returns at once and calls `reply` when
// it ends, from another thread; any other method is dispatched on this thread and answered
// before the call returns.
void dispatch_async(ControlRequest request, std::move_only_function<void(ControlResponse)> reply);
void dispatch_async(ControlRequest request, Routes const& routes, std::move_only_function<void(ControlResponse)> reply);

// The capability gate of the control socket: nothing when the method is admitted, else the
// refusal message. `config` is null while the application configuration is not loaded.
std::optional<std::string> gate(std::string_view method, app_context::AppConfig const* config);

// One line read from the control socket, answered: read as a request, gated, dispatched and,
// except for "echo", recorded as session activity.
ControlResponse dispatch_line(std::string_view line);

}
