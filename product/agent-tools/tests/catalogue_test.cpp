/*
 * Holds the tool catalogue to a written reference. `specs()` gives the full table of tools,
 * `tool_list()` the JSON entries that are offered, and `find_offered` looks a name up among the
 * offered ones only. The first tests tie the table and the offered list to `CATALOGUE_ORDER`; the
 * later ones walk the table or a set of sample rows and check effects, consent actions and
 * argument schemas. A new or renamed tool has to be entered in the reference before these tests
 * pass.
 */
#include <brevon/agent_tools/tools.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brevon::agent_tools {
namespace {

// Order matters, as the tests compare whole vectors. A tool added here also changes the count of
// 46 offered tools below, unless its name starts with `brevon_browser_network_`.
std::vector<std::string> const CATALOGUE_ORDER {
    "brevon_apps_list", "brevon_app_current", "brevon_app_pages", "brevon_app_query", "brevon_app_wait", "brevon_app_open",
    "brevon_app_navigate", "brevon_app_back", "brevon_function_list", "brevon_function_info", "brevon_function_invoke",
    "brevon_function_upload", "brevon_browser_tabs", "brevon_browser_current", "brevon_browser_query",
    "brevon_browser_snapshot", "brevon_browser_text", "brevon_browser_screenshot", "brevon_browser_console",
    "brevon_browser_console_clear", "brevon_browser_wait", "brevon_browser_wait_url", "brevon_browser_wait_navigation",
    "brevon_browser_cookies", "brevon_browser_cookie_values", "brevon_browser_cookie_set", "brevon_browser_cookie_delete",
    "brevon_browser_network_start", "brevon_browser_network_stop", "brevon_browser_network_requests",
    "brevon_browser_network_request", "brevon_browser_network_clear", "brevon_browser_open", "brevon_browser_activate",
    "brevon_browser_reload", "brevon_browser_back", "brevon_browser_forward", "brevon_browser_click", "brevon_browser_hover",
    "brevon_browser_drag", "brevon_browser_fill", "brevon_browser_type", "brevon_browser_press",
    "brevon_browser_select_option", "brevon_browser_check", "brevon_browser_uncheck", "brevon_browser_scroll",
    "brevon_browser_scroll_to", "brevon_browser_eval", "brevon_browser_upload", "brevon_browser_close",
};

TEST(ToolCatalogue, HoldsTheFiftyOneToolsInTheirOrder)
{
    std::vector<std::string> names;
    for (auto const* tool : specs())
        names.emplace_back(tool->name);
    // Comparing the vectors catches a missing, extra, repeated or moved tool at once.
    EXPECT_EQ(names, CATALOGUE_ORDER);
}

TEST(ToolCatalogue, OffersEveryToolButTheNetworkRecordingOnes)
{
    auto const list = tool_list();
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> offered;
    for (auto const& entry : list)
        offered.push_back(entry["name"].get<std::string>());
    // The expected list is derived from the reference by name prefix, so the offered tools must
    // also keep the catalogue's order.
    std::vector<std::string> expected;
    for (auto const& name : CATALOGUE_ORDER) {
        if (!name.starts_with("brevon_browser_network_"))
            expected.push_back(name);
    }
    // 51 tools less the five network ones. The fixed number would show a prefix that suddenly
    // matches more or fewer names, which the derived list alone would hide.
    EXPECT_EQ(offered.size(), 46u);
    EXPECT_EQ(offered, expected);
    // A tool that is in the catalogue but not offered is answered just like a name that doesn't
    // exist: with nullptr.
    EXPECT_EQ(find_offered("brevon_browser_network_start"), nullptr);
    EXPECT_NE(find_offered("brevon_browser_click"), nullptr);
    EXPECT_EQ(find_offered("brevon_nothing"), nullptr);
}

TEST(ToolCatalogue, EffectsAndConsentActionsMatchTheApprovalRules)
{
    struct Case {
        std::string_view name, effect, consent;
    };
    // An empty `consent` means the entry must have no such key at all. Listing cookies is read
    // while reading their values is sensitive. `brevon_browser_wait` is listed as read yet carries
    // the `browser.eval` action with its `js`, because some of its calls may need approval.
    for (auto const& c : {
             Case { "brevon_apps_list", "read", "" },
             Case { "brevon_app_open", "write", R"j({"id":"app.open","params":["app"]})j" },
             Case { "brevon_app_navigate", "write", R"j({"id":"app.navigate","params":["app","page"]})j" },
             Case { "brevon_function_invoke", "varies", R"j({"id":"function.invoke","params":["app","name"]})j" },
             Case { "brevon_function_upload", "varies", R"j({"id":"function.upload","params":["app"]})j" },
             Case { "brevon_browser_cookies", "read", "" },
             Case { "brevon_browser_cookie_values", "sensitive", R"j({"id":"browser.cookie_values","params":["names"]})j" },
             Case { "brevon_browser_activate", "write", R"j({"id":"browser.activate","params":[]})j" },
             Case { "brevon_browser_drag", "write", R"j({"id":"browser.drag","params":["element","to_element"]})j" },
             Case { "brevon_browser_eval", "sensitive", R"j({"id":"browser.eval","params":["js"]})j" },
             Case { "brevon_browser_wait", "read", R"j({"id":"browser.eval","params":["js"]})j" },
             Case { "brevon_browser_upload", "sensitive", R"j({"id":"browser.upload","params":["element","files"]})j" },
             Case { "brevon_browser_close", "sensitive", R"j({"id":"browser.close","params":[]})j" },
         }) {
        SCOPED_TRACE(c.name);
        // Stays null when the name is not offered, so the ASSERT below reports that before any
        // member is looked up.
        Value entry;
        for (auto const& listed : tool_list()) {
            if (listed["name"] == c.name)
                entry = listed;
        }
        ASSERT_TRUE(entry.is_object());
        EXPECT_EQ(entry["effect"], c.effect);
        if (c.consent.empty())
            EXPECT_FALSE(entry.contains("consent"));
        else
            EXPECT_EQ(velmora::json::write_compact(entry["consent"]), c.consent);
    }
}

// Every tool whose effect is not read, or whose calls may not be, can be approved, and only
// those carry an action.
TEST(ToolCatalogue, OnlyToolsThatChangeThingsDeclareAnAction)
{
    for (auto const* tool : specs()) {
        SCOPED_TRACE(tool->name);
        // Comparing two booleans checks both directions: a tool that may ask but has no action
        // fails, and so does one that has an action but never asks. `brevon_browser_wait` passes
        // through its `ask_of`.
        EXPECT_EQ(tool->action != nullptr, tool->ask != Ask::Read || tool->ask_of != nullptr);
        // These equalities name the complete set of tools with each trait. Giving another tool an
        // `ask_of`, a placed surface or a result shaper fails here until its name is added.
        EXPECT_EQ(tool->ask_of != nullptr, tool->name == "brevon_browser_wait");
        EXPECT_EQ(tool->places_surface, tool->name == "brevon_app_open" || tool->name == "brevon_browser_open");
        // The cookie and network tools whose results are reshaped before the agent sees them.
        bool const shaped = tool->name == "brevon_browser_cookies" || tool->name == "brevon_browser_cookie_values"
            || tool->name == "brevon_browser_network_requests" || tool->name == "brevon_browser_network_request";
        EXPECT_EQ(tool->shape_result != nullptr, shaped);
    }
}

TEST(ToolCatalogue, EverySchemaIsAClosedObjectSchemaWhoseRequiredNamesAreProperties)
{
    std::set<std::string> const TYPES { "string", "integer", "number", "boolean", "array", "object" };
    for (auto const* tool : specs()) {
        SCOPED_TRACE(tool->name);
        auto const schema = tool->schema();
        ASSERT_TRUE(schema.is_object());
        std::vector<std::string> keys;
        for (auto const& [key, value] : schema.items())
            keys.push_back(key);
        // Compared as a list, so the four keys must be the only ones and stand in this order.
        EXPECT_EQ(keys, (std::vector<std::string> { "type", "properties", "required", "additionalProperties" }));
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        ASSERT_TRUE(schema["properties"].is_object());
        ASSERT_TRUE(schema["required"].is_array());
        // Catches a required name that was misspelt or whose property was removed; no call could
        // satisfy such a schema, since it also forbids additional properties.
        for (auto const& required : schema["required"])
            EXPECT_TRUE(schema["properties"].contains(required.get<std::string>())) << required;
        for (auto const& [key, property] : schema["properties"].items()) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(property.is_object());
            // Only a payload may be any JSON value, and then it says what it is.
            if (key == "payload") {
                EXPECT_FALSE(property.contains("type"));
                EXPECT_TRUE(property.contains("description"));
                // The type checks below would fail a payload, which has no `type` on purpose.
                continue;
            }
            // Must stop the test here: looking up a missing key in a const JSON object is
            // undefined.
            ASSERT_TRUE(property.contains("type"));
            EXPECT_TRUE(TYPES.contains(property["type"].get<std::string>()));
            // An array has to say what its items are, and an enum below has to allow at least one
            // value.
            if (property["type"] == "array") {
                EXPECT_TRUE(property.contains("items"));
            }
            if (property.contains("enum")) {
                EXPECT_FALSE(property["enum"].empty());
            }
        }
    }
}

