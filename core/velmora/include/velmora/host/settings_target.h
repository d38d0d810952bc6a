#pragma once

// Start-up's proof of the Settings destination: declarations from app.json and the host
// add-ons are collected, agreed on and checked against the bundle (manifest and page file),
// the configured home mini-app, the browser capability and the registered host routes, then
// installed once for the whole run.

#include <velmora/app_context/app_config.h>
#include <velmora/host/error.h>
#include <velmora/host/settings_destination.h>

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform {
class Platform;
}
namespace velmora::nyapp {
class HostRouteRegistry;
}

namespace velmora::settings_target {

using app_context::SettingsDestination;
using settings_destination::ValidatedStaticSettingsTargets;

// The routes the browser's own Settings page calls.
inline constexpr std::string_view BROWSER_SETTINGS_ROUTE = "/settings";

// "/" followed by the route without surrounding white space and leading "/".
std::string browser_route_key(std::string_view route);

// The collector of Settings declarations; the framework seeds it, then each add-on adds to it.
class StaticSettingsTargetRegistrar {
public:
    using ControlPage = std::pair<std::string, std::string>; // (Control-app id, page name)

    // A destination declared by `source` ("app.json" for the configuration's own).
    void declare_destination(std::string source, SettingsDestination destination);
    // Host routes the Control-app page needs; added to those already required.
    void require_control_page_routes(std::string app_id, std::string page, std::set<std::string> routes);
    // A browser Settings target under its route key (normalised), with the routes it needs.
    void declare_browser_target(std::string_view route, std::set<std::string> routes);
    // A native Settings action and who declared it.
    void declare_native_action(std::string action_id, std::string declarer);

    std::vector<std::pair<std::string, SettingsDestination>> const& destinations() const { return m_destinations; }
    std::map<ControlPage, std::set<std::string>> const& control_pages() const { return m_control_pages; }
    std::map<std::string, std::set<std::string>> const& browser_targets() const { return m_browser_targets; }
    std::map<std::string, std::vector<std::string>> const& native_actions() const { return m_native_actions; }

private:
    std::vector<std::pair<std::string, SettingsDestination>> m_destinations;
    std::map<ControlPage, std::set<std::string>> m_control_pages;
    std::map<std::string, std::set<std::string>> m_browser_targets;
    std::map<std::string, std::vector<std::string>> m_native_actions;
};

// The framework's seeds: app.json's destination, and the browser target "/settings" with
// the fourteen routes its page calls.
StaticSettingsTargetRegistrar seeded_registrar(app_context::AppConfig const& config);

struct StaticNyAppPage {
    std::string name;
    std::string path; // relative to the mini-app's folder
};
struct StaticNyAppManifest {
    std::string app_id;
    std::vector<StaticNyAppPage> pages;
};

class StaticSettingsTargetError {
public:
    enum class Kind : std::uint8_t {
        ConflictingDestinations,     // first source, other source
        DuplicateNativeAction,       // id, declarers
        EmptyNativeActionId,
        ControlAppMismatch,          // required app, configured app
        MissingControlApp,
        AssetRead,                   // path, error
        ManifestParse,               // path, error
        ManifestAppIdMismatch,       // path, declared, expected
        MissingManifestPage,         // app, page
        BrowserCapabilityDisabled,
        BrowserRouteNotPredeclared,  // route
        NativeActionNotPredeclared,  // id
        BridgeRouteNotRegistered,    // route, target
        BridgeRouteAudienceMismatch, // route, target, audience
    };
    Kind kind;
    std::string a;
    std::string b;
    std::string c;

    std::string to_string() const;
    friend bool operator==(StaticSettingsTargetError const&, StaticSettingsTargetError const&) = default;
};

// Reads "{appId}/nyapp.json"-style manifests through the platform's bundle assets: AssetRead
// when the asset cannot be opened or is not text, ManifestParse when it is not a manifest.
std::expected<StaticNyAppManifest, StaticSettingsTargetError> parse_manifest(
    platform::Platform const& platform, std::string const& path);
// AssetRead when the platform cannot open the asset.
std::expected<void, StaticSettingsTargetError> validate_asset_exists(
    platform::Platform const& platform, std::string const& path);

struct ValidationOptions {
    // Set when a development mode replaced the configuration's home mini-app for this run.
    // A Control-app destination made for the shipped home app cannot be served then; it is
    // left out (with a warning) instead of stopping start-up.
    bool development_home = false;
};

// Agrees on one destination, checks the native actions and the destination, stopping at the
// first error. `routes` is the host route registry the required routes are looked up in.
std::expected<ValidatedStaticSettingsTargets, StaticSettingsTargetError> validate_static_settings_targets(
    StaticSettingsTargetRegistrar const& registrar, app_context::AppConfig const& config,
    platform::Platform const& platform, nyapp::HostRouteRegistry const& routes, ValidationOptions options = {});

// The Settings steps of start-up.

// Seeds the registrar and lets every add-on declare its targets.
StaticSettingsTargetRegistrar collect_static_settings_targets(app_context::AppConfig const& config);

struct PendingSettingsTargets {
    ValidatedStaticSettingsTargets validated;
    settings_destination::NativeSettingsActionHandlers handlers;
};

// Validates ("failed to validate static Settings target: {}") and lets every add-on install
// its native action handlers ("failed to install native Settings actions: {}"); both Internal.
std::expected<PendingSettingsTargets, error::Error> validate_and_collect_native_actions(
    StaticSettingsTargetRegistrar const& registrar, app_context::AppConfig const& config,
    platform::Platform const& platform, nyapp::HostRouteRegistry const& routes, ValidationOptions options = {});

// Fills VALIDATED_TARGETS, then NATIVE_ACTIONS. Internal "failed to install static Settings
// targets: static Settings targets were already initialized" or "failed to initialize native
// Settings actions: native Settings actions were already initialized".
std::expected<void, error::Error> install_static_settings_targets(
    PendingSettingsTargets pending, settings_destination::SettingsSlots& slots = settings_destination::settings_slots());

}
