#pragma once

// Where the application's one Settings command leads: a page of the Control app, a trusted
// page of the built-in browser, or a native action that a host add-on provides. Configured
// by the optional `settingsDestination` member of app.json; existence checks against the
// bundle and the route registry happen later in start-up, this type only holds and checks
// the member on its own.

#include <velmora/app_context/json_box.h>
#include <velmora/json/error.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::app_context {

struct SettingsDestination {
    // Query parameters, kept sorted by key in byte order. Absent and empty are different.
    using Query = std::map<std::string, JsonBox>;

    struct ControlAppPage {
        std::string app_id;
        std::string page;
        std::optional<Query> query;
        friend bool operator==(ControlAppPage const&, ControlAppPage const&) = default;
    };
    struct BrowserControlPage {
        std::string route; // with or without a leading "/"; consumers normalise it
        std::optional<Query> query;
        friend bool operator==(BrowserControlPage const&, BrowserControlPage const&) = default;
    };
    struct NativeAction {
        std::string action_id;
        friend bool operator==(NativeAction const&, NativeAction const&) = default;
    };

    std::variant<ControlAppPage, BrowserControlPage, NativeAction> value;

    friend bool operator==(SettingsDestination const&, SettingsDestination const&) = default;
};

// Reads the JSON form: an object tagged by "kind" ("controlAppPage", "browserControlPage",
// "nativeAction") with exactly the variant's members.
std::expected<void, json::Error> decode(json::Value const& value, SettingsDestination& out);
// The JSON form: "kind" first, then the variant's members; an absent query is left out.
json::Value to_json(SettingsDestination const& destination);

// "settingsDestination.{name} must not be empty" when `value` is blank, else nothing.
std::optional<std::string> validate_settings_destination_field(std::string_view name, std::string_view value);
// The first broken rule of the query's entries in key order, else nothing.
std::optional<std::string> validate_settings_destination_query(std::optional<SettingsDestination::Query> const& query);
// The member checks of a configured destination, in their fixed order.
std::optional<std::string> validate_settings_destination(SettingsDestination const& destination);

}
