/*
 * Checks how BrowserError values are displayed and converted into NyAppError. Two tests walk
 * tables of cases: a row builds an error through a factory, then compares its text with a literal,
 * and the first table also compares it with the runtime error that to_nyapp_error must return. The
 * remaining test sends one wrapped host error through the same conversion. The cases share no
 * state, so rows can be added or reordered freely.
 */
#include <velmora/browser/error.h>

#include <velmora/json/value.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/webview/error.h>

#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

using nyapp::NyAppError;

// Mini-apps and the control socket read these failures as the runtime's errors, so each must
// cross as the very error the runtime would have made, with its display text unchanged.
TEST(BrowserError, CrossesAsTheRuntimesErrorOfTheSameKindAndText)
{
    struct Case {
        BrowserError error;
        NyAppError expected;
        // Spelled out by hand because comparing the two types with each other would miss a wording
        // change made to both. The not-found text gains a suffix: "page" displays as "page not
        // found", and a message that already says "not found" ends up saying it twice.
        std::string_view display;
        // True for a not-found error made directly and for one wrapped by app(), so is_not_found()
        // has to look inside the wrapped runtime error.
        bool not_found;
    };
    std::vector<Case> const cases {
        { BrowserError::web_view("gone"), NyAppError::web_view("gone"), "WebView error: gone", false },
        { BrowserError::resource_not_found("browser tab not found: t1"),
            NyAppError::resource_not_found("browser tab not found: t1"), "browser tab not found: t1 not found", true },
        { BrowserError::invalid_parameter("tab_id is required"), NyAppError::invalid_parameter("tab_id is required"),
            "Invalid parameter: tab_id is required", false },
        { BrowserError::unsupported_operation("sealed"), NyAppError::unsupported_operation("sealed"),
            "Unsupported operation: sealed", false },
        { BrowserError::runtime("the browser is not linked"), NyAppError::runtime("the browser is not linked"),
            "Runtime error: the browser is not linked", false },
        { BrowserError::app(NyAppError::io("disk full")), NyAppError::io("disk full"), "I/O error: disk full", false },
        { BrowserError::app(NyAppError::resource_not_found("page")), NyAppError::resource_not_found("page"),
            "page not found", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.display));
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.to_string(), c.expected.to_string());
        EXPECT_EQ(to_nyapp_error(c.error), c.expected);
        EXPECT_EQ(c.error.text(), c.expected.text());
        EXPECT_EQ(c.error.is_not_found(), c.not_found);
    }
}

TEST(BrowserError, PassesARuntimeHostErrorOnWithItsCodeAndDetail)
{
    // The detail travels beside the message and is not displayed: the text stays "SHELL_PIN_LIMIT:
    // full", with no trace of max = 3.
    json::Value detail = json::Value::object();
    detail["max"] = 3;
    auto const host = NyAppError::script_runtime_host("SHELL_PIN_LIMIT", "full", detail);
    auto const error = BrowserError::app(host);
    EXPECT_EQ(error.kind(), BrowserError::Kind::App);
    ASSERT_NE(error.app_error(), nullptr);
    EXPECT_EQ(error.to_string(), "SHELL_PIN_LIMIT: full");
    auto const crossed = to_nyapp_error(error);
    EXPECT_EQ(crossed, host);
    EXPECT_EQ(crossed.code(), "SHELL_PIN_LIMIT");
}

TEST(BrowserError, KeepsAWebViewFailuresTextAsTheRuntimeShowedIt)
{
    struct Case {
        webview::WebViewError source;
        std::string_view display;
    };
    // The "WebView error: " prefix comes before the failure's own wording, so "no profile" gains
    // two prefixes and "crashed" only one.
    std::vector<Case> const cases {
        { webview::WebViewError::generic("crashed"), "WebView error: crashed" },
        { webview::WebViewError::invalid_options("no profile"),
            "WebView error: Invalid WebView create options: no profile" },
        { webview::WebViewError::unsupported("printing"), "WebView error: printing is not supported on this platform" },
    };
    for (auto const& c : cases) {
        auto const error = BrowserError::web_view(c.source);
        EXPECT_EQ(error.kind(), BrowserError::Kind::WebView);
        EXPECT_EQ(error.to_string(), c.display);
    }
}

}
}
