/*
 * Covers how host routes are registered, who may reach them and how their input and output travel.
 * A route is found by its joined name, and its policy is then weighed against the caller, which is
 * either an app session of some class or a browser. Most tests build a registry of their own, but
 * register_host_route works on one shared by the process, where a duplicate stops the program. The
 * payload tests at the end follow values through parsing, writing, streams and cancel signals
 * without a registry.
 */
#include <velmora/nyapp/bridge/host_routes.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp {
namespace {

class EchoHandler final : public HostHandler {
public:
    // Does no work itself but returns an operation that owns the input and answers when it is
    // given a completion. The answer is the input as a JSON string, or an empty string if there
    // was none.
    HostOperation call(HostInvocationContext, std::optional<std::string> input, CancelSignal) const override
    {
        return [input = std::move(input)](HostCompletion done) {
            done(serialize_result(json::Value(input.value_or(""))));
        };
    }
};

// Each entry gets a handler of its own; tests that do not care about access leave the policy at
// its default.
HostEntry entry(std::string ns, std::string method, HostRoutePolicy policy = HostRoutePolicy::AppSessionOnly)
{
    return { .ns = std::move(ns), .method = std::move(method), .handler = std::make_shared<EchoHandler>(), .policy = policy };
}

// Only the class varies, so a different verdict in the tests can come from nothing else in the
// caller.
AppCaller app_of_class(NyAppSessionClass session_class)
{
    return { .app_id = "app.one", .session_id = 7, .session_class = session_class };
}

TEST(HostRouteRegistry, RefusesOnlyTheExactReservedNamespace)
{
    HostRouteRegistry registry;
    auto reserved = registry.try_register(entry("channel", "open"));
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error(), "host namespace 'channel' is reserved by the JS API; choose a different namespace");
    // A refused entry leaves nothing behind, not even its policy.
    EXPECT_FALSE(registry.route_policy("channel.open"));

    // The comparison is exact, so a longer name and another case are both free to use.
    EXPECT_TRUE(registry.try_register(entry("channels", "open")));
    EXPECT_TRUE(registry.try_register(entry("Channel", "open")));
}

TEST(HostRouteRegistry, RefusesASecondRouteOfTheSameJoinedNameAndKeepsTheFirst)
{
    HostRouteRegistry registry;
    // Namespace and method are joined with a dot, so "a.b" with "c" and "a" with "b.c" both become
    // "a.b.c". The policies differ so that the lookup below shows which entry stayed.
    ASSERT_TRUE(registry.try_register(entry("a.b", "c", HostRoutePolicy::ControlAppOnly)));
    auto again = registry.try_register(entry("a", "b.c", HostRoutePolicy::AnyAuthenticated));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "duplicate effective route registration for host.a.b.c");
    EXPECT_EQ(registry.route_policy("a.b.c"), HostRoutePolicy::ControlAppOnly);
    EXPECT_FALSE(registry.route_policy("a.b"));
}

TEST(HostRouteRegistry, AuthorizesByAudienceAndSessionClass)
{
    using P = HostRoutePolicy;
    using C = NyAppSessionClass;
    struct Case {
        P policy;
        bool standard, control_app, control_surface, browser;
    };
    // Each row gives the verdicts for a standard app, a control app, a control surface and a
    // browser. AppSessionOnly admits all three app classes and refuses the browser; ControlAppOnly
    // does not include control surfaces.
    for (auto const& c : {
             Case { P::AppSessionOnly, true, true, true, false },
             Case { P::AnyAuthenticated, true, true, true, true },
             Case { P::ControlAppOnly, false, true, false, false },
             Case { P::ControlSurfaceOnly, false, false, true, false },
             Case { P::BrowserControlOnly, false, false, false, true },
             Case { P::ControlAppOrBrowserOnly, false, true, false, true },
         }) {
        SCOPED_TRACE(as_str(c.policy));
        EXPECT_EQ(authorize(app_of_class(C::Standard), c.policy), c.standard);
        EXPECT_EQ(authorize(app_of_class(C::ControlApp), c.policy), c.control_app);
        EXPECT_EQ(authorize(app_of_class(C::ControlSurface), c.policy), c.control_surface);
        EXPECT_EQ(authorize(BrowserCaller {}, c.policy), c.browser);
    }
}

