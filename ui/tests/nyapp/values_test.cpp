/*
 * Checks the interface's value types against their raw and JSON forms: the names and members
 * written, the input refused and the values read back. Encoders return text and readers return
 * either a value or an error message, so most tests feed one into the other or give a reader
 * handwritten JSON. Later tests cover equality of JSON values, lookups inside them and the
 * conversion of errors to payloads.
 */
#include <velmora/ui/nyapp/core/values.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::nyapp;
using OrderedJson = nlohmann::ordered_json;

namespace {

// Lists the member names of a JSON object, or of the object held under one of its members, in the
// order they were written. The ordered JSON type is needed for that, since the library's default
// type sorts its keys.
std::vector<std::string> keys_of(std::string const& text, char const* inner = nullptr)
{
    auto json = OrderedJson::parse(text);
    // A missing inner member would become null here and give an empty list, so the caller's
    // comparison fails rather than this helper throwing.
    if (inner)
        json = json[inner];
    std::vector<std::string> keys;
    for (auto const& [key, value] : json.items())
        keys.push_back(key);
    return keys;
}

}

// Each raw value has one accepted spelling, and any other gives none rather than a default.
// Interceptors use snake case here, "will_open", while the controller event of that name has the
// JSON key "willOpen".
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
    // Both neighbours of the valid range 1 to 2 are tried, along with a negative and a large
    // number. Unknown types fall back to no animation, unlike unknown raw text, which gives no
    // value at all.
    for (int type : { 0, 3, -1, 99 })
        EXPECT_EQ(animation_from_core(type), NyAppAnimation::None) << type;
}

TEST(NyAppValues, RequestWithoutPanelHasFourMembersAndNeedsUserInfo)
{
    NyAppOpenRequest request { "app", "/p", NyAppOpenPresentation::Normal, std::nullopt, {} };
    // An absent panel is left out rather than written as null. The parentheses around the vector
    // are needed because the macro would otherwise split its arguments at the commas inside the
    // braces.
    EXPECT_EQ(keys_of(to_json(request)), (std::vector<std::string> { "appId", "path", "presentation", "userInfo" }));
    // The user info is required even when it would be empty; an unknown member, "x" in the next
    // text, is ignored.
    EXPECT_FALSE(open_request_from_json(R"({"appId":"a","path":"/","presentation":"normal"})"));
    auto decoded = open_request_from_json(R"({"appId":"a","path":"/","presentation":"panel","userInfo":{"k":[1]},"x":1})");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->presentation, NyAppOpenPresentation::Panel);
    EXPECT_EQ(decoded->panel_id, std::nullopt);
    // A nested value is kept as JSON, so its text can be read back.
    EXPECT_EQ(decoded->user_info.at("k").text(), "[1]");
    EXPECT_FALSE(open_request_from_json(R"({"appId":"a","path":"/","presentation":"sheet","userInfo":{}})"));
}

