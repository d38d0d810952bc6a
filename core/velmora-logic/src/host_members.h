#pragma once

// The members of `ny.host` about the host itself: its environment, base and application
// information, quitting, the service environment, launch at login, and the display language and
// appearance that every mini-app reads and the Control app sets.

#include <velmora/script/engine.h>

namespace velmora::logic {
struct HostServices;
}

namespace velmora::logic::host {

// The context a member was called in, or E_INTERNAL when the call came from elsewhere.
std::expected<script::Context*, script::ScriptError> calling_context(script::CallArgs const& call);
// The host services the context was installed with.
std::expected<HostServices const*, script::ScriptError> services(script::Context& context);

script::NativeFunction get_base_info();
script::NativeFunction get_app_info();
script::NativeFunction exit();
script::NativeFunction get_service_env();
script::NativeFunction toggle_service_env();

script::NativeFunction autostart_is_enabled();
script::NativeFunction autostart_set_enabled();

script::NativeFunction display_language_get();
script::NativeFunction display_language_watch();
script::NativeFunction appearance_get();
script::NativeFunction appearance_watch();
script::NativeFunction display_language_get_preference();
script::NativeFunction display_language_set_preference();
script::NativeFunction display_language_watch_preference();
script::NativeFunction appearance_get_preference();
script::NativeFunction appearance_set_preference();
script::NativeFunction appearance_watch_preference();

}
