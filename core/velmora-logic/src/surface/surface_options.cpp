// The readers every surface opener shares: options guards, keys, placements, sizes and the
// reading of the internal open options into the request the surface layer takes. Every
// refusal is an `invalid_arg` surface error with the exact message a script sees.

#include "call/arguments.h"
#include "surface_internal.h"
#include "surface_request.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/text.h>
#include <velmora/json/value.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora::logic::surface_api {

namespace {

namespace host = ::velmora::surface;

// Failures from script::to_string go to the caller unchanged, so a value that cannot be turned
// into text reports that error and not one of the messages built here.
Result<std::string> general_string(JSContextRef ctx, JSValueRef value)
{
    auto text = VELMORA_TRY(script::to_string(ctx, value));
    return text;
}

// One dimension of a size: an absolute length, or a fraction from a percentage.
struct Dimension {
    // At most one of the two fields is set. Both empty means the script gave no value for this
    // axis, which is accepted and differs from a refused value.
    std::optional<double> absolute;
    std::optional<double> fraction;
};

// Reads one axis. A number becomes an absolute length and a string must be a percentage, which is
// allowed only when percent is true. The tests run from cheap type checks to parsing, so a window
// given "50%" is told that percentages are for overlays before its text is looked at.
Result<Dimension> parse_size_value(JSContextRef ctx, JSObjectRef size, std::string_view name, bool percent)
{
    auto value = script::get_present_property(ctx, size, name);
    if (!value)
        return Dimension {};
    if (JSValueIsNumber(ctx, *value)) {
        // The value is already known to be a number, so the conversion cannot throw and no
        // exception slot is needed.
        double number = JSValueToNumber(ctx, *value, nullptr);
        // NaN fails every comparison, so `number <= 0` alone would let it through; the finite test
        // catches NaN and both infinities.
        if (!std::isfinite(number) || number <= 0)
            return std::unexpected(invalid_surface_target(fmt::format("size.{} must be positive", name)));
        return Dimension { number, std::nullopt };
    }
    if (!JSValueIsString(ctx, *value))
        return std::unexpected(invalid_surface_target(fmt::format("size.{} must be a positive number or percentage", name)));
    if (!percent)
        return std::unexpected(
            invalid_surface_target(fmt::format("size.{} percentage is only supported for overlay surfaces", name)));
    auto raw = VELMORA_TRY(general_string(ctx, *value));
    auto text = base::trim(raw);
    if (!text.ends_with('%'))
        return std::unexpected(invalid_surface_target(fmt::format("size.{} string must be a percentage", name)));
    // Trimming again after dropping the sign lets "50 %" through as "50".
    auto number_text = std::string(base::trim(text.substr(0, text.size() - 1)));
    double number = 0;
    auto [end, error] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
    // from_chars stops at the first character it cannot use, so the end pointer must reach the end
    // of the text: "50px%" stops at 'p' and is refused. It also accepts "inf" and "nan" as
    // numbers, hence the finite test. A leading '+' is not accepted.
    if (number_text.empty() || error != std::errc() || end != number_text.data() + number_text.size() || !std::isfinite(number))
        return std::unexpected(invalid_surface_target(fmt::format("size.{} percentage is invalid", name)));
    double const fraction = number / 100.0;
    // "50%" gives 0.5 and "100%" gives exactly 1, which is allowed. "0%" and "150%" (1.5) are
    // refused.
    if (!(fraction > 0 && fraction <= 1))
        return std::unexpected(
            invalid_surface_target(fmt::format("size.{} percentage must be > 0% and <= 100%", name)));
    return Dimension { std::nullopt, fraction };
}

Result<void> parse_size(JSContextRef ctx, JSObjectRef options, bool percent, host::PageSurfaceRequest& request)
{
    auto size = script::get_present_property(ctx, options, "size");
    if (!size)
        return {};
    if (!JSValueIsObject(ctx, *size))
        return std::unexpected(invalid_surface_target("size must be an object"));
    auto object = JSValueToObject(ctx, *size, nullptr);
    // Both axes are parsed before the request is touched, so a bad height does not leave a width
    // behind.
    auto width = VELMORA_TRY(parse_size_value(ctx, object, "width", percent));
    auto height = VELMORA_TRY(parse_size_value(ctx, object, "height", percent));
    // Each axis fills either its length or its ratio, and the other is written as empty. For {
    // width: 300, height: "50%" } the request gets width 300 and height_ratio 0.5.
    request.width = width.absolute;
    request.width_ratio = width.fraction;
    request.height = height.absolute;
    request.height_ratio = height.fraction;
    return {};
}

// Turns the query object into compact JSON text whose values are all strings. For example { b: 1,
// a: "x", c: null } becomes {"a":"x","b":"1"}. A missing query gives an empty optional, while an
// empty object gives "{}".
Result<std::optional<std::string>> read_query(JSContextRef ctx, JSObjectRef options)
{
    auto query = script::get_present_property(ctx, options, "query");
    if (!query)
        return std::nullopt;
    if (!JSValueIsObject(ctx, *query))
        return std::unexpected(invalid_surface_target("query must be an object"));
    auto text = VELMORA_TRY(script::json_stringify(ctx, *query));
    auto parsed = velmora::json::parse_lenient<json::Value>(text.value_or(""));
    if (parsed.is_discarded())
        return std::unexpected(invalid_surface_target("query must be JSON serializable: the value is not JSON"));
    // Arrays count as objects in JavaScriptCore and pass the earlier check, so the parsed form has
    // to be tested again.
    if (!parsed.is_object())
        return std::unexpected(invalid_surface_target("query must be an object"));
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto const& [key, value] : parsed.items()) {
        if (value.is_null())
            continue;
        // Strings are kept as they are, because writing them as JSON would add quotes. Other
        // values become their JSON text, so true turns into "true" and [1,2] into "[1,2]".
        entries.emplace_back(key, value.is_string() ? value.get<std::string>() : json::write_compact(value));
    }
    // Sorting by key makes the text independent of the order in which the script wrote its
    // properties, so equal queries give equal text.
    std::ranges::sort(entries);
    json::Value out = json::Value::object();
    for (auto& [key, value] : entries)
        out[key] = std::move(value);
    return json::write_compact(out);
}