TEST(NyAppValues, SessionRoundTripsWithTheLargestSessionNumber)
{
    // The number is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly, so
    // it catches an encoder or reader that passes through either. The time is written as seconds
    // counted from 978307200: 978307210 becomes 10.0.
    NyAppSession session { NyAppSessionID { 18446744073709551615ull }, "app", "/p", NyAppOpenPresentation::Normal,
        { { "pageInstanceId", NyAppJSONValue::string("pi") } }, std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 10)) };
    auto text = to_json(session);
    EXPECT_EQ(OrderedJson::parse(text)["id"]["rawValue"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(OrderedJson::parse(text)["openedAt"].get<double>(), 10.0);
    auto decoded = session_from_json(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, session);
    // The page instance is no field of its own here; it is found in the user info under
    // "pageInstanceId".
    EXPECT_EQ(decoded->page_instance_id(), "pi");
}

TEST(NyAppValues, ControllerEventForms)
{
    NyAppControllerEvent navigate { NyAppControllerEvent::DidNavigate { NyAppSessionID { 3 }, "/next", std::nullopt, NyAppAnimation::Pop } };
    // The absent page instance is left out of the variant's object, leaving three members.
    EXPECT_EQ(keys_of(to_json(navigate), "didNavigate"), (std::vector<std::string> { "sessionId", "to", "animation" }));

    struct Case {
        char const* json;
        bool ok;
    };
    // An event is an object with one variant key. None, or two known ones, is refused, even if the
    // second is incomplete. The payload of willOpen must sit under "_0", so "request" does not do.
    // A null page instance is accepted as absent, but an unknown animation such as "slide" fails
    // the whole event.
    for (auto const& c : {
             Case { R"({})", false },
             Case { R"({"willOpen":{"_0":{"appId":"a","path":"/","presentation":"normal","userInfo":{}}},"didOpen":{}})", false },
             Case { R"({"willOpen":{"request":{"appId":"a","path":"/","presentation":"normal","userInfo":{}}}})", false },
             Case { R"({"didNavigate":{"sessionId":{"rawValue":1},"to":"/","pageInstanceId":null,"animation":"fade"}})", true },
             Case { R"({"didNavigate":{"sessionId":{"rawValue":1},"to":"/","animation":"slide"}})", false },
         }) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(controller_event_from_json(c.json).has_value(), c.ok);
    }
    EXPECT_NE(controller_event_from_json("{}").error().find(INVALID_KEY_COUNT), std::string::npos);

    NyAppSession session { NyAppSessionID { 9 }, "a", "/", NyAppOpenPresentation::Normal, {}, {} };
    auto closed = OrderedJson::parse(to_json(NyAppControllerEvent { NyAppControllerEvent::DidClose { session } }));
    // A key that names no variant is not counted: didClose with "extra" beside it still has one
    // known key and decodes.
    closed["extra"] = 1;
    auto decoded = controller_event_from_json(closed.dump());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::get<NyAppControllerEvent::DidClose>(decoded->value).session.id.raw_value, 9u);
}

TEST(NyAppValues, InterceptDecisionForms)
{
    // A variant without data is still written as an empty object, so true in its place is refused.
    // A variant with data needs its members: reject without a reason fails.
    EXPECT_TRUE(std::holds_alternative<NyAppInterceptDecision::Handled>(intercept_decision_from_json(R"({"handled":{}})")->value));
    EXPECT_FALSE(intercept_decision_from_json(R"({"handled":true})"));
    EXPECT_FALSE(intercept_decision_from_json(R"({"reject":{"reason":"x"},"handled":{}})"));
    EXPECT_FALSE(intercept_decision_from_json(R"({"reject":{}})"));
    NyAppHostViewID id;
    auto decoded = intercept_decision_from_json(to_json(NyAppInterceptDecision { NyAppInterceptDecision::MountInHost { id } }));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::get<NyAppInterceptDecision::MountInHost>(decoded->value).id, id);
}

TEST(NyAppValues, HostViewCommandAndEventForms)
{
    EXPECT_EQ(to_json(NyAppHostViewCommand { NyAppHostViewCommand::Reload {} }), R"({"reload":{}})");
    EXPECT_EQ(to_json(NyAppHostViewCommand { NyAppHostViewCommand::TriggerCapsuleAction { NyAppCapsuleAction::CleanCacheRestart } }),
        R"({"triggerCapsuleAction":{"_0":"clean_cache_restart"}})");
    // Unknown members are ignored both inside the variant and beside it, so one known key remains.
    // In the next text goBack is a known key too, which makes two.
    EXPECT_TRUE(host_view_command_from_json(R"({"reload":{"x":1},"other":2})"));
    EXPECT_FALSE(host_view_command_from_json(R"({"reload":{},"goBack":{}})"));
    // The raw value's exact spelling also holds inside a command, so one bad member fails the
    // whole decode.
    EXPECT_FALSE(host_view_command_from_json(R"({"triggerCapsuleAction":{"_0":"Restart"}})"));

    // A missing title drops "_0" but keeps the variant's object. Reading takes an explicit null as
    // no title too.
    EXPECT_EQ(to_json(NyAppHostViewEvent { NyAppHostViewEvent::DidChangeTitle { std::nullopt } }), R"({"didChangeTitle":{}})");
    auto untitled = host_view_event_from_json(R"({"didChangeTitle":{"_0":null}})");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(std::get<NyAppHostViewEvent::DidChangeTitle>(untitled->value).title, std::nullopt);
    // Here the payload is not optional, so an empty object is refused.
    EXPECT_FALSE(host_view_event_from_json(R"({"didUpdateCanGoBack":{}})"));
}

