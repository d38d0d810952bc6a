/*
 * Tables of inputs and expected results for ny addresses: parsing, refusing path segments and
 * percent-decoding. Decoding can itself produce a ".." segment, so the segment check belongs after
 * it, on the decoded path.
 */
#include <velmora/nyapp/package/resource_uri.h>

#include <gtest/gtest.h>

using namespace velmora::nyapp;

TEST(ResourceUri, ParsesNyAddresses)
{
    struct Case { std::string_view text; std::expected<std::string, std::string> result; };
    for (auto const& c : {
             // Blanks around the address are trimmed, those inside it are an error. Escapes, query
             // and fragment come back as written, and the scheme has to be lower case.
             Case { "  ny://userdata/a.txt \t", "ny://userdata/a.txt" },
             Case { "ny://temp/tok/sub%20dir?x#y", "ny://temp/tok/sub%20dir?x#y" },
             Case { "  ", std::unexpected("empty uri") },
             Case { "ny://a b", std::unexpected("invalid uri") },
             Case { "ny://a/100%", std::unexpected("invalid uri") },
             Case { "file:///etc/passwd", std::unexpected("invalid scheme") },
             Case { "http:relative", std::unexpected("invalid scheme") },
             Case { "/abs/path", std::unexpected("invalid scheme") },
             Case { "NY://userdata/a", std::unexpected("invalid scheme") },
             Case { "ny:///a", std::unexpected("missing host") },
             Case { "ny:a", std::unexpected("missing host") },
         }) {
        SCOPED_TRACE(c.text);
        auto const uri = NyUri::parse(c.text);
        ASSERT_EQ(uri.has_value(), c.result.has_value());
        if (uri)
            EXPECT_EQ(uri->as_str(), *c.result);
        else
            EXPECT_EQ(uri.error(), c.result.error());
    }
}

TEST(ResourceUri, RefusesForbiddenSegments)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length: "a\0b" has three characters, where a plain C string
    // would end at the NUL.
    for (auto path : { "a/../b"sv, "./a"sv, "a/."sv, ".."sv, "a:b"sv, "a\\b"sv, "a\0b"sv })
        EXPECT_TRUE(has_invalid_segment(path)) << path;
    // Empty segments pass, as do names that merely begin with dots.
    for (auto path : { "a//b"sv, "/a/b/"sv, "a/.b/..c"sv, ""sv, "..."sv })
        EXPECT_FALSE(has_invalid_segment(path)) << path;
}

TEST(ResourceUri, PercentDecodesPaths)
{
    struct Case { std::string_view in, out; };
    // Incomplete or non-hex escapes stay as written and a plus is no space. %FF alone would not be
    // valid UTF-8 and stays too, while E4 BD A0 forms one character.
    for (auto const& c : {
             Case { "a%20b", "a b" },
             Case { "100%", "100%" },
             Case { "%zz", "%zz" },
             Case { "a+b", "a+b" },
             Case { "%FF", "%FF" },
             Case { "%E4%BD%A0", "\xE4\xBD\xA0" },
             Case { "%2e%2E/x", "../x" },
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decode_ny_path(c.in), c.out);
    }
}
