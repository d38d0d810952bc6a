#pragma once

// The members of `ny.host` about the host itself: its environment, base and application
// information, quitting, the service environment, launch at login, and the display language and
// appearance that every mini-app reads and the Control app sets.

#include <velmora/json/value.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora::logic {
struct HostServices;
struct LogicAppInfo;
}

namespace velmora::logic::host {

// A caller of an attention API (notifications, banners): its caller context for the route,
// the attention scope its items live in, its host services and the info of its context.
struct AttentionCaller {
    nyapp::HostInvocationContext context;
    authorization::AttentionScope scope;
    HostServices const* host;
    LogicAppInfo const* info;
};
std::expected<AttentionCaller, script::ScriptError> attention_caller(script::CallArgs const& call, authorization::LogicRoute route);

// The caller checked against the route, then the host services of its context.
std::expected<HostServices const*, script::ScriptError> admitted(script::CallArgs const& call, authorization::LogicRoute route);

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

// The Control app's cache size and clearing, and the pictures of the host's windows.
script::NativeFunction cache_size();
script::NativeFunction cache_clear();
script::NativeFunction screenshot();
// A PNG's width and height from its header; none when it is no PNG or either is zero.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png);

// The host application's update: the check, and the claim of the update flow.
script::NativeFunction check_update();
script::NativeFunction claim_custom_update();

script::NativeFunction autostart_is_enabled();
script::NativeFunction autostart_set_enabled();

script::NativeFunction notification_get_permission();
script::NativeFunction notification_request_permission();
script::NativeFunction notification_show();
script::NativeFunction notification_cancel();
script::NativeFunction notification_cancel_all();
script::NativeFunction set_badge();

script::NativeFunction banner_show();
script::NativeFunction banner_dismiss();

script::NativeFunction tray_set_icon();
script::NativeFunction tray_set_title();
script::NativeFunction tray_set_menu();
script::NativeFunction tray_on_click();
script::NativeFunction tray_show();
script::NativeFunction tray_hide();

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
script::NativeFunction refused_dev_folder();

// The order in which banner requests of every mini-app reach the banner queue: tickets in the
// order calls passed validation; a request waits at most 2 s for the ones before it.
namespace banner_call_order {
std::uint64_t take();
void wait_turn(std::uint64_t ticket);
// Lets the requests after the ticket through when it goes, however the request ended.
class Release {
public:
    explicit Release(std::uint64_t ticket)
        : m_ticket(ticket)
    {
    }
    Release(Release const&) = delete;
    Release& operator=(Release const&) = delete;
    ~Release();

private:
    std::uint64_t m_ticket;
};
}

}

namespace velmora::logic::update_manager {

// The context's registry subscribed to the update events; the installer calls it once.
std::expected<void, script::ScriptError> install(script::Context& context);
// What constructing a manager from script throws.
std::expected<void, script::ScriptError> illegal_constructor();
script::NativeFunction get_update_manager();
script::NativeFunction on_update_ready();
script::NativeFunction on_update_failed();
script::NativeFunction apply_update();

}