TEST(NyAppValues, IdentifiersAreUpperCaseUuidsAndRoundTrip)
{
    // Default construction makes a new identifier each time, so two ids declared together differ.
    // Copy an id to refer to the same view.
    NyAppHostViewID a, b;
    EXPECT_NE(a, b);
    auto text = a.raw_value.to_string();
    // 32 hexadecimal digits and 4 hyphens make 36. The loop refuses only lower-case letters, so
    // digits and hyphens pass.
    EXPECT_EQ(text.size(), 36u);
    for (char c : text)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
    EXPECT_EQ(host_view_id_from_json(to_json(a)), a);
    EXPECT_FALSE(host_view_id_from_json(R"({"rawValue":"not-a-uuid"})"));
    EXPECT_NE(NyAppControllerID {}, NyAppControllerID {});
    EXPECT_EQ(NyAppSessionID { 5 }.description(), "NyAppSessionID(rawValue: 5)");
}

TEST(NyAppValues, NavigateRequestOmitsAbsentPageInstance)
{
    // A null page instance reads as none, and writing the request again leaves it out, so null
    // does not survive a round trip. The animation has no such leniency: without it the request is
    // refused.
    auto decoded = navigate_request_from_json(R"({"sessionId":{"rawValue":2},"path":"/a","pageInstanceId":null,"animation":"none"})");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->page_instance_id, std::nullopt);
    EXPECT_EQ(keys_of(to_json(*decoded)), (std::vector<std::string> { "sessionId", "path", "animation" }));
    EXPECT_FALSE(navigate_request_from_json(R"({"sessionId":{"rawValue":2},"path":"/a"})"));
}

// A host on the other side reads back every value the interface writes: each reader takes its
// encoder's text to an equal value, and a variant of any other member count is refused with
// the same words.
TEST(NyAppValues, EveryValueReadsBackWhatItsEncoderWrote)
{
    auto value = [](char const* text) { return NyAppJSONValue::parse(text).value(); };
    // Takes a value and its reader, and compares the text written before and after the trip. A
    // failed assertion leaves only this lambda, so the remaining types are still tried; it prints
    // the text that could not be read.
    auto back = [](auto const& original, auto read) {
        auto decoded = read(to_json(original));
        ASSERT_TRUE(decoded) << to_json(original) << ": " << decoded.error();
        EXPECT_EQ(to_json(*decoded), to_json(original));
    };
    // Uses a panel, user info and a whole number of seconds, and serves again below as the payload
    // of a close event.
    NyAppSession const session { NyAppSessionID { 7 }, "app", "/p", NyAppOpenPresentation::Panel,
        { { "pageInstanceId", NyAppJSONValue::string("pi") } }, std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 3)) };
    back(NyAppSessionID { 7 }, session_id_from_json);
    back(NyAppControllerID {}, controller_id_from_json);
    back(NyAppHostViewID {}, host_view_id_from_json);
    back(NyAppOpenRequest { "app", "/p", NyAppOpenPresentation::Panel, std::string("side"), {} }, open_request_from_json);
    back(session, session_from_json);
    back(NyAppNavigateRequest { NyAppSessionID { 2 }, "/a", std::string("pi"), NyAppAnimation::Push }, navigate_request_from_json);
    back(NyAppControllerEvent { NyAppControllerEvent::DidClose { session } }, controller_event_from_json);
    back(NyAppInterceptContext { NyAppControllerID {}, value(R"({"k":[1,"two"]})") }, intercept_context_from_json);
    back(NyAppInterceptDecision { NyAppInterceptDecision::MountInHost { NyAppHostViewID {} } }, intercept_decision_from_json);
    back(NyAppHostViewCommand { NyAppHostViewCommand::Reload {} }, host_view_command_from_json);
    back(NyAppHostViewEvent { NyAppHostViewEvent::DidChangeTitle { std::string("T") } }, host_view_event_from_json);

    // No key and two known keys are the two ways to miss the count of one, and both must give the
    // same message.
    for (auto const* text : { "{}", R"({"reload":{},"goBack":{}})" }) {
        auto refused = host_view_command_from_json(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_NE(refused.error().find(INVALID_KEY_COUNT), std::string::npos) << refused.error();
    }
    EXPECT_EQ(INVALID_KEY_COUNT, "Invalid number of keys found, expected one.");
}

