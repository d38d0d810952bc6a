/*
 * Reads and checks the values a script passes to a native call, and returns a ScriptError for the
 * ones it refuses. The optional readers all end in given_option, which fetches the property and
 * runs a converter just when a value was given; the converter decides whether a wrong type is
 * refused or turned into text. In these readers `key` is what is looked up in the object, while
 * `field` is the name shown in the error. Reading a property can run script code such as a getter,
 * so each value is fetched once and then worked on.
 */
#include "arguments.h"

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmora::logic::args {

namespace {

// Replaces the code that the TypeError factory set with the caller's own, so one kind of exception
// can carry E_INVALID_ARG, E_TYPE or E_MISSING_PROPERTY.
script::ScriptError type_error(std::string_view code, std::string message)
{
    auto error = script::ScriptError::type_error(std::move(message));
    error.code = std::string(code);
    return error;
}

bool has_key(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    // The C call needs a zero-terminated string, which a string_view does not promise, hence the
    // copy. The created JSStringRef is owned here and must be released on the way out.
    JSStringRef name = JSStringCreateWithUTF8CString(std::string(key).c_str());
    // This looks along the prototype chain as well, so an inherited key counts as present, and so
    // does a key whose value is undefined.
    bool has = JSObjectHasProperty(ctx, object, name);
    JSStringRelease(name);
    return has;
}

std::string_view type_name(JSContextRef ctx, JSValueRef value)
{
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return "undefined";
    case kJSTypeNull: return "null";
    case kJSTypeBoolean: return "boolean";
    case kJSTypeNumber: return "number";
    case kJSTypeString: return "string";
    case kJSTypeSymbol: return "symbol";
    // Arrays and functions land here too, so an array given for a number is reported as "got
    // object".
    default: return "object";
    }
}

// The option under `key`: none when it is absent or undefined, else the given value through
// `convert`, which answers std::expected<T, script::ScriptError>.
template<typename T, typename Convert>
std::expected<std::optional<T>, script::ScriptError> given_option(JSContextRef ctx, JSObjectRef object, std::string_view key,
    Convert convert)
{
    auto value = VELMORA_TRY(script::get_given_property(ctx, object, key));
    // An empty result means that no option was given. It leaves before `convert` runs, so
    // converters never have to deal with a missing value.
    if (!value)
        return std::nullopt;
    return std::optional<T>(VELMORA_TRY(convert(*value)));
}

// A member that is absent or undefined, else a primitive of one type, converted.
template<typename T, typename Convert>
std::expected<std::optional<T>, script::ScriptError> optional_primitive(JSContextRef ctx, JSObjectRef object,
    std::string_view key, std::string_view field, bool (*is_type)(JSContextRef, JSValueRef), std::string_view expected,
    Convert convert)
{
    return given_option<T>(ctx, object, key, [&](JSValueRef value) -> std::expected<T, script::ScriptError> {
        // The type is tested before the conversion because the engine would otherwise coerce. The
        // string "5" for a number field named size gives "Failed to convert field 'size': expected
        // a number, got string", not 5.
        if (!is_type(ctx, value))
            return std::unexpected(conversion_error(field, fmt::format("expected {}, got {}", expected, type_name(ctx, value))));
        return convert(ctx, value);
    });
}

}

script::ScriptError conversion_error(std::string_view field, std::string_view reason)
{
    return type_error("E_INVALID_ARG", fmt::format("Failed to convert field '{}': {}", field, reason));
}

Converted require_arguments(script::CallArgs const& call, std::size_t count)
{
    // Surplus arguments are accepted, and an explicit undefined counts as passed, since the number
    // of arguments is compared and not their values.
    if (call.args.size() >= count)
        return {};
    return std::unexpected(type_error("E_INVALID_ARG", fmt::format("{} arguments required, but {} found", count, call.args.size())));
}

std::expected<JSObjectRef, script::ScriptError> require_array(JSContextRef ctx, JSValueRef value)
{
    if (!JSValueIsArray(ctx, value))
        return std::unexpected(type_error("E_INVALID_ARG", "Not JS Array"));
    // The value is known to be an object by now, so the conversion hands back that same object and
    // has no exception to report.
    return JSValueToObject(ctx, value, nullptr);
}

std::expected<std::uint32_t, script::ScriptError> array_length(JSContextRef ctx, JSObjectRef array)
{
    auto value = VELMORA_TRY(script::get_property(ctx, array, "length"));
    // An array's own length is a whole number below 2^32; anything else (a length a getter or a
    // proxy made up) counts as none.
    double const length = JSValueIsNumber(ctx, value) ? JSValueToNumber(ctx, value, nullptr) : 0;
    // Written as a negation so that NaN is caught along with zero and negative lengths; `length <=
    // 0` is false for NaN and would let it reach the integer cast below.
    if (!(length > 0))
        return 0;
    // A length of 10000 passes and 10001 is refused. The minimum in the message keeps an infinite
    // or huge length within what the cast to an integer can represent.
    if (length > MAX_ARRAY_ELEMENTS)
        return std::unexpected(type_error("E_INVALID_ARG",
            fmt::format("expected at most {} elements, got {}", MAX_ARRAY_ELEMENTS, static_cast<std::uint64_t>(std::min(length, 4294967295.0)))));
    return static_cast<std::uint32_t>(length);
}

std::expected<JSObjectRef, script::ScriptError> require_object(JSContextRef ctx, JSValueRef value)
{
    // Arrays and functions pass this test, null and primitives do not. The code here is E_TYPE,
    // unlike the E_INVALID_ARG of require_array.
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(type_error("E_TYPE", "Not JS Object"));
    return JSValueToObject(ctx, value, nullptr);
}

