/*
 * Drives the app.* control methods through the real dispatcher and compares the answers with exact
 * wire text. Fake window and input services are installed before each test and removed after it,
 * so no real window is touched. The static call() helper builds a request, dispatches it and cuts
 * off the part of the response that is the same each time. Capabilities come from the process-wide
 * application configuration, so the doctor test asks for a process of its own.
 */
#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/extra.h>
#include <velmora/control_runtime/framework_routes.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/platform/app_input.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

namespace velmora::control_runtime {
namespace {

using platform::PlatformError;
using platform::WindowInfo;

// Two windows; pictures are PNG headers of 2880 x 1800 pixels, or bytes with no header for
// the window named "broken".
class FakeWindows : public platform::AppScreenshot {
public:
    // The second window has a content width of 0 and a height of 300, which gives the screenshot
    // test its edge case for scales.
    std::vector<WindowInfo> windows {
        { "7", "Main", true, true, true, 1440, 900 },
        { "9", "broken", false, false, true, 0, 300 },
    };
    void list_app_windows(platform::WindowDone<std::vector<WindowInfo>> done) override { done(windows); }
    void take_app_screenshot(std::optional<std::string> id, platform::WindowDone<std::string> done) override
    {
        // An absent id does not compare equal to "9", so a request without a window gets the
        // readable picture.
        if (id == "9")
            return done(std::string("not a png"));
        // The explicit length of 24 is needed because the bytes contain zeros, at which a plain C
        // string would end. The width bytes 0x0b40 give 2880 and the height bytes 0x0708 give
        // 1800.
        done(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x0b\x40\0\0\x07\x08", 24));
    }

protected:
    // Marks the title instead of moving a window, so a test can see that the raise happened and
    // that the answer was built after it. A number other than 7 lands on the second window.
    void raise_window(std::int64_t number, bool, platform::WindowDone<void> done) override
    {
        windows[number == 7 ? 0 : 1].title += " (raised)";
        done({});
    }
};

class FakeInput : public platform::AppInput {
public:
    // Echoes the requested window id and falls back to "7", so an answer shows whether the id came
    // through.
    std::expected<platform::AppMouseResult, PlatformError> perform_app_mouse(platform::AppMouseRequest const& request) override
    {
        return platform::AppMouseResult { request.window_id.value_or("7"), std::string(platform::action_name(request.action)) };
    }
    std::expected<platform::AppKeyboardResult, PlatformError> perform_app_keyboard(platform::AppKeyboardRequest const& request) override
    {
        platform::AppKeyboardResult result { "7", std::string(platform::action_name(request.action)), std::nullopt };
        // Reliability is filled in only for a key press that has modifiers. For other actions it
        // stays empty, and the member is then missing from the answer.
        if (auto const* press = std::get_if<platform::keyboard::Press>(&request.action); press && !press->modifiers.empty())
            result.modifier_reliability = "native";
        return result;
    }
};

class AppCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_framework_routes();
        platform::install_desktop_services({ .input = std::make_shared<FakeInput>(), .windows = std::make_shared<FakeWindows>() });
    }
    // The services are process-wide, so empty ones replace the fakes before another test runs.
    void TearDown() override { platform::install_desktop_services({}); }

