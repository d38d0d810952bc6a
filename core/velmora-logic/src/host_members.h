#pragma once

// The members of `ny.host` about the host itself: its environment, base and application
// information, quitting, the service environment, launch at login, and the display language and
// appearance that every mini-app reads and the Control app sets.

#include <velmora/json/value.h>
#include <velmora/script/engine.h>

#include <functional>
#include <optional>
#include <string_view>

namespace velmora::logic {
struct HostServices;
}

namespace velmora::logic::host {

// The context a member was called in, or E_INTERNAL when the call came from elsewhere.
std::expected<script::Context*, script::ScriptError> calling_context(script::CallArgs const& call);
// The host services the context was installed with.
std::expected<HostServices const*, script::ScriptError> services(script::Context& context);

// A platform call off the worker: the job runs on the blocking pool and its answer settles the
// promise (none resolves undefined); a job that throws rejects with "{what} task failed: {reason}".
using BlockingJob = std::move_only_function<std::expected<std::optional<json::Value>, script::ScriptError>()>;
std::expected<JSValueRef, script::ScriptError> on_blocking_pool(JSContextRef ctx, std::string_view what, BlockingJob job);
// A promise rejected with the error.
JSValueRef rejected_promise(JSContextRef ctx, script::ScriptError error);

script::NativeFunction get_base_info();
script::NativeFunction get_app_info();
script::NativeFunction exit();
script::NativeFunction get_service_env();
script::NativeFunction toggle_service_env();

script::NativeFunction autostart_is_enabled();
script::NativeFunction autostart_set_enabled();

script::NativeFunction notification_get_permission();
script::NativeFunction notification_request_permission();
script::NativeFunction notification_show();
script::NativeFunction notification_cancel();
script::NativeFunction notification_cancel_all();
script::NativeFunction set_badge();

script::NativeFunction sidebar_actions_replace();
script::NativeFunction sidebar_actions_update();
script::NativeFunction sidebar_actions_remove();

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
