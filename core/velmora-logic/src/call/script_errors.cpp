/*
 * Turns failures of the app layer and the platform layer into the errors that scripts receive. A
 * failure is first reduced to a numeric business code; the code then selects both the error kind
 * and the localized message, and usually travels in the error's data as `bizCode`, with an
 * optional `detail`. A runtime host error that brings its own data keeps that data instead. The
 * kind table and the message table are separate, so a new code has to be considered in both.
 */
#include <velmora/logic/call/script_errors.h>

#include <velmora/logic/call/i18n.h>

#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/platform/error.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace velmora::logic::i18n {

namespace {

constexpr std::string_view TARGET = "velmora_logic::i18n";

// Finds the message by offset inside a block of codes: 3002 lies in 3000 to 3008, so the key is
// ErrPermissionDenied plus 2, the text "Location permission denied". The enumerators of a block
// must therefore stay consecutive and in code order.
std::optional<I18nKey> message_key(std::uint32_t code)
{
    struct Range {
        std::uint32_t first;
        // Inclusive, so a block has last - first + 1 keys.
        std::uint32_t last;
        I18nKey key;
    };
    static constexpr Range RANGES[] = {
        { 1000, 1005, I18nKey::ErrUnknown },
        { 2000, 2001, I18nKey::ErrUserCancelled },
        { 3000, 3008, I18nKey::ErrPermissionDenied },
        { 4000, 4004, I18nKey::ErrServiceUnavailable },
        { 5000, 5004, I18nKey::ErrNetwork },
        { 6000, 6002, I18nKey::ErrFeatureNotSupported },
        { 12000, 12010, I18nKey::ErrWifiNotInitialized },
    };
    for (auto const& range : RANGES) {
        if (code >= range.first && code <= range.last)
            return static_cast<I18nKey>(static_cast<unsigned>(range.key) + (code - range.first));
    }
    return std::nullopt;
}

// A decimal u32 with an optional leading "+", digits only, no overflow.
std::optional<std::uint32_t> parse_code(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Tested after the sign is removed, so that a lone "+" is refused like an empty text.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, which keeps the value small enough that the next
        // multiplication cannot overflow 64 bits. "4294967295" passes; "4294967296" is refused at
        // its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> code_from_value(json::Value const& value)
{
    // Tested first because is_number_integer is also true for unsigned values; this way they are
    // read without a change of sign.
    if (value.is_number_unsigned()) {
        auto const number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        auto const number = value.get<std::int64_t>();
        if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(number);
        return std::nullopt;
    }
    if (value.is_string())
        return parse_code(value.get_ref<std::string const&>());
    // Floating-point numbers end here too, so 1002.0 is not taken as a code.
    return std::nullopt;
}

std::uint32_t business_code_of(nyapp::NyAppError const& error)
{
    using Kind = nyapp::NyAppError::Kind;
    switch (error.kind()) {
    case Kind::ResourceNotFound:
    case Kind::PluginNotConfigured:
        return CODE_RESOURCE_NOT_FOUND;
    case Kind::InvalidParameter:
    case Kind::ResourceExhausted:
        return CODE_INVALID_PARAMETER;
    case Kind::UnsupportedOperation:
    case Kind::SurfaceRoleLocked:
        return CODE_FEATURE_NOT_SUPPORTED;
    case Kind::IoError:
        return CODE_OPERATION_FAILED;
    // The error's own code text wins if it is a number. Otherwise `bizCode` is tried before
    // `code`, and an unusable value only moves the search on: `{"bizCode": "x", "code": 3001}`
    // gives 3001.
    case Kind::ScriptRuntimeHost: {
        if (auto code = parse_code(error.code()))
            return *code;
        if (auto const* data = error.data(); data && data->is_object()) {
            for (auto const* key : { "bizCode", "code" }) {
                auto found = data->find(key);
                if (found == data->end())
                    continue;
                if (auto code = code_from_value(*found))
                    return *code;
            }
        }
        return CODE_INTERNAL;
    }
    default:
        return CODE_INTERNAL;
    }
}

script::ScriptError with_data(std::string_view kind, std::string message, json::Value data)
{
    auto error = script::ScriptError::with_code(kind, std::move(message));
    error.data = std::make_shared<json::Value const>(std::move(data));
    return error;
}

}

// The order of the tests matters, because single codes are exceptions to the ranges below them:
// 5002 must be recognized as a timeout before 5000 to 5999 is read as a network error. The ranges
// are wider than those with messages, so 2500 is still an abort although its text is the
// unknown-code one.
std::string_view host_error_kind_for_code(std::uint32_t code)
{
    if (code == 1002)
        return E_INVALID_ARG;
    if (code == 1003 || code == 12010)
        return E_NOT_FOUND;
    if (code >= 2000 && code <= 2999)
        return E_ABORT;
    if (code >= 3000 && code <= 3999)
        return E_PERMISSION_DENIED;
    if ((code >= 6000 && code <= 6999) || code == 12005)
        return E_NOT_SUPPORTED;
    if (code >= 4000 && code <= 4999)
        return E_INVALID_STATE;
    if (code == 5002 || code == 12003)
        return E_TIMEOUT;
    if (code == 12000 || code == 12009)
        return E_INVALID_STATE;
    if (code >= 5000 && code <= 5999)
        return E_NETWORK;
    // 12003 and 12005 have already returned above; the rest of this span counts as network
    // trouble.
    if (code >= 12001 && code <= 12008)
        return E_NETWORK;
    return E_INTERNAL;
}

std::string err_code_message(std::uint32_t code)
{
    if (auto key = message_key(code))
        return t(*key);
    // A code without a message is logged and named in an English text that is not translated, so
    // the script still gets a message.
    VELMORA_LOG_ERROR(TARGET, "Unknown business error code {}.", code);
    return fmt::format("Unknown business error code: {}", code);
}

script::ScriptError host_error_with_business_meta(
    std::string_view kind, std::string message, std::uint32_t code, std::optional<std::string_view> detail)
{
    // Members in byte order of their keys, as every error data object is.
    json::Value data = json::Value::object();
    data["bizCode"] = code;
    if (detail) {
        // A detail that is blank after trimming is left out, so a `detail` member, when present,
        // has text in it.
        auto const trimmed = base::trim(*detail);
        if (!trimmed.empty())
            data["detail"] = std::string(trimmed);
    }
    return with_data(kind, std::move(message), std::move(data));
}

script::ScriptError host_error_from_business_code(std::uint32_t code)
{
    return host_error_with_business_meta(host_error_kind_for_code(code), err_code_message(code), code);
}

script::ScriptError host_error_from_business_code_with_detail(std::uint32_t code, std::string_view detail)
{
    return host_error_with_business_meta(host_error_kind_for_code(code), err_code_message(code), code, detail);
}

script::ScriptError js_invalid_parameter_error(std::string_view detail)
{
    return host_error_from_business_code_with_detail(CODE_INVALID_PARAMETER, detail);
}

script::ScriptError js_resource_not_found_error(std::string_view detail)
{
    return host_error_from_business_code_with_detail(CODE_RESOURCE_NOT_FOUND, detail);
}

script::ScriptError js_internal_error(std::string_view detail)
{
    return host_error_from_business_code_with_detail(CODE_INTERNAL, detail);
}

script::ScriptError js_service_unavailable_error(std::string_view detail)
{
    return host_error_from_business_code_with_detail(CODE_SERVICE_UNAVAILABLE, detail);
}

script::ScriptError js_timeout_error(std::string_view detail)
{
    return host_error_from_business_code_with_detail(CODE_REQUEST_TIMEOUT, detail);
}

script::ScriptError host_error_from_nyapp_error(nyapp::NyAppError const& error)
{
    auto const code = business_code_of(error);
    VELMORA_LOG_WARN(TARGET, "Mapped NyAppError to business code {}: {}", code, error.to_string());
    auto const kind = host_error_kind_for_code(code);
    // Data supplied by the runtime host replaces the usual members: `bizCode` is then present only
    // if that data contains it. The code still decides the kind and the message.
    if (error.kind() == nyapp::NyAppError::Kind::ScriptRuntimeHost && error.data())
        return with_data(kind, err_code_message(code), error_data_from_json(*error.data()));
    return host_error_with_business_meta(kind, err_code_message(code), code, error.text());
}

// Adds the reason to the message for I/O errors only: message M with detail D becomes "M: D".
// Other kinds, and errors without a usable detail, are returned as host_error_from_nyapp_error
// built them.
script::ScriptError host_error_naming_reason(nyapp::NyAppError const& error)
{
    auto mapped = host_error_from_nyapp_error(error);
    if (error.kind() != nyapp::NyAppError::Kind::IoError || !mapped.data || !mapped.data->is_object())
        return mapped;
    auto detail = mapped.data->find("detail");
    if (detail != mapped.data->end() && detail->is_string() && !detail->get_ref<std::string const&>().empty())
        mapped.message += ": " + detail->get<std::string>();
    return mapped;
}

script::ScriptError host_error_from_platform_error(platform::PlatformError const& error)
{
    using Kind = platform::PlatformError::Kind;
    switch (error.kind()) {
    case Kind::Platform:
        return host_error_from_business_code_with_detail(CODE_INTERNAL, error.text());
    case Kind::NotSupported:
        return host_error_from_business_code_with_detail(CODE_FEATURE_NOT_SUPPORTED, error.text());
    case Kind::AssetNotFound:
        return host_error_from_business_code_with_detail(CODE_RESOURCE_NOT_FOUND, error.text());
    case Kind::InvalidParameter:
        return host_error_from_business_code_with_detail(CODE_INVALID_PARAMETER, error.text());
    case Kind::BusinessError:
        // The platform's own code is passed through, so it may be one without a message; it then
        // gets the unknown-code text.
        return host_error_from_business_code_with_detail(error.code(), "business error");
    case Kind::CallbackDropped:
        // 1006 has no message of its own: the script sees the unknown-code text naming it.
        return host_error_from_business_code_with_detail(1006, "callback dropped");
    case Kind::PageChromePresenterNotMounted:
        return host_error_from_business_code_with_detail(CODE_OPERATION_FAILED, "page chrome presenter not mounted");
    }
    // Reached only by a kind that the switch does not list.
    return host_error_from_business_code_with_detail(CODE_INTERNAL, error.to_string());
}

// The message is used as given, without translation, and the error gets no business code and no
// data.
script::ScriptError plain_error(std::string_view kind, std::string message)
{
    return script::ScriptError::with_code(kind, std::move(message));
}

// Rebuilds a value recursively, so the rules for numbers and key order also hold inside nested
// arrays and objects. Strings, booleans, null, negative integers and floating-point numbers pass
// through unchanged.
json::Value error_data_from_json(json::Value const& value)
{
    if (value.is_number_unsigned()) {
        auto const number = value.get<std::uint64_t>();
        // Unsigned numbers that fit are stored as signed, so equal values have one representation;
        // 9223372036854775807 is the last to be converted, and larger ones stay unsigned.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return json::Value(static_cast<std::int64_t>(number));
        return json::Value(number);
    }
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (auto const& element : value)
            out.push_back(error_data_from_json(element));
        return out;
    }
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (auto const& [key, member] : value.items())
            keys.push_back(key);
        // Members are inserted in sorted order, so the result is in byte order even if the object
        // type keeps the order of insertion.
        std::sort(keys.begin(), keys.end());
        json::Value out = json::Value::object();
        for (auto const& key : keys)
            out[key] = error_data_from_json(value.at(key));
        return out;
    }
    return value;
}

}
