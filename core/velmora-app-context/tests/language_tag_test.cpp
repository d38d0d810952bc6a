/*
 * Checks the parsing of BCP-47 language tags against the registry table built into the library,
 * and the display-language preference, which is either auto or such a tag. One table fixes both
 * the canonical form and the exact refusal text of LanguageTag::parse. Another test walks the
 * embedded registry itself, since lookups depend on its order. The remaining tests cover the other
 * ways in: a system locale name, and a preference given as text or JSON.
 */
#include <velmora/app_context/language_tag.h>

#include <velmora/json/text.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::app_context {

// The registry table the library embeds.
extern char const LANGUAGE_SUBTAGS[];

namespace {

TEST(LanguageTag, ValidationTable)
{
    // In each row one of canonical and reason is null, and canonical decides which branch of the
    // loop runs.
    struct Case {
        char const* input;
        char const* canonical; // nullptr: refused
        char const* reason;    // the refusal's reason
    };
    // Accepted rows show the rewriting: case and outer spaces are put right, old subtags replaced
    // (iw to he, DD to DE), an extended language moved to the front (zh-yue-HK to yue-HK) and
    // extensions ordered by their letter (a before u). Refused rows are of two sorts, bad form and
    // subtags the registry does not bear out. So zh-abc-def-ghi-jkl fails on its form with four
    // extlangs, while zh-yue-cmn has few enough but is still refused, as one is the limit there.
    // QQ passes where AB does not, because it lies in a private-use range.
    for (auto const& c : {
             Case { "en-latn-us", "en-US", nullptr },
             Case { "  zh-hans-cn ", "zh-Hans-CN", nullptr },
             Case { "iw-IL", "he-IL", nullptr },
             Case { "de-DD", "de-DE", nullptr },
             Case { "zh-yue-HK", "yue-HK", nullptr },
             Case { "art-lojban", "jbo", nullptr },
             Case { "i-default", "i-default", nullptr },
             Case { "x-Private", "x-private", nullptr },
             Case { "sl-rozaj-biske", "sl-rozaj-biske", nullptr },
             Case { "de-CH-1901", "de-CH-1901", nullptr },
             Case { "en-u-ca-gregory-a-xyz", "en-a-xyz-u-ca-gregory", nullptr },
             Case { "es-419", "es-419", nullptr },
             Case { "sr-Latn-RS", "sr-Latn-RS", nullptr },
             Case { "qaa", "qaa", nullptr },
             Case { "abcdefghi", nullptr, "a subtag may be eight characters in length at maximum" },
             Case { "en--US", nullptr, "a subtag should not be empty" },
             Case { "en_US", nullptr, "the langtag contains a char not allowed" },
             Case { "e", nullptr, "the given language subtag is invalid" },
             Case { "en-a", nullptr, "if an extension subtag is present, it must not be empty" },
             Case { "en-x", nullptr, "if the `x` subtag is present, it must not be empty" },
             Case { "zh-abc-def-ghi-jkl", nullptr, "at maximum three extlangs are allowed" },
             Case { "en-US-US", nullptr, "a subtag fails to parse, it does not match any other subtags" },
             Case { "zz", nullptr, "the primary language is not in the IANA Language Subtag Registry" },
             Case { "en-Zzzy", nullptr, "the script is not in the IANA Language Subtag Registry" },
             Case { "en-QQ", "en-QQ", nullptr },
             Case { "en-AB", nullptr, "the region is not in the IANA Language Subtag Registry" },
             Case { "en-abcde", nullptr, "a variant is not in the IANA Language Subtag Registry" },
             Case { "en-rozaj", nullptr,
                 "the language tag has not one of the expected variant prefix from the IANA Language Subtag Registry" },
             Case { "de-1901-1901", nullptr, "the same variant subtag is only allowed once in a tag" },
             Case { "en-a-bbb-a-ccc", nullptr, "the same extension subtag is only allowed once in a tag" },
             Case { "zh-yue-cmn", nullptr, "only one extended language subtag is allowed" },
             Case { "en-yue", nullptr,
                 "the primary language is not the expected extended language prefix from the IANA Language Subtag Registry" },
         }) {
        auto tag = LanguageTag::parse(c.input);
        if (c.canonical) {
            ASSERT_TRUE(tag) << c.input << ": " << tag.error();
            EXPECT_EQ(tag->as_str(), c.canonical) << c.input;
        } else {
            ASSERT_FALSE(tag) << c.input << " -> " << tag->as_str();
            EXPECT_EQ(tag.error(), fmt::format("invalid BCP-47 language tag '{}': {}", std::string_view(c.input), c.reason));
        }
    }
    // These two refusals come without the "invalid BCP-47 language tag" lead of the table above.
    // Both inputs are trimmed first, so blanks count as empty.
    EXPECT_EQ(LanguageTag::parse("  ").error(), "language tag must not be empty");
    EXPECT_EQ(LanguageTag::parse(" AUTO ").error(), "'auto' is reserved for the automatic display-language preference");
}

// The registry table is embedded in the order lookups search it (type letter, then subtag), so
// that the first lookup of a start need not sort ten thousand lines.
TEST(LanguageTag, TheEmbeddedRegistryComesInLookupOrder)
{
    std::string_view text(LANGUAGE_SUBTAGS);
    // The views point into the embedded table, so no text is copied.
    std::vector<std::pair<char, std::string_view>> keys;
    for (std::size_t at = 0; at < text.size();) {
        // Without a newline at the end, find gives npos; min cuts that to the text's size, and the
        // step past it ends the loop.
        auto end = std::min(text.find('\n', at), text.size());
        auto line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        auto const tab = line.find('\t');
        // In a line of x, tab, abc, tab, the tabs are at 1 and 5, so the subtag starts at 2 and is
        // 5 - 1 - 1 = 3 long.
        auto const subtag = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
        keys.emplace_back(line.front(), subtag);
    }
    // An empty or badly split table would count as sorted, so the number of keys is checked first.
    ASSERT_GT(keys.size(), 9000u);
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    // Equal keys stand side by side once sorted, so looking at neighbours finds every duplicate.
    // The same subtag under two type letters is not one.
    EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end());
}

TEST(LanguageTag, FromSystemLocale)
{
    // The encoding is cut off and the underscore turned into a hyphen before parsing, since parse
    // itself refuses en_US.
    EXPECT_EQ(LanguageTag::from_system("en_US.UTF-8")->as_str(), "en-US");
    // The modifier is dropped, not read as a script: the result is sr-RS and not sr-Latn-RS.
    EXPECT_EQ(LanguageTag::from_system("sr_RS@latin")->as_str(), "sr-RS");
    EXPECT_EQ(LanguageTag::from_system("").error(), "language tag must not be empty");
    EXPECT_FALSE(LanguageTag::from_system("C"));
}

TEST(DisplayLanguagePreference, AutoInAnyCaseOrATag)
{
    EXPECT_TRUE(DisplayLanguagePreference::from_str(" AUTO ")->is_auto());
    auto tag = DisplayLanguagePreference::from_str("zh-hans");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->as_str(), "zh-Hans");
    // The preference is written as a bare JSON string in its canonical form, and a number is
    // refused on the way back in.
    EXPECT_EQ(json::write_compact(to_json(*tag)), R"("zh-Hans")");
    EXPECT_FALSE(json::parse_as<DisplayLanguagePreference>("7"));
}

}
}
