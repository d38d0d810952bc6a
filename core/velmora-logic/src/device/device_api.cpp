// The machine a mini-app runs on: device, screen and system facts, network information,
// vibration and phone calls. The facts are read anew on every call; nothing is cached.

#include "app_event_listener.h"
#include "call/arguments.h"
#include "call/calling_app.h"
#include "device_members.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/log/plain.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/script/engine/context.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <array>
#include <set>
#include <utility>

namespace velmora::logic::device {

namespace {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

// The user interface answers at once from what it already knows; a lost answer must not keep
// the script waiting.
constexpr std::chrono::milliseconds NETWORK_ANSWER_LIMIT { 10000 };
constexpr std::string_view NETWORK_EVENT = "NetworkChange";
constexpr auto TARGET = "velmora::logic::device::network";
constexpr UiEventSource NETWORK_SOURCE { NETWORK_EVENT, TARGET, &platform::UiCallbacks::add_network_change_listener,
    &platform::UiCallbacks::remove_network_change_listener, &normalize_network_info };

std::vector<std::string> string_array(json::Value const& value, char const* key)
{
    std::vector<std::string> out;
    if (!value.is_object())
        return out;
    auto it = value.find(key);
    if (it == value.end() || !it->is_array())
        return out;
    for (auto const& element : *it)
        if (element.is_string())
            if (auto trimmed = std::string(base::trim(element.get<std::string>())); !trimmed.empty())
                out.push_back(std::move(trimmed));
    return out;
}

std::set<std::string> ipv4_addresses(std::vector<std::string> const& texts)
{
    std::set<std::string> out;
    for (auto const& text : texts) {
        in_addr address {};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1)
            continue;
        auto const host = ntohl(address.s_addr);
        if (host == 0 || (host >> 24) == 127)
            continue;
        std::array<char, INET_ADDRSTRLEN> formatted {};
        inet_ntop(AF_INET, &address, formatted.data(), formatted.size());
        out.insert(formatted.data());
    }
    return out;
}

std::set<std::string> ipv6_addresses(std::vector<std::string> const& texts)
{
    static constexpr in6_addr UNSPECIFIED = IN6ADDR_ANY_INIT;
    static constexpr in6_addr LOOPBACK = IN6ADDR_LOOPBACK_INIT;
    std::set<std::string> out;
    for (auto const& text : texts) {
        in6_addr address {};
        if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
            continue;
        auto const* bytes = address.s6_addr;
        bool const unspecified = std::equal(bytes, bytes + 16, UNSPECIFIED.s6_addr);
        bool const loopback = std::equal(bytes, bytes + 16, LOOPBACK.s6_addr);
        bool const multicast = bytes[0] == 0xff;
        bool const link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
        if (unspecified || loopback || multicast || link_local)
            continue;
        // The C library writes the RFC 5952 form: lower case, the longest zero run as "::".
        std::array<char, INET6_ADDRSTRLEN> formatted {};
        inet_ntop(AF_INET6, &address, formatted.data(), formatted.size());
        out.insert(formatted.data());
    }
    return out;
}

}

json::Value normalize_network_info(json::Value const& value)
{
    std::string type = "unknown";
    if (value.is_object())
        if (auto it = value.find("networkType"); it != value.end() && it->is_string()) {
            auto const word = base::to_ascii_lower(base::trim(it->get<std::string>()));
            for (char const* known : { "wifi", "2g", "3g", "4g", "5g", "ethernet", "none" })
                if (word == known)
                    type = known;
        }
    bool connected = type != "none";
    if (value.is_object())
        if (auto it = value.find("isConnected"); it != value.end() && it->is_boolean())
            connected = it->get<bool>();
    json::Value ipv4 = json::Value::array();
    json::Value ipv6 = json::Value::array();
    if (connected) {
        for (auto const& address : ipv4_addresses(string_array(value, "ipv4")))
            ipv4.push_back(address);
        for (auto const& address : ipv6_addresses(string_array(value, "ipv6")))
            ipv6.push_back(address);
    } else {
        type = "none";
    }
    json::Value out = json::Value::object();
    out["isConnected"] = connected;
    out["networkType"] = type;
    out["ipv4"] = std::move(ipv4);
    out["ipv6"] = std::move(ipv6);
    return out;
}

script::NativeFunction get_device_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto runtime = VELMORA_TRY(calling_platform(call));
        auto const info = runtime->device_info();
        json::Value out = json::Value::object();
        out["brand"] = info.brand;
        out["model"] = info.model;
        out["marketName"] = info.market_name;
        out["osName"] = info.os_name;
        out["osVersion"] = info.os_version;
        return script::from_json(call.ctx, out);
    };
}

script::NativeFunction get_screen_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto runtime = VELMORA_TRY(calling_platform(call));
        auto const screen = runtime->screen_info();
        json::Value out = json::Value::object();
        out["width"] = screen.width;
        out["height"] = screen.height;
        out["scale"] = screen.scale;
        return script::from_json(call.ctx, out);
    };
}

script::NativeFunction get_system_setting()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto runtime = VELMORA_TRY(calling_platform(call));
        json::Value out = json::Value::object();
        // The Bluetooth switch is not asked for.
        out["bluetoothEnabled"] = false;
        out["locationEnabled"] = runtime->location_services_enabled();
        out["wifiEnabled"] = runtime->ui().is_wifi_enabled();
        return script::from_json(call.ctx, out);
    };
}

script::NativeFunction vibrate()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto runtime = VELMORA_TRY(calling_platform(call));
        if (auto done = runtime->vibrate(); !done)
            return std::unexpected(i18n::host_error_from_platform_error(done.error()));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction make_phone_call()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
        auto number = VELMORA_TRY(args::required_string(call.ctx, options, "phoneNumber", "phone_number"));
        auto runtime = VELMORA_TRY(calling_platform(call));
        if (auto done = runtime->make_phone_call(number); !done)
            return std::unexpected(i18n::host_error_from_platform_error(done.error()));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction on_network_change()
{
    return [](script::CallArgs const& call) { return subscribe_ui_event(call, NETWORK_SOURCE); };
}

script::NativeFunction get_network_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto runtime = calling_platform(call);
        if (!runtime) {
            pending.settler->reject(std::move(runtime).error());
            return pending.promise;
        }
        (*runtime)->get_network_info(
            [settler = pending.settler](std::expected<std::string, platform::PlatformError> answer) {
                if (!answer)
                    return settler->reject(i18n::host_error_from_platform_error(answer.error()));
                try {
                    settler->resolve_json(normalize_network_info(velmora::json::parse_lenient_or_throw<json::Value>(*answer)));
                } catch (nlohmann::json::exception const& error) {
                    settler->reject(i18n::js_internal_error(fmt::format("Failed to parse {}: {}", "network info", error.what())));
                }
            },
            NETWORK_ANSWER_LIMIT);
        return pending.promise;
    };
}

}