// An absent property reads as false. There is no truthiness: 1 or "true" is refused. The message
// names "interaction.", so this reader fits only members of that object.
Result<bool> read_optional_bool(JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    auto value = script::get_present_property(ctx, object, name);
    if (!value)
        return false;
    if (!JSValueIsBoolean(ctx, *value))
        return std::unexpected(invalid_surface_target(fmt::format("interaction.{} must be a boolean", name)));
    return JSValueToBoolean(ctx, *value);
}

// Without an interaction object the result is empty and no defaults are filled in. With one, even
// {}, all three settings get a value.
Result<std::optional<host::FloatOptions>> read_interaction(JSContextRef ctx, JSObjectRef options, bool overlay)
{
    auto interaction = script::get_present_property(ctx, options, "interaction");
    if (!interaction)
        return std::nullopt;
    if (!JSValueIsObject(ctx, *interaction))
        return std::unexpected(invalid_surface_target("interaction must be an object"));
    auto object = JSValueToObject(ctx, *interaction, nullptr);
    host::FloatOptions out;
    out.close_button = VELMORA_TRY(read_optional_bool(ctx, object, "closeButton"));
    out.modal = VELMORA_TRY(read_optional_bool(ctx, object, "modal"));
    auto dismiss = VELMORA_TRY(read_optional_string(ctx, object, "dismiss"));
    // The default depends on the surface kind: an overlay closes on a tap outside it, a window
    // must be closed explicitly. Given words are compared exactly, without the trimming and
    // lowercasing that kind and position get.
    if (!dismiss)
        out.dismiss = overlay ? host::FloatDismiss::TapOutside : host::FloatDismiss::Manual;
    else if (*dismiss == "tapOutside")
        out.dismiss = host::FloatDismiss::TapOutside;
    else if (*dismiss == "manual")
        out.dismiss = host::FloatDismiss::Manual;
    else
        return std::unexpected(invalid_surface_target(fmt::format("unsupported interaction.dismiss: {}", *dismiss)));
    return out;
}

}

// Calls the script's own Object.keys and reads the resulting array back through JSON, so inherited
// and non-enumerable properties are not listed.
Result<std::vector<std::string>> own_keys(JSContextRef ctx, JSObjectRef object)
{
    auto object_ctor = VELMORA_TRY(script::get_property(ctx, JSContextGetGlobalObject(ctx), "Object"));
    auto keys_fn = VELMORA_TRY(script::get_property(ctx, JSValueToObject(ctx, object_ctor, nullptr), "keys"));
    JSValueRef argument = object;
    auto keys = VELMORA_TRY(script::call_function(ctx, keys_fn, object_ctor, std::span(&argument, 1)));
    auto list = VELMORA_TRY(script::to_json(ctx, keys));
    std::vector<std::string> out;
    for (auto const& key : list)
        if (key.is_string())
            out.push_back(key.get<std::string>());
    return out;
}

