/*
 * Reads typed arguments out of a call's JSON value and builds the JSON schema pieces that describe
 * such arguments. The readers look keys up through one shared lookup and return either the value
 * or a message naming the offending key, except the payload reader, which cannot fail. The
 * optional readers treat an explicit null like a missing key, while the required ones reject it as
 * the wrong type. The schema builders produce single properties, which the object builder wraps
 * into a closed object schema.
 */
#include <brevon/agent_tools/args.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>

#include <limits>

namespace brevon::agent_tools::args {

// The pointer leads into `args`, so it must not outlive it or a change to it. Arguments that are
// no object act as if every key were missing.
Value const* find(Value const& args, std::string_view key)
{
    if (!args.is_object())
        return nullptr;
    auto found = args.find(std::string(key));
    return found == args.end() ? nullptr : &*found;
}

bool given(Value const& args, std::string_view key)
{
    auto const* value = find(args, key);
    return value && !value->is_null();
}

// Blank text is refused, but accepted text comes back as given, not trimmed.
Read<std::string> string(Value const& args, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value)
        return std::unexpected(fmt::format("`{}` is required", key));
    if (!value->is_string())
        return std::unexpected(fmt::format("`{}` must be a string", key));
    auto const& text = value->get_ref<std::string const&>();
    if (velmora::base::is_blank(text))
        return std::unexpected(fmt::format("`{}` cannot be empty", key));
    return text;
}

// An empty string is passed on as a present value; only a missing key or null gives an empty
// optional.
Read<std::optional<std::string>> opt_string(Value const& args, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value || value->is_null())
        return std::optional<std::string> {};
    if (!value->is_string())
        return std::unexpected(fmt::format("`{}` must be a string", key));
    return std::optional<std::string>(value->get<std::string>());
}

// Unlike `string`, this lets empty or blank text through: {"text": ""} reads as "".
Read<std::string> text(Value const& args)
{
    auto const* value = find(args, "text");
    if (!value)
        return std::unexpected(std::string("`text` is required"));
    if (!value->is_string())
        return std::unexpected(std::string("`text` must be a string"));
    return value->get<std::string>();
}

Read<std::uint64_t> opt_u64(Value const& args, std::string_view key, std::uint64_t fallback)
{
    auto const* value = find(args, key);
    if (!value || value->is_null())
        return fallback;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    // A non-negative number may still be stored as signed, so 5 held that way is accepted here,
    // while -1 and 5.0 fall through to the error.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::unexpected(fmt::format("`{}` must be a non-negative integer", key));
}

Read<std::uint64_t> timeout_ms(Value const& args, std::uint64_t fallback)
{
    auto const read = opt_u64(args, "timeout_ms", fallback);
    if (!read)
        return read;
    // Too long a timeout is lowered to the cap rather than refused, and the caller's fallback is
    // capped too.
    return std::min(*read, MAX_TIMEOUT_MS);
}

// A missing key reads as 0.0, the same as an explicit 0; `given` tells the two apart.
Read<double> opt_f64(Value const& args, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value || value->is_null())
        return 0.0;
    if (!value->is_number())
        return std::unexpected(fmt::format("`{}` must be a number", key));
    return value->get<double>();
}

Read<bool> opt_bool(Value const& args, std::string_view key)
{
    auto const* value = find(args, key);
    if (!value || value->is_null())
        return false;
    if (!value->is_boolean())
        return std::unexpected(fmt::format("`{}` must be a boolean", key));
    return value->get<bool>();
}

Read<std::string> tab(Value const& args)
{
    auto named = VELMORA_TRY(opt_string(args, "tab"));
    // A blank name counts as none, but a non-string one has already returned its error above.
    if (!named || velmora::base::is_blank(*named))
        return std::string("current");
    return std::move(*named);
}

Value payload(Value const& args)
{
    auto const* value = find(args, "payload");
    return value ? *value : Value();
}

Value object(Value properties, std::initializer_list<std::string_view> required)
{
    Value names = Value::array();
    for (auto name : required)
        names.push_back(std::string(name));
    Value schema = Value::object();
    schema["type"] = "object";
    // Anything but an object, such as a null for a tool without parameters, becomes an empty
    // property set.
    schema["properties"] = properties.is_object() ? std::move(properties) : Value::object();
    schema["required"] = std::move(names);
    schema["additionalProperties"] = false;
    return schema;
}

Value typed(std::string_view type, std::string_view description)
{
    Value property = Value::object();
    property["type"] = std::string(type);
    if (!description.empty())
        property["description"] = std::string(description);
    return property;
}

Value tab_prop()
{
    return typed("string",
        "Tab id from brevon_browser_tabs or brevon_browser_open. Defaults to the current tab; pass it explicitly to stay on one tab.");
}

Value selector_prop() { return typed("string", "CSS selector of the target element."); }

Value app_prop() { return typed("string", "Mini-app id (appId from brevon_apps_list)."); }

Value timeout_prop()
{
    Value property = Value::object();
    property["type"] = "integer";
    property["minimum"] = 0;
    property["maximum"] = MAX_TIMEOUT_MS;
    property["description"] = "Timeout in milliseconds (default 5000, at most 60000).";
    return property;
}

// Works on its own copy and replaces properties already under these three keys.
Value navigation_props(Value properties)
{
    properties["wait_navigation"] = typed("boolean", "Wait for a navigation this action causes.");
    properties["complete"] = typed("boolean", "With wait_navigation, also wait until the new page has finished loading.");
    properties["timeout_ms"] = timeout_prop();
    return properties;
}

}
