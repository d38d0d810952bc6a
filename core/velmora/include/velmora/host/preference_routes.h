#pragma once

// Host routes through which the Control app and the browser's own pages read, change and
// follow the host's two preferences: appearance (auto, light, dark) and display language
// (auto or a language tag). All six admit only ControlAppOrBrowserOnly callers:
//
//   app.getAppearancePreference       call    -> "dark"
//   app.setAppearancePreference       call    {"preference": "dark"} or ["dark"] -> "dark"
//   app.watchAppearancePreference     stream  the current preference, then one item per change
//   app.getDisplayLanguagePreference, app.setDisplayLanguagePreference,
//   app.watchDisplayLanguagePreference likewise, with "auto" or a tag such as "zh-Hans".

#include <velmora/app_context/app_config.h>
#include <velmora/json/decode.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>

#include <memory>
#include <vector>

namespace velmora::appearance_host {

struct SetPreferenceInput {
    app_context::AppearancePreference preference = app_context::AppearancePreference::Auto;
};
json::Result decode(json::Value const& value, SetPreferenceInput& out);

// The three appearance routes over `service`. A null service (not linked) makes every call
// fail with Runtime "host appearance service is not available".
std::vector<nyapp::HostEntry> routes(std::shared_ptr<surface::HostAppearance> service);
// Registers them into `registry` (no once-guard); the first refusal is returned.
std::expected<void, std::string> register_into(
    nyapp::HostRouteRegistry& registry, std::shared_ptr<surface::HostAppearance> service);
// Registers them into the process registry, once per process; later calls do nothing.
void register_routes(std::shared_ptr<surface::HostAppearance> service);

}

namespace velmora::display_language_host {

struct SetPreferenceInput {
    surface::DisplayLanguagePreference preference;
};
json::Result decode(json::Value const& value, SetPreferenceInput& out);

// As for appearance; a null service fails with Runtime "display language service is not
// available".
std::vector<nyapp::HostEntry> routes(std::shared_ptr<surface::DisplayLanguageService> service);
std::expected<void, std::string> register_into(
    nyapp::HostRouteRegistry& registry, std::shared_ptr<surface::DisplayLanguageService> service);
void register_routes(std::shared_ptr<surface::DisplayLanguageService> service);

}

namespace velmora::app {

// The links from the preference services to the host's value observers, each installed at
// most once per process (the watch routes install them on first use). Appearance: every
// update the host appearance observers receive is published. Display language: a listener
// is added to the service and its current state published at once.
namespace appearance_source {
void install();
}
namespace display_language_source {
void install(surface::DisplayLanguageService& service);
}

}
