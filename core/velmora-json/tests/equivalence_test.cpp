#include <velmora/json/equivalence.h>
#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace json = velmora::json;

namespace {

struct Case {
    char const* left;
    char const* right;
    bool equal;
};

// Both sides are JSON texts, read by the system's own reader.
constexpr Case CASES[] = {
    // Member order plays no part, at any depth.
    { R"({"a":1,"b":2})", R"({"b":2,"a":1})", true },
    { R"({"x":{"a":[1,{"p":true,"q":null}],"b":"s"}})", R"({"x":{"b":"s","a":[1,{"q":null,"p":true}]}})", true },
    { R"({"a":1,"b":2})", R"({"a":1})", false },
    { R"({"a":1})", R"({"b":1})", false },
    { R"({"a":1,"b":2})", R"({"a":2,"b":1})", false },
    { "{}", "{}", true },
    // Numbers compare as doubles, whatever their spelling.
    { "1", "1.0", true },
    { "1", "1e0", true },
    { "-3", "-3.0", true },
    { "0", "-0.0", true },
    { "0.5", "5e-1", true },
    { "9007199254740993", "9007199254740992", true },
    { R"({"n":[1,2.0]})", R"({"n":[1.0,2]})", true },
    { "1", "2", false },
    { "1", "1.000001", false },
    // Element order counts in arrays.
    { "[1,2]", "[2,1]", false },
    { "[1,true,null]", "[1.0,true,null]", true },
    { "[1]", "[1,1]", false },
    { "[]", "{}", false },
    // Kinds never mix.
    { "false", "0", false },
    { "true", "1", false },
    { "null", "false", false },
    { "null", R"("")", false },
    { R"("1")", "1", false },
    { "null", "null", true },
    // Text compares by canonical equivalence: a precomposed e-acute and e + combining acute.
    { "\"caf\u00e9\"", "\"cafe\u0301\"", true },
    { "{\"caf\u00e9\":1}", "{\"cafe\u0301\":1.0}", true },
    { "\"caf\u00e9\"", "\"cafe\"", false },
    { R"("a")", R"("A")", false },
};

std::string describe(Case const& c) { return std::string(c.left) + (c.equal ? " == " : " != ") + c.right; }

}

TEST(JsonEquivalence, ComparesValuesNotSpellings)
{
    for (auto const& c : CASES) {
        auto const left = json::parse(c.left);
        auto const right = json::parse(c.right);
        ASSERT_TRUE(left && right) << c.left << " / " << c.right;
        EXPECT_EQ(json::equivalent(*left, *right), c.equal) << describe(c);
        EXPECT_EQ(json::equivalent(*right, *left), c.equal) << "reversed: " << describe(c);
    }
}

TEST(JsonEquivalence, KeysSpelledEquivalentlyWithinOneObjectStillPairUp)
{
    // The same key in both spellings sits twice in one object; each must find its own partner.
    auto const left = json::parse("{\"caf\u00e9\":1,\"cafe\u0301\":2}").value();
    auto const swapped = json::parse("{\"caf\u00e9\":2,\"cafe\u0301\":1}").value();
    auto const twice = json::parse("{\"caf\u00e9\":1,\"cafe\u0301\":1}").value();
    auto const once = json::parse("{\"caf\u00e9\":1,\"other\":1}").value();
    EXPECT_TRUE(json::equivalent(left, swapped));
    // One member of the right side must not answer for both of the left.
    for (auto const& [a, b] : { std::pair { &twice, &left }, std::pair { &twice, &once } }) {
        EXPECT_FALSE(json::equivalent(*a, *b)) << a->dump() << " / " << b->dump();
        EXPECT_FALSE(json::equivalent(*b, *a)) << b->dump() << " / " << a->dump();
    }
}

TEST(JsonEquivalence, TextThatIsNotUtf8EqualsOnlyItself)
{
    json::Value const broken = std::string("\xff\xfe", 2);
    EXPECT_TRUE(json::equivalent(broken, json::Value(std::string("\xff\xfe", 2))));
    EXPECT_FALSE(json::equivalent(broken, json::Value(std::string("\xff", 1))));
}
