/*
 * Checks how the device routes read their input, choose a link target and report errors, and how a
 * host call is settled when cancellation competes with its result. DeviceBed opens one app and
 * turns a route's outcome into a string, so the cases compare plain text. What a route really
 * asked of the platform is read from the UI fake's list of recorded calls, usually as the entries
 * added since a count taken just before. The HostCallRace tests need no app: they drive
 * await_or_cancel directly, with a completion that is held back or run at once.
 */
#include <velmora/nyapp/routes/device_routes.h>

#include "app/nyapp_fixture.h"

#include <velmora/platform/error.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

struct DeviceBed {
    AppBed bed;
    HostRouteRegistry registry;
    std::shared_ptr<NyApp> app;

    DeviceBed()
    {
        EXPECT_TRUE(register_device_routes(registry));
        auto id = AppBed::unique_id("app.device");
        bed.write_package(bed.installed_dir(id), id);
        auto opened = bed.open(id);
        EXPECT_TRUE(opened) << opened.error().to_string();
        app = *opened;
    }

    // The route's answer: its JSON text, or the error's code and message.
    std::string call(std::string_view route, std::optional<std::string> input, std::uint64_t session_offset = 0)
    {
        // An offset of 0 gives the app's own session. Any other value keeps the right app id and
        // session class but names a different session, which is how a mismatched caller is made.
        AppCaller caller { app->appid(), app->session().id() + session_offset, app->session_class() };
        auto handler = registry.get_host_for_caller(route, caller);
        if (!handler)
            return "no route";
        std::string out;
        // The trigger is not sent here, but it stays in scope until the return, so the sender
        // outlives the call.
        auto [trigger, signal] = make_cancel_signal();
        // The completion writes to a local by reference, so the route has to answer before this
        // function returns. An answer that had not come by then would show up as an empty string.
        handler->call(HostInvocationContext { caller, std::nullopt, app }, std::move(input), std::move(signal))(
            [&](HostCallResult result) {
                if (!result) {
                    auto const& e = result.error();
                    // Errors of the ScriptRuntimeHost kind carry a stable code, shown as "CODE:
                    // text". The other kinds use their own formatting, such as "Invalid parameter:
                    // ...".
                    out = e.kind() == NyAppError::Kind::ScriptRuntimeHost ? e.code() + ": " + e.text() : e.to_string();
                } else {
                    out = std::get<HostOutput::Json>(result->value).text;
                }
            });
        return out;
    }
};

}

