/*
 * Exercises three web view exports through the bridge: handing a callback URL to a registered
 * channel, building the page for a failed load, and setting the user agent for new web views. The
 * user agent outlives each call, so its test reads the value back between calls and ends by
 * clearing it.
 */
#include <velmora/bridge/webview_exports.h>
#include <velmora/webview/options.h>
#include <velmora/webview/url_callback.h>

#include <gtest/gtest.h>

namespace bridge = velmora::bridge;
namespace url_callback = velmora::webview::url_callback;

namespace {

TEST(WebViewExports, AUrlCallbackGoesToItsWaiterOnly)
{
    auto channel = url_callback::UrlCallbackChannel::register_url("brevon://auth/done");
    ASSERT_TRUE(channel);
    // Both addresses share scheme and host, so the path has to take part in the match. The query
    // does not: "?code=1" was never registered, yet it is delivered with the rest.
    EXPECT_FALSE(bridge::url_callback_dispatch("brevon://auth/other?code=1"));
    EXPECT_TRUE(bridge::url_callback_dispatch("brevon://auth/done?code=1"));
    // try_recv does not wait, so the URL must be in the channel by the time the dispatch returns.
    auto received = channel->receiver().try_recv();
    ASSERT_TRUE(received.value);
    EXPECT_EQ(*received.value, "brevon://auth/done?code=1");
}

TEST(WebViewExports, TheLoadErrorDocumentNamesTheFailureAndOffersARetry)
{
    auto document = bridge::webview_load_error_document("https://example.org/a?b=<c>");
    EXPECT_NE(document.find("Couldn't load this page"), std::string::npos);
    EXPECT_NE(document.find("Check your connection and try again."), std::string::npos);
    EXPECT_NE(document.find("Retry"), std::string::npos);
    // The address is data in the document, never markup.
    EXPECT_EQ(document.find("<c>"), std::string::npos);
}

TEST(WebViewExports, UserAgentOverrideIsValidatedStoredAndCleared)
{
    EXPECT_FALSE(bridge::configure_apple_user_agent_override(false, "", false));
    // CR LF ends a header line, so such a value could add a header of its own to a request. It is
    // refused and nothing is stored.
    EXPECT_FALSE(bridge::configure_apple_user_agent_override(false, "Brevon\r\nX-Injected: 1", true));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), std::nullopt);
    EXPECT_TRUE(bridge::configure_apple_user_agent_override(false, "Brevon/1.0", true));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), "Brevon/1.0");
    // A refused value leaves the earlier one in force: two blanks do not count as a request to
    // clear.
    EXPECT_FALSE(bridge::configure_apple_user_agent_override(false, "  ", false));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), "Brevon/1.0");
    // With the first argument true the override is removed and the text beside it is not stored.
    EXPECT_TRUE(bridge::configure_apple_user_agent_override(true, "ignored", false));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), std::nullopt);
}

}
