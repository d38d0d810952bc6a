/*
 * Checks which typed texts the address bar resolves to a web URL and which it refuses, using one
 * table of inputs run with "https" as the default scheme. A few direct checks after the table
 * cover another default scheme and the stricter test for URLs that already carry one.
 */
#include <velmora/browser_shell/address_bar.h>

#include <gtest/gtest.h>

namespace velmora::browser_shell {
namespace {

TEST(AddressBar, ResolvesOnlyTextThatNamesAWebLocation)
{
    struct Case {
        std::string_view input;
        // Empty means the input must be refused.
        std::optional<std::string> url;
        // True where the input had no scheme and the default was added; rows with their own scheme
        // leave it out.
        bool inferred = false;
    };
    for (auto const& [input, url, inferred] : std::initializer_list<Case> {
             { "", {} },
             { " \t\n", {} },
             { "  shop.test  ", "https://shop.test", true },
             { "shop.test other", {} },
             { "localhost:3000", "https://localhost:3000", true },
             { "LocalHost", "https://LocalHost", true },
             { "intranet", {} },
             { "http://intranet", "http://intranet" },
             { "192.168.1.10:8080/status", "https://192.168.1.10:8080/status", true },
             { "[::1]:8080", "https://[::1]:8080", true },
             { "[::1]", "https://[::1]", true },
             { "[]", {} },
             { "[::1]x", {} },
             { "[::1]:", {} },
             { "[intranet]", {} },
             { "https://[intranet]", "https://[intranet]" },
             { "::1", {} },
             { "shop.test:", {} },
             { "shop.test:8o", {} },
             { ":8080", {} },
             { "shop.test:99999", "https://shop.test:99999", true },
             { "HTTPS://Docs.Local/Path", "https://Docs.Local/Path" },
             { "ftp://shop.test", {} },
             { "mailto:x", {} },
             { "shop.test/search?q=https://x.test", {} },
             { "https://", {} },
             { "https:///path", {} },
             { "https://?q", {} },
             { "https://#f", {} },
             { "user@shop.test", "https://user@shop.test", true },
             { "user@intranet", {} },
             { "https://user@", {} },
             { "shop\xe3\x80\x80test.com", {} },
         }) {
        auto resolved = resolve_browser_http_url(input, "https");
        if (!url) {
            EXPECT_FALSE(resolved) << input;
            continue;
        }
        // An assertion, because the lines below dereference the result; a failure here ends the
        // test and skips the remaining rows.
        ASSERT_TRUE(resolved) << input;
        EXPECT_EQ(resolved->canonical_url, *url) << input;
        EXPECT_EQ(resolved->inferred_scheme.has_value(), inferred) << input;
    }
    // The table compares only whether a scheme was inferred; this checks that it is the one passed
    // in.
    EXPECT_EQ(resolve_browser_http_url("shop.test", "http")->inferred_scheme, "http");
    EXPECT_TRUE(is_valid_explicit_http_url("http://intranet"));
    // The same text resolves in the table, but it has no scheme of its own and so is not an
    // explicit URL.
    EXPECT_FALSE(is_valid_explicit_http_url("shop.test"));
    EXPECT_FALSE(is_valid_explicit_http_url("ftp://shop.test"));
}

}
}
