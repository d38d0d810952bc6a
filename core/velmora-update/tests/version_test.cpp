/*
 * Pins how versions and channels are read and written, as plain text and as JSON, including exact
 * error messages. Version::parse reads dotted text, while SemanticVersion carries the same three
 * numbers through JSON and converts to and from Version. Channels have two readers with different
 * strictness: parse_channel trims its input, the JSON reader does not. Most checks are tables of
 * inputs whose rows are named by SCOPED_TRACE when they fail.
 */
#include <velmora/update/channel.h>
#include <velmora/update/version.h>

#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace velmora::update {
namespace {

// A part may have one plus sign and leading zeros. Its limit is on the value, not on the digits:
// twenty digits ending in 4294967295 fit, while 4294967296 does not.
TEST(Version, ParsesThreeUnsignedDecimalParts)
{
    // A row without a version expects InvalidComponent unless it names another error; rows with a
    // version ignore the error field.
    struct Case {
        std::string_view text;
        std::optional<Version> version;
        VersionError error = VersionError::InvalidComponent;
    };
    // The count of parts separates the two errors. "1.2.3." has an empty fourth part and is
    // InvalidFormat, but "1..2" has three parts with an empty middle one and is InvalidComponent.
    // White space is not trimmed.
    for (auto const& c : {
             Case { "1.2.3", Version { 1, 2, 3 } },
             Case { "+1.+2.+3", Version { 1, 2, 3 } },
             Case { "01.002.3", Version { 1, 2, 3 } },
             Case { "00000000004294967295.0.0", Version { 4294967295u, 0, 0 } },
             Case { "1.2", std::nullopt, VersionError::InvalidFormat },
             Case { "1.2.3.4", std::nullopt, VersionError::InvalidFormat },
             Case { "1.2.3.", std::nullopt, VersionError::InvalidFormat },
             Case { "", std::nullopt, VersionError::InvalidFormat },
             Case { "1..2", std::nullopt },
             Case { "1.2.x", std::nullopt },
             Case { "-1.2.3", std::nullopt },
             Case { "++1.2.3", std::nullopt },
             Case { "+.2.3", std::nullopt },
             Case { "4294967296.0.0", std::nullopt },
             Case { "99999999999999999999.0.0", std::nullopt },
             Case { " 1.2.3", std::nullopt },
             Case { "1.2.3 ", std::nullopt },
             Case { "1.2.0x3", std::nullopt },
         }) {
        SCOPED_TRACE(c.text);
        auto const parsed = Version::parse(c.text);
        if (c.version) {
            // Has to be fatal, because reading the value of a failed parse on the next line would
            // be undefined.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, *c.version);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    EXPECT_STREQ(to_string(VersionError::InvalidFormat), "invalid version format, expected 'major.minor.patch'");
    EXPECT_STREQ(to_string(VersionError::InvalidComponent), "invalid version component, expected unsigned integer");
}

TEST(Version, OrdersNumericallyPartByPartAndWritesWithoutLeadingZeros)
{
    // Compared as text, "1.2.10" would sort before "1.2.9".
    EXPECT_LT(Version(1, 2, 9), Version(1, 2, 10));
    EXPECT_LT(Version(1, 99, 99), Version(2, 0, 0));
    EXPECT_LT(Version(1, 2, 3), Version(1, 3, 0));
    EXPECT_EQ(Version::parse("+01.007.3")->to_string(), "1.7.3");
    EXPECT_EQ((SemanticVersion { 4294967295u, 0, 12 }).to_version_string(), "4294967295.0.12");
}

// Object keys may come in any order and unknown ones are ignored, but the array form must have
// exactly three elements.
TEST(SemanticVersion, ReadsObjectOrArrayForm)
{
    struct Case {
        std::string_view json;
        std::optional<SemanticVersion> version;
        std::string_view message = {};
    };
    // The duplicate row's column counts from one: the second "major" key starts at 12 and its
    // closing quote is at 18.
    for (auto const& c : {
             Case { R"({"major":1,"minor":2,"patch":3,"build":"x"})", SemanticVersion { 1, 2, 3 } },
             Case { R"({"patch":3,"minor":2,"major":1})", SemanticVersion { 1, 2, 3 } },
             Case { "[4,5,6]", SemanticVersion { 4, 5, 6 } },
             Case { R"({"major":1,"minor":2})", std::nullopt, "missing field `patch`" },
             Case { "[1,2]", std::nullopt, "invalid length 2, expected struct SemanticVersion with 3 elements" },
             Case { R"({"major":1,"major":1,"minor":2,"patch":3})", std::nullopt, "duplicate field `major` at line 1 column 18" },
             Case { R"({"major":-1,"minor":2,"patch":3})", std::nullopt, "invalid value: integer `-1`, expected u32" },
             Case { R"({"major":4294967296,"minor":2,"patch":3})", std::nullopt, "invalid value: integer `4294967296`, expected u32" },
             Case { R"({"major":"1","minor":2,"patch":3})", std::nullopt, "invalid type: string \"1\", expected u32" },
             Case { R"("1.2.3")", std::nullopt, "invalid type: string \"1.2.3\", expected struct SemanticVersion" },
         }) {
        SCOPED_TRACE(c.json);
        auto const read = json::parse_as<SemanticVersion>(c.json);
        if (c.version) {
            // The streamed error is evaluated only if the assertion fails, so it is not read from
            // a successful result.
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(*read, *c.version);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), c.message);
        }
    }
}

TEST(SemanticVersion, WritesTheObjectFormThatReadsBack)
{
    SemanticVersion const version { 1, 20, 300 };
    auto const text = json::write_compact(to_json(version));
    // The text comparison also fixes the key order and the absence of spaces.
    EXPECT_EQ(text, R"({"major":1,"minor":20,"patch":300})");
    EXPECT_EQ(json::parse_as<SemanticVersion>(text), version);
    EXPECT_EQ(SemanticVersion::from(Version { 7, 8, 9 }).version(), (Version { 7, 8, 9 }));
}

TEST(Channel, ParsesTrimmedLowerCaseWordsOnly)
{
    EXPECT_EQ(parse_channel(" \n draft\t\r\n"), Channel::Draft);
    EXPECT_EQ(parse_channel("release"), Channel::Release);
    struct Case {
        std::string_view text, message;
    };
    // The error quotes the trimmed word, so " beta " is reported as "beta", and empty input leaves
    // nothing after the colon and space.
    for (auto const& c : { Case { "Release", "invalid channel: Release" }, Case { "DRAFT", "invalid channel: DRAFT" },
             Case { " beta ", "invalid channel: beta" }, Case { "", "invalid channel: " } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_channel(c.text), std::unexpected(std::string(c.message)));
    }
    EXPECT_EQ(as_str(Channel::Release), "release");
    EXPECT_EQ(as_str(Channel::Draft), "draft");
}

TEST(Channel, JsonFormIsExact)
{
    EXPECT_EQ(json::parse_as<Channel>(R"("draft")"), Channel::Draft);
    // The object form is accepted too, with the channel as key and null as value.
    EXPECT_EQ(json::parse_as<Channel>(R"({"release":null})"), Channel::Release);
    // The first row has a leading space, which parse_channel would trim but which is refused here.
    for (auto const* text : { R"(" draft")", R"("Release")", R"("beta")", "1", "null" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json::parse_as<Channel>(text));
    }
    EXPECT_EQ(json::write_compact(to_json(Channel::Draft)), R"("draft")");
}

}
}
