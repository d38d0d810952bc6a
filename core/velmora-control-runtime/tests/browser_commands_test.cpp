// The browser control methods up to the point where a tab is needed: parameter reading, tab
// resolution, element targets, the envelopes and the mapping of automation failures.

#include "browser_page.h"

#include <velmora/browser/tabs.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/framework_routes.h>

#include <gtest/gtest.h>

using namespace velmora::control_runtime;
namespace cb = velmora::control_runtime::browser;
namespace json = velmora::json;
namespace webview = velmora::webview;
using velmora::browser::BrowserAutomationError;

namespace {

// Empty text stands for a request without params, while the text "null" gives params that are
// present and null. The case tables rely on this difference.
OptionalValue params(std::string_view text)
{
    if (text.empty())
        return {};
    return OptionalValue(Value::parse(text));
}

// Folds the three possible outcomes into one string so that a table can compare them: "(declined)"
// when the handler leaves the method to others, the JSON of a result, or "error: " followed by the
// failure text.
std::string tab_level(std::string_view method, std::string_view text = "")
{
    auto outcome = cb::handle_browser_command_impl(method, params(text));
    if (!outcome)
        return "(declined)";
    // The outcome is an optional around an expected, so the first star unwraps the optional and
    // the test is then on the result inside it.
    return *outcome ? outcome->value().dump() : "error: " + failure_text(outcome->error());
}

// Page methods fail with a structured error, so the code, the message and the data are all written
// out, with "-" where there is no data. Unlike tab_level, there is no declined outcome to fold in.
std::string page_level(std::string_view method, std::string_view text = "")
{
    auto outcome = browser_page::handle(method, params(text));
    if (outcome)
        return outcome->dump();
    return outcome.error().code + ": " + outcome.error().message + " " + (outcome.error().data ? outcome.error().data->dump() : "-");
}

class BrowserCommands : public ::testing::Test {
protected:
    // Browser state is shared by the whole process. Resetting it on both sides means each test
    // starts with no tab open and no user agent override, which is what answers such as "no
    // current browser tab" depend on.
    void SetUp() override { velmora::browser::reset_browser_state(); }
    void TearDown() override { velmora::browser::reset_browser_state(); }
};

}

