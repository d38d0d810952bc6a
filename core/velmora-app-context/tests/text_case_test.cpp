#include <velmora/app_context/text_case.h>

#include <gtest/gtest.h>

namespace velmora::app_context {
namespace {

// Unicode's own mappings, one locale for all: a dotless capital never comes of "i", a sharp s
// takes two letters, and bytes that are not UTF-8 show as U+FFFD.
TEST(TextCase, CapitalsFollowUnicodeNotTheLocale)
{
    EXPECT_EQ(to_upper_case("bookmarks in istanbul"), "BOOKMARKS IN ISTANBUL");
    EXPECT_EQ(to_upper_case("stra\u00dfe \u00e9t\u00e9"), "STRASSE \u00c9T\u00c9");
    EXPECT_EQ(to_upper_case("\u6536\u85cf 12"), "\u6536\u85cf 12");
    EXPECT_EQ(to_upper_case("a\xff"), "A\uFFFD");
    EXPECT_EQ(to_upper_case(""), "");
}

}
}
