#include <velmora/platform/app_input.h>

#include <gtest/gtest.h>

#include <limits>

using namespace velmora::platform;

TEST(AppMouseRequests, ReadsObjectsAndArraysWithDefaults)
{
    auto click = parse_app_mouse_request(R"({"action":{"kind":"click","x":10,"y":20.5}})");
    ASSERT_TRUE(click) << click.error().to_string();
    EXPECT_FALSE(click->window_id);
    auto const& c = std::get<mouse::Click>(click->action);
    EXPECT_EQ(c.button, AppMouseButton::Left);
    EXPECT_EQ(c.click_count, 1);
    EXPECT_EQ(c.y, 20.5);

    auto arr = parse_app_mouse_request(R"({"window_id":"-12","action":["click",1,2,"right",2],"extra":true})");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->window_id, "-12");
    EXPECT_EQ(std::get<mouse::Click>(arr->action).button, AppMouseButton::Right);
    EXPECT_EQ(std::get<mouse::Click>(arr->action).click_count, 2);

    auto drag = parse_app_mouse_request(R"({"window_id":null,"action":["drag",1,2,3,4]})");
    ASSERT_TRUE(drag);
    EXPECT_EQ(std::get<mouse::Drag>(drag->action).to_y, 4);
    EXPECT_EQ(action_name(drag->action), "drag");
}

TEST(AppMouseRequests, ReaderRejections)
{
    for (char const* text : {
             R"({"action":{"kind":"click","x":1,"y":2,"click_count":256}})",
             R"({"action":{"kind":"scroll","x":1,"y":2,"dx":1}})",
             R"({"action":{"kind":"hover","x":1,"y":2}})",
             R"({"action":{"kind":"down","x":1,"y":2,"button":"LEFT"}})",
             R"({"action":{"x":1,"y":2}})",
             R"({"window_id":5,"action":{"kind":"move","x":1,"y":2}})",
             R"({"window_id":"1"})",
             "not json",
         }) {
        auto request = parse_app_mouse_request(text);
        ASSERT_FALSE(request) << text;
        EXPECT_EQ(request.error().kind(), PlatformError::Kind::InvalidParameter) << text;
    }
}

TEST(AppMouseRequests, ValidationBeforeLookup)
{
    auto nan = std::numeric_limits<double>::quiet_NaN();
    auto inf = std::numeric_limits<double>::infinity();
    auto coordinates = PlatformError::invalid_parameter("mouse coordinates must be finite numbers");
    EXPECT_EQ(validate_app_mouse(mouse::Drag { nan, 0, 1, 1 }).error(), coordinates);
    EXPECT_EQ(validate_app_mouse(mouse::Drag { 0, 0, 1, inf }).error(), coordinates);
    EXPECT_EQ(validate_app_mouse(mouse::Click { 1, 1, AppMouseButton::Left, 0 }).error(),
        PlatformError::invalid_parameter("click_count must be greater than zero"));
    EXPECT_EQ(validate_app_mouse(mouse::Scroll { 1, 1, inf, 0 }).error(),
        PlatformError::invalid_parameter("mouse scroll deltas must be finite numbers"));
    EXPECT_TRUE(validate_app_mouse(mouse::Move { -5, 1e9 }));
}

TEST(WindowIds, DecimalNumbersOnly)
{
    EXPECT_EQ(*parse_window_id(std::nullopt), std::nullopt);
    EXPECT_EQ(*parse_window_id("12345"), 12345);
    EXPECT_EQ(*parse_window_id("+7"), 7);
    EXPECT_EQ(*parse_window_id("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    for (char const* bad : { "abc", "", "-", " 1", "1 ", "9223372036854775808", "1.0" }) {
        auto parsed = parse_window_id(std::string(bad));
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error(),
            PlatformError::invalid_parameter(std::string("window id must be a numeric window number, got: ") + bad));
    }
}

TEST(ScrollWheel, NegatedRoundedAndSaturated)
{
    EXPECT_EQ(scroll_wheel_value(2.5), -3);
    EXPECT_EQ(scroll_wheel_value(-2.5), 3);
    EXPECT_EQ(scroll_wheel_value(1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(scroll_wheel_value(-1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(scroll_wheel_value(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(AppKeyboardRequests, ReadingKeysAndResults)
{
    auto press = parse_app_keyboard_request(R"({"action":{"kind":"press","key":"Tab","modifiers":["shift","shift"]}})");
    ASSERT_TRUE(press);
    auto const& p = std::get<keyboard::Press>(press->action);
    EXPECT_EQ(modifier_flags(p.modifiers), 0x20000u);
    EXPECT_EQ(modifier_flags({ AppKeyboardModifier::Command, AppKeyboardModifier::Option, AppKeyboardModifier::Control }),
        0x1C0000u);
    auto type = parse_app_keyboard_request(R"({"action":["type","héllo wörld"]})");
    ASSERT_TRUE(type);
    EXPECT_EQ(std::get<keyboard::Type>(type->action).text, "héllo wörld");
    EXPECT_FALSE(parse_app_keyboard_request(R"({"action":{"kind":"press","key":"a","modifiers":["meta"]}})"));
    EXPECT_FALSE(parse_app_keyboard_request(R"({"action":{"kind":"type"}})"));

    for (char const* name : { "Enter", "RETURN", "return" })
        EXPECT_EQ(find_named_key(name)->key_code, 36) << name;
    EXPECT_EQ(find_named_key("BackSpace")->character, U'\x7f');
    EXPECT_EQ(find_named_key("A").error(), PlatformError::platform("unknown key name: a"));

    EXPECT_EQ(to_json(AppKeyboardResult { "3", "press", "native" }),
        R"({"window_id":"3","action":"press","modifier_reliability":"native"})");
    EXPECT_EQ(to_json(AppKeyboardResult { "3", "press", std::nullopt }), R"({"window_id":"3","action":"press"})");
    EXPECT_EQ(to_json(AppMouseResult { "-1", "scroll" }), R"({"window_id":"-1","action":"scroll"})");
}