TEST(DeviceRoutes, OpenUrlValidatesItsInputAndChoosesTheTarget)
{
    DeviceBed device;
    struct Case {
        std::optional<std::string> input;
        std::string answer;
        std::string target; // what the platform was asked for, "" when not asked
    };
    // Target names are trimmed and matched without regard to case: " Aside " gives 3 and
    // "NEW_BROWSER_TAB" gives 2. An unknown name such as "tab", a null and an absent target all
    // give 0 rather than an error, while an unknown field is refused.
    Case const cases[] = {
        { R"({"url":" https://example.com "})", "null", "0" },
        { R"({"url":"https://example.com","target":" Aside "})", "null", "3" },
        { R"({"url":"https://example.com","target":"self"})", "null", "1" },
        { R"({"url":"https://example.com","target":"NEW_BROWSER_TAB"})", "null", "2" },
        { R"({"url":"https://example.com","target":"tab"})", "null", "0" },
        { R"({"url":"https://example.com","target":null})", "null", "0" },
        { R"({"url":"  "})", "Invalid parameter: openUrl requires url", "" },
        { std::nullopt, "Invalid parameter: Missing input", "" },
        { R"({"url":"x","mode":"y"})", "Invalid parameter: Invalid input JSON: unknown field `mode`", "" },
        { R"({"target":"self"})", "Invalid parameter: Invalid input JSON: missing field `url`", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input.value_or("(none)"));
        // Calls pile up over the whole loop, so the count taken here is also the index of the
        // first call this case makes.
        auto before = device.bed.ui->calls().size();
        auto answer = device.call("device.openUrl", c.input);
        // A prefix is enough, since the JSON parser may add its own details after the expected
        // text.
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        auto calls = device.bed.ui->calls();
        if (c.target.empty()) {
            EXPECT_EQ(calls.size(), before);
            continue;
        }
        // This has to stop the test on failure, because the next line indexes the entry whose
        // presence it checks.
        ASSERT_GT(calls.size(), before);
        auto const& opened = calls[before];
        EXPECT_EQ(opened.name, "open_url");
        ASSERT_EQ(opened.args.size(), 4u);
        EXPECT_EQ(opened.args[3], c.target);
    }
    // The URL reaches the platform exactly as sent, surrounding blanks included.
    auto calls = device.bed.ui->calls();
    // The first recorded open_url comes from the first case, the one whose URL has blanks around
    // it.
    auto first = std::find_if(calls.begin(), calls.end(), [](auto const& call) { return call.name == "open_url"; });
    ASSERT_NE(first, calls.end());
    EXPECT_EQ(first->args[2], " https://example.com ");

    // With the fake told to fail, valid input gets past parsing and the platform's failure becomes
    // E_PLATFORM.
    device.bed.ui->flags["open_url"] = false;
    EXPECT_TRUE(device.call("device.openUrl", R"({"url":"https://example.com"})").starts_with("E_PLATFORM: Failed to open URL: "));
}

TEST(DeviceRoutes, PhoneCallsAreNotSupportedHereAndPlatformErrorsMapToStableCodes)
{
    DeviceBed device;
    // An empty number and an extra field both pass the parser, so the answer is the unsupported
    // one. A missing phoneNumber is still reported as an input error, which shows that parsing
    // comes first.
    EXPECT_EQ(device.call("device.makePhoneCall", R"({"phoneNumber":"","extra":1})"),
        "E_NOT_SUPPORTED: makePhoneCall is not supported on Linux");
    EXPECT_TRUE(device.call("device.makePhoneCall", "{}").starts_with("Invalid parameter: Invalid input JSON: missing field `phoneNumber`"));

    // A business error's number appears twice: as the text "42" in the code, and as a JSON number
    // under bizCode in the data.
    auto business = map_platform_error("openUrl", platform::PlatformError::business(42));
    EXPECT_EQ(business.code(), "42");
    EXPECT_EQ(business.text(), "openUrl failed");
    ASSERT_TRUE(business.data());
    EXPECT_EQ(business.data()->dump(), R"({"bizCode":42})");
    EXPECT_EQ(map_platform_error("x", platform::PlatformError::callback_dropped()).code(), "E_CALLBACK_DROPPED");
    EXPECT_EQ(map_platform_error("x", platform::PlatformError::page_chrome_presenter_not_mounted()).text(),
        "Page chrome presenter not mounted");

    // Only mini-app sessions reach the routes.
    EXPECT_FALSE(device.registry.get_host_for_caller("device.openUrl", BrowserCaller {}));
}

TEST(HostCallRace, ACancelledWaitAnswersCanceledOnceAndALateResultIsDropped)
{
    HostCompletion pending;
    auto [trigger, signal] = make_cancel_signal();
    std::vector<std::string> answers;
    // The first call takes the signal and the function that starts the operation; the object it
    // returns is then called with the receiver of the final answer. Keeping the completion in
    // pending leaves the operation unfinished for as long as the test wants.
    await_or_cancel(std::move(signal), [&](HostCompletion done) { pending = std::move(done); })([&](HostCallResult result) {
        answers.push_back(result ? std::get<HostOutput::Json>(result->value).text : result.error().to_string());
    });
    EXPECT_TRUE(answers.empty());
    // Cancellation goes first and the result second, so the "1" arrives when the call is already
    // settled and must not add a second answer.
    trigger.send(CancelToken {});
    pending(HostOutput { HostOutput::Json { "1" } });
    EXPECT_EQ(answers, (std::vector<std::string> { "Bridge error: Canceled" }));

    auto [kept, quiet] = make_cancel_signal();
    answers.clear();
    // Here the operation completes while it is being started, before any cancellation, and its
    // value goes straight through.
    await_or_cancel(std::move(quiet), [](HostCompletion done) { done(HostOutput { HostOutput::Json { "2" } }); })(
        [&](HostCallResult result) { answers.push_back(std::get<HostOutput::Json>(result->value).text); });
    EXPECT_EQ(answers, (std::vector<std::string> { "2" }));
}

TEST(HostCallRace, WhatTheOperationShowsGoesWithACancelledCallOnly)
{
    struct Case {
        bool cancel_first;
        int closed;
    };
    for (auto const c : { Case { true, 1 }, Case { false, 0 } }) {
        SCOPED_TRACE(c.cancel_first);
        HostCompletion pending;
        int closed = 0;
        auto [trigger, signal] = make_cancel_signal();
        // The optional lets the test destroy the sender at a chosen moment instead of at the end
        // of the scope.
        std::optional<CancelTrigger> held(std::move(trigger));
        std::vector<std::string> answers;
        // The third argument is the clean-up for whatever the operation has on show. It runs once
        // when cancellation wins and not at all when the result does.
        await_or_cancel(std::move(signal), [&](HostCompletion done) { pending = std::move(done); }, [&] { ++closed; })(
            [&](HostCallResult result) { answers.push_back(result ? "answered" : result.error().to_string()); });
        if (c.cancel_first) {
            held->send(CancelToken {});
            pending(HostOutput { HostOutput::Json { "1" } });
        } else {
            pending(HostOutput { HostOutput::Json { "1" } });
            // The call's end drops its cancellation sender, which is no cancellation.
            held.reset();
        }
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_EQ(closed, c.closed);
    }
}

TEST(DeviceRoutes, ACallerOfAnotherSessionIsRefusedBeforeAnythingRuns)
{
    DeviceBed device;
    auto before = device.bed.ui->calls().size();
    for (auto route : { "device.openUrl", "device.makePhoneCall" }) {
        SCOPED_TRACE(route);
        // The input holds the fields of both routes, so neither can fail in parsing and the
        // refusal can come from the session check alone.
        EXPECT_EQ(device.call(route, R"({"url":"https://example.com","phoneNumber":"1"})", 1),
            "Bridge error: authenticated caller does not match the native nyapp session");
    }
    EXPECT_EQ(device.bed.ui->calls().size(), before);
}
