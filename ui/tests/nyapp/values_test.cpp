#include <velmora/ui/nyapp/core/values.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::nyapp;
using OrderedJson = nlohmann::ordered_json;

namespace {

std::vector<std::string> keys_of(std::string const& text, char const* inner = nullptr)
{
    auto json = OrderedJson::parse(text);
    if (inner)
        json = json[inner];
    std::vector<std::string> keys;
    for (auto const& [key, value] : json.items())
        keys.push_back(key);
    return keys;
}

}

TEST(NyAppValues, RawValuesMatchExactly)
{
    EXPECT_EQ(presentation_from_raw("panel"), NyAppOpenPresentation::Panel);
    EXPECT_EQ(presentation_from_raw("Panel"), std::nullopt);
    EXPECT_EQ(animation_from_raw("push"), NyAppAnimation::Push);
    EXPECT_EQ(animation_from_raw("Push"), std::nullopt);
    EXPECT_EQ(interceptor_from_raw("will_open"), NyAppControllerInterceptor::WillOpen);
    EXPECT_EQ(interceptor_from_raw("willOpen"), std::nullopt);
    EXPECT_EQ(capsule_action_from_raw("clean_cache_restart"), NyAppCapsuleAction::CleanCacheRestart);
    EXPECT_EQ(capsule_action_from_raw("Restart"), std::nullopt);
    EXPECT_EQ(capsule_action_from_raw("minimize"), std::nullopt);
    EXPECT_EQ(navigation_action_from_raw("home"), NyAppNavigationAction::Home);
}

TEST(NyAppValues, CoreAnimationTypesOtherThanPushAndPopAreNone)
{
    EXPECT_EQ(animation_from_core(1), NyAppAnimation::Push);
    EXPECT_EQ(animation_from_core(2), NyAppAnimation::Pop);
    for (int type : { 0, 3, -1, 99 })
        EXPECT_EQ(animation_from_core(type), NyAppAnimation::None) << type;
}

TEST(NyAppValues, RequestWithoutPanelHasFourMembers)
{
    NyAppOpenRequest request { "app", "/p", NyAppOpenPresentation::Normal, std::nullopt, {} };
    EXPECT_EQ(keys_of(to_json(request)), (std::vector<std::string> { "appId", "path", "presentation", "userInfo" }));
}

