#include <velmora/browser/content_policy.h>

#include <gtest/gtest.h>

#include <vector>

namespace velmora::browser {
namespace {

// A picture is admitted as the engine admits a page's own: by img-src, else default-src, of every
// policy the page is under.
TEST(ContentPolicy, APictureMeetsImgSrcOrElseDefaultSrcOfEveryPolicy)
{
    constexpr char const* PAGE = "https://shop.example/a/page";
    struct Case {
        std::vector<std::string> policies;
        char const* picture;
        bool allowed;
    };
    for (auto const& c : std::initializer_list<Case> {
             { {}, "http://elsewhere.test/x.png", true },
             { { "" }, "http://elsewhere.test/x.png", true },
             { { "script-src 'none'" }, "http://elsewhere.test/x.png", true },
             { { "img-src 'none'" }, "https://shop.example/favicon.ico", false },
             { { "default-src 'none'" }, "https://shop.example/favicon.ico", false },
             { { "DEFAULT-SRC 'NONE'" }, "https://shop.example/favicon.ico", false },
             // img-src stands in for default-src wholly.
             { { "default-src 'none'; img-src 'self'" }, "https://shop.example/favicon.ico", true },
             { { "default-src *; img-src 'self'" }, "https://cdn.example/i.png", false },
             // The first of a directive counts.
             { { "img-src 'none'; img-src *" }, "https://cdn.example/i.png", false },
             { { "img-src 'self'" }, "https://shop.example:443/favicon.ico", true },
             { { "img-src 'self'" }, "https://shop.example:8443/favicon.ico", false },
             { { "img-src 'self'" }, "http://shop.example/favicon.ico", false },
             { { "img-src 'self'" }, "https://SHOP.example/favicon.ico", true },
             { { "img-src *" }, "https://cdn.example/i.png", true },
             { { "img-src *" }, "data:image/png;base64,AA", false },
             { { "img-src https:" }, "https://cdn.example/i.png", true },
             { { "img-src https:" }, "http://cdn.example/i.png", false },
             { { "img-src http:" }, "https://cdn.example/i.png", true },
             { { "img-src cdn.example" }, "https://cdn.example/i.png", true },
             { { "img-src cdn.example" }, "https://cdn.example:444/i.png", false },
             { { "img-src cdn.example:*" }, "https://cdn.example:444/i.png", true },
             { { "img-src *.example" }, "https://cdn.example/i.png", true },
             { { "img-src *.example" }, "https://example/i.png", false },
             { { "img-src https://cdn.example/icons/" }, "https://cdn.example/icons/i.png", true },
             { { "img-src https://cdn.example/icons/" }, "https://cdn.example/other/i.png", false },
             { { "img-src https://cdn.example/icons/i.png" }, "https://cdn.example/icons/i.png", true },
             { { "img-src http://127.61.0.1:8080" }, "http://127.61.0.1:8080/x.ico", true },
             { { "img-src http://127.61.0.1:8080" }, "http://127.61.0.1:8081/x.ico", false },
             { { "img-src 'unsafe-inline' 'nonce-abc'" }, "https://shop.example/x.ico", false },
             // Each policy of a header that holds several, and each header and meta tag, must admit it.
             { { "img-src *, img-src 'none'" }, "https://cdn.example/i.png", false },
             { { "img-src *", "default-src 'none'" }, "https://cdn.example/i.png", false },
             { { "img-src *", "default-src 'self'" }, "https://shop.example/i.png", true },
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.policies) + " " + c.picture);
        EXPECT_EQ(policies_allow_picture(c.policies, PAGE, c.picture), c.allowed);
    }
    // A page on plain http: a source with no scheme takes the page's, or its secure form.
    std::vector<std::string> const bare { "img-src cdn.example" };
    EXPECT_TRUE(policies_allow_picture(bare, "http://shop.example/", "http://cdn.example/i.png"));
    EXPECT_TRUE(policies_allow_picture(bare, "http://shop.example/", "https://cdn.example/i.png"));
    EXPECT_FALSE(policies_allow_picture(bare, "https://shop.example/", "http://cdn.example/i.png"));
    std::vector<std::string> const self { "img-src 'self'" };
    EXPECT_TRUE(policies_allow_picture(self, "http://127.0.0.1:8080/p", "http://127.0.0.1:8080/favicon.ico"));
    EXPECT_FALSE(policies_allow_picture(self, "http://127.0.0.1:8080/p", "http://127.61.0.1:8080/favicon.ico"));
    // An address that cannot be read is admitted by no policy that names sources.
    EXPECT_FALSE(policies_allow_picture(self, "http://127.0.0.1:8080/p", "not an address"));
}

}
}
