#pragma once

// The built-in routes of the `navigator` namespace: navigateToApp hands the user over to
// another mini-app (after the registry allows it and the store holds it, or the one exact
// version asked for), navigateBackApp leaves the calling app for the one that opened it. Mini-app sessions only.

#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

class NyApp;

// What a script asks to open: the app, its configured page (never a path) and query, the
// release channel and an exact version.
struct NavigateToAppOptions {
    std::string app_id;
    std::optional<std::string> path;
    std::optional<std::string> page;
    std::optional<json::Value> query;
    std::optional<std::string> channel;
    std::optional<std::string> target_version;
};
// Read from the JSON a page or the logic sends.
json::Result decode(json::Value const& value, NavigateToAppOptions& out);

// What navigateToApp asks of the store and the lifecycle manager. Every wait calls its
// completion once, from any thread.
struct AppNavigationServices {
    using Done = std::move_only_function<void(std::expected<void, NyAppError>)>;
    using AppDone = std::move_only_function<void(std::expected<std::shared_ptr<NyApp>, NyAppError>)>;

    // The channel an open of the app uses, given the requested one.
    std::function<Channel(std::string const& app_id, std::optional<Channel> requested)> resolve_open_channel;
    // The registry gate: whether the app may be opened (on the channel the open will use).
    std::function<void(std::string const& app_id, Channel channel, Done done)> ensure_open_allowed;
    // The app present in the store on that channel (installed on first open).
    std::function<void(std::string const& app_id, Channel channel, std::shared_ptr<NyApp> const& caller, Done done)>
        ensure_first_install;
    // One exact version of the app present in the store (downloaded when needed).
    std::function<void(std::string const& app_id, Channel channel, std::shared_ptr<NyApp> const& caller,
        std::string const& version, Done done)>
        ensure_target_version_ready;
    // A live instance on the channel, a pending downloaded update applied first.
    std::function<void(std::string const& app_id, Channel channel, AppDone done)> ensure_nyapp_ready;
    // Opens the app on the app stack.
    std::function<std::expected<void, NyAppError>(std::string const& app_id, NyAppStartupOptions options)> navigate_to;
    // The background update check after an open.
    std::function<void(std::string const& app_id, Channel channel)> schedule_update_check;
    // Leaves the calling app for the one below it on the app stack.
    std::function<std::expected<void, NyAppError>(std::shared_ptr<NyApp> const& app)> navigate_back;

    // Over the running runtime, found at the moment of use. The store's preparation (registry
    // gate and first install) serves the gate step, and the first install step is then
    // already done. The exact-version preparation and the update check come from the slots
    // below; without them a target version is refused and no check is scheduled.
    static AppNavigationServices process_wide();
};

// The preparation that navigateToApp and the shell's app opener share: the page and channel
// checks, the registry gate, the app installed (or the one exact version asked for), a ready
// instance on the resolved channel, and the startup options built against that instance, on
// its channel. Nothing is opened. `done` runs once, on any thread.
// The startup options of an open of `target`: the path of its configured page (none: its
// default entry) with the query appended, and the channel the options name.
std::expected<NyAppStartupOptions, NyAppError> build_startup_options(NyApp const& target, NavigateToAppOptions const& options);

using PreparedOpen = std::expected<NyAppStartupOptions, NyAppError>;
using PreparedOpenDone = std::move_only_function<void(PreparedOpen)>;
void prepare_app_open(std::shared_ptr<AppNavigationServices const> services, std::shared_ptr<NyApp> caller,
    NavigateToAppOptions options, PreparedOpenDone done);

// The process-wide slots the store and the update checks fill at start-up.
void install_target_version_preparer(decltype(AppNavigationServices::ensure_target_version_ready) preparer);
void install_update_check_scheduler(decltype(AppNavigationServices::schedule_update_check) scheduler);

// Registers both routes into `registry`.
std::expected<void, std::string> register_app_navigation_routes(
    HostRouteRegistry& registry, AppNavigationServices services = AppNavigationServices::process_wide());

}