TEST(HostRouteRegistry, HandsOutHandlersOnlyToAdmittedCallers)
{
    HostRouteRegistry registry;
    ASSERT_TRUE(registry.try_register(entry("app", "get", HostRoutePolicy::ControlAppOrBrowserOnly)));
    ASSERT_TRUE(registry.try_register_effective(
        "pipe.open", { .handler = std::make_shared<EchoHandler>(), .kind = HostRouteKind::Channel,
                         .policy = HostRoutePolicy::AnyAuthenticated }));

    EXPECT_TRUE(registry.get_host_for_caller("app.get", BrowserCaller {}));
    EXPECT_FALSE(registry.get_host_for_caller("app.get", app_of_class(NyAppSessionClass::Standard)));
    EXPECT_FALSE(registry.get_host_for_caller("app.missing", BrowserCaller {}));
    // The policy would admit this caller, but the route is a channel, and this lookup returns
    // handlers of host calls only.
    EXPECT_FALSE(registry.get_host_for_caller("pipe.open", BrowserCaller {}));

    EXPECT_FALSE(registry.host_route_is_authorized("app.get", app_of_class(NyAppSessionClass::Standard)));
    // An unknown name counts as authorized, so true does not mean that the route exists. The
    // handler lookup is what finds it missing.
    EXPECT_TRUE(registry.host_route_is_authorized("app.missing", app_of_class(NyAppSessionClass::Standard)));
    EXPECT_TRUE(registry.host_route_is_authorized("pipe.open", app_of_class(NyAppSessionClass::Standard)));
}

TEST(HostRouteRegistryDeathTest, ProcessRegistryStopsOnADuplicate)
{
    // The block runs in a child process, so neither registration stays in the registry of the test
    // process. The first must succeed for the second to be a duplicate.
    EXPECT_DEATH(
        {
            register_host_route("deathtest", "twice", std::make_shared<EchoHandler>());
            register_host_route("deathtest", "twice", std::make_shared<EchoHandler>());
        },
        "duplicate effective route registration for host.deathtest.twice");
}

TEST(HostRoutePayloads, InputErrorsAndResultText)
{
    // Absent input and unreadable input are told apart by their messages.
    auto missing = parse_input_value(std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), NyAppError::Kind::InvalidParameter);
    EXPECT_EQ(missing.error().text(), "Missing input");

    auto broken = parse_input_value("{");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("Invalid input JSON: ")) << broken.error().text();

    // The value is written as plain JSON, with neither the slash nor the angle brackets escaped.
    auto text = serialize_result(json::Value("</script>"));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<HostOutput::Json>(text->value).text, R"("</script>")");

    // An error given instead of a value comes out unchanged.
    auto passed = serialize_result(std::unexpected(NyAppError::runtime("boom")));
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error(), NyAppError::runtime("boom"));
}

TEST(HostRoutePayloads, StreamDeliversEventsInOrderAndReportsAGoneConsumer)
{
    // Both sends succeed before anything is read, so the stream holds events until they are
    // fetched.
    auto [context, output] = make_host_stream();
    ASSERT_TRUE(context.send(json::Value(1)));
    ASSERT_TRUE(context.send(json::Value("two")));
    // Refers into output, so it must not be used once output has been moved away below.
    auto& stream = std::get<HostStream>(output.value);
    EXPECT_EQ(stream.try_recv().value->value().json, "1");
    EXPECT_EQ(stream.try_recv().value->value().json, R"("two")");

    { auto gone = std::move(output); }
    // The block above moved the stream into a local and destroyed it. The sender learns of this
    // from the result of its next send.
    auto closed = context.send(json::Value(3));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), NyAppError::bridge("Stream closed"));
}

TEST(HostRoutePayloads, CancelSignalFiresWhenTheTriggerIsDropped)
{
    auto [trigger, signal] = make_cancel_signal();
    EXPECT_FALSE(is_cancelled(signal));
    { auto dropped = std::move(trigger); }
    // Dropping the trigger is enough to cancel, so whoever holds it must keep it alive for as long
    // as the work should go on.
    EXPECT_TRUE(is_cancelled(signal));
}

}
}