script::ScriptError invalid_surface_target(std::string message)
{
    return surface_error(SurfaceErrorCode::InvalidArg, std::move(message));
}

// Two layers are unpacked here: a failed read becomes an invalid_arg error naming the property,
// while a successful read may still hold no string, which means the option was left out.
Result<std::optional<std::string>> read_optional_string(JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    auto text = script::get_optional_string(ctx, object, name);
    if (!text)
        return std::unexpected(invalid_surface_target(fmt::format("{} must be a string", name)));
    return *text;
}

// Stops at the first key that is not in accepted. The accepted list is consulted before the
// special hints, so an operation that lists "path" itself never reaches the hint about it. The
// hints come before the general message because they tell the script what to use instead.
Result<void> reject_unknown_options(JSContextRef ctx, JSObjectRef options, std::span<std::string_view const> accepted,
    std::string_view operation)
{
    auto keys = VELMORA_TRY(own_keys(ctx, options));
    for (auto const& key : keys) {
        if (std::ranges::find(accepted, key) != accepted.end())
            continue;
        bool const page_or_url = operation == "ny.surface.openPage" || operation == "ny.surface.openUrl";
        if (key == "path")
            return std::unexpected(invalid_surface_target("path is not supported; pass the configured page name in page"));
        if (operation == "ny.surface.openPage" && key == "edge")
            return std::unexpected(
                invalid_surface_target("edge is not supported for page surfaces; use position with as: 'float'"));
        if (page_or_url && key == "appId")
            return std::unexpected(
                invalid_surface_target("composing another nyapp is a shell operation; use ny.shell.openApp"));
        std::vector<std::string> quoted;
        for (auto name : accepted)
            quoted.push_back(fmt::format("'{}'", name));
        return std::unexpected(invalid_surface_target(
            fmt::format("{} has no option '{}'; it accepts {}", operation, key, fmt::join(quoted, ", "))));
    }
    return {};
}

// Keys absent from the source are skipped, so the target keeps what it had under them. A failing
// set ends the loop with the earlier keys already copied.
Result<void> copy_options(JSContextRef ctx, JSObjectRef from, JSObjectRef to, std::span<std::string_view const> keys)
{
    for (auto key : keys)
        if (auto value = script::get_present_property(ctx, from, key))
            VELMORA_TRY_VOID(script::set_property(ctx, to, key, *value));
    return {};
}

Result<std::optional<std::string>> read_surface_key(JSContextRef ctx, JSObjectRef options)
{
    auto key = VELMORA_TRY(read_optional_string(ctx, options, "key"));
    if (!key)
        return std::nullopt;
    auto trimmed = std::string(base::trim(*key));
    // The limit applies after trimming and counts bytes, not characters: 42 three-byte characters
    // (126 bytes) fit, 43 (129 bytes) do not. A key of only spaces is refused, not treated as
    // absent.
    if (trimmed.empty() || trimmed.size() > 128)
        return std::unexpected(invalid_surface_target("key must be 1 to 128 UTF-8 bytes"));
    return trimmed;
}

// Returns the entries in array order as text. Whether each is a known placement is not checked
// here, and duplicates are kept.
Result<std::vector<std::string>> collect_placements(JSContextRef ctx, JSObjectRef array)
{
    auto refused = [] { return std::unexpected(invalid_surface_target("every entry of as must be a placement name")); };
    auto length = args::array_length(ctx, array);
    if (!length)
        return refused();
    std::vector<std::string> names;
    for (std::uint32_t index = 0; index < *length; ++index) {
        // The created string is owned here and released right after the lookup, before any return.
        // The lookup finds holes: in ['a', , 'b'] index 1 does not exist and is refused, where a
        // plain read would yield undefined.
        JSStringRef name = JSStringCreateWithUTF8CString(std::to_string(index).c_str());
        bool const has = JSObjectHasProperty(ctx, array, name);
        JSStringRelease(name);
        if (!has)
            return refused();
        JSValueRef exception = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, index, &exception);
        // An element getter may throw; its exception is replaced by the common placement message.
        if (exception)
            return refused();
        auto text = script::to_string(ctx, element);
        if (!text)
            return refused();
        names.push_back(std::move(*text));
    }
    return names;
}

