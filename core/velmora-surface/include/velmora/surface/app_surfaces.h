#pragma once

// The surfaces a running mini-app opened itself, as its surface table records them, and
// their closing: through the user interface (close), or only in the window's state because
// the user interface reported the close (forget).

#include <velmora/surface/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::surface {

class WindowSurfaceController;

// The shell window and the running mini-apps (in listing order) the operations consult.
struct AppSurfaceContext {
    // The shell window's controller; null while there is none.
    std::shared_ptr<WindowSurfaceController> window;
    std::function<std::vector<std::shared_ptr<nyapp::NyApp>>()> running_apps;
};

// The first running app whose surface table holds the id.
std::optional<std::string> surface_owner_appid(AppSurfaceContext const& context, std::string_view surface_id);
// Whether the app's surface table holds the id exactly.
bool has_surface(nyapp::NyApp& app, std::string_view surface_id);
// The ids of the app's surface table, in id order.
std::vector<std::string> surface_ids(nyapp::NyApp& app);

// Asks the user interface to close the surface, then closes it in the window and drops the
// records of every removed surface. Nothing to do for an id nobody knows; the window's root
// main is SurfaceRoleLocked "root main surface '{}' cannot be closed".
std::expected<void, SurfaceError> close_surface(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view surface_id, std::string_view reason);
// Closes each in order; failures are logged and the loop goes on.
void close_surfaces(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::vector<std::string> const& ids, std::string_view reason);
// Closes the surfaces of the app whose record hosts the page instance.
void close_surfaces_hosting(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view page_instance_id, std::string_view reason);
// Drops the record and closes the surface in the window without asking the user interface
// (it is the side that reported the close). A blank id or the root main: nothing.
void forget_surface_with_reason(
    nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view surface_id, std::string_view reason);
inline void forget_surface(nyapp::NyApp& app, AppSurfaceContext const& context, std::string_view surface_id)
{
    forget_surface_with_reason(app, context, surface_id, "user");
}

}
