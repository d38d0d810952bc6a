/*
 * Runs a table of addresses through normalize_url and compares each result exactly with the
 * expected text.
 */
#include <velmora/browser_shell/url_match.h>

#include <gtest/gtest.h>

namespace velmora::browser_shell {
namespace {

TEST(NormalizeUrl, ComparesSchemeAndHostWithoutCaseAndIgnoresFragmentAndOneTrailingSlash)
{
    struct Case {
        std::string_view input;
        std::string_view normalized;
    };
    for (auto const& [input, normalized] : std::initializer_list<Case> {
             { "  HTTPS://Example.COM/Path/?Q=Big#Frag  ", "https://example.com/Path/?Q=Big" },
             { "HTTP://Example.com/", "http://example.com" },
             { "http://example.com//", "http://example.com/" },
             { "http://example.com#top", "http://example.com" },
             { "http://example.com/#/route/", "http://example.com" },
             { "https://User:Pw@Host.Test:8443/A", "https://user:pw@host.test:8443/A" },
             { "https://Host.Test?Q=1", "https://host.test?Q=1" },
             { "about:blank", "about:blank" },
             { " About:Blank#x ", "About:Blank" },
             { "\u3000https://HOST.test/\u3000", "https://host.test" },
             { "", "" },
             { "#only", "" },
             { "/", "" },
             { "FILE:///Home/Doc.txt", "file:///Home/Doc.txt" },
             { "https://Ünï.Test/Ä", "https://Ünï.test/Ä" },
         }) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the printed input tells which row
        // failed.
        EXPECT_EQ(normalize_url(input), normalized) << input;
    }
}

}
}