// Builds the request step by step, and the first failing step decides the error. Kind must be
// settled before position, size, interaction and role, which all depend on overlay. A path takes
// precedence: when one is present, url is not read.
Result<OpenRequest> read_open_options(JSContextRef ctx, JSObjectRef options, UrlPolicy const* policy)
{
    OpenRequest out;
    auto& request = out.request;
    // 1. Target.
    if (auto path = script::get_present_property(ctx, options, "path")) {
        auto text = VELMORA_TRY(general_string(ctx, *path));
        auto trimmed = std::string(base::trim(text));
        auto const lower = base::to_ascii_lower(trimmed);
        if (trimmed.empty() || lower.starts_with("http://") || lower.starts_with("https://"))
            return std::unexpected(invalid_surface_target("path must be a non-empty local page path"));
        request.target = host::PageTargetPath { trimmed };
        // 2. Query.
        request.query = VELMORA_TRY(read_query(ctx, options));
    } else {
        auto url = VELMORA_TRY(general_string(ctx, script::get_present_property(ctx, options, "url").value_or(JSValueMakeUndefined(ctx))));
        // With a policy, the string returned by validate_url_target replaces the one the script
        // gave. A null policy skips that step. No query is read for a url target.
        if (policy)
            url = VELMORA_TRY(validate_url_target(url, *policy));
        request.target = host::PageTargetUrl { url };
    }
    // 3. Kind.
    auto kind_value = script::get_present_property(ctx, options, "kind");
    // After trimming and lowercasing, " Overlay " counts as an overlay. Any other text that
    // converts becomes a window without an error.
    auto kind = base::to_ascii_lower(base::trim(VELMORA_TRY(general_string(ctx, kind_value.value_or(JSValueMakeUndefined(ctx))))));
    bool const overlay = kind == "overlay";
    request.kind = overlay ? host::PageSurfaceKind::Overlay : host::PageSurfaceKind::Window;
    // 4. Position.
    request.position = host::SurfacePosition::Center;
    // A window stays centered and its position option is not read, so even an unknown word there
    // raises no error.
    if (overlay)
        if (auto position = script::get_present_property(ctx, options, "position")) {
            auto raw = VELMORA_TRY(general_string(ctx, *position));
            auto const word = base::to_ascii_lower(base::trim(raw));
            constexpr std::pair<std::string_view, host::SurfacePosition> POSITIONS[] = {
                { "center", host::SurfacePosition::Center },
                { "bottom", host::SurfacePosition::Bottom },
                { "left", host::SurfacePosition::Left },
                { "right", host::SurfacePosition::Right },
                { "top", host::SurfacePosition::Top },
            };
            auto found = std::ranges::find(POSITIONS, word, &std::pair<std::string_view, host::SurfacePosition>::first);
            // The error quotes the text as the script wrote it, not the normalized word used for
            // the lookup.
            if (found == std::end(POSITIONS))
                return std::unexpected(invalid_surface_target(fmt::format("unsupported position: {}", raw)));
            request.position = found->second;
        }
    // 5. Size, percentages for overlays only.
    VELMORA_TRY_VOID(parse_size(ctx, options, overlay, request));
    // 6. Interaction.
    request.float_options = VELMORA_TRY(read_interaction(ctx, options, overlay));
    // 7. Role.
    if (overlay) {
        auto role = script::get_present_property(ctx, options, "role");
        // Only the exact string "aside" selects that role. Other values, including non-strings,
        // fall back to Float instead of being refused.
        bool const aside = role && JSValueIsString(ctx, *role) && script::to_string(ctx, *role).value_or("") == "aside";
        request.role = aside ? host::SurfaceRole::Aside : host::SurfaceRole::Float;
    } else {
        request.role = host::SurfaceRole::Main;
    }
    // 8. Chrome.
    if (auto chrome = script::get_present_property(ctx, options, "chrome")) {
        auto text = VELMORA_TRY(general_string(ctx, *chrome));
        // The match is exact, so "Full" is refused. When chrome is absent, full_chrome keeps the
        // value OpenRequest starts with.
        if (text != "system" && text != "full")
            return std::unexpected(invalid_surface_target(fmt::format("chrome must be 'system' or 'full'; got {}", text)));
        out.full_chrome = text == "full";
    }
    return out;
}

}
