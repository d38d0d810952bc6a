/*
 * Pins down how a settings destination is read from JSON, written back and validated. Reading
 * settles the shape: a known kind, its required members, none unknown or repeated. Validation runs
 * on a value already read and refuses blank text and nested query values, which the reader lets
 * through. Messages are compared as text, so rewording one breaks these tests.
 */
#include <velmora/app_context/settings_destination.h>

#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::app_context;
namespace json = velmora::json;

namespace {

std::expected<SettingsDestination, json::Error> read(std::string_view text)
{
    return json::parse_as<SettingsDestination>(text);
}

}

TEST(SettingsDestinationReader, RefusesMalformedObjects)
{
    struct Case {
        std::string_view json, message;
    };
    // The kind is matched by exact case: "ControlAppPage" is an unknown variant, while
    // "controlAppPage" goes on to its members. A repeated `kind` is refused even when both values
    // agree.
    Case const cases[] = {
        { R"("nativeAction")", "invalid type: string \"nativeAction\", expected internally tagged enum SettingsDestination" },
        { R"(["nativeAction", "a"])", "invalid type: sequence, expected internally tagged enum SettingsDestination" },
        { R"({"actionId": "a"})", "missing field `kind`" },
        { R"({"kind": "ControlAppPage", "appId": "a", "page": "p"})", "unknown variant `ControlAppPage`" },
        { R"({"kind": 1, "actionId": "a"})", "invalid type: integer `1`, expected variant identifier" },
        { R"({"kind": "controlAppPage", "appId": "a", "page": "p", "route": "/r"})", "unknown field `route`" },
        { R"({"kind": "controlAppPage", "appId": "a"})", "missing field `page`" },
        { R"({"kind": "browserControlPage", "route": 5})", "invalid type: integer `5`, expected a string" },
        { R"({"kind": "browserControlPage", "route": "/r", "query": []})", "invalid type: sequence, expected a map" },
        { R"({"kind": "nativeAction", "actionId": "a", "kind": "nativeAction"})", "duplicate field `kind`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto destination = read(c.json);
        // Stops the test if a malformed text was accepted, since error() must not be called on an
        // expected that holds a value.
        ASSERT_FALSE(destination);
        EXPECT_TRUE(destination.error().text().starts_with(c.message)) << destination.error().text();
    }
}

TEST(SettingsDestinationReader, ReadsMembersInAnyOrderAndWritesKindFirst)
{
    // `kind` stands third, after two members that get their meaning from it, so the reader cannot
    // count on meeting it first. On writing, the query keys b, a come out as a, b.
    auto page = read(R"({"page": "settings", "appId": "control", "kind": "controlAppPage", "query": {"b": 1, "a": null}})");
    ASSERT_TRUE(page) << page.error().text();
    auto const* control = std::get_if<SettingsDestination::ControlAppPage>(&page->value);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->app_id, "control");
    EXPECT_EQ(control->page, "settings");
    EXPECT_EQ(json::write_compact(to_json(*page)),
        R"({"kind":"controlAppPage","appId":"control","page":"settings","query":{"a":null,"b":1}})");

    // These texts are already in written form, so they must come back byte for byte: a route
    // without a leading slash gains none, an absent query stays absent and {} stays {}.
    for (std::string_view text : {
             R"({"kind":"browserControlPage","route":"settings"})",
             R"({"kind":"browserControlPage","route":"/settings","query":{}})",
             R"({"kind":"nativeAction","actionId":"open-prefs"})" }) {
        auto destination = read(text);
        ASSERT_TRUE(destination) << text;
        EXPECT_EQ(json::write_compact(to_json(*destination)), text);
        auto again = read(json::write_compact(to_json(*destination)));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *destination);
    }

    // A null query is no query; an empty query is a different state.
    auto null_query = read(R"({"kind":"browserControlPage","route":"/s","query":null})");
    auto empty_query = read(R"({"kind":"browserControlPage","route":"/s","query":{}})");
    auto no_query = read(R"({"kind":"browserControlPage","route":"/s"})");
    ASSERT_TRUE(null_query);
    ASSERT_TRUE(empty_query);
    ASSERT_TRUE(no_query);
    EXPECT_EQ(*null_query, *no_query);
    EXPECT_NE(*empty_query, *no_query);
}

TEST(SettingsDestinationValidation, ReportsTheFirstBrokenRule)
{
    struct Case {
        std::string_view json;
        std::optional<std::string> message;
    };
    Case const cases[] = {
        { R"({"kind": "nativeAction", "actionId": "   "})", "settingsDestination.actionId must not be empty" },
        { R"({"kind": "nativeAction", "actionId": "\u3000"})", "settingsDestination.actionId must not be empty" },
        { R"({"kind": "controlAppPage", "appId": " ", "page": ""})", "settingsDestination.appId must not be empty" },
        { R"({"kind": "controlAppPage", "appId": "a", "page": ""})", "settingsDestination.page must not be empty" },
        { R"({"kind": "browserControlPage", "route": ""})", "settingsDestination.route must not be empty" },
        { R"({"kind": "browserControlPage", "route": "/r", "query": {"b": [], "a": {}}})",
            "settingsDestination query value for 'a' must be a string, number, boolean, or null" },
        { R"({"kind": "controlAppPage", "appId": "a", "page": "p", "query": {" ": 1}})", "settingsDestination query keys must not be empty" },
        { R"({"kind": "controlAppPage", "appId": "a", "page": "p", "query": {"n": null, "x": 1.5, "t": true, "s": "v"}})", std::nullopt },
        { R"({"kind": "controlAppPage", "appId": "a", "page": "p", "query": {}})", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto destination = read(c.json);
        // Blank ids and nested query values must still read without error; refusing them is left
        // to validation.
        ASSERT_TRUE(destination) << destination.error().text();
        EXPECT_EQ(validate_settings_destination(*destination), c.message);
    }
}
