// The Wi-Fi members of `ny`: each call is one request to the user interface, answered later
// under a callback id; the core keeps no Wi-Fi state beyond one connection listener per
// context, shared by all of that context's "WifiConnected" handlers.

#include "app_event_listener.h"
#include "call/arguments.h"
#include "call/calling_app.h"
#include "device_members.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/native_call.h>
#include <velmora/platform/platform.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace velmora::logic::wifi {

namespace {

using script::ScriptError;
// Holds either the value or the script error that ends a call before it has a promise to reject.
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr auto TARGET = "velmora::logic::device::wifi";
constexpr std::string_view WIFI_EVENT = "WifiConnected";
// Gathers what the shared subscription code needs for Wi-Fi: the event name, the log target, the
// pair of user interface members that add and remove the listener, and the function that shapes
// each payload. The add and remove members must stay a matching pair.
constexpr device::UiEventSource WIFI_SOURCE { WIFI_EVENT, TARGET, &platform::UiCallbacks::add_wifi_state_listener,
    &platform::UiCallbacks::remove_wifi_state_listener, &wifi_connected_payload, true };
// Rejection code for a start when the power check answers false; the code below is for a check
// that gave no answer at all.
constexpr std::uint32_t WIFI_DISABLED = 12009;
constexpr std::uint32_t WIFI_SYSTEM_ERROR = 12001;
// The user interface bounds its own work (a join waits longest); this only keeps a lost answer
// from leaving the script waiting for good.
constexpr std::chrono::milliseconds ANSWER_LIMIT { 90000 };

using Parser = std::move_only_function<std::expected<json::Value, ScriptError>(std::string const&)>;
using Start = std::move_only_function<void(platform::UiCallbacks&, std::uint64_t)>;

// Asks the user interface under a fresh id and settles the promise with the mapped answer.
void ask(std::shared_ptr<platform::Platform> runtime, std::shared_ptr<script::Deferred> settler, std::string operation,
    Start start, std::optional<Parser> parse)
{
    // The first function sends the request and reports success at once, because sending only
    // starts the work. The second gets the answer and settles the promise. Both own what they use,
    // since the script call has returned by the time the answer comes.
    platform::native_call(
        [runtime = std::move(runtime), start = std::move(start)](std::uint64_t id) mutable -> std::expected<void, platform::PlatformError> {
            start(runtime->ui(), id);
            return {};
        },
        [settler = std::move(settler), operation = std::move(operation), parse = std::move(parse)](
            std::expected<std::string, platform::PlatformError> answer) mutable {
            // The error kinds are told apart so the script sees the closest cause: a business
            // error keeps the user interface's own code, a dropped callback becomes a timeout
            // named after the operation ("start WiFi callback timed out"), and the rest go through
            // the general mapping.
            if (!answer) {
                auto const& error = answer.error();
                if (error.kind() == platform::PlatformError::Kind::BusinessError)
                    return settler->reject(i18n::host_error_from_business_code(error.code()));
                if (error.kind() == platform::PlatformError::Kind::CallbackDropped)
                    return settler->reject(i18n::js_timeout_error(fmt::format("{} callback timed out", operation)));
                return settler->reject(i18n::host_error_from_platform_error(error));
            }
            // Without a parser the answer's text is ignored and the promise resolves to undefined,
            // as for start, stop and connect.
            if (!parse)
                return settler->resolve_undefined();
            auto parsed = (*parse)(*answer);
            if (!parsed)
                return settler->reject(std::move(parsed).error());
            settler->resolve_json(*parsed);
        },
        ANSWER_LIMIT);
}

// The common sequence: resolve the app, ask the user interface under a fresh id, map the answer.
// The power check before a start asks the system, which may take a while: it runs on the
// blocking pool, never on the app's logic thread. A system that does not answer it in time is
// a system error (12001), not a switched-off Wi-Fi.
JSValueRef handle_wifi_callback_with_data(script::CallArgs const& call, std::string_view operation, Start start,
    std::optional<Parser> parse, bool check_enabled = false)
{
    auto pending = pending_promise(call.ctx);
    if (!pending)
        return JSValueMakeUndefined(call.ctx);
    auto runtime = calling_platform(call);
    // The promise already exists here, so a failure to find the platform rejects it instead of
    // being returned as an error.
    if (!runtime) {
        pending->settler->reject(std::move(runtime).error());
        return pending->promise;
    }
    // Only start_wifi asks for the power check; the other requests go out directly.
    if (!check_enabled) {
        ask(*runtime, pending->settler, std::string(operation), std::move(start), std::move(parse));
        return pending->promise;
    }
    // The work and its completion each hold their own copy of the platform pointer, so it outlives
    // the script call. The completion is mutable because start and parse are move-only and must be
    // moved on into ask.
    platform::blocking<std::optional<bool>>(
        [runtime = *runtime]() -> std::expected<std::optional<bool>, platform::PlatformError> { return runtime->ui().wifi_power(); },
        [runtime = *runtime, settler = pending->settler, operation = std::string(operation), start = std::move(start),
            parse = std::move(parse)](std::expected<std::optional<bool>, platform::PlatformError> power) mutable {
            // The answer has three layers, which must be tested in this order: the check failed,
            // it gave no value, or it gave a value that is true or false. Testing **power first
            // would read through an empty result.
            if (!power)
                return settler->reject(i18n::host_error_from_platform_error(power.error()));
            if (!*power)
                return settler->reject(i18n::host_error_from_business_code(WIFI_SYSTEM_ERROR));
            if (!**power)
                return settler->reject(i18n::host_error_from_business_code(WIFI_DISABLED));
            ask(std::move(runtime), std::move(settler), std::move(operation), std::move(start), std::move(parse));
        });
    return pending->promise;
}

// Reads a text member under either spelling. The second key is tried only when the first is
// absent, so {"ssid": 5, "SSID": "Home"} gives nothing: the number is found first and is not text.
std::optional<std::string> text_member(json::Value const& value, char const* lower, char const* upper)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(lower);
    if (it == value.end())
        it = value.find(upper);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A non-negative integer member (a fraction or a negative number is not one).
std::optional<std::uint64_t> count_member(json::Value const& value, char const* key)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(key);
    if (it == value.end())
        return std::nullopt;
    // The JSON parser stores a non-negative integer as unsigned, so parsed text ends here; the
    // signed branch below serves values built from signed integers. 70 gives 70, while -1 and 70.5
    // give nothing.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// Only a real JSON boolean counts: 1 or "true" gives nothing, and the caller's default applies.
std::optional<bool> bool_member(json::Value const& value, char const* key)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// Missing details of the current network default to full strength and secure, unlike entries of
// the scanned list. A JSON exception becomes an internal error, so it does not escape into the
// answer callback.
std::expected<json::Value, ScriptError> parse_connected_wifi(std::string const& text)
{
    try {
        return parse_wifi_info_from_json(velmora::json::parse_lenient_or_throw<json::Value>(text), 100, true);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(i18n::js_internal_error(fmt::format("Failed to parse WiFi info: {}", error.what())));
    }
}

// Turns the scan answer into an array of the same length and order. Anything but an array is an
// error, but an empty array is a valid, empty result.
std::expected<json::Value, ScriptError> parse_wifi_list(std::string const& text)
{
    json::Value list;
    try {
        list = velmora::json::parse_lenient_or_throw<json::Value>(text);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(i18n::js_internal_error(fmt::format("Failed to parse WiFi list: {}", error.what())));
    }
    if (!list.is_array())
        return std::unexpected(i18n::js_internal_error("WiFi list is not an array"));
    json::Value out = json::Value::array();
    // Entries take strength 0 and not secure as defaults. An element that is not an object is kept
    // rather than skipped: 7 becomes an entry with an empty ssid, secure false and signalStrength
    // 0.
    for (auto const& element : list)
        out.push_back(parse_wifi_info_from_json(element, 0, false));
    return out;
}

}

