/*
 * Checks how localized text is decoded from JSON, stored under normalised language tags, and
 * resolved for a requested language. The map tests go through one decoding helper and compare
 * either the chosen text or the exact error. The last test calls the tag parser directly, which
 * accepts looser spellings than map keys may have.
 */
#include <velmora/json/text.h>
#include <velmora/nyapp/package/localized_text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;

namespace {

// The text must be valid JSON, because the parse result is dereferenced directly; the error
// returned is the decoder's.
std::expected<LocalizedText, json::Error> read_localized(std::string_view text) { return json::decode_as<LocalizedText>(*json::parse(text)); }

}

TEST(LocalizedText, ResolvesByLanguageScriptAndRegion)
{
    struct Case { std::string_view json, language, expected; };
    // Script outweighs region. "zh-TW" names no script but implies Hant, so it picks "hant";
    // "zh-Hans-CN" passes over "zh-TW" and takes plain "zh". An entry in the same language but
    // another script still beats the default, as "zh-Hant" getting "hans" shows.
    for (auto const& c : {
             Case { R"("Plain")", "", "Plain" },
             Case { R"({"default":"D"})", "fr", "D" },
             Case { R"({"default":"D","zh-Hans":"hans","zh-Hant":"hant"})", "zh-TW", "hant" },
             Case { R"({"default":"D","zh-TW":"tw","zh":"zh"})", "zh-Hans-CN", "zh" },
             Case { R"({"default":"D","zh-Hans":"hans","zh-Hans-CN":"cn"})", "zh_CN", "cn" },
             Case { R"({"default":"D","en-US":"us","en":"en"})", "en-GB", "en" },
             Case { R"({"default":"D","zh-Hans":"hans"})", "zh-Hant", "hans" },
             Case { R"({"default":"D","en":"en","zh":"zh"})", "fr", "D" },
             Case { R"({"default":"D","EN-us":"us","en":"en"})", "en-US", "us" },
         }) {
        SCOPED_TRACE(c.json);
        auto const text = read_localized(c.json);
        ASSERT_TRUE(text) << text.error().text();
        EXPECT_EQ(text->resolve(c.language), c.expected);
    }
}

TEST(LocalizedText, StoresCanonicalTagsSorted)
{
    // Keys are rewritten before sorting, so "zh-hk" becomes "zh-HK" and "zh-hans-cn" becomes
    // "zh-Hans-CN". Order is by character code: 'K' comes before 'a', which puts "zh-HK" ahead of
    // "zh-Hans". The default is kept out of the entries.
    auto const text = read_localized(R"({"zh-hans-cn":"a","default":"d","zh-hk":"b","zh-Hans":"c"})");
    ASSERT_TRUE(text);
    std::vector<std::string> tags;
    for (auto const& entry : text->map()->entries)
        tags.push_back(entry.tag);
    EXPECT_EQ(tags, (std::vector<std::string> { "zh-HK", "zh-Hans", "zh-Hans-CN" }));
}

TEST(LocalizedText, RejectsMalformedMaps)
{
    struct Case { std::string_view json, message; };
    // Duplicates are found after normalising, so "en-us" and "en-US" clash and the message shows
    // the normalised form. An underscore is refused in a key, although a requested language may
    // use one.
    for (auto const& c : {
             Case { R"({"en":"x"})", "a language map needs a `default` entry" },
             Case { R"({"default":"d","en-us":"a","en-US":"b"})", "duplicate language tag 'en-US'" },
             Case { R"({"default":"d","not a tag":"a"})", "'not a tag' is not a language tag" },
             Case { R"({"default":"d","":"a"})", "'' is not a language tag" },
             Case { R"({"default":"d","en_US":"a"})", "'en_US' is not a language tag" },
             Case { R"({"default":"d","en":1})", "invalid type: integer `1`, expected a string" },
             Case { "null", "invalid type: null, expected a string, or an object with a `default` and language tags mapping to strings" },
         }) {
        SCOPED_TRACE(c.json);
        auto const text = read_localized(c.json);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().text(), c.message);
    }
}

TEST(LocalizedText, ParsesTagsForPicking)
{
    struct Case { std::string_view text; Tag tag; };
    // Parsing lower-cases the parts, skips empty ones and takes script and region in either order:
    // "__zh__Hant_tw" gives zh, hant, tw, and "sr-RS-Latn" still yields rs. What follows "x" is
    // neither script nor region.
    for (auto const& c : {
             Case { "en-x-twain", { "en", std::nullopt, std::nullopt } },
             Case { "es-419", { "es", std::nullopt, "419" } },
             Case { "sr-RS-Latn", { "sr", std::nullopt, "rs" } },
             Case { "__zh__Hant_tw", { "zh", "hant", "tw" } },
             Case { "", { "", std::nullopt, std::nullopt } },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tag::parse(c.text), c.tag);
    }
    // The script is inferred from the region for Chinese: MO gives hant and SG gives hans, while
    // TW under "en" gives none.
    EXPECT_EQ(Tag::parse("zh-MO").effective_script(), "hant");
    EXPECT_EQ(Tag::parse("zh-SG").effective_script(), "hans");
    EXPECT_EQ(Tag::parse("en-TW").effective_script(), std::nullopt);
}