    // The response as its wire text, after the "id" member.
    static std::string call(std::string method, std::optional<std::string> params = std::nullopt)
    {
        ControlRequest request;
        request.id = "1";
        request.method = std::move(method);
        // Leaving params out differs from passing the text "null": the first sends no params at
        // all, the second sends a present null.
        if (params)
            request.params = OptionalValue(Value::parse(*params));
        auto const line = control_protocol::write_message(dispatch(std::move(request)));
        // The cut removes the opening brace but keeps the closing one. Expected texts therefore
        // end in one more brace than they open, and a caller that wants to parse the answer puts
        // "{" back in front.
        return line.substr(std::string_view(R"({"type":"response","id":"1",)").size());
    }
};

TEST_F(AppCommands, WindowsScreenshotsAndFocus)
{
    // The params mean nothing to app.windows, and an array of numbers does not make it fail.
    EXPECT_EQ(call("app.windows", "[1,2]"),
        R"("result":[{"id":"7","title":"Main","focused":true,"main":true,"visible":true,"width":1440,"height":900},)"
        R"({"id":"9","title":"broken","focused":false,"main":false,"visible":true,"width":0,"height":300}]})");

    // A null window_id counts as absent. The scale is picture pixels over content size: 2880 /
    // 1440 and 1800 / 900 both give 2.0.
    auto const shot = Value::parse(R"({)" + call("app.screenshot", R"({"window_id":null})"));
    auto const& result = shot["result"];
    EXPECT_EQ(result["window_id"], "7");
    EXPECT_EQ(result["scale_x"], 2.0);
    EXPECT_EQ(result["scale_y"], 2.0);
    EXPECT_EQ(result["width"], 2880);
    EXPECT_EQ(result["size_bytes"], 24);
    // The base64 form of the same 24 bytes, which makes 32 characters without padding.
    EXPECT_EQ(result["image"]["data"], "iVBORw0KGgoAAAANSUhEUgAAC0AAAAcI");
    std::vector<std::string> keys;
    for (auto const& [key, value] : result.items())
        keys.push_back(key);
    // The keys are compared as an ordered list, so a member that moves fails the test just as a
    // missing one does.
    EXPECT_EQ(keys, (std::vector<std::string> { "window_id", "window", "content_width", "content_height", "scale_x", "scale_y",
                        "target", "kind", "coordinate_space", "format", "width", "height", "size_bytes", "image" }));

    // An unreadable picture of a window without content width: no size, a null and a zero scale.
    auto const broken = Value::parse(R"({)" + call("app.screenshot", R"(["9"])"))["result"];
    // No finite scale exists for a content width of 0, so scale_x is null, while the height of 300
    // still allows a scale of 0.0.
    EXPECT_TRUE(broken["scale_x"].is_null());
    EXPECT_EQ(broken["scale_y"], 0.0);
    EXPECT_FALSE(broken.contains("width"));

    EXPECT_EQ(call("app.screenshot", R"(["12"])"),
        R"("error":{"code":"request_failed","message":"Invalid parameter: window id does not belong to this app: 12"}})");
    // The title holds a closing parenthesis followed by a quote, which would end a plain raw
    // string early; hence the x delimiter.
    EXPECT_EQ(call("app.focus", R"({"window_id":"7"})"),
        R"x("result":{"id":"7","title":"Main (raised)","focused":true,"main":true,"visible":true,"width":1440,"height":900}})x");
}

TEST_F(AppCommands, InputRequestsAndTheirArgumentFailures)
{
    struct Case {
        std::string method;
        std::optional<std::string> params;
        std::string answer;
    };
    // Arguments may come as an object or as an array in member order, and both forms appear here.
    // Missing params, a missing field and an array of the wrong length each have their own
    // message. A url of blanks counts as empty, and method names are case-sensitive.
    Case const cases[] = {
        { "app.mouse", std::nullopt, R"("error":{"code":"request_failed","message":"missing args for app.mouse"}})" },
        { "app.mouse", R"({"window_id":"7"})",
            R"("error":{"code":"request_failed","message":"invalid args for app.mouse: missing field `action`"}})" },
        { "app.mouse", R"(["9",{"kind":"move","x":1,"y":2}])", R"("result":{"window_id":"9","action":"move"}})" },
        { "app.keyboard", R"({"action":{"kind":"press","key":"tab","modifiers":["shift"]}})",
            R"("result":{"window_id":"7","action":"press","modifier_reliability":"native"}})" },
        { "app.mouse", R"(["9"])",
            R"("error":{"code":"request_failed","message":"invalid args for app.mouse: invalid length 1, expected struct AppMouseRequest with 2 elements"}})" },
        { "app.keyboard", R"({"action":{"kind":"type","text":"hi"}})", R"("result":{"window_id":"7","action":"type"}})" },
        { "app.applink", "[]", R"("error":{"code":"request_failed","message":"invalid args for app.applink: invalid length 0, expected struct ApplinkArgs with 1 element"}})" },
        { "app.applink", R"({"url":"   "})", R"("error":{"code":"request_failed","message":"url must not be empty"}})" },
        { "app.Windows", std::nullopt, R"("error":{"code":"request_failed","message":"unknown app handler: app.Windows"}})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(call(c.method, c.params), c.answer) << c.method;

    // With the services taken away, the method still answers, with a platform error. TearDown
    // repeats this call.
    platform::install_desktop_services({});
    EXPECT_EQ(call("app.windows"),
        R"("error":{"code":"request_failed","message":"Platform error: the application's windows are not available in this process"}})");
}

TEST_F(AppCommands, DoctorDeclaresCapabilitiesThenProductNamespaces)
{
    VELMORA_NEEDS_OWN_PROCESS("the application's configuration is installed once per process and stays; this test "
                              "reads the declarations before it is installed and after");
    // Namespaces registered by other tests would otherwise show up in the declared list.
    extra::clear_for_testing();
    extra::register_control_namespace("appUse", [](std::string_view, OptionalValue) -> HandlerOutcome { return std::nullopt; });
    extra::register_control_namespace("function", [](std::string_view, OptionalValue) -> HandlerOutcome { return std::nullopt; });
    // Parsing the answer and dumping only the declared list keeps the check apart from the rest of
    // the doctor's answer. The params are there to show that they have no effect.
    auto declared = [] { return Value::parse("{" + call("app.doctor", "[\"ignored\"]"))["result"]["declared"].dump(); };
    // No configuration is installed yet, so the list holds the registered namespaces alone.
    EXPECT_EQ(declared(), R"(["appUse","function"])");

    app_context::AppConfig config;
    config.capabilities = app_context::CapabilitiesConfig {};
    config.capabilities->computer_use = true;
    ASSERT_TRUE(app_context::install_app_config(config));
    // The configured capability appears between the two registered names, not at the end, and
    // appUse is listed once.
    EXPECT_EQ(declared(), R"(["appUse","computerUse","function"])");
    // Both sides are cut to 200 characters, which ends right after keyboard_modifiers opens; the
    // members after that point are outside this comparison.
    EXPECT_EQ(call("app.doctor").substr(0, 200),
        std::string(R"("result":{"target":"app","platform":"linux","capabilities":{"windows":{"supported":true},"screenshot":{"supported":true},)"
                    R"("mouse":{"supported":true},"keyboard":{"supported":true},"keyboard_modifiers":{"supported":true,"reliability":"native"}},)")
            .substr(0, 200));
}

}
}
