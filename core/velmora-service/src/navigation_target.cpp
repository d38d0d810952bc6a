/*
 * Converts navigation targets to and from JSON and limits how large they may be. from_json() reads
 * "kind", refuses members that do not belong to it, checks the fields, and for page, app and route
 * finishes with check_shape(). check_shape() can also be called on a target built in memory, where
 * it measures only the query or params map. Errors name the offending field as target.<field>, and
 * parsing stops at the first one.
 */
#include <velmora/service/navigation.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

namespace velmora::service::navigation {

namespace {

// Names are measured in UTF-8 characters, maps in top-level entries and in bytes of compact JSON.
// A value exactly at a limit passes.
inline constexpr std::size_t MAX_NAME_CHARS = 64;
inline constexpr std::size_t MAX_ENTRIES = 16;
inline constexpr std::size_t MAX_SERIALIZED_BYTES = 2048;

using Result = std::expected<void, NavigationError>;

std::unexpected<NavigationError> invalid(std::string message)
{
    return std::unexpected(NavigationError::invalid(std::move(message)));
}

// Unknown members are refused, not ignored, so a "url" sent with kind "page" is an error. The
// allowed list must contain "kind" itself, as it is a member like the others.
Result reject_extra_members(json::Value const& object, std::initializer_list<std::string_view> allowed)
{
    for (auto const& [key, member] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return invalid(fmt::format("target.{} does not belong to this kind", key));
    }
    return {};
}

bool is_scalar(json::Value const& value)
{
    return value.is_string() || value.is_number() || value.is_boolean() || value.is_null();
}

// Trims before counting and returns the trimmed name: "  home " becomes "home", a string of blanks
// has zero characters and is refused, and "a/b" is refused for its slash.
std::expected<std::string, NavigationError> page_name(std::string const& raw)
{
    std::string trimmed(base::trim(raw));
    auto const count = base::utf8_character_count(trimmed);
    if (count < 1 || count > MAX_NAME_CHARS)
        return invalid(fmt::format("target.page must be 1–{} characters", MAX_NAME_CHARS));
    if (trimmed.find_first_of("/?#") != std::string::npos)
        return invalid("target.page must be a configured page name, not a path");
    return trimmed;
}

// A missing query and a null one both become an empty object. Null is also accepted as a member's
// value and is kept in the result.
std::expected<json::Value, NavigationError> query_of(json::Value const& object)
{
    auto it = object.find("query");
    if (it == object.end() || it->is_null())
        return json::Value::object();
    if (!it->is_object())
        return invalid("target.query must be an object");
    for (auto const& [key, member] : it->items()) {
        if (!is_scalar(member))
            return invalid(fmt::format("target.query.{} must be a string, number, boolean, or null", key));
    }
    return *it;
}

// A scalar has depth 0 and each container adds one: 5 gives 0, [] and [1, 2] give 1, and [[1]]
// gives 2.
std::size_t depth_of(json::Value const& value)
{
    if (!value.is_array() && !value.is_object())
        return 0;
    std::size_t deepest = 0;
    for (auto const& element : value)
        deepest = std::max(deepest, depth_of(element));
    return 1 + deepest;
}

// allowed_depth applies to each member's value, not to the map, which is why the message adds one
// for the map itself. With 1 allowed, { "ids": [1] } passes and { "ids": [[1]] } is refused as
// deeper than 2 levels.
Result check_map_budget(json::Value const& object, std::string_view field, std::size_t allowed_depth)
{
    // A target built in memory may leave its map unset; that is an empty one.
    if (object.is_null())
        return {};
    if (!object.is_object())
        return invalid(fmt::format("target.{} must be an object", field));
    if (object.size() > MAX_ENTRIES)
        return invalid(fmt::format("target.{} takes at most {} entries", field, MAX_ENTRIES));
    for (auto const& [key, member] : object.items()) {
        if (depth_of(member) > allowed_depth)
            return invalid(fmt::format("target.{}.{} nests deeper than {} levels", field, key, allowed_depth + 1));
    }
    // Serializing comes last, once the cheaper entry count has passed. The size includes keys,
    // quotes and punctuation, so long keys use up the budget too.
    auto const size = json::write_compact(object).size();
    if (size > MAX_SERIALIZED_BYTES)
        return invalid(fmt::format(
            "target.{} serializes to {} bytes, over the {} byte limit", field, size, MAX_SERIALIZED_BYTES));
    return {};
}

// Plain ASCII ranges keep the answer independent of the locale, and the bytes of a multi-byte
// character never match.
bool is_route_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

// Gives parsed targets the same size and depth checks as those built in memory, so the limits live
// in check_shape() alone.
std::expected<NavigationTarget, NavigationError> checked(NavigationTarget target)
{
    VELMORA_TRY_VOID(target.check_shape());
    return target;
}

}

json::Value NavigationTarget::to_json() const
{
    // An empty or unset query is left out, which from_json() reads back as an empty object.
    auto with_query = [](json::Value out, app_context::JsonBox const& query) {
        if (query.get().is_object() && !query.get().empty())
            out["query"] = query.get();
        return out;
    };
    return std::visit(
        [&](auto const& target) -> json::Value {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, Activate>) {
                return { { "kind", "activate" } };
            } else if constexpr (std::is_same_v<T, Page>) {
                return with_query({ { "kind", "page" }, { "page", target.page } }, target.query);
            } else if constexpr (std::is_same_v<T, App>) {
                json::Value out = { { "kind", "app" }, { "appId", target.app_id } };
                if (target.page)
                    out["page"] = *target.page;
                return with_query(std::move(out), target.query);
            } else if constexpr (std::is_same_v<T, Route>) {
                // Unlike a query, params are written even when empty or unset; from_json() accepts
                // the resulting null as no parameters.
                return { { "kind", "route" }, { "name", target.name }, { "params", target.params.get() } };
            } else {
                return { { "kind", "appLink" }, { "url", target.url } };
            }
        },
        value);
}