TEST_F(BrowserCommands, TabLevelMethodsReadTheirParamsAndAnswerPlainMessages)
{
    struct Case {
        std::string_view method, params, answer;
    };
    // No tab is ever opened here, so a case that gets as far as the tab lookup ends in a tab
    // error, and any other message shows a check that comes earlier. For example, scroll on
    // "CURRENT" without dy reports the missing field, and wait_url on "tab-1" reports its url
    // rule, not the missing tab. Unknown members are ignored, a null member counts as absent, and
    // an array may be shorter but not longer than the fields. Tab ids and regions are trimmed, yet
    // "Aside" is refused because a region's case matters.
    Case const cases[] = {
        { "browser.tabs", "", "[]" },
        { "browser.tabs", "null", "[]" },
        { "browser.tabs", R"({"unknown":1})", "[]" },
        { "browser.tabs", "[]", "[]" },
        { "browser.current", R"({"tab_id":"tab-1"})", "null" },
        { "browser.tabs", "[1]", "error: invalid args for browser.tabs: invalid length 1, expected fewer elements in array" },
        { "browser.back", R"(["tab-9"])", "error: browser tab not found: tab-9" },
        { "browser.close", R"(["tab-9","x"])", "error: invalid args for browser.close: invalid length 2, expected fewer elements in array" },
        { "browser.close", "{}", "error: invalid args for browser.close: missing field `tab_id`" },
        { "browser.close", R"({"tab_id":7})", "error: invalid args for browser.close: invalid type: integer `7`, expected a string" },
        { "browser.reload", R"([" current "])", "error: no current browser tab" },
        { "browser.scroll", R"({"tab_id":"CURRENT","dx":0})", "error: invalid args for browser.scroll: missing field `dy`" },
        { "browser.wait_url", R"({"tab_id":"tab-1","url":"a","contains":"b"})", "error: pass exactly one of url or contains" },
        { "browser.wait_url", R"({"tab_id":"tab-1","url":null,"contains":null})", "error: pass exactly one of url or contains" },
        { "browser.eval", R"({"tab_id":"tab-9","js":"1 + 1"})", "error: browser tab not found: tab-9" },
        { "browser.query", R"({"tab_id":" tab-9 ","selector":"p"})", "error: browser tab not found: tab-9" },
        { "browser.cookies.clear", R"({"tab_id":"tab-9"})", "error: browser tab not found: tab-9" },
        { "browser.open", R"({"url":"http://x/","placement":{"region":"Aside"}})",
            "error: placement.region must be `main` or `aside`; got `Aside`" },
        { "browser.open", R"({"url":"http://x/","placement":{"region":"main"},"tab_id":"t"})",
            "error: placement applies only to a new page, not with tab_id" },
        { "browser.open", R"({"url":"http://x/","owner":" "})", "error: owner applies only to a page placed in the aside" },
        { "browser.open", R"({"url":" ftp://x/ ","placement":{"region":" aside "}})",
            "error: a side-panel page needs an http(s) URL; got `ftp://x/`" },
        { "browser.ua.show", "", R"({"configured":null,"effective":null})" },
        { "browser.ua.set", R"({"user_agent":"   "})", "error: WebView error: custom user-agent override must not be empty" },
        { "browser.network.list", R"("anything")", "error: not supported: browser network capture is unavailable in this session" },
        { "browser.network.enable", "", "error: not supported: browser network capture is unavailable in this session" },
        { "browser.Tabs", "", "error: unknown browser handler: browser.Tabs" },
    };
    // The method and its params are printed with a mismatch, because several cases share one
    // method and the name alone would not identify the row.
    for (auto const& c : cases)
        EXPECT_EQ(tab_level(c.method, c.params), c.answer) << c.method << " " << c.params;
}

TEST_F(BrowserCommands, TheUserAgentOverrideIsShownAsSet)
{
    // Setting answers with the state after the change. Only the configured value follows; the
    // effective one stays null.
    EXPECT_EQ(tab_level("browser.ua.set", R"(["TestAgent/1.0"])"), R"({"configured":"TestAgent/1.0","effective":null})");
    // Reset answers in the same shape, with the configured value back to null as in a fresh state.
    EXPECT_EQ(tab_level("browser.ua.reset"), R"({"configured":null,"effective":null})");
}

TEST_F(BrowserCommands, SharedRulesOfTheTabLevelMethods)
{
    EXPECT_EQ(cb::browser_action_response("close", "tab-1", std::nullopt).dump(), R"({"ok":true,"action":"close","tab_id":"tab-1"})");
    // A value that is not an object is placed under "result", ahead of the common members.
    EXPECT_EQ(cb::browser_action_response("x", "tab-1", Value::parse("[1]")).dump(),
        R"({"result":[1],"ok":true,"action":"x","tab_id":"tab-1"})");
    // An object is merged into the answer instead. Its own "ok" is overwritten but keeps its
    // place, so false becomes true and still comes first.
    EXPECT_EQ(cb::browser_action_response("x", "t", Value::parse(R"({"ok":false,"a":1})")).dump(),
        R"({"ok":true,"a":1,"action":"x","tab_id":"t"})");
    // Without a limit the wait is 5000 ms. An explicit 0 is kept as 0 and not taken for a missing
    // value, and 600000 passes through unchanged.
    EXPECT_EQ(cb::wait_timeout(std::nullopt).count(), 5000);
    EXPECT_EQ(cb::wait_timeout(0).count(), 0);
    EXPECT_EQ(cb::wait_timeout(600000).count(), 600000);
    // Resolving a named tab trims spaces and line ends but does not look the tab up: "tab-3" comes
    // back although no tab is open.
    EXPECT_EQ(cb::resolve_tab_id("  tab-3 \n"), "tab-3");
    // The word "current" is matched without regard to case and, unlike a named tab, needs a
    // current tab to resolve to.
    EXPECT_EQ(cb::resolve_tab_id("cUrReNt").error(), command_failure("no current browser tab"));
}

TEST_F(BrowserCommands, PageMethodsRefuseBadRequestsWithStructuredErrors)
{
    struct Case {
        std::string_view method, params, answer;
    };
    // "tab-1" is not open either, yet most cases that name it end in a usage error, because the
    // shape of a request is checked before its tab is looked up. Presence is what counts, not the
    // value: index 0 beside a ref is refused. For fill, "value" is a second name for "text", so
    // sending both is a duplicate field. An empty array is refused for click, while the console
    // methods take their tab id from one and answer for a tab that is not open, with an empty
    // list.
    Case const cases[] = {
        { "browser.snapshot", "", R"(usage: invalid args for browser.snapshot: missing field `tab_id` {"kind":"usage"})" },
        { "browser.snapshot", R"("tab-1")", R"(usage: invalid args for browser.snapshot: invalid type: string "tab-1", expected struct Args {"kind":"usage"})" },
        { "browser.snapshot", R"({"tab_id":" Current "})", R"(not_found: no current browser tab {"reason":"tab_not_found","kind":"not_found"})" },
        { "browser.snapshot", R"({"tab_id":"tab-1","format":"xml"})", R"(usage: format must be text, json, or both {"kind":"usage"})" },
        { "browser.snapshot", R"({"tab_id":"tab-1","since":"first"})", R"(usage: since must be "last" {"kind":"usage"})" },
        { "browser.snapshot", R"({"tab_id":"tab-1","index":1})", R"(usage: index needs a selector {"kind":"usage"})" },
        { "browser.text", R"({"tab_id":"tab-9"})", R"(not_found: browser tab not found: tab-9 {"reason":"tab_not_found","kind":"not_found"})" },
        { "browser.click", R"({"tab_id":"tab-1","ref":"e1","selector":"p"})", R"(usage: pass either a ref or a selector, not both {"kind":"usage"})" },
        { "browser.click", R"({"tab_id":"tab-1","ref":"e1","index":0})", R"(usage: index applies to a selector, not a ref {"kind":"usage"})" },
        { "browser.click", R"({"tab_id":"tab-1","selector":"p","index":-1})",
            R"(usage: invalid args for browser.click: invalid value: integer `-1`, expected u64 {"kind":"usage"})" },
        { "browser.hover", R"({"tab_id":"tab-1"})", R"(usage: pass a ref (from a snapshot) or a selector {"kind":"usage"})" },
        { "browser.type", R"({"tab_id":"tab-1"})", R"(usage: pass a ref (from a snapshot) or a selector {"kind":"usage"})" },
        { "browser.fill", R"({"tab_id":"tab-1","ref":"e1"})", R"(usage: fill needs text {"kind":"usage"})" },
        { "browser.fill", R"({"tab_id":"tab-1","ref":"e1","text":"a","value":"b"})",
            R"(usage: invalid args for browser.fill: duplicate field `text` {"kind":"usage"})" },
        { "browser.press", R"({"tab_id":"tab-1"})", R"(usage: press needs key {"kind":"usage"})" },
        { "browser.drag", R"({"tab_id":"tab-1","ref":"e1"})", R"(usage: drag needs to: { ref } or { selector } {"kind":"usage"})" },
        { "browser.select_option", R"({"tab_id":"tab-1","ref":"e1","options":[true]})",
            R"(usage: invalid args for browser.select_option: data did not match any variant of untagged enum OptionChoice {"kind":"usage"})" },
        { "browser.click", R"([])", R"(usage: invalid args for browser.click: invalid type: sequence, expected struct ActionArgs {"kind":"usage"})" },
        { "browser.screenshot", R"({"tab_id":"tab-1","ref":"e1","full_page":true})", R"(usage: pass either an element or full_page {"kind":"usage"})" },
        { "browser.console.list", R"(["tab-4"])", R"({"entries":[],"dropped":0,"next_seq":0,"tab_id":"tab-4"})" },
        { "browser.console.clear", R"(["tab-4"])", R"({"ok":true,"action":"console_clear","tab_id":"tab-4"})" },
    };
    // The error data is part of the compared text, so the order of its members matters as well.
    for (auto const& c : cases)
        EXPECT_EQ(page_level(c.method, c.params), c.answer) << c.method << " " << c.params;
}

TEST_F(BrowserCommands, AutomationFailuresMapToCodesWithTheirData)
{
    struct Case {
        BrowserAutomationError error;
        std::string answer;
    };
    // The error's code is repeated as "kind" in its data. An action error brings its own code and
    // data: a "kind" already in the data is overwritten, so "x" turns into "covered". The covering
    // element is added to the message, as its selector and ref when they are known and as
    // "(element)" when covered_by is empty.
    Case const cases[] = {
        { BrowserAutomationError::webview_not_found("tab-2"),
            R"(not_found: browser tab webview not found: tab-2 {"reason":"tab_not_found","kind":"not_found"})" },
        { BrowserAutomationError::timeout(5000, "loaded"),
            R"(timeout: timed out after 5000ms waiting for loaded {"timed_out":true,"timeout_ms":5000,"kind":"timeout"})" },
        { BrowserAutomationError::input(webview::WebViewInputError::input_unsupported("trusted pointer input")),
            R"(unsupported: trusted pointer input is not supported in this WebView {"kind":"unsupported"})" },
        { BrowserAutomationError::native_input("nope"), R"(failed: native input error: nope {"kind":"failed"})" },
        { BrowserAutomationError::action("covered", "another element would receive the click",
              Value::parse(R"({"covered_by":{"selector":"div#over","ref":"e4"},"kind":"x"})")),
            R"(covered: another element would receive the click (div#over, ref e4) {"covered_by":{"selector":"div#over","ref":"e4"},"kind":"covered"})" },
        { BrowserAutomationError::action("covered", "m", Value::parse(R"({"covered_by":{}})")), R"(covered: m (element) {"covered_by":{},"kind":"covered"})" },
    };
    for (auto const& c : cases) {
        auto error = browser_page::control_error(c.error);
        // The data is read without a check, so each error in the table has to map to one that
        // carries data.
        EXPECT_EQ(error.code + ": " + error.message + " " + error.data->dump(), c.answer);
    }
}

TEST_F(BrowserCommands, TheDispatcherPassesPageErrorsUnchanged)
{
    // The dispatch call without a route table uses the installed routes, so they have to be in
    // place first.
    install_framework_routes();
    ControlRequest request;
    request.id = "r";
    request.method = "browser.hover";
    request.params = OptionalValue(Value::parse(R"({"tab_id":"tab-1"})"));
    auto response = dispatch(request);
    // Stops the test here if there is no error, since the next lines read through it.
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, "usage");
    EXPECT_EQ(response.error->data->dump(), R"({"kind":"usage"})");
    // This method is served at tab level, where a failure is plain text. The dispatcher gives such
    // a failure the general code request_failed, while the page error above kept its own code and
    // data.
    request.method = "browser.network.clear";
    response = dispatch(request);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, "request_failed");
}