TEST(ToolCatalogue, TheElementToolsShareTheirPropertiesInOneOrder)
{
    struct Case {
        std::string_view name, properties, required;
    };
    // Properties and required names are written as space-separated lists in schema order. The
    // target group `tab ref selector index element` recurs, with tool-specific properties after
    // it. `brevon_browser_press` differs: `key` comes before the ref and there is no `element`, as
    // its target may be left out. Drag's second target has no index of its own.
    for (auto const& c : {
             Case { "brevon_browser_click", "tab ref selector index element button click_count snapshot wait_navigation complete timeout_ms",
                 "element" },
             Case { "brevon_browser_hover", "tab ref selector index element snapshot timeout_ms", "element" },
             Case { "brevon_browser_drag", "tab ref selector index element to_ref to_selector to_element snapshot timeout_ms",
                 "element to_element" },
             Case { "brevon_browser_fill", "tab ref selector index element text snapshot timeout_ms", "element text" },
             Case { "brevon_browser_scroll_to", "tab ref selector index element", "element" },
             Case { "brevon_browser_upload", "tab ref selector index element files timeout_ms", "element files" },
             Case { "brevon_browser_press", "tab key ref selector index wait_navigation complete timeout_ms", "key" },
             Case { "brevon_browser_snapshot", "tab ref selector index since_last max_nodes max_chars", "" },
             Case { "brevon_browser_open", "url tab", "url" },
             Case { "brevon_app_query", "app page selector all max_text", "app selector" },
             Case { "brevon_app_navigate", "app page mode query", "app page" },
             Case { "brevon_function_upload", "app file payload", "app file" },
             Case { "brevon_browser_cookie_set", "tab name value domain path secure http_only expires_unix_ms", "name value" },
         }) {
        SCOPED_TRACE(c.name);
        BrevonTool const* tool = nullptr;
        // Searches the full table rather than the offered list, so a row could also name a tool
        // that is not offered.
        for (auto const* candidate : specs()) {
            if (candidate->name == c.name)
                tool = candidate;
        }
        ASSERT_NE(tool, nullptr);
        auto const schema = tool->schema();
        // The separator is added only once there is text before it, so two names give "app page"
        // with no stray space, and a schema that requires nothing gives the empty string its row
        // expects.
        std::string properties, required;
        for (auto const& [key, value] : schema["properties"].items())
            properties += (properties.empty() ? "" : " ") + key;
        for (auto const& name : schema["required"])
            required += (required.empty() ? "" : " ") + name.get<std::string>();
        EXPECT_EQ(properties, c.properties);
        EXPECT_EQ(required, c.required);
    }
}

}
}
