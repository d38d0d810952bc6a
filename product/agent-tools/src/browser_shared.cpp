/*
 * Holds what the browser tools share: schema properties that describe arguments, readers that
 * check those arguments and turn them into command params, and helpers that mask or shorten values
 * for display. `target` settles which element a call means, and `action` builds on it by adding
 * the tab, the timeout and a tool's own params. Readers return an error text for the agent when an
 * argument is wrong.
 */
#include <brevon/agent_tools/browser.h>


#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace brevon::agent_tools::browser {

// Adds to the properties it is given and hands them back, so calls can be chained. `with_element`
// adds the description that approval questions show; the inspection schemas leave it out.
Value target_props(Value properties, bool with_element)
{
    properties["ref"] = args::typed("string", "Element ref from brevon_browser_snapshot (e.g. e12). Prefer it to a selector.");
    properties["selector"] = args::typed("string", "CSS selector, when there is no ref.");
    Value index = Value::object();
    index["type"] = "integer";
    index["minimum"] = 0;
    index["description"] = "With selector: which match, from 0 (default the first).";
    properties["index"] = std::move(index);
    if (with_element)
        properties["element"] = args::typed("string",
            "The element in a few words as the user sees it, e.g. \"Sign in button\". Shown when the user is asked to allow the action.");
    return properties;
}

// `extra` is copied in last, so a property there replaces a shared one of the same name. Anything
// but an object, such as null, adds nothing.
Value element_tool(Value extra)
{
    Value properties = Value::object();
    properties["tab"] = args::tab_prop();
    properties = target_props(std::move(properties), true);
    if (extra.is_object()) {
        for (auto& [key, value] : extra.items())
            properties[key] = value;
    }
    return properties;
}

// Offers the same two words that `action` accepts for `snapshot`.
Value after_prop()
{
    Value property = Value::object();
    property["type"] = "string";
    property["enum"] = Value::array({ "diff", "full" });
    property["description"] = "Also return the page after the action: `diff` (what changed) or `full`.";
    return property;
}

Read<Value> target(Value const& args, Target required)
{
    std::optional<std::uint64_t> index;
    // Kept as an optional instead of defaulting to 0, because an explicit index 0 with a ref must
    // still be refused below.
    if (args::given(args, "index")) {
        auto read = VELMORA_TRY(args::opt_u64(args, "index", 0));
        index = read;
    }
    auto ref = VELMORA_TRY(args::opt_string(args, "ref"));
    auto selector = VELMORA_TRY(args::opt_string(args, "selector"));
    // A blank value names nothing, so it counts as not given.
    if (ref && velmora::base::is_blank(*ref))
        ref.reset();
    if (selector && velmora::base::is_blank(*selector))
        selector.reset();

    Value named = Value::object();
    // Tested after blanks are dropped, so a ref of spaces beside a real selector passes as the
    // selector alone.
    if (ref && selector)
        return std::unexpected(std::string("pass `ref` or `selector`, not both"));
    if (ref) {
        if (index)
            return std::unexpected(std::string("`index` applies to a selector, not a ref"));
        named["ref"] = *ref;
        return named;
    }
    if (selector) {
        named["selector"] = *selector;
        if (index)
            named["index"] = *index;
        return named;
    }
    // Comes before the index test, so a required target with only `index` = 2 is told to name an
    // element, while an optional one is told that `index` needs a selector.
    if (required == Target::Required)
        return std::unexpected(std::string("pass `ref` (from brevon_browser_snapshot) or `selector`"));
    if (index)
        return std::unexpected(std::string("`index` needs a selector"));
    return named;
}

// Stops at the first failing argument, in the order target, tab, timeout, snapshot. An empty
// `snapshot` counts as not given.
Read<Value> action(Value const& args, Target required, Value extra)
{
    auto params = target(args, required);
    if (!params)
        return params;
    auto tab_id = VELMORA_TRY(args::tab(args));
    (*params)["tab_id"] = std::move(tab_id);
    auto timeout = VELMORA_TRY(args::timeout_ms(args, 5000));
    (*params)["timeout_ms"] = timeout;
    auto snapshot = VELMORA_TRY(args::opt_string(args, "snapshot"));
    if (snapshot && !snapshot->empty()) {
        if (*snapshot != "diff" && *snapshot != "full")
            return std::unexpected(fmt::format("`snapshot` is diff or full, not `{}`", *snapshot));
        (*params)["snapshot"] = *snapshot;
    }
    // Written last, so a tool's own param wins over a shared one of the same name. Nulls are
    // skipped, which lets a tool pass an optional argument without testing it first.
    if (extra.is_object()) {
        for (auto& [key, value] : extra.items()) {
            if (!value.is_null())
                (*params)[key] = value;
        }
    }
    return params;
}

// An absent or empty list is an error, so callers with an optional list must check that it was
// given. A single element that is not a string fails the whole list.
Read<std::vector<std::string>> string_list(Value const& args, std::string_view key)
{
    auto const* value = args::find(args, key);
    if (!value)
        return std::unexpected(fmt::format("`{}` is required", key));
    if (!value->is_array())
        return std::unexpected(fmt::format("`{}` must be a list of strings", key));
    if (value->empty())
        return std::unexpected(fmt::format("`{}` cannot be empty", key));
    std::vector<std::string> strings;
    strings.reserve(value->size());
    for (auto const& element : *value) {
        if (!element.is_string())
            return std::unexpected(fmt::format("`{}` must be a list of strings", key));
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

// Keeps only the length: "abc123" becomes "••• (6 chars)".
std::string masked(std::string_view text) { return fmt::format("••• ({} chars)", velmora::base::utf8_character_count(text)); }

// Turns [name, value] pairs into an object and skips malformed pairs. Names are compared in lower
// case but kept as written, so ["Cookie", "a=1"] gives Cookie: "••• (3 chars)". If a name repeats,
// the last value stays.
Value headers(Value const& pairs)
{
    static constexpr std::array<std::string_view, 7> CREDENTIALS { "cookie", "set-cookie", "authorization",
        "proxy-authorization", "x-api-key", "x-auth-token", "x-csrf-token" };
    Value object = Value::object();
    if (!pairs.is_array())
        return object;
    for (auto const& pair : pairs) {
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string())
            continue;
        auto const& name = pair[0].get_ref<std::string const&>();
        auto const& value = pair[1].get_ref<std::string const&>();
        auto const lower = velmora::base::to_ascii_lower(name);
        bool const credential = std::find(CREDENTIALS.begin(), CREDENTIALS.end(), lower) != CREDENTIALS.end();
        object[name] = credential ? masked(value) : value;
    }
    return object;
}

// A missing body gives null, and a body that is not a string is returned whole.
Value clip_body(Value const* body)
{
    if (!body)
        return Value();
    if (!body->is_string())
        return *body;
    auto const& text = body->get_ref<std::string const&>();
    auto const total = velmora::base::utf8_character_count(text);
    if (total <= BODY_LIMIT_CHARS)
        return text;
    // The limit counts characters while substr counts bytes, so the offset is converted first;
    // otherwise the cut could fall inside a multi-byte character. The number shown is the full
    // length, not the kept one.
    return fmt::format("{}… [{} chars]", std::string_view(text).substr(0, velmora::base::utf8_character_offset(text, BODY_LIMIT_CHARS)), total);
}

}
