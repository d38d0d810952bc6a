/*
 * Pins the JSON shape of the browser's tab, element, rectangle and wait-condition types, and the
 * wording of its automation errors. Written values go through `to_json` and `write_compact` and
 * are compared as exact strings, so key order counts as well as content. Read values go through
 * `parse_as`, and failures are checked by message, in full or by prefix. The tests share no state.
 */
#include <velmora/browser/types.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

TEST(BrowserTypes, WriteTabSummariesWithOnlyThePresentKeys)
{
    // The two `std::nullopt` values are the URL and the title; their keys are left out, not
    // written as null.
    BrowserTabInfo info { "tab-1", "/tabs/tab-1", 12, std::nullopt, std::nullopt, false, true, 3 };
    EXPECT_EQ(json::write_compact(to_json(info)),
        R"({"tab_id":"tab-1","path":"/tabs/tab-1","session_id":12,"can_go_back":false,"can_go_forward":true,"instance":3})");
    // Once set, both keys appear between `session_id` and `can_go_back`, not at the end.
    info.current_url = "https://a.test/";
    info.title = "A";
    EXPECT_EQ(json::write_compact(to_json(info)),
        R"({"tab_id":"tab-1","path":"/tabs/tab-1","session_id":12,"current_url":"https://a.test/","title":"A","can_go_back":false,"can_go_forward":true,"instance":3})");
}

TEST(BrowserTypes, ReadElementsAndRectangles)
{
    // An absent `text_truncated` reads as false and a null `rect` as none; neither key comes back
    // on writing.
    auto element = json::parse_as<BrowserElementInfo>(R"({"exists":true,"visible":true,"enabled":false,"editable":false,"text":"x","rect":null})");
    ASSERT_TRUE(element);
    EXPECT_FALSE(element->text_truncated);
    EXPECT_FALSE(element->rect);
    EXPECT_EQ(json::write_compact(to_json(*element)), R"({"exists":true,"visible":true,"enabled":false,"editable":false,"text":"x"})");
    // The truncation flag is written when it is true, even though there is no `text` beside it.
    auto truncated = json::parse_as<BrowserElementInfo>(R"({"exists":true,"visible":true,"enabled":true,"editable":true,"text_truncated":true})");
    EXPECT_EQ(json::write_compact(to_json(*truncated)),
        R"({"exists":true,"visible":true,"enabled":true,"editable":true,"text_truncated":true})");

    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // The first object lacks a required field; the second gives `rect` a string, which is an error
    // although null is accepted.
    for (auto const& [text, error] : std::initializer_list<Case> {
             { R"({"exists":true,"visible":true,"enabled":true})", "missing field `editable`" },
             { R"({"exists":true,"visible":true,"enabled":true,"editable":true,"rect":"r"})", "invalid type" },
         }) {
        auto read = json::parse_as<BrowserElementInfo>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().message.starts_with(error)) << read.error().message;
    }
    // Whole numbers and exponents both fill the floating-point fields: -2 reads as -2.0 and 1e1 as
    // 10.0.
    auto rect = json::parse_as<BrowserRect>(
        R"({"left":1,"top":-2,"width":3.5,"height":4,"right":5,"bottom":6,"center_x":7,"center_y":8,"viewport_width":9,"viewport_height":1e1})");
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->top, -2.0);
    EXPECT_EQ(rect->viewport_height, 10.0);
    // Both `top` and `center_y` are missing, and the error names `top`.
    auto missing = json::parse_as<BrowserRect>(R"({"left":1,"width":3,"height":4,"right":5,"bottom":6,"center_x":7,"viewport_width":9,"viewport_height":1})");
    EXPECT_EQ(missing.error().message, "missing field `top`");
    // Unlike the optional `rect` of an element, a rectangle's own numbers may not be null.
    auto null_width = json::parse_as<BrowserRect>(R"({"left":1,"top":1,"width":null,"height":4,"right":5,"bottom":6,"center_x":7,"center_y":1,"viewport_width":9,"viewport_height":1})");
    EXPECT_TRUE(null_width.error().message.starts_with("invalid type: null"));
    // The repeated key is what gets reported, although most required fields are missing too.
    auto twice = json::parse_as<BrowserRect>(R"({"left":1,"left":2})");
    EXPECT_TRUE(twice.error().message.starts_with("duplicate field `left`"));
}

TEST(BrowserTypes, ReadWaitConditionsByKind)
{
    auto navigation = json::parse_as<BrowserWaitCondition>(R"({"kind":"navigation"})");
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->kind, BrowserWaitCondition::Kind::Navigation);
    // Optional details of a condition may be left out: the URL stays unset and the flag false.
    EXPECT_FALSE(navigation->initial_url);
    EXPECT_FALSE(navigation->wait_until_complete);
    // Which fields are required depends on the kind: `url` does not stand in for `text` here.
    auto contains = json::parse_as<BrowserWaitCondition>(R"({"kind":"url_contains","url":"x"})");
    EXPECT_EQ(contains.error().message, "missing field `text`");
    // The kind may come after the fields it governs.
    auto selector = json::parse_as<BrowserWaitCondition>(R"({"selector":"#a","kind":"selector_visible"})");
    EXPECT_EQ(selector->selector, "#a");
    EXPECT_EQ(json::parse_as<BrowserWaitCondition>(R"({})").error().message, "missing field `kind`");
    EXPECT_TRUE(json::parse_as<BrowserWaitCondition>(R"({"kind":"nope"})").error().message.starts_with("unknown variant `nope`"));
}

TEST(BrowserTypes, DisplayAutomationErrors)
{
    EXPECT_EQ(BrowserAutomationError::tab_not_found("Tab-1").to_string(), "browser tab not found: Tab-1");
    EXPECT_EQ(BrowserAutomationError::webview_not_found("t").to_string(), "browser tab webview not found: t");
    EXPECT_EQ(BrowserAutomationError::native_input_host_missing().to_string(), "native input host is not registered");
    EXPECT_EQ(BrowserAutomationError::native_input("x").to_string(), "native input error: x");
    EXPECT_EQ(BrowserAutomationError::timeout(5000, "browser tab t to load u").to_string(),
        "timed out after 5000ms waiting for browser tab t to load u");
    EXPECT_EQ(BrowserAutomationError::action("click", "no element").to_string(), "click: no element");
    EXPECT_EQ(BrowserAutomationError::app(BrowserError::resource_not_found("x")).to_string(), "x not found");
}

}
}
