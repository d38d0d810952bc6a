/*
 * Checks two text-level URL helpers, one that recognises an http or https prefix and one that
 * splits a URL into scheme and host, with tables of accepted and refused inputs.
 */
#include <velmora/logic/call/url.h>

#include <gtest/gtest.h>

namespace velmora::logic::url {
namespace {

TEST(Url, HttpPrefixIsCheckedWithoutRegardToCase)
{
    for (auto text : { "http://", "https://x", "HTTPS://EXAMPLE.COM", "hTtP://a" })
        EXPECT_TRUE(is_http_url(text)) << text;
    // Both slashes are needed and nothing is trimmed, so a leading space is enough to fail.
    for (auto text : { "http:/x", "ftp://x", "", "https:", " https://x" })
        EXPECT_FALSE(is_http_url(text)) << text;
}

TEST(Url, SchemeAndHostAreSplitFromTheAuthority)
{
    struct Case {
        std::string_view url;
        std::optional<std::pair<std::string_view, std::string_view>> expected;
    };
    using P = std::pair<std::string_view, std::string_view>;
    // The authority ends at the first `/`, `?` or `#`, so an `@` after that is harmless while one
    // before it refuses the URL. The scheme is lowercased but keeps its leading spaces; the host
    // keeps its case and loses port, brackets, surrounding spaces and a trailing dot.
    for (auto const& c : {
             Case { "HTTPS://Media-Host:8443/a/b?q=1", P { "https", "Media-Host" } },
             Case { "http://[::1]:8080/x", P { "http", "::1" } },
             Case { "http://[]/x", std::nullopt },
             Case { "http://user@host/x", std::nullopt },
             Case { "http://host/user@x", P { "http", "host" } },
             Case { "http://:80/", std::nullopt },
             Case { "file:///etc/passwd", std::nullopt },
             Case { "http://host-name./", P { "http", "host-name" } },
             Case { "http://host#frag@x", P { "http", "host" } },
             Case { "  ws:// a.b ?x", P { "  ws", "a.b" } },
             Case { "no scheme here", std::nullopt },
             // Nothing can be reached by a host of dots alone; it must not pass as a host.
             Case { "http://.../x", std::nullopt },
         }) {
        SCOPED_TRACE(c.url);
        auto split = split_url_scheme_host(c.url);
        ASSERT_EQ(split.has_value(), c.expected.has_value());
        if (split) {
            EXPECT_EQ(split->scheme, c.expected->first);
            EXPECT_EQ(split->host, c.expected->second);
        }
    }
}

}
}