// Shapes one network for the script. The ssid, secure and signalStrength members are always
// present, with defaults chosen by the caller; bssid and frequency appear only when the input has
// usable values, so a script can tell them as absent.
json::Value parse_wifi_info_from_json(json::Value const& value, std::uint8_t default_strength, bool default_secure)
{
    json::Value out = json::Value::object();
    out["ssid"] = text_member(value, "ssid", "SSID").value_or("");
    if (auto bssid = text_member(value, "bssid", "BSSID"))
        out["bssid"] = *bssid;
    out["secure"] = bool_member(value, "secure").value_or(default_secure);
    auto strength = count_member(value, "signalStrength");
    // A reported strength is capped at 100, so 250 becomes 100. The default is used only when no
    // usable number was given; a reported 0 stays 0.
    out["signalStrength"] = strength ? std::min<std::uint64_t>(*strength, 100) : default_strength;
    if (auto frequency = count_member(value, "frequency"))
        out["frequency"] = static_cast<std::uint32_t>(*frequency);
    return out;
}

// Shapes the event passed to the connection handlers. Where members are missing, the connected
// flag decides the others, so it is worked out before them.
json::Value wifi_connected_payload(json::Value const& value)
{
    auto const ssid = text_member(value, "ssid", "SSID").value_or("");
    // Without an explicit flag, a non-empty ssid means connected. {"SSID": "Home"} gives connected
    // and secure true, strength 100 and state "connected"; an empty object gives false, false, 0
    // and "disconnected".
    bool const connected = bool_member(value, "connected").value_or(!ssid.empty());
    json::Value out = json::Value::object();
    out["ssid"] = ssid;
    out["secure"] = bool_member(value, "secure").value_or(connected);
    auto strength = count_member(value, "signalStrength");
    out["signalStrength"] = strength ? std::min<std::uint64_t>(*strength, 100) : (connected ? 100 : 0);
    out["connected"] = connected;
    std::string state = connected ? "connected" : "disconnected";
    // A text state from the user interface replaces the derived word; any other type leaves the
    // derived word in place. The object test comes first because find is meant for objects.
    if (value.is_object())
        if (auto it = value.find("state"); it != value.end() && it->is_string())
            state = it->get<std::string>();
    out["state"] = state;
    if (auto bssid = text_member(value, "bssid", "BSSID"))
        out["bssid"] = *bssid;
    if (auto frequency = count_member(value, "frequency"))
        out["frequency"] = static_cast<std::uint32_t>(*frequency);
    return out;
}

