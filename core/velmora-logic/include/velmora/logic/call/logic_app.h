#pragma once

// What the logic runtime knows of the mini-app a logic context serves. The worker that
// creates the context hands it to `install_ny_api`, which keeps it in the context; every
// binding finds its mini-app through the context it is called in, never through captured
// state.

#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/script/engine/error.h>
#include <velmora/update/host_app.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app_context {
struct AppConfig;
struct HostBuild;
class ServiceEnv;
}
namespace velmora::surface {
class HostAppearance;
class LiveDisplayLanguageService;
}
namespace velmora::platform {
class AppScreenshot;
class DesktopBanners;
class UiCallbacks;
}
namespace velmora::service {
class HostAppUpdateService;
}
namespace velmora::nyapp::cache {
struct ClearReport;
}
namespace velmora::nyapp::app_display {
struct AppDisplayPatch;
}
namespace velmora::service::navigation {
class NavigationError;
struct NavigationTarget;
namespace intent {
class FileIntentStore;
}
}
namespace velmora::nyapp {
class NyApp;
class NyAppError;
}
namespace velmora::script {
class Context;
}

namespace velmora::logic {

// The host facts optional features depend on. Each is read while a context's features are
// resolved, and only when a feature needs it.
struct HostFacts {
    // The application configuration, or null before it is loaded.
    std::function<app_context::AppConfig const*()> app_config;
    std::function<app_context::HostBuild()> host_build;
    std::function<bool()> installed_from_store;
    // Whether the user interface can launch the application at login.
    std::function<bool()> autostart_is_supported;
    // The kind of the simulated device ("phone", "tablet", ...); nothing when the host has no
    // device controller.
    std::function<std::optional<std::string>()> device_kind;

    // The process's own facts: the installed configuration and build flags, the platform's
    // store receipt and the user interface; no simulated device.
    static HostFacts process_wide();
};

// A mini-app's own appearance as the host resolved it.
struct AppAppearance {
    std::uint64_t revision = 0;
    bool dark = false;
};

// What the members of `ny.host` act on beyond the mini-app itself. The process-wide set reaches
// the user interface, the service environment and the preference services; tests give their own.
struct HostServices {
    // Asks the user interface to quit the application; false when it refused.
    std::function<bool()> exit_app;
    // Launch at login: 1 enabled, 0 not, anything else unsupported; and the change, true when the
    // registration now matches.
    std::function<std::int32_t()> autostart_is_enabled;
    std::function<bool(bool enabled)> autostart_set_enabled;
    std::function<app_context::ServiceEnv&()> service_env;
    std::function<std::shared_ptr<surface::LiveDisplayLanguageService>()> display_language;
    std::function<std::shared_ptr<surface::HostAppearance>()> host_appearance;
    // The calling mini-app's appearance, or the app lookup's error.
    std::function<std::expected<AppAppearance, script::ScriptError>(script::Context&)> app_appearance;
    // The user interface that shows notifications and badges.
    std::function<platform::UiCallbacks&()> ui;
    // Where notification targets wait for a tap, and the navigation service's check of a target.
    std::function<std::shared_ptr<service::navigation::intent::FileIntentStore>()> intents;
    std::function<std::expected<void, service::navigation::NavigationError>(service::navigation::NavigationTarget const&)>
        validate_target;
    // Whether the mini-app is open on screen in some region.
    std::function<bool(std::string const& app_id)> app_open;

    // The product caches: their size on disk, and their clearing followed by the web view
    // cache's (before start-up, a runtime error).
    std::function<std::uint64_t()> cache_usage_bytes;
    std::function<std::expected<nyapp::cache::ClearReport, nyapp::NyAppError>()> cache_clear;
    // The application's windows and their pictures; null while no user interface runs.
    std::function<std::shared_ptr<platform::AppScreenshot>()> app_windows;
    // The host application's update service, and the signed check run against it.
    std::function<std::shared_ptr<service::HostAppUpdateService>()> host_update;
    std::function<void(update::AppUpdateHost&, update::AppUpdateCheckDone)> check_host_update;
    // Restarts a running mini-app: none when no app of that id runs, else the restart's outcome.
    std::function<std::optional<std::expected<void, nyapp::NyAppError>>(std::string const& app_id)> restart_app;
    // The desktop banner queue, and the display icon file that names a guest on its banners.
    std::function<platform::DesktopBanners&()> banners;
    std::function<std::optional<std::string>(std::string const& app_id)> display_icon_file;
    // Stores a mini-app's own display name and icon (blocking: files and the store database).
    std::function<std::expected<void, nyapp::NyAppError>(std::string const& app_id, nyapp::app_display::AppDisplayPatch const&)>
        apply_app_display;

    static HostServices process_wide();
};

struct LogicAppInfo {
    std::string app_id;
    std::uint64_t session_id = 0;
    nyapp::NyAppSessionClass session_class = nyapp::NyAppSessionClass::Standard;

    // The worker's current-app lookup: the live mini-app, or the lookup's error (runtime
    // context missing or inactive, app dropped, session terminated). Unset, the app counts as
    // live without a NyApp handle (contexts made for tests).
    using AppLookup
        = std::function<std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError>(script::Context&)>;
    AppLookup current_app;

    // The mini-app's feature record: one entry per live context, keyed by the context's
    // snapshot id, holding its exposed features in ascending order.
    std::function<void(std::string const& snapshot_id, std::vector<std::string> const& features)> record_features;
    std::function<void(std::string const& snapshot_id)> forget_features;

    HostFacts host_facts = HostFacts::process_wide();
    HostServices host_services = HostServices::process_wide();
};

// The info of a running mini-app: its id, session and class, and its feature record (kept
// only while the app lives), with the worker's lookup.
LogicAppInfo logic_app_info(std::shared_ptr<nyapp::NyApp> const& app, LogicAppInfo::AppLookup current_app);

// The info a context was installed with; null when it has none.
LogicAppInfo const* logic_app(script::Context const& context);
// Binds the context to the app (replacing an earlier binding). False once shutdown began.
bool bind_logic_app(script::Context& context, LogicAppInfo info);

// The current-app lookup as every native API uses it: E_INTERNAL "NyApp runtime context not set
// in JSContext" for a context without an app, else the worker's lookup.
std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> current_app(script::Context& context);

}
