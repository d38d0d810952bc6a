// ny.getLocation: one position fix of the machine from the platform's location service, read
// back into the script's shape and, when asked, moved into the GCJ-02 system that maps of
// mainland China use.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "device_members.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace velmora::logic::location {

namespace {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

struct Options {
    std::string coordinate_type = "wgs84";
    platform::LocationRequest request;
};

Result<Options> read_options(JSContextRef ctx, JSValueRef argument)
{
    Options options;
    if (!argument || JSValueIsUndefined(ctx, argument))
        return options;
    auto object = VELMORA_TRY(args::require_object(ctx, argument));
    if (auto value = VELMORA_TRY(args::optional_string(ctx, object, "coordinateSystem", "coordinate_type")))
        options.coordinate_type = std::move(*value);
    if (auto value = VELMORA_TRY(args::optional_bool(ctx, object, "altitude", "altitude")))
        options.request.altitude = *value;
    if (auto value = VELMORA_TRY(args::optional_bool(ctx, object, "isHighAccuracy", "is_high_accuracy")))
        options.request.is_high_accuracy = *value;
    options.request.high_accuracy_expire_time
        = VELMORA_TRY(args::optional_uint32(ctx, object, "timeoutMs", "high_accuracy_expire_time"));
    return options;
}

ScriptError error_of(platform::PlatformError const& error)
{
    if (error.kind() == platform::PlatformError::Kind::BusinessError)
        return i18n::host_error_from_business_code(error.code());
    return i18n::host_error_from_platform_error(error);
}

Result<json::Value> read_fix(std::string const& text, bool to_gcj02)
{
    json::Value answer;
    try {
        answer = velmora::json::parse_lenient_or_throw<json::Value>(text);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(i18n::js_internal_error(fmt::format("getLocation invalid payload: {}", error.what())));
    }
    auto number = [&answer](char const* key) -> std::optional<double> {
        if (!answer.is_object())
            return std::nullopt;
        auto it = answer.find(key);
        if (it == answer.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    auto latitude = number("latitude");
    if (!latitude)
        return std::unexpected(i18n::js_internal_error("getLocation payload missing numeric `latitude`"));
    auto longitude = number("longitude");
    if (!longitude)
        return std::unexpected(i18n::js_internal_error("getLocation payload missing numeric `longitude`"));
    auto position = to_gcj02 ? wgs84_to_gcj02(*latitude, *longitude) : Coordinates { *latitude, *longitude };
    json::Value out = json::Value::object();
    out["latitude"] = position.latitude;
    out["longitude"] = position.longitude;
    for (auto [from, to] : { std::pair { "speed", "speed" }, std::pair { "accuracy", "accuracy" },
             std::pair { "altitude", "altitude" }, std::pair { "vertical_accuracy", "verticalAccuracy" },
             std::pair { "horizontal_accuracy", "horizontalAccuracy" } })
        if (auto value = number(from))
            out[to] = *value;
    return out;
}

}

Coordinates wgs84_to_gcj02(double latitude, double longitude)
{
    constexpr double A = 6378245.0;
    constexpr double EE = 0.006693421622965943;
    constexpr double PI = std::numbers::pi;
    bool const inside = longitude >= 72.004 && longitude <= 137.8347 && latitude >= 0.8293 && latitude <= 55.8271;
    if (!inside)
        return { latitude, longitude };
    double const x = longitude - 105.0;
    double const y = latitude - 35.0;
    double const wave = (20.0 * std::sin(6.0 * x * PI) + 20.0 * std::sin(2.0 * x * PI)) * 2.0 / 3.0;
    double d_lat = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x)) + wave
        + (20.0 * std::sin(y * PI) + 40.0 * std::sin(y / 3.0 * PI)) * 2.0 / 3.0
        + (160.0 * std::sin(y / 12.0 * PI) + 320.0 * std::sin(y * PI / 30.0)) * 2.0 / 3.0;
    double d_lon = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x)) + wave
        + (20.0 * std::sin(x * PI) + 40.0 * std::sin(x / 3.0 * PI)) * 2.0 / 3.0
        + (150.0 * std::sin(x / 12.0 * PI) + 300.0 * std::sin(x / 30.0 * PI)) * 2.0 / 3.0;
    double const rad = latitude / 180.0 * PI;
    double const m = 1.0 - EE * std::sin(rad) * std::sin(rad);
    double const s = std::sqrt(m);
    d_lat = (d_lat * 180.0) / ((A * (1.0 - EE)) / (m * s) * PI);
    d_lon = (d_lon * 180.0) / (A / s * std::cos(rad) * PI);
    return { latitude + d_lat, longitude + d_lon };
}

script::NativeFunction get_location()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto options = VELMORA_TRY(read_options(call.ctx, call.arg(0)));
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        auto runtime = (*app)->runtime();
        if (!runtime) {
            pending.settler->reject(i18n::js_internal_error("platform runtime is not initialized"));
            return pending.promise;
        }
        if (options.coordinate_type != "wgs84" && options.coordinate_type != "gcj02") {
            pending.settler->reject(i18n::js_invalid_parameter_error(
                fmt::format("getLocation invalid coordinateSystem: {}", options.coordinate_type)));
            return pending.promise;
        }
        bool const to_gcj02 = options.coordinate_type == "gcj02";
        runtime->request_location(options.request,
            [settler = pending.settler, to_gcj02](std::expected<std::string, platform::PlatformError> answer) {
                if (!answer)
                    return settler->reject(error_of(answer.error()));
                auto fix = read_fix(*answer, to_gcj02);
                if (!fix)
                    return settler->reject(std::move(fix).error());
                settler->resolve_json(*fix);
            });
        return pending.promise;
    };
}

}