// The one request that checks the Wi-Fi power first, so a switched-off Wi-Fi rejects the promise
// and start_wifi is not sent to the user interface.
script::NativeFunction start_wifi()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        return handle_wifi_callback_with_data(
            call, "start WiFi", [](platform::UiCallbacks& ui, std::uint64_t id) { ui.start_wifi(id); }, std::nullopt, true);
    };
}

// Sends the stop without asking for the power state, and resolves to undefined once the user
// interface answers.
script::NativeFunction stop_wifi()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        return handle_wifi_callback_with_data(
            call, "stop WiFi", [](platform::UiCallbacks& ui, std::uint64_t id) { ui.stop_wifi(id); }, std::nullopt);
    };
}

script::NativeFunction connect_wifi()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // Arguments are read before the promise is made, so a wrong type comes back as an error of
        // the call itself and no request is sent.
        auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
        auto ssid = VELMORA_TRY(args::required_string(call.ctx, options, "ssid", "ssid"));
        // A missing password is passed on as absent, never as empty text.
        auto password = VELMORA_TRY(args::optional_string(call.ctx, options, "password", "password"));
        return handle_wifi_callback_with_data(
            call, "connect WiFi",
            [ssid = std::move(ssid), password = std::move(password)](platform::UiCallbacks& ui, std::uint64_t id) {
                ui.connect_wifi(id, ssid, password);
            },
            std::nullopt);
    };
}

// Resolves to the array built by parse_wifi_list; an answer that cannot be parsed rejects the
// promise.
script::NativeFunction get_wifi_list()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        return handle_wifi_callback_with_data(
            call, "get WiFi list", [](platform::UiCallbacks& ui, std::uint64_t id) { ui.get_wifi_list(id); },
            Parser(parse_wifi_list));
    };
}

// Resolves to one network object rather than an array, with the defaults of parse_connected_wifi.
script::NativeFunction get_connected_wifi()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        return handle_wifi_callback_with_data(
            call, "get connected WiFi", [](platform::UiCallbacks& ui, std::uint64_t id) { ui.get_connected_wifi(id); },
            Parser(parse_connected_wifi));
    };
}

// Registers a handler instead of making a request: there is no promise, callback id or time limit
// here. The source description is a namespace constant, so a reference to it stays valid after the
// call.
script::NativeFunction on_wifi_connected()
{
    return [](script::CallArgs const& call) {
        VELMORA_LOG_INFO(TARGET, "onWifiConnected called");
        return device::subscribe_ui_event(call, WIFI_SOURCE);
    };
}

}
