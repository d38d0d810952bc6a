/*
 * Feeds JSON text through the parser and validator for navigation targets and compares the result
 * with an exact message or description, then applies the same shape rules to targets built
 * directly in C++. One helper turns success, rejection and malformed test input into a single
 * string, so a table row can state its outcome as plain text. Another generates objects with a
 * chosen member count and value length, to reach the limits on entries and bytes.
 */
#include <velmora/service/applink.h>
#include <velmora/service/navigation.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::service {
namespace {

using navigation::NavigationTarget;

std::string parse_error(std::string_view text)
{
    auto value = json::parse(text);
    // A marker of its own keeps a typo in a test row from passing for a rejection by the
    // validator.
    if (!value)
        return "<bad test JSON>";
    auto target = NavigationTarget::from_json(*value);
    // The angle brackets set an accepted target apart from an error message, so a row cannot match
    // the wrong outcome.
    if (target)
        return "<ok: " + target->describe() + ">";
    // EXPECT lets the function go on and return the message; ASSERT needs a function that returns
    // void.
    EXPECT_EQ(target.error().kind(), navigation::NavigationError::Kind::Invalid);
    return target.error().message();
}

// Two members with length 3 give {"k0":"xxx","k1":"xxx"}. The text has no spaces and nothing to
// escape, so its length equals that of its compact serialized form.
std::string object_of_size(std::size_t members, std::size_t value_length)
{
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        if (i)
            text += ',';
        text += "\"k" + std::to_string(i) + "\":\"" + std::string(value_length, 'x') + "\"";
    }
    return text + "}";
}

TEST(NavigationTargetJson, ReadsEachKindAndRejectsWhatItDoesNotUnderstand)
{
    std::string const name64(64, 'p');
    std::string const name65(65, 'p');
    // 64 characters of two bytes each: counted as characters, not bytes.
    std::string wide64;
    for (int i = 0; i < 64; ++i)
        wide64 += "é";

    struct Case {
        std::string json;
        std::string outcome;
    };
    // The row with kind "Page" breaks two rules and so fixes their order: the unknown kind is
    // reported before the stray member. Query keys come out as b,a, in the order written, not
    // sorted. Nesting counts the object itself: {"ids":[1,2]} fits in two levels, while
    // {"deep":[[1]]} needs a third.
    Case const cases[] = {
        { R"([])", "target must be an object" },
        { R"({"page":"x"})", "target.kind is required" },
        { R"({"kind":3})", "target.kind is required" },
        { R"({"kind":"activate"})", "<ok: activate>" },
        { R"({"kind":"activate","page":"x"})", "target.page does not belong to this kind" },
        { R"({"kind":"Page","page":"x","bogus":1})",
            "target.kind must be activate, page, app, route, or appLink, not \"Page\"" },
        { R"({"kind":"pa\"ge"})", R"(target.kind must be activate, page, app, route, or appLink, not "pa\"ge")" },
        { R"({"kind":"page","page":"  home  ","query":{"b":1,"a":"x"}})", "<ok: page home(b,a)>" },
        { R"({"kind":"page","page":5})", "target.page is required" },
        { R"({"kind":"page","page":"a/b"})", "target.page must be a configured page name, not a path" },
        { R"({"kind":"page","page":"a?b"})", "target.page must be a configured page name, not a path" },
        { R"({"kind":"page","page":"   "})", "target.page must be 1–64 characters" },
        { R"({"kind":"page","page":")" + name64 + R"("})", "<ok: page " + name64 + "()>" },
        { R"({"kind":"page","page":")" + name65 + R"("})", "target.page must be 1–64 characters" },
        { R"({"kind":"page","page":")" + wide64 + R"("})", "<ok: page " + wide64 + "()>" },
        { R"({"kind":"page","page":"p","query":[]})", "target.query must be an object" },
        { R"({"kind":"page","page":"p","query":{"a":1,"b":[]}})",
            "target.query.b must be a string, number, boolean, or null" },
        { R"({"kind":"app","appId":"x","page":"p","query":{"b":1,"a":2}})", "<ok: app x/p(b,a)>" },
        { R"({"kind":"app","appId":"x","page":null})", "<ok: app x()>" },
        { R"({"kind":"app","appId":"x","page":7})", "target.page must be a string" },
        { R"({"kind":"app","appId":""})", "target.appId is required" },
        { R"({"kind":"route","name":"a.B_c-9","params":{"ids":[1,2]}})", "<ok: route a.B_c-9(ids)>" },
        { R"({"kind":"route","name":"a b"})", "target.name may use letters, digits, '.', '_', and '-' only" },
        { R"({"kind":"route","name":"café"})", "target.name may use letters, digits, '.', '_', and '-' only" },
        { R"({"kind":"route","name":""})", "target.name must be 1–64 characters" },
        { R"({"kind":"route","name":"r","params":[1]})", "target.params must be an object" },
        { R"({"kind":"route","name":"r","params":{"deep":[[1]]}})", "target.params.deep nests deeper than 2 levels" },
        { R"({"kind":"appLink","url":""})", "target.url is required" },
        { R"({"kind":"appLink","url":"https://x/nyapp/open","extra":1})", "target.extra does not belong to this kind" },
        { R"({"kind":"page","page":"p","query":)" + object_of_size(17, 1) + "}", "target.query takes at most 16 entries" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_error(c.json), c.outcome) << c.json;
}

TEST(NavigationTargetJson, SerializedSizeLimitIsInclusive)
{
    // 16 members "kN":"x..." in {...}: the value length sets the total.
    auto const with_total = [](std::size_t total) {
        // With empty values, 16 members take 135 bytes: ten of 7, six of 8, 15 commas and 2
        // braces. A total of 2048 leaves 1913, so per is 119 and extra is 9.
        auto base = object_of_size(16, 0).size();
        std::size_t const per = (total - base) / 16;
        std::string text = object_of_size(16, per);
        // The remainder goes in behind the six characters of "k0":" and thus inside the quotes of
        // the first value.
        std::size_t extra = total - text.size();
        // Lengthen the first value to land exactly on `total`.
        text.insert(text.find("\"k0\":\"") + 6, std::string(extra, 'y'));
        return text;
    };
    auto const exactly = with_total(2048);
    ASSERT_EQ(exactly.size(), 2048u);
    EXPECT_EQ(parse_error(R"({"kind":"route","name":"r","params":)" + exactly + "}"), "<ok: route r(k0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,k12,k13,k14,k15)>");
    EXPECT_EQ(parse_error(R"({"kind":"route","name":"r","params":)" + with_total(2049) + "}"),
        "target.params serializes to 2049 bytes, over the 2048 byte limit");
}

TEST(NavigationTargetJson, CheckShapeHoldsTargetsBuiltInMemory)
{
    // Nothing has gone through from_json here, so check_shape has to find the nesting itself. The
    // object under a is a second level, one more than a query may have.
    NavigationTarget nested { NavigationTarget::App { "x", std::nullopt, app_context::JsonBox(*json::parse(R"({"a":{"b":1}})")) } };
    auto shaped = nested.check_shape();
    ASSERT_FALSE(shaped);
    EXPECT_EQ(shaped.error().message(), "target.query.a nests deeper than 1 levels");
    // An appLink passes with a url that is no link, so the shape check says nothing about whether
    // it can be opened.
    EXPECT_TRUE((NavigationTarget { NavigationTarget::AppLink { "anything" } }).check_shape());
    EXPECT_TRUE((NavigationTarget { NavigationTarget::Route { "r", {} } }).check_shape());
}

}
}
