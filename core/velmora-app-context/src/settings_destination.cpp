/*
 * Turns a settings destination from JSON into one of three variant alternatives and back, and
 * checks its content. Decoding looks at shape: the kind, the required members, and a query that is
 * a map. Blank texts and nested query values get past it and are caught by the validators, which
 * return the first error text, or nothing when the destination passes. A decoded destination
 * therefore still has to go through validate_settings_destination.
 */
#include <velmora/app_context/settings_destination.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace velmora::app_context {

namespace {

using Destination = SettingsDestination;

json::Result decode_query(json::Value const& value, Destination::Query& out)
{
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, "a map"));
    // Clearing first keeps entries already in out from mixing with the new ones.
    out.clear();
    // Should a key come twice, insert_or_assign lets the later value stand.
    for (auto const& [key, member] : value.items())
        out.insert_or_assign(key, JsonBox(member));
    return {};
}

json::Value query_json(Destination::Query const& query)
{
    auto object = json::Value::object();
    for (auto const& [key, value] : query)
        object[key] = value.get();
    return object;
}

}

// The result is stored only after finish() has succeeded, so a failed decode leaves the
// destination as it was.
json::Result decode(json::Value const& value, SettingsDestination& out)
{
    constexpr std::string_view expecting = "internally tagged enum SettingsDestination";
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, expecting));
    json::TaggedReader choice(value, "kind", expecting);
    // The case numbers are positions in this list, with nativeAction falling to default;
    // reordering the names means moving the cases too.
    switch (VELMORA_TRY(choice.tag({ "controlAppPage", "browserControlPage", "nativeAction" }))) {
    case 0: {
        Destination::ControlAppPage page;
        auto fields = choice.fields("struct variant SettingsDestination::ControlAppPage", json::Closed::Yes);
        fields.required("appId", page.app_id);
        fields.required("page", page.page);
        fields.optional("query", page.query, decode_query);
        VELMORA_TRY_VOID(fields.finish());
        out.value = std::move(page);
        return {};
    }
    case 1: {
        Destination::BrowserControlPage page;
        auto fields = choice.fields("struct variant SettingsDestination::BrowserControlPage", json::Closed::Yes);
        fields.required("route", page.route);
        fields.optional("query", page.query, decode_query);
        VELMORA_TRY_VOID(fields.finish());
        out.value = std::move(page);
        return {};
    }
    default: {
        Destination::NativeAction action;
        auto fields = choice.fields("struct variant SettingsDestination::NativeAction", json::Closed::Yes);
        fields.required("actionId", action.action_id);
        VELMORA_TRY_VOID(fields.finish());
        out.value = std::move(action);
        return {};
    }
    }
}

json::Value to_json(SettingsDestination const& destination)
{
    auto object = json::Value::object();
    if (auto const* page = std::get_if<Destination::ControlAppPage>(&destination.value)) {
        object["kind"] = "controlAppPage";
        object["appId"] = page->app_id;
        object["page"] = page->page;
        // An absent query is left out, while an empty one is written as {}, so the two stay
        // distinct in the JSON.
        if (page->query)
            object["query"] = query_json(*page->query);
    } else if (auto const* browser = std::get_if<Destination::BrowserControlPage>(&destination.value)) {
        object["kind"] = "browserControlPage";
        object["route"] = browser->route;
        if (browser->query)
            object["query"] = query_json(*browser->query);
    } else {
        // What remains must be a NativeAction; a further alternative in the variant would make
        // std::get throw here.
        object["kind"] = "nativeAction";
        object["actionId"] = std::get<Destination::NativeAction>(destination.value).action_id;
    }
    return object;
}

std::optional<std::string> validate_settings_destination_field(std::string_view name, std::string_view value)
{
    // Trimming serves the check alone: "  " is refused, while " a " passes and keeps its blanks.
    if (!base::trim(value).empty())
        return std::nullopt;
    return fmt::format("settingsDestination.{} must not be empty", name);
}

std::optional<std::string> validate_settings_destination_query(std::optional<SettingsDestination::Query> const& query)
{
    if (!query)
        return std::nullopt;
    // The map keeps its keys in byte order, so the first failure is the smallest key's.
    for (auto const& [key, value] : *query) {
        if (base::trim(key).empty())
            return std::string("settingsDestination query keys must not be empty");
        // Structured means an array or an object: [1] is refused, while null and 7 pass.
        if (value.get().is_structured())
            return fmt::format("settingsDestination query value for '{}' must be a string, number, boolean, or null", key);
    }
    return std::nullopt;
}

std::optional<std::string> validate_settings_destination(SettingsDestination const& destination)
{
    // Fields are checked in this order, so a destination with both appId and page blank reports
    // appId.
    if (auto const* page = std::get_if<Destination::ControlAppPage>(&destination.value)) {
        if (auto error = validate_settings_destination_field("appId", page->app_id))
            return error;
        if (auto error = validate_settings_destination_field("page", page->page))
            return error;
        return validate_settings_destination_query(page->query);
    }
    if (auto const* browser = std::get_if<Destination::BrowserControlPage>(&destination.value)) {
        if (auto error = validate_settings_destination_field("route", browser->route))
            return error;
        return validate_settings_destination_query(browser->query);
    }
    return validate_settings_destination_field("actionId", std::get<Destination::NativeAction>(destination.value).action_id);
}

}