TEST(NyAppValues, SessionWritesTheLargestSessionNumber)
{
    NyAppSession session { NyAppSessionID { 18446744073709551615ull }, "app", "/p", NyAppOpenPresentation::Normal,
        { { "pageInstanceId", NyAppJSONValue::string("pi") } }, std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 10)) };
    auto text = to_json(session);
    EXPECT_EQ(OrderedJson::parse(text)["id"]["rawValue"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(OrderedJson::parse(text)["openedAt"].get<double>(), 10.0);
    EXPECT_EQ(session.page_instance_id(), "pi");
}

TEST(NyAppValues, ControllerEventForms)
{
    NyAppControllerEvent navigate { NyAppControllerEvent::DidNavigate { NyAppSessionID { 3 }, "/next", std::nullopt, NyAppAnimation::Pop } };
    EXPECT_EQ(keys_of(to_json(navigate), "didNavigate"), (std::vector<std::string> { "sessionId", "to", "animation" }));
}

TEST(NyAppValues, HostViewCommandAndEventForms)
{
    EXPECT_EQ(to_json(NyAppHostViewCommand { NyAppHostViewCommand::Reload {} }), R"({"reload":{}})");
    EXPECT_EQ(to_json(NyAppHostViewCommand { NyAppHostViewCommand::TriggerCapsuleAction { NyAppCapsuleAction::CleanCacheRestart } }),
        R"({"triggerCapsuleAction":{"_0":"clean_cache_restart"}})");
    EXPECT_EQ(to_json(NyAppHostViewEvent { NyAppHostViewEvent::DidChangeTitle { std::nullopt } }), R"({"didChangeTitle":{}})");
}

TEST(NyAppValues, IdentifiersAreUpperCaseUuids)
{
    NyAppHostViewID a, b;
    EXPECT_NE(a, b);
    auto text = a.raw_value.to_string();
    EXPECT_EQ(text.size(), 36u);
    for (char c : text)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
    EXPECT_NE(NyAppControllerID {}, NyAppControllerID {});
    EXPECT_EQ(NyAppSessionID { 5 }.description(), "NyAppSessionID(rawValue: 5)");
}

TEST(NyAppValues, NavigateRequestOmitsAbsentPageInstance)
{
    NyAppNavigateRequest const request { NyAppSessionID { 2 }, "/a", std::nullopt, NyAppAnimation::None };
    EXPECT_EQ(keys_of(to_json(request)), (std::vector<std::string> { "sessionId", "path", "animation" }));
}

TEST(NyAppValues, EqualityFollowsTheDataNotItsSpelling)
{
    auto value = [](char const* text) { return NyAppJSONValue::parse(text).value(); };
    EXPECT_EQ(value(R"({"a":1,"b":2})"), value(R"({"b":2,"a":1})"));
    EXPECT_EQ(value("1"), value("1.0"));
    EXPECT_EQ(value("1"), NyAppJSONValue::number(1));
    EXPECT_EQ(value("\"caf\u00e9\""), NyAppJSONValue::string("cafe\u0301"));
    EXPECT_NE(value("false"), value("0"));
    EXPECT_NE(value("[1,2]"), value("[2,1]"));

    // Details written by the core in another order, or with another number spelling.
    NyAppErrorPayload const sent { "webview_not_ready", "m", value(R"({"appId":"x","path":"/","sessionId":3})") };
    auto const received = NyAppErrorPayload::from_json(R"({"message":"m","details":{"sessionId":3.0,"path":"/","appId":"x"},"code":"webview_not_ready"})");
    ASSERT_TRUE(received) << received.error();
    EXPECT_EQ(*received, sent);
    EXPECT_NE((NyAppErrorPayload { "c", "m", value("null") }), (NyAppErrorPayload { "c", "m", std::nullopt }));

    NyAppSession const session { NyAppSessionID { 4 }, "app", "/p", NyAppOpenPresentation::Normal,
        { { "filter", value(R"({"page":1,"sort":"name"})") } }, {} };
    NyAppSession reordered = session;
    reordered.user_info["filter"] = value(R"({"sort":"name","page":1.0})");
    EXPECT_EQ(reordered, session);
    reordered.user_info["filter"] = value(R"({"sort":"name","page":2})");
    EXPECT_NE(reordered, session);
}

TEST(NyAppValues, SubscriptsAnswerNoneOutsideTheirKind)
{
    auto value = [](char const* text) { return NyAppJSONValue::parse(text).value(); };
    auto const object = value(R"({"a":{"b":[1,true,null]}})");
    auto const list = object["a"].value()["b"].value();
    EXPECT_EQ(list[0], NyAppJSONValue::number(1));
    EXPECT_EQ(list[2], NyAppJSONValue());
    EXPECT_EQ(list[-1], std::nullopt);
    EXPECT_EQ(list[3], std::nullopt);
    EXPECT_EQ(list["a"], std::nullopt);
    EXPECT_EQ(object["missing"], std::nullopt);
    EXPECT_EQ(object[0], std::nullopt);
    EXPECT_EQ(NyAppJSONValue::string("{x")["x"], std::nullopt);
}

TEST(NyAppValues, AnyErrorBecomesAPayloadByItsCategory)
{
    auto const from_code = error_payload(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(from_code.code, "generic");
    EXPECT_EQ(from_code.message, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(from_code.details, std::nullopt);
    EXPECT_EQ(error_payload(std::system_error(std::make_error_code(std::errc::timed_out))).code, "generic");
    auto const from_exception = error_payload(std::invalid_argument("bad id"));
    EXPECT_EQ(from_exception.code, "std::invalid_argument");
    EXPECT_EQ(from_exception.message, "bad id");
}
