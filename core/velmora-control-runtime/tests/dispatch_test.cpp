/*
 * Checks how a control request travels: from a raw line through the gate to a route, and back as a
 * response, with the activity recorded on the way. Fake handlers that answer with their own names
 * stand in for the real routes, so a response tells which one took the request. Registered
 * namespaces, the activity session and the list of seen calls are shared by the whole process, so
 * a test clears or registers what it depends on before using it. The PNG header reader is checked
 * at the end.
 */
#include <velmora/control_runtime/activity.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/extra.h>
#include <velmora/control_runtime/util.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>

#include "activity_recorder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace velmora::control_runtime {
namespace {

// The id is fixed so that route_of can check that it comes back in the response.
ControlRequest request(std::string method, std::optional<Value> params = std::nullopt)
{
    ControlRequest r;
    r.id = "r-1";
    r.method = std::move(method);
    if (params)
        r.params = OptionalValue(std::move(*params));
    return r;
}

std::string wire(ControlResponse const& response) { return control_protocol::write_message(response); }

TEST(CommandResult, OnlyTheExactPrefixOfAKnownCodeSelectsIt)
{
    struct Case {
        std::string failure;
        std::string_view code;
        std::string_view message;
    };
    // Only the first prefix is taken off, so "(usage): (timeout): both" keeps "(timeout): both" as
    // its message. An unknown code, a missing space after the colon or another letter case leaves
    // the whole text as the message, under request_failed.
    Case const cases[] = {
        { "(failed): App metadata task failed", "failed", "App metadata task failed" },
        { "(not_open): nyapp is not open: a", "not_open", "nyapp is not open: a" },
        { "(usage): (timeout): both", "usage", "(timeout): both" },
        { "(bogus): x", "request_failed", "(bogus): x" },
        { "(failed):x", "request_failed", "(failed):x" },
        { "(FAILED): x", "request_failed", "(FAILED): x" },
        { "plain", "request_failed", "plain" },
    };
    for (auto const& c : cases) {
        // The failure is wrapped as an unexpected value, the form in which handlers return it.
        auto response = command_result("7", std::unexpected(command_failure(c.failure)));
        ASSERT_TRUE(response.error) << c.failure;
        EXPECT_EQ(response.id, "7");
        EXPECT_EQ(response.error->code, c.code) << c.failure;
        EXPECT_EQ(response.error->message, c.message) << c.failure;
        // Told inside a longer failure, it reads as it was written.
        EXPECT_EQ(failure_text(*response.error), c.failure);
    }
    // Members keep the order in which they were given: b stays before a.
    EXPECT_EQ(wire(command_result("7", Value { { "b", 1 }, { "a", 2 } })), R"({"type":"response","id":"7","result":{"b":1,"a":2}})");
}

// Each fake handler answers with its own name, so a response says which route took it.
std::mutex seen_lock;
// Written under seen_lock by the fake handlers as "name:method". It collects calls from one test
// to the next, so a test that reads it clears it first.
std::vector<std::string> seen;

// The name and the decision to decline are template parameters, so each combination is a plain
// function without captures that fits a route slot or a namespace registration.
template<char const* Name, bool Declines>
HandlerOutcome named(std::string_view method, OptionalValue)
{
    {
        // The call is noted before the handler may decline, so declined calls appear in the list
        // too.
        std::lock_guard guard(seen_lock);
        seen.push_back(std::string(Name) + ":" + std::string(method));
    }
    if (Declines)
        return std::nullopt;
    return CommandResult(Value(Name));
}

// A string literal cannot be a template argument, but an array with static storage can, hence
// these named constants.
constexpr char APP[] = "app", PAGE[] = "browser_page", BROWSER[] = "browser", NAV[] = "nav", NYPAGE[] = "nyapp_page",
               RUNNER[] = "runner", NYAPP[] = "nyapp", PRODUCT[] = "product";

// The position in the table decides which methods a handler receives, so this order has to match
// the members of Routes.
Routes answering_routes()
{
    return { named<APP, false>, named<PAGE, false>, named<BROWSER, false>, named<NAV, false>, named<NYPAGE, false>,
        named<RUNNER, false>, named<NYAPP, false> };
}

// Reduces a response to one string: the handler's name on success, "code: message" on an error,
// and "(none)" when there is neither. The id is checked on each call.
std::string route_of(std::string method, Routes const& routes)
{
    auto response = dispatch(request(std::move(method)), routes);
    EXPECT_EQ(response.id, "r-1");
    if (response.error)
        return response.error->code + ": " + response.error->message;
    return response.result ? response.result->get<std::string>() : "(none)";
}

TEST(Dispatch, RoutesInTheFixedOrder)
{
    extra::register_control_namespace("function", named<PRODUCT, false>);
    auto const routes = answering_routes();
    struct Case {
        std::string_view method;
        std::string_view route;
    };
    // The fake page handler would accept any method, so browser.tabs reaching "browser" shows that
    // the dispatcher picks page methods by name and does not simply offer everything to the page
    // first. The more specific nyapp.nav and nyapp.page win over nyapp. A namespace matches as a
    // whole word: "function" alone is routed, while "apps.list" is not taken for app.
    Case const cases[] = {
        { "app.windows", "app" },
        { "browser.text", "browser_page" },
        { "browser.console.clear", "browser_page" },
        { "browser.tabs", "browser" },
        { "nyapp.nav.to", "nav" },
        { "nyapp.page.current", "nyapp_page" },
        { "runner.get", "runner" },
        { "nyapp.list", "nyapp" },
        { "function.list", "product" },
        { "function", "product" },
        { "control.x", "unknown_method: unknown method: control.x" },
        { "desktop.click", "unknown_method: unknown method: desktop.click" },
        { "session", "unknown_method: unknown method: session" },
        { "apps.list", "unknown_method: unknown method: apps.list" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(route_of(std::string(c.method), routes), c.route) << c.method;
}

TEST(Dispatch, DecliningRoutesPassTheMethodOnWithItsParams)
{
    // The product namespace declines as well, so nothing after it can answer for brevon.x.
    extra::register_control_namespace("brevon", named<PRODUCT, true>);
    // The two empty slots are navigation and the runner.
    Routes declining { named<APP, true>, named<PAGE, true>, named<BROWSER, true>, nullptr, named<NYPAGE, true>, nullptr,
        named<NYAPP, true> };
    seen.clear();
    EXPECT_EQ(route_of("browser.screenshot", declining), "unknown_method: unknown method: browser.screenshot");
    // Both browser routes were asked once, in order, and each received the full method name.
    EXPECT_EQ(seen, (std::vector<std::string> { "browser_page:browser.screenshot", "browser:browser.screenshot" }));
    EXPECT_EQ(route_of("brevon.x", declining), "unknown_method: unknown method: brevon.x");
    // The navigation and runner prefixes never fall through to the later routes.
    EXPECT_EQ(route_of("nyapp.nav.bogus", declining), "request_failed: unknown nyapp nav handler: nyapp.nav.bogus");
    // An empty runner slot gives the same kind of failure as an unknown runner method, and not
    // unknown_method.
    EXPECT_EQ(route_of("runner.bogus", declining), "request_failed: unknown runner handler: runner.bogus");

    // echo answers the params as sent, member order kept, and nothing without params.
    auto echoed = dispatch(request("echo", Value::parse(R"({"b":1,"a":2})")), declining);
    EXPECT_EQ(wire(echoed), R"({"type":"response","id":"r-1","result":{"b":1,"a":2}})");
    // Without params the response carries neither a result nor an error, only the id.
    EXPECT_EQ(wire(dispatch(request("echo"), declining)), R"({"type":"response","id":"r-1"})");
}

TEST(Extra, ReservedNamesStopTheProcessAndReRegistrationReplaces)
{
    // The expected list of names further down is exact, so registrations left by other tests have
    // to go first.
    extra::clear_for_testing();
    // The death check runs its statement in a child process, so this process keeps running and its
    // registry stays as it was.
    EXPECT_DEATH(extra::register_control_namespace("nyapp", named<PRODUCT, false>), "control namespace `nyapp` is reserved by Velmora");
    EXPECT_DEATH(extra::register_control_namespace("echo", named<PRODUCT, false>), "control namespace `echo` is reserved by Velmora");
    // Reserved names are compared with their case, so "Echo" is accepted where "echo" is not.
    extra::register_control_namespace("Echo", named<PRODUCT, true>);
    extra::register_control_namespace("function", named<PRODUCT, true>);
    // The second registration replaces the first but keeps its place. The first would decline, so
    // the "product" answer below can only come from this one.
    extra::register_control_namespace("function", named<PRODUCT, false>);
    extra::register_control_namespace("a.b", named<PRODUCT, false>);
    EXPECT_EQ(extra::registered_names(), (std::vector<std::string> { "Echo", "function", "a.b" }));
    // The route table is empty, so the answer has to come from the registered namespace.
    EXPECT_EQ(route_of("function.list", {}), "product");
    // The namespace of a method ends at its first dot. "a.b" is looked up as "a", so the name
    // registered with a dot is listed but not reached.
    EXPECT_EQ(route_of("a.b", {}), "unknown_method: unknown method: a.b");
    EXPECT_TRUE(extra::is_registered_host_namespace("function"));
    // echo is built in and does not count as a namespace registered by the host.
    EXPECT_FALSE(extra::is_registered_host_namespace("echo"));
}

// The gate returns the text of its refusal, or nothing when the method may pass. It judges only
// what the configuration declares: desktop.click passes with computer use although the routing
// test has no route for it.
TEST(Gate, AdmitsWhatTheConfigurationDeclares)
{
    extra::register_control_namespace("function", named<PRODUCT, false>);
    app_context::AppConfig bare;
    // Builds a configuration with a capabilities section present, even when all three flags are
    // false. The bare one above has no such section set.
    auto with = [](bool app_use, bool computer_use, bool browser_use) {
        app_context::AppConfig config;
        config.capabilities = app_context::CapabilitiesConfig {};
        config.capabilities->app_use = app_use;
        config.capabilities->computer_use = computer_use;
        config.capabilities->browser_use = browser_use;
        return config;
    };
    auto const none = with(false, false, false), app = with(true, false, false), computer = with(false, true, false),
               browser = with(false, false, true);
    struct Case {
        std::string_view method;
        app_context::AppConfig const* config;
        std::string_view refusal; // empty: admitted
    };
    // Without a configuration, echo and the product's own namespace still pass, while app.doctor
    // is refused. Computer use also admits app.mouse, but not the browser. Being declared is not
    // enough for each method: with app use on, app.doctor passes and app.focus is still refused.
    Case const cases[] = {
        { "echo", nullptr, "" },
        { "function.list", nullptr, "" },
        { "app.doctor", nullptr, "this product has no configuration to declare capabilities in" },
        { "nyapp.list", &bare, "nyapp is not declared by this product" },
        { "app.focus", &bare, "app is not declared by this product" },
        { "app.mouse", &computer, "" },
        { "browser.tabs", &computer, "browserUse is not declared by this product" },
        { "browser.tabs", &browser, "" },
        { "desktop.click", &app, "computerUse is not declared by this product" },
        { "desktop.click", &computer, "" },
        { "app.focus", &app, "app.focus is not exposed by product control" },
        { "app.applink", &computer, "app.applink is not exposed by product control" },
        { "app.doctor", &app, "" },
        { "app.windows", &none, "appUse is not declared by this product" },
        { "nyapp.list", &computer, "nyapp.list is available only through a development session" },
        { "runner.get", &computer, "runner is not declared by this product" },
        { "session.x", &computer, "session is not declared by this product" },
        { "control", &computer, "control is not declared by this product" },
    };
    // An admitted method yields no text, which value_or turns into the empty refusal in the table.
    for (auto const& c : cases)
        EXPECT_EQ(gate(c.method, c.config).value_or(""), c.refusal) << c.method;
}

TEST(DispatchLine, AnswersUnreadableLinesAndRecordsActivityExceptEcho)
{
    // Must exist before the first line is dispatched. It also ends a session left open, so the
    // counts below start from zero.
    testing::ActivityRecorder recorder;

    // No id could be read from this line, so the response carries an empty one.
    EXPECT_EQ(wire(dispatch_line("nope")),
        R"({"type":"response","id":"","error":{"code":"bad_request","message":"expected ident at line 1 column 2"}})");
    // A message of the wrong type is answered with an empty id too, although it has an id of its
    // own.
    EXPECT_EQ(wire(dispatch_line(R"({"type":"response","id":"4"})")),
        R"({"type":"response","id":"","error":{"code":"unsupported","message":"the control socket takes requests"}})");
    EXPECT_EQ(wire(dispatch_line(R"({"type":"request","id":"e","method":"echo","params":[1]})")),
        R"({"type":"response","id":"e","result":[1]})");
    // Neither the two refused lines nor the echo opened a session or left an event.
    EXPECT_EQ(recorder.count(), 0u);

    // No configuration declares the "session" namespace, whether or not this process has
    // loaded one: the gate refuses it with its own text, and the refusal is activity.
    auto const refusal = gate("session.x", app_context::app_config());
    // The refusal text is read through below, so the test stops here if the gate admits the
    // method.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(wire(dispatch_line(R"({"type":"request","id":"w","method":"session.x"})")),
        R"({"type":"response","id":"w","error":{"code":"not_declared","message":")" + *refusal + R"("}})");
    auto const events = recorder.events();
    // The first recorded request opens a session, so one refused line leaves two events: the start
    // and the request itself.
    ASSERT_EQ(events.size(), 2u);
    auto const& started = std::get<activity::SessionStarted>(events[0]);
    auto const& handled = std::get<activity::RequestHandled>(events[1]);
    EXPECT_EQ(handled.session, started.session);
    EXPECT_EQ(activity::current_session(), started.session);
    EXPECT_EQ(handled.method, "session.x");
    EXPECT_EQ(handled.namespace_name, "session");
    EXPECT_EQ(handled.error_code, "not_declared");
    // A method that no route serves is still recorded as one that changes something.
    EXPECT_EQ(handled.changes, true);
}

// The reading bound to an element's very node is the browser's own approval's: a peer of the
// socket is refused it before any route runs, whatever the gate admits; in process it is routed.
TEST(DispatchLine, RefusesABoundReadingFromTheSocket)
{
    // The bind value is inserted as raw JSON, so the cases can try a boolean, a number and a
    // string.
    auto const line_of = [](std::string_view bind) {
        return R"({"type":"request","id":"b","method":"browser.snapshot","params":{"tab_id":"t","bind":)" + std::string(bind) + "}}";
    };
    // A value other than false or null counts as asking for the bound reading, so 1 and "yes" are
    // refused just like true.
    for (auto const* bind : { "true", "1", "\"yes\"" }) {
        auto const line = line_of(bind);
        auto const answer = dispatch_line(line);
        ASSERT_TRUE(answer.error) << line;
        EXPECT_EQ(answer.error->code, "usage") << line;
        // Other failures share the usage code, so the message is checked as well, to show that
        // this refusal is about the socket.
        EXPECT_NE(answer.error->message.find("control socket"), std::string::npos);
    }
    // These requests may still fail for another reason, such as the gate, so the only thing ruled
    // out is a usage error.
    for (auto const* bind : { "false", "null" }) {
        auto const line = line_of(bind);
        auto const answer = dispatch_line(line);
        EXPECT_TRUE(!answer.error || answer.error->code != "usage") << line;
    }
    // Only the first two slots are given; the page handler is the second one, and the rest stay
    // empty.
    Routes const routes { nullptr, named<PAGE, false> };
    // Calling dispatch directly skips the check made on a line from the socket, so bind reaches
    // the page handler.
    auto const in_process = dispatch(request("browser.snapshot", Value { { "tab_id", "t" }, { "bind", true } }), routes);
    // The streamed message is evaluated only when the assertion fails, which is exactly when there
    // is an error to read.
    ASSERT_FALSE(in_process.error) << in_process.error->message;
    EXPECT_EQ(in_process.result->get<std::string>(), "browser_page");
}

TEST(Activity, SessionsOpenRefreshAndEndByTheirRules)
{
    extra::register_control_namespace("function", named<PRODUCT, false>);
    testing::ActivityRecorder recorder;
    using Clock = std::chrono::steady_clock;

    EXPECT_EQ(activity::method_changes("browser.click"), true);
    EXPECT_EQ(activity::method_changes("browser.tabs"), false);
    EXPECT_EQ(activity::method_changes("app.windows"), false);
    EXPECT_EQ(activity::method_changes("app.focus"), true);
    // For a product's own method the answer is unknown, not false. The registration above is what
    // makes "function" such a namespace.
    EXPECT_EQ(activity::method_changes("function.list"), std::nullopt);
    // nyapp.list counts as a change, unlike the listings of tabs and windows above.
    EXPECT_EQ(activity::method_changes("nyapp.list"), true);

    // A stop with no session moves the last end: a request that began before it is ignored.
    auto const before = Clock::now();
    activity::end(activity::SessionEndReason::Stopped);
    activity::record_request("app.windows", before, std::nullopt);
    EXPECT_EQ(recorder.count(), 0u);

    // The start time is taken after the stop, so this request does open a session. The next one
    // joins it, which gives three events: one start and two requests.
    activity::record_request("app.windows", Clock::now(), std::nullopt);
    activity::record_request("browser.click", Clock::now(), std::nullopt);
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 3u);
    auto const first = std::get<activity::SessionStarted>(events[0]).session;
    EXPECT_EQ(std::get<activity::RequestHandled>(events[1]).session, first);
    EXPECT_EQ(std::get<activity::RequestHandled>(events[2]).session, first);
    activity::end(activity::SessionEndReason::Reset);
    // The list is read straight after the end, so the event has to be delivered before end()
    // returns.
    events = recorder.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<activity::SessionEnded>(events[3]).session, first);
    EXPECT_EQ(std::get<activity::SessionEnded>(events[3]).reason, activity::SessionEndReason::Reset);