namespace {

// The given value as text, its conversion's failure named after the field.
std::expected<std::string, script::ScriptError> text_of(JSContextRef ctx, JSValueRef value, std::string_view field)
{
    // Just the message of a failed conversion is kept; its own code gives way to the E_INVALID_ARG
    // that conversion_error sets.
    auto text = script::to_string(ctx, value);
    if (!text)
        return std::unexpected(conversion_error(field, text.error().message));
    return std::move(*text);
}

}

std::expected<std::optional<std::string>, script::ScriptError> optional_string(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    return given_option<std::string>(ctx, object, key, [&](JSValueRef value) { return text_of(ctx, value, field); });
}

std::expected<std::optional<std::string>, script::ScriptError> optional_string_only(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    return given_option<std::string>(ctx, object, key, [&](JSValueRef value) -> std::expected<std::string, script::ScriptError> {
        // True for primitive strings alone: a wrapper made with `new String("a")` is refused as
        // "object".
        if (!JSValueIsString(ctx, value))
            return std::unexpected(conversion_error(field, fmt::format("expected a string, got {}", type_name(ctx, value))));
        return text_of(ctx, value, field);
    });
}

std::expected<std::optional<std::string>, script::ScriptError> optional_path(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    return given_option<std::string>(ctx, object, key, [&](JSValueRef value) -> std::expected<std::string, script::ScriptError> {
        // There are three outcomes: an error when the conversion itself fails, an empty optional
        // for text with a lone surrogate, and otherwise the text. Both levels must be checked
        // before the double dereference at the end.
        auto text = script::to_well_formed_string(ctx, value);
        if (!text)
            return std::unexpected(conversion_error(field, text.error().message));
        if (!*text)
            return std::unexpected(conversion_error(field, "must not contain lone surrogates"));
        return std::move(**text);
    });
}

Converted require_key(JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    if (!has_key(ctx, object, key))
        return std::unexpected(type_error("E_MISSING_PROPERTY", fmt::format("Required field '{}' is missing", field)));
    return {};
}

std::expected<std::string, script::ScriptError> required_string(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    // Must come before the read. A missing key reads as undefined, which would convert to the text
    // "undefined" and pass for a real value.
    VELMORA_TRY_VOID(require_key(ctx, object, key, field));
    auto value = VELMORA_TRY(script::get_property(ctx, object, key));
    auto text = script::to_string(ctx, value);
    if (!text)
        return std::unexpected(conversion_error(field, text.error().message));
    return std::move(*text);
}

std::expected<std::optional<double>, script::ScriptError> optional_number(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    // NaN and the infinities are of number type and come through unchanged, so a caller that needs
    // a finite value has to check for it, as optional_uint32 does.
    return optional_primitive<double>(ctx, object, key, field, JSValueIsNumber, "a number",
        [](JSContextRef ctx, JSValueRef value) { return JSValueToNumber(ctx, value, nullptr); });
}

std::expected<std::optional<bool>, script::ScriptError> optional_bool(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    return optional_primitive<bool>(ctx, object, key, field, JSValueIsBoolean, "a boolean", JSValueToBoolean);
}

std::expected<std::optional<std::uint32_t>, script::ScriptError> optional_uint32(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    auto number = optional_number(ctx, object, key, field);
    // Separates a failed read, whose error is passed on, from an absent option, which is a success
    // without a value.
    if (!number || !*number)
        return number ? std::expected<std::optional<std::uint32_t>, script::ScriptError>(std::nullopt)
                      : std::unexpected(number.error());
    double value = **number;
    if (!std::isfinite(value))
        return std::optional<std::uint32_t>(0);
    // The remainder keeps the sign of the value, so negatives are shifted up by 2^32 afterwards to
    // fit the cast. For example, 4294967298.7 becomes 2, and -1.5 becomes -1 and then 4294967295.
    double truncated = std::fmod(std::trunc(value), 4294967296.0);
    if (truncated < 0)
        truncated += 4294967296.0;
    return std::optional(static_cast<std::uint32_t>(truncated));
}

std::expected<std::optional<std::vector<std::string>>, script::ScriptError> optional_string_array(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view field)
{
    using Strings = std::vector<std::string>;
    return given_option<Strings>(ctx, object, key, [&](JSValueRef value) -> std::expected<Strings, script::ScriptError> {
        if (!JSValueIsArray(ctx, value))
            return std::unexpected(conversion_error(field, fmt::format("expected an array, got {}", type_name(ctx, value))));
        JSObjectRef array = JSValueToObject(ctx, value, nullptr);
        auto count = array_length(ctx, array);
        // The length error is wrapped once more so that it names the field: "Failed to convert
        // field 'x': expected at most 10000 elements, got 20000".
        if (!count)
            return std::unexpected(conversion_error(field, count.error().message));
        Strings out;
        // The length is read once, before the loop. A hole, or an element that a getter removes
        // meanwhile, normally reads as undefined and fails the string test below.
        for (unsigned i = 0; i < *count; ++i) {
            JSValueRef thrown = nullptr;
            JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, i, &thrown);
            // An exception thrown by an element's getter is returned as the script's own error,
            // without the field name, and before `item` is looked at.
            if (thrown)
                return std::unexpected(script::error_from_exception(ctx, thrown));
            if (!JSValueIsString(ctx, item))
                return std::unexpected(conversion_error(field, fmt::format("expected a string, got {}", type_name(ctx, item))));
            out.push_back(VELMORA_TRY(script::to_string(ctx, item)));
        }
        return out;
    });
}

}