TEST(NyAppValues, EqualityFollowsTheDataNotItsSpelling)
{
    auto value = [](char const* text) { return NyAppJSONValue::parse(text).value(); };
    // Members compare without regard to order, and numbers by value, so 1 equals 1.0.
    EXPECT_EQ(value(R"({"a":1,"b":2})"), value(R"({"b":2,"a":1})"));
    EXPECT_EQ(value("1"), value("1.0"));
    EXPECT_EQ(value("1"), NyAppJSONValue::number(1));
    // The first text holds the accented letter as one code point, the second as a plain e followed
    // by a combining accent. They differ in bytes but are the same text, so equality must go
    // beyond comparing bytes.
    EXPECT_EQ(value("\"caf\u00e9\""), NyAppJSONValue::string("cafe\u0301"));
    // Kinds stay apart, so false is not 0, and the order of a list counts.
    EXPECT_NE(value("false"), value("0"));
    EXPECT_NE(value("[1,2]"), value("[2,1]"));

    // Details written by the core in another order, or with another number spelling.
    NyAppErrorPayload const sent { "webview_not_ready", "m", value(R"({"appId":"x","path":"/","sessionId":3})") };
    auto const received = NyAppErrorPayload::from_json(R"({"message":"m","details":{"sessionId":3.0,"path":"/","appId":"x"},"code":"webview_not_ready"})");
    ASSERT_TRUE(received) << received.error();
    EXPECT_EQ(*received, sent);
    // Details that are present but null differ from no details. The inner parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    EXPECT_NE((NyAppErrorPayload { "c", "m", value("null") }), (NyAppErrorPayload { "c", "m", std::nullopt }));

    NyAppSession const session { NyAppSessionID { 4 }, "app", "/p", NyAppOpenPresentation::Normal,
        { { "filter", value(R"({"page":1,"sort":"name"})") } }, {} };
    NyAppSession reordered = session;
    // The same rules reach into a session's user info: swapped members and 1.0 for 1 leave the
    // sessions equal, while changing page from 1 to 2 makes them differ.
    reordered.user_info["filter"] = value(R"({"sort":"name","page":1.0})");
    EXPECT_EQ(reordered, session);
    reordered.user_info["filter"] = value(R"({"sort":"name","page":2})");
    EXPECT_NE(reordered, session);
}

TEST(NyAppValues, SubscriptsAnswerNoneOutsideTheirKind)
{
    auto value = [](char const* text) { return NyAppJSONValue::parse(text).value(); };
    auto const object = value(R"({"a":{"b":[1,true,null]}})");
    // Each lookup gives an optional, so a chain has to unwrap every step before the next.
    auto const list = object["a"].value()["b"].value();
    EXPECT_EQ(list[0], NyAppJSONValue::number(1));
    // The third element exists and is null, which is a value. That differs from the missing
    // results below, where nothing is found.
    EXPECT_EQ(list[2], NyAppJSONValue());
    // A negative index does not count from the end; it is out of range, as is 3 in a list of
    // three.
    EXPECT_EQ(list[-1], std::nullopt);
    EXPECT_EQ(list[3], std::nullopt);
    EXPECT_EQ(list["a"], std::nullopt);
    EXPECT_EQ(object["missing"], std::nullopt);
    EXPECT_EQ(object[0], std::nullopt);
    // The string's content begins like an object, but its kind is string, so a member lookup finds
    // nothing.
    EXPECT_EQ(NyAppJSONValue::string("{x")["x"], std::nullopt);
}

TEST(NyAppValues, AnyErrorBecomesAPayloadByItsCategory)
{
    // The message comes from the error code itself, and is compared with the library's own text
    // because that wording can vary by platform.
    auto const from_code = error_payload(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(from_code.code, "generic");
    EXPECT_EQ(from_code.message, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(from_code.details, std::nullopt);
    // An exception that carries an error code is treated like the code. Other exceptions use their
    // type's name as the code and what() as the message, as the invalid argument below shows.
    EXPECT_EQ(error_payload(std::system_error(std::make_error_code(std::errc::timed_out))).code, "generic");
    auto const from_exception = error_payload(std::invalid_argument("bad id"));
    EXPECT_EQ(from_exception.code, "std::invalid_argument");
    EXPECT_EQ(from_exception.message, "bad id");
}
