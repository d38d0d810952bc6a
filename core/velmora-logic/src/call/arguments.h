#pragma once

// The argument reader of every member of `ny`: the arguments and option objects a script passes,
// read the way every member reports a bad argument: at the call, as a TypeError, before any
// promise exists.

#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::logic::args {

using Converted = std::expected<void, script::ScriptError>;

// "{n} arguments required, but {found} found" (E_INVALID_ARG) when fewer were passed.
Converted require_arguments(script::CallArgs const& call, std::size_t count);
// The value as an array, or the TypeError "Not JS Array" (E_INVALID_ARG).
std::expected<JSObjectRef, script::ScriptError> require_array(JSContextRef ctx, JSValueRef value);
// How many elements of a script array the logic APIs read at most. A script sets any length up
// to 2^32 − 1 at no cost (a sparse array, or one whose prototype answers every index), so a
// length is never trusted for a reservation or a loop: a longer array is refused.
inline constexpr std::uint32_t MAX_ARRAY_ELEMENTS = 10000;
// The array's length, read through that bound: the TypeError "expected at most {} elements, got
// {}" (E_INVALID_ARG) for a longer array; callers word it as their field's conversion error.
std::expected<std::uint32_t, script::ScriptError> array_length(JSContextRef ctx, JSObjectRef array);
// The value as an object, or the TypeError "Not JS Object" (E_TYPE).
std::expected<JSObjectRef, script::ScriptError> require_object(JSContextRef ctx, JSValueRef value);

// An option of `object`: none when the key is absent or its value undefined or null. A value
// that does not convert fails with "Failed to convert field '{field}': " and the conversion's
// message (E_INVALID_ARG). Strings take the engine's string conversion of any value; numbers
// and booleans must be of their type.
std::expected<std::optional<std::string>, script::ScriptError> optional_string(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
// An option that must itself be a string: another value fails with "expected a string, got
// {type}" instead of being converted.
std::expected<std::optional<std::string>, script::ScriptError> optional_string_only(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
// The same for a file's path: a lone surrogate, which the conversion would turn into U+FFFD so
// that two different paths reached one file, fails with the reason "must not contain lone
// surrogates".
std::expected<std::optional<std::string>, script::ScriptError> optional_path(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
std::expected<std::optional<double>, script::ScriptError> optional_number(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
std::expected<std::optional<bool>, script::ScriptError> optional_bool(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
// Nothing when the object has the key (whatever its value), else "Required field '{field}' is
// missing" (E_MISSING_PROPERTY).
Converted require_key(JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
// The value of a key that is present (undefined and null included), as a string; a missing key
// fails with "Required field '{field}' is missing" (E_MISSING_PROPERTY).
std::expected<std::string, script::ScriptError> required_string(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);
// A number as the engine converts it to an unsigned 32-bit integer (fraction dropped, modulo
// 2^32; NaN and infinities give 0); none when absent, undefined or null.
std::expected<std::optional<std::uint32_t>, script::ScriptError> optional_uint32(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);

// An array of strings; none when absent, undefined or null. Another value, or an element
// that is not a string, fails as a conversion of the field.
std::expected<std::optional<std::vector<std::string>>, script::ScriptError> optional_string_array(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field);

// The field conversion failure itself.
script::ScriptError conversion_error(std::string_view field, std::string_view reason);

}
