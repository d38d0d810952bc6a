#pragma once

// The one shape in which every script API reports failure: an `Error` whose `code` is an
// error kind, whose `message` is a short text in the display language and whose `data` holds
// the numeric business code (`bizCode`) and, where there is one, a technical `detail`. The
// builders here make that value as a script::ScriptError; the script runtime throws it or
// rejects the API's promise with it.

#include <velmora/json/value.h>
#include <velmora/script/engine/error.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyAppError;
}
namespace velmora::platform {
class PlatformError;
}

namespace velmora::logic::i18n {

// The error kinds that business codes map to.
inline constexpr std::string_view E_INVALID_ARG = "E_INVALID_ARG";
inline constexpr std::string_view E_NOT_FOUND = "E_NOT_FOUND";
inline constexpr std::string_view E_ABORT = "E_ABORT";
inline constexpr std::string_view E_PERMISSION_DENIED = "E_PERMISSION_DENIED";
inline constexpr std::string_view E_INVALID_STATE = "E_INVALID_STATE";
inline constexpr std::string_view E_TIMEOUT = "E_TIMEOUT";
inline constexpr std::string_view E_NETWORK = "E_NETWORK";
inline constexpr std::string_view E_NOT_SUPPORTED = "E_NOT_SUPPORTED";
inline constexpr std::string_view E_INTERNAL = "E_INTERNAL";

// Business codes used by name in the logic runtime.
inline constexpr std::uint32_t CODE_OPERATION_FAILED = 1001;
inline constexpr std::uint32_t CODE_INVALID_PARAMETER = 1002;
inline constexpr std::uint32_t CODE_RESOURCE_NOT_FOUND = 1003;
inline constexpr std::uint32_t CODE_INTERNAL = 1005;
inline constexpr std::uint32_t CODE_PERMISSION_DENIED = 3000;
inline constexpr std::uint32_t CODE_SERVICE_UNAVAILABLE = 4000;
inline constexpr std::uint32_t CODE_REQUEST_TIMEOUT = 5002;
inline constexpr std::uint32_t CODE_FEATURE_NOT_SUPPORTED = 6000;

// The kind of a business code; codes without a rule of their own are E_INTERNAL.
std::string_view host_error_kind_for_code(std::uint32_t code);
// The code's message in the current display language. A code without a message answers
// "Unknown business error code: {code}" (not localised) and logs the fault.
std::string err_code_message(std::uint32_t code);

// An Error with the kind and message given and data {bizCode, detail}; the detail is trimmed
// of Unicode white space and left out when nothing remains.
script::ScriptError host_error_with_business_meta(std::string_view kind, std::string message, std::uint32_t code,
    std::optional<std::string_view> detail = std::nullopt);
// The same with the code's own kind and message, read when called.
script::ScriptError host_error_from_business_code(std::uint32_t code);
script::ScriptError host_error_from_business_code_with_detail(std::uint32_t code, std::string_view detail);

script::ScriptError js_invalid_parameter_error(std::string_view detail);  // 1002
script::ScriptError js_resource_not_found_error(std::string_view detail); // 1003
script::ScriptError js_internal_error(std::string_view detail);           // 1005
script::ScriptError js_service_unavailable_error(std::string_view detail); // 4000
script::ScriptError js_timeout_error(std::string_view detail);            // 5002

// The conversions of the two internal errors script APIs meet most.
script::ScriptError host_error_from_nyapp_error(nyapp::NyAppError const& error);
script::ScriptError host_error_from_platform_error(platform::PlatformError const& error);
// The same as the first, where a person is shown only the message: for a package that could not
// be fetched or put in place (an I/O error, whose code's text "Operation failed" says nothing)
// the message is followed by the reason (": " and the data's detail); every other error keeps
// its code's own message, the reason in the detail alone.
script::ScriptError host_error_naming_reason(nyapp::NyAppError const& error);

// A plain error (a kind and a message, no data, not localised) for failures no business code
// describes.
script::ScriptError plain_error(std::string_view kind, std::string message);

// JSON as error data: integers below 2^63 signed, larger ones unsigned, other numbers double,
// and the members of every object in byte order of their keys.
json::Value error_data_from_json(json::Value const& value);

}
