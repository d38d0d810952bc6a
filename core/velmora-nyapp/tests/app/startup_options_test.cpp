/*
 * Checks how the options an app starts with are built from text and turned back into text. A
 * target string or a page name with a JSON query becomes path and query, and the launch options
 * then write that query as a JSON object. Query strings are thus followed both ways, decoded into
 * members and encoded onto a path. The refusals are compared by their full message, so rewording
 * one breaks a test here.
 */
#include <velmora/nyapp/app/startup_options.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp {
namespace {

// A text that does not parse is recorded as a failure but yields a default value, so the calling
// test runs on instead of reading an empty result.
json::Value parse(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(NyAppStartupOptions, NewSplitsAtTheFirstQuestionMark)
{
    struct Case {
        std::string_view target, path, query;
    };
    // Only the first question mark separates: "a?b?c" gives path "a" and query "b?c". A trailing
    // one leaves the same empty query as none at all.
    for (auto const& c : { Case { "pages/a?x=1&y", "pages/a", "x=1&y" }, Case { "?q=1", "", "q=1" },
             Case { "a?", "a", "" }, Case { "a?b?c", "a", "b?c" }, Case { "plain", "plain", "" } }) {
        SCOPED_TRACE(c.target);
        auto options = NyAppStartupOptions::new_(c.target);
        EXPECT_EQ(options.path, c.path);
        EXPECT_EQ(options.query, c.query);
        EXPECT_EQ(options.scene, DEFAULT_SCENE);
        EXPECT_EQ(options.channel, Channel::Release);
        EXPECT_EQ(options.region, NyAppOpenRegion::Main);
        EXPECT_FALSE(options.page_name);
    }
}

TEST(NyAppStartupOptions, LaunchOptionsListPathQueryUrlAndSceneInOrder)
{
    auto options = NyAppStartupOptions::new_("pages/a?x=1&y");
    EXPECT_EQ(json::write_compact(options.launch_options_value()),
        R"({"path":"pages/a","query":{"x":"1","y":""},"scene":8000})");

    // An empty path is left out of the object, while an empty query still appears as {}.
    options.path.clear();
    options.query.clear();
    options.url = "https://example.test/nyapp/open";
    options.scene = APP_LINK_SCENE;
    EXPECT_EQ(json::write_compact(options.launch_options_value()),
        R"({"query":{},"url":"https://example.test/nyapp/open","scene":8003})");
}

TEST(ParseQueryString, DecodesValuesButNeverKeys)
{
    struct Case {
        std::string_view query, json;
    };
    // A repeated key takes the last value but keeps its first place, so "b=1&a=2&b=3" lists b
    // before a. Escapes that are cut short or do not form UTF-8 stay as written, and a plus is not
    // a blank.
    for (auto const& c : {
             Case { "", "{}" },
             Case { "a=1&a=2", R"({"a":"2"})" },
             Case { "b=1&a=2&b=3", R"({"b":"3","a":"2"})" },
             Case { "n=%E4%BD%A0", R"({"n":"你"})" },
             Case { "a=%FF", R"({"a":"%FF"})" },
             Case { "a=%4", R"({"a":"%4"})" },
             Case { "a=1+2", R"({"a":"1+2"})" },
             Case { "k%20=v", R"({"k%20":"v"})" },
             Case { "a=1&&b=2", R"({"a":"1","":"","b":"2"})" },
             Case { "x=a=b", R"({"x":"a=b"})" },
         }) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(json::write_compact(parse_query_string(c.query)), c.json);
    }
}

TEST(AppendPageQuery, EncodesSortedNonNullMembers)
{
    // Nulls are dropped, and the nested object is written as compact JSON before it is
    // percent-encoded.
    auto const query = parse(R"({"b":2,"a":"x y","n":null,"o":{"k":[1]}})");
    EXPECT_EQ(append_page_query("p", query), "p?a=x%20y&b=2&o=%7B%22k%22%3A%5B1%5D%7D");
    // This path already has a query, so the new member is joined with & rather than a second
    // question mark.
    EXPECT_EQ(append_page_query("p?z=0", parse(R"({"t":true})")), "p?z=0&t=true");
    EXPECT_EQ(append_page_query("p", parse(R"({"n":null})")), "p");
    EXPECT_EQ(append_page_query("p", parse(R"({"u":"a-._~/é"})")), "p?u=a-._~%2F%C3%A9");

    auto refused = append_page_query("p", parse("[1]"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "query must be an object");
}

TEST(NyAppStartupOptions, ForPageTrimsTheNameAndEncodesTheQuery)
{
    auto const query = parse(R"({"id":7})");
    auto start = NyAppStartupOptions::for_page(std::nullopt, &query);
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->page_name);
    EXPECT_EQ(start->path, "");
    EXPECT_EQ(start->query, "id=7");

    auto named = NyAppStartupOptions::for_page("  detail \t", nullptr);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->page_name, "detail");
    EXPECT_EQ(named->query, "");

    // A name that is blank after trimming is refused, whereas no name at all was accepted above.
    auto blank = NyAppStartupOptions::for_page("   ", nullptr);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "page must be a non-empty configured page name");

    auto const array = parse("[]");
    auto bad_query = NyAppStartupOptions::for_page("detail", &array);
    ASSERT_FALSE(bad_query);
    EXPECT_EQ(bad_query.error(), "query must be an object");
}

TEST(RequestedChannel, BlankMeansNoneAndOtherWordsFail)
{
    using Requested = std::expected<std::optional<Channel>, std::string>;
    EXPECT_EQ(parse_requested_channel(std::nullopt), Requested(std::nullopt));
    EXPECT_EQ(parse_requested_channel("  "), Requested(std::nullopt));
    EXPECT_EQ(parse_requested_channel(" draft "), Requested(Channel::Draft));
    EXPECT_EQ(parse_optional_channel(std::nullopt), Channel::Release);
    EXPECT_EQ(parse_optional_channel("draft"), Channel::Draft);

    // The message quotes the trimmed word, and case is kept.
    auto bad = parse_requested_channel(" Beta ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid channel: Beta");
}

TEST(NyAppStartupOptions, SetPanelIdKeepsTheRest)
{
    auto options = NyAppStartupOptions::new_("a?b=1").set_panel_id("left");
    EXPECT_EQ(options.panel_id, "left");
    EXPECT_EQ(options.path, "a");
    EXPECT_EQ(options.query, "b=1");
}

}
}