    // Quiet for the idle limit: the watcher ends the next session by itself.
    activity::set_idle_limit_for_testing(std::chrono::milliseconds(200));
    // Set after the limit was shortened, this request opens the second session, and no further
    // request follows to keep it open.
    activity::record_request("app.windows", Clock::now(), std::nullopt);
    auto const deadline = Clock::now() + std::chrono::seconds(5);
    // The seventh event is the idle end: four so far, then the start, the request and the end. The
    // watcher runs on its own, so the test polls for it, and the deadline of 5 seconds turns a
    // missing event into a failed count instead of a hang.
    while (recorder.count() < 7 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    events = recorder.events();
    ASSERT_EQ(events.size(), 7u);
    auto const second = std::get<activity::SessionStarted>(events[4]).session;
    // Session ids grow, so a later session can be told from an earlier one.
    EXPECT_GT(second, first);
    auto const& idle = std::get<activity::SessionEnded>(events[6]);
    EXPECT_EQ(idle.session, second);
    EXPECT_EQ(idle.reason, activity::SessionEndReason::Idle);
    // After the idle end no session is current until another request opens one.
    EXPECT_EQ(activity::current_session(), std::nullopt);
}

TEST(PngDimensions, ReadsTheHeaderChunkOnly)
{
    // The width bytes 0x0500 give 1280 and the height bytes 0x0320 give 800. The explicit length
    // keeps the zero bytes inside the string.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x05\x00\0\0\x03\x20", 24);
    EXPECT_EQ(png_dimensions(header), (std::pair<std::uint32_t, std::uint32_t> { 1280, 800 }));
    // One byte short cuts off the end of the height, so no size is given at all, not even the
    // width.
    EXPECT_EQ(png_dimensions(header.substr(0, 23)), std::nullopt);
    auto other_chunk = header;
    // The size bytes stay in place; only the chunk type differs, and that is enough to refuse the
    // picture.
    other_chunk.replace(12, 4, "IDAT");
    EXPECT_EQ(png_dimensions(other_chunk), std::nullopt);
    // At 34 bytes the input is long enough, so it is the signature that fails here and not the
    // length.
    EXPECT_EQ(png_dimensions(std::string("\xff\xd8\xff\xe0", 4) + std::string(30, '\0')), std::nullopt);
}

}
}