// Extra members are checked before the fields themselves, so a target with both a stray member and
// a missing field is refused for the stray one.
std::expected<NavigationTarget, NavigationError> NavigationTarget::from_json(json::Value const& value)
{
    if (!value.is_object())
        return invalid("target must be an object");
    auto kind_it = value.find("kind");
    if (kind_it == value.end() || !kind_it->is_string())
        return invalid("target.kind is required");
    auto const& kind = kind_it->get_ref<std::string const&>();

    if (kind == "activate") {
        VELMORA_TRY_VOID(reject_extra_members(value, { "kind" }));
        return NavigationTarget { Activate {} };
    }
    if (kind == "page") {
        VELMORA_TRY_VOID(reject_extra_members(value, { "kind", "page", "query" }));
        auto page_it = value.find("page");
        if (page_it == value.end() || !page_it->is_string())
            return invalid("target.page is required");
        auto page = VELMORA_TRY(page_name(page_it->get_ref<std::string const&>()));
        auto query = VELMORA_TRY(query_of(value));
        return checked({ Page { std::move(page), app_context::JsonBox(std::move(query)) } });
    }
    if (kind == "app") {
        VELMORA_TRY_VOID(reject_extra_members(value, { "kind", "appId", "page", "query" }));
        auto app_it = value.find("appId");
        if (app_it == value.end() || !app_it->is_string() || app_it->get_ref<std::string const&>().empty())
            return invalid("target.appId is required");
        std::optional<std::string> page;
        // For an app the page is optional, and null means the same as leaving it out. An empty
        // string is not a way to omit it: page_name() refuses it.
        if (auto page_it = value.find("page"); page_it != value.end() && !page_it->is_null()) {
            if (!page_it->is_string())
                return invalid("target.page must be a string");
            auto name = VELMORA_TRY(page_name(page_it->get_ref<std::string const&>()));
            page = std::move(name);
        }
        auto query = VELMORA_TRY(query_of(value));
        return checked({ App { app_it->get<std::string>(), std::move(page), app_context::JsonBox(std::move(query)) } });
    }
    if (kind == "route") {
        VELMORA_TRY_VOID(reject_extra_members(value, { "kind", "name", "params" }));
        auto name_it = value.find("name");
        if (name_it == value.end() || !name_it->is_string())
            return invalid("target.name is required");
        json::Value params = json::Value::object();
        if (auto params_it = value.find("params"); params_it != value.end() && !params_it->is_null()) {
            if (!params_it->is_object())
                return invalid("target.params must be an object");
            params = *params_it;
        }
        // The name is not trimmed, unlike a page name, so " settings" is refused for its space by
        // the character check below.
        auto const& name = name_it->get_ref<std::string const&>();
        auto const count = base::utf8_character_count(name);
        if (count < 1 || count > MAX_NAME_CHARS)
            return invalid(fmt::format("target.name must be 1–{} characters", MAX_NAME_CHARS));
        if (!std::all_of(name.begin(), name.end(), is_route_name_char))
            return invalid("target.name may use letters, digits, '.', '_', and '-' only");
        return checked({ Route { name, app_context::JsonBox(std::move(params)) } });
    }
    if (kind == "appLink") {
        VELMORA_TRY_VOID(reject_extra_members(value, { "kind", "url" }));
        auto url_it = value.find("url");
        if (url_it == value.end() || !url_it->is_string() || url_it->get_ref<std::string const&>().empty())
            return invalid("target.url is required");
        // There is no map to measure, so check_shape() is not needed. The host and scheme are not
        // examined here; NavigationService::validate() parses the link.
        return NavigationTarget { AppLink { url_it->get<std::string>() } };
    }
    // The unknown kind is written as JSON, so quotes and control characters in it appear escaped
    // in the message.
    return invalid(fmt::format(
        "target.kind must be activate, page, app, route, or appLink, not {}", json::write_compact(json::Value(kind))));
}

// Query values must be scalars (depth 0), while route params may hold one level of array or object
// (depth 1). Activate and AppLink carry no map and pass.
std::expected<void, NavigationError> NavigationTarget::check_shape() const
{
    if (auto const* page = std::get_if<Page>(&value))
        return check_map_budget(page->query.get(), "query", 0);
    if (auto const* app = std::get_if<App>(&value))
        return check_map_budget(app->query.get(), "query", 0);
    if (auto const* route = std::get_if<Route>(&value))
        return check_map_budget(route->params.get(), "params", 1);
    return {};
}

}
