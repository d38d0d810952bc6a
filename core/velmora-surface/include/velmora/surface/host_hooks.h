#pragma once

// The hooks a running mini-app takes from this layer: the effective display language, the
// appearance its preference resolves to, and the page chrome bootstrap of its documents.

#include <velmora/json/value.h>
#include <velmora/nyapp/app/nyapp_hooks.h>

#include <string>

namespace velmora::surface {

// "light" and "dark" as given; "auto" follows the host appearance.
nyapp::ResolvedAppearance resolve_appearance(app_context::AppearancePreference preference);

// The members above filled from the process-wide services; the others left empty.
nyapp::NyAppHostHooks surface_host_hooks();

// Publishes an app event to every running mini-app with live logic; nothing before the
// mini-app runtime has started.
void publish_to_running_apps(std::string const& event, json::Value const& payload);
// Runs a script in every registered web view, without waiting for the results.
void run_in_every_web_view(std::string const& script);
// After the display language changed: re-localises the tab items of every running app with a
// usable tab bar and, on the host executor, redraws its navigation bar (when it shows a
// page) and its tab bar.
void refresh_running_apps_chrome();

}
