/*
 * Drives session opening, navigation and closing through a controller wired to a FakeCore. The
 * fixture builds both, records event names in order and offers an open helper that catches the
 * completion. A plain open publishes willOpen, asks the interceptor if one is set, has the core
 * create the page, records the session and then publishes didOpen; the tests cut in at several of
 * these points and check what has happened so far. State put into the fake before a call, such as
 * session ids, the current page or hosts, decides which path the call takes.
 */
#include "nyapp/fake_core.h"

#include <velmora/ui/nyapp/sessions/controller.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>

#include <velmora/ui/nyapp/sessions/bookkeeping.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::ui::nyapp::controller_test {
using velmora::ui::nyapp::testing::FakeCore;

namespace {

// Members are initialised in declaration order, and that order matters: the core needs the fake,
// the controller needs the core, and the subscription needs both the controller and the event
// list. Destruction runs the other way, so the subscription goes before the list its callback
// writes to.
struct NyAppControllerTest : ::testing::Test {
    std::shared_ptr<FakeCore> fake = std::make_shared<FakeCore>();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    std::optional<std::string> current_page;
    std::map<NyAppHostViewID, std::shared_ptr<NyAppHostMountTarget>> hosts;
    // The callbacks capture the fixture and read its members when they are called, so a test can
    // change the current page or add a host after the controller exists. An unregistered host id
    // resolves to null.
    std::shared_ptr<NyAppController> controller = NyAppController::create({
        .core = core,
        .current_page_instance_id = [this](std::string const&, std::uint64_t) { return current_page; },
        .resolve_host_view = [this](NyAppHostViewID const& id) -> std::shared_ptr<NyAppHostMountTarget> {
            auto it = hosts.find(id);
            return it == hosts.end() ? nullptr : it->second;
        },
        .runtime_home_app_id = {},
    });
    std::vector<std::string> events;
    Subscription subscription = controller->subscribe([this](NyAppControllerEvent const& event) {
        // An event serialises to an object whose first key is its name, and only that key is kept.
        // Tests therefore compare names and order; those that need an event's contents add their
        // own subscription.
        events.push_back(nlohmann::json::parse(to_json(event)).begin().key());
    });

    // The two layers of the result answer different questions. An empty optional means the
    // completion has not run by the time the call returns, while the expected inside holds the
    // session or the error. Tests check the outer layer first, as in `result && !*result` for an
    // open that was answered with a failure.
    std::optional<std::expected<NyAppSession, NyAppErrorPayload>> open(NyAppOpenRequest request)
    {
        std::optional<std::expected<NyAppSession, NyAppErrorPayload>> result;
        controller->open(std::move(request), [&](auto outcome) { result = std::move(outcome); });
        return result;
    }
};

NyAppOpenRequest request(std::string app, UserInfo info = {})
{
    return { std::move(app), "/index", NyAppOpenPresentation::Normal, std::nullopt, std::move(info) };
}

// Mount target that answers before mount returns. It notes the session, runs the optional hook and
// only then reports success or failure, so the hook sees the controller while the mount is still
// unfinished.
struct Host : NyAppHostMountTarget {
    bool fail = false;
    std::vector<NyAppSession> mounted;
    std::function<void()> during;
    void mount(NyAppSession const& session, bool, MountDone done) override
    {
        mounted.push_back(session);
        if (during)
            during();
        if (fail)
            done(std::unexpected(NyAppErrorPayload { "webview_not_ready", "no", std::nullopt }));
        else
            done({});
    }
};

}

TEST_F(NyAppControllerTest, OpenOfAnAppTheCoreDoesNotRunFailsWithoutWillOpen)
{
    // No session id was put into the fake for this app, so the open fails at the lookup, before
    // willOpen is published. The later refusals in this file do follow a willOpen.
    auto result = open(request("ghost"));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, "OPEN_REJECTED");
    EXPECT_EQ(result->error().message, "no session available for ghost");
    EXPECT_EQ(events, (std::vector<std::string> { "didFailOpen" }));
}

TEST_F(NyAppControllerTest, SuccessfulOpenRecordsThePageInstanceBeforeDidOpen)
{
    fake->sessions["app"] = 7;
    std::size_t sessions_at_did_open = 0;
    // Samples the session count inside the event itself. Checking after the open would not show
    // whether the session was recorded before or after didOpen went out.
    auto watch = controller->subscribe([&](NyAppControllerEvent const& event) {
        if (std::holds_alternative<NyAppControllerEvent::DidOpen>(event.value))
            sessions_at_did_open = controller->sessions().size();
    });
    auto result = open(request("app", { { "k", NyAppJSONValue::number(1) } }));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->id.raw_value, 7u);
    EXPECT_EQ((*result)->page_instance_id(), "page-1");
    // The caller's user info survives next to the page instance id, which the controller adds to
    // the same map.
    EXPECT_EQ((*result)->user_info.at("k"), NyAppJSONValue::number(1));
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didOpen" }));
    EXPECT_EQ(sessions_at_did_open, 1u);
    EXPECT_EQ(fake->calls_of("create"), (std::vector<std::string> { "create app /index 7 0 " }));
    EXPECT_EQ(core->session_id_for("app"), 7u);
}

TEST_F(NyAppControllerTest, RefusedCoreOpenEmitsDidFailOpen)
{
    fake->sessions["app"] = 7;
    // With no page instance to hand out, the fake core refuses the create call. That comes after
    // willOpen, so the failure is the second event, and no session may be left behind.
    fake->created_page_instance.clear();
    auto result = open(request("app"));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message, "open was rejected for app");
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didFailOpen" }));
    EXPECT_TRUE(controller->sessions().empty());
}

TEST_F(NyAppControllerTest, EmptyPanelIdIsNoPanelForTheInterceptorButReachesTheCore)
{
    fake->sessions["app"] = 4;
    std::optional<std::string> payload;
    controller->set_interceptor(NyAppControllerInterceptor::WillOpen,
        [&](NyAppInterceptContext const& context, NyAppController::DecisionDone done) {
            payload = context.payload.text();
            EXPECT_EQ(context.controller_id, controller->id());
            done(std::nullopt);
        });
    std::optional<NyAppSession> opened;
    controller->handle_open("app", "/p", std::nullopt, 4, NyAppOpenPresentation::Panel, "", {},
        [&](std::optional<NyAppSession> session) { opened = std::move(session); });
    ASSERT_TRUE(opened);
    // The empty panel id is left out of the interceptor's payload altogether, so an interceptor
    // sees the same thing as for an open without a panel.
    EXPECT_EQ(payload, R"({"appId":"app","path":"/p","presentation":"panel"})");
    EXPECT_EQ(fake->calls_of("create"), (std::vector<std::string> { "create app /p 4 1 " }));
}

TEST_F(NyAppControllerTest, InterceptorDecisions)
{
    fake->sessions["app"] = 4;
    // Replaces the interceptor with one that answers at once with the given decision. The decision
    // is captured by value because the lambda outlives this call.
    auto decide = [&](std::optional<NyAppInterceptDecision> decision) {
        controller->set_interceptor(NyAppControllerInterceptor::WillOpen,
            [decision](NyAppInterceptContext const&, NyAppController::DecisionDone done) { done(decision); });
    };

    decide(NyAppInterceptDecision { NyAppInterceptDecision::Reject { "not now" } });
    auto rejected = open(request("app"));
    ASSERT_TRUE(rejected && !*rejected);
    // The interceptor's own reason, "not now", does not reach the caller; the message is the same
    // as when the core refuses.
    EXPECT_EQ(rejected->error().message, "open was rejected for app");
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didFailOpen" }));

    events.clear();
    decide(NyAppInterceptDecision { NyAppInterceptDecision::Handled {} });
    auto handled = open(request("app", { { "k", NyAppJSONValue::string("v") } }));
    ASSERT_TRUE(handled && *handled);
    EXPECT_EQ((*handled)->user_info.size(), 1u) << "a handled open adds no page instance";
    // Handled means the interceptor took care of the open. The controller reports success and
    // publishes didOpen without asking the core for a page, which is why user info still holds
    // only the caller's one entry.
    EXPECT_TRUE(fake->calls_of("create").empty());
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didOpen" }));

    events.clear();
    // This id is never added to the host map, so resolving it gives null and the mount cannot
    // start.
    NyAppHostViewID gone;
    decide(NyAppInterceptDecision { NyAppInterceptDecision::MountInHost { gone } });
    std::vector<NyAppErrorPayload> failures;
    auto watch = controller->subscribe([&](NyAppControllerEvent const& event) {
        if (auto* failed = std::get_if<NyAppControllerEvent::DidFailOpen>(&event.value))
            failures.push_back(failed->error);
    });
    // The two audiences get different errors: the completion sees the general OPEN_REJECTED, while
    // the didFailOpen event carries the specific HOST_VIEW_UNAVAILABLE.
    EXPECT_TRUE(open(request("app")).value().error().code == "OPEN_REJECTED");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, "HOST_VIEW_UNAVAILABLE");
    EXPECT_EQ(failures[0].message, "host view " + gone.raw_value.to_string() + " is not registered");
}

TEST_F(NyAppControllerTest, FailedHostMountIsLoggedAndTheOpenStands)
{
    fake->sessions["app"] = 4;
    auto host = std::make_shared<Host>();
    host->fail = true;
    bool recorded_while_mounting = false;
    // Runs in the middle of the mount and shows that the session is recorded before the host is
    // asked to mount it, so a host may look it up.
    host->during = [&] { recorded_while_mounting = controller->sessions().size() == 1; };
    NyAppHostViewID id;
    hosts[id] = host;
    controller->set_interceptor(NyAppControllerInterceptor::WillOpen,
        [id](NyAppInterceptContext const&, NyAppController::DecisionDone done) {
            done(NyAppInterceptDecision { NyAppInterceptDecision::MountInHost { id } });
        });
    auto result = open(request("app"));
    // A host that exists but fails to mount does not undo the open. The caller still gets a
    // session and didOpen is published; the failure shows only in the log. Contrast an
    // unregistered host, which fails the open.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(host->mounted.size(), 1u);
    EXPECT_TRUE(recorded_while_mounting);
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didOpen" }));
    ASSERT_EQ(fake->logs.size(), 1u);
    EXPECT_TRUE(fake->logs[0].second.starts_with("NyAppController: mountInHost failed for app session=4\n")) << fake->logs[0].second;
}

TEST_F(NyAppControllerTest, AsynchronousInterceptorHoldsTheOpenUntilItAnswers)
{
    fake->sessions["app"] = 4;
    NyAppController::DecisionDone pending;
    // Keeps the completion instead of calling it, which leaves the open suspended after willOpen
    // until the test answers.
    controller->set_interceptor(NyAppControllerInterceptor::WillOpen,
        [&](NyAppInterceptContext const&, NyAppController::DecisionDone done) { pending = std::move(done); });
    auto result = open(request("app"));
    EXPECT_FALSE(result);
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen" }));
    // An empty decision means no objection, so the open carries on from where it stopped and
    // publishes didOpen.
    pending(std::nullopt);
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didOpen" }));
}

TEST_F(NyAppControllerTest, OpenSyncRefusals)
{
    // A synchronous open cannot wait for an interceptor. Even one for closing, which would answer
    // at once, makes it refuse, and it does so before any event is published.
    controller->set_interceptor(NyAppControllerInterceptor::ShouldClose,
        [](NyAppInterceptContext const&, NyAppController::DecisionDone done) { done(std::nullopt); });
    auto unsupported = controller->open_sync(request("app"), 3, std::nullopt);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().code, "SYNC_OPEN_UNSUPPORTED");
    EXPECT_TRUE(events.empty());

    controller->set_interceptor(NyAppControllerInterceptor::ShouldClose, nullptr);
    // Session id 0 counts as no session and gives the same message as a failed lookup, again
    // without willOpen.
    auto zero = controller->open_sync(request("app"), 0, std::nullopt);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "no session available for app");
    EXPECT_EQ(events, (std::vector<std::string> { "didFailOpen" }));

    events.clear();
    // The fake has no session for this app, yet the open succeeds: here the caller supplies the
    // session id, and the page instance id too.
    auto opened = controller->open_sync(request("app"), 3, "given");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->page_instance_id(), "given");
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didOpen" }));
}

TEST_F(NyAppControllerTest, OpenHomeAppUsesTheRecordedHomeIdOrFails)
{
    std::optional<std::expected<NyAppSession, NyAppErrorPayload>> result;
    controller->open_home_app("/", [&](auto outcome) { result = std::move(outcome); });
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().code, "HOME_APP_UNAVAILABLE");
    EXPECT_EQ(result->error().message, "No home app is available in the current runtime");
    // Without a home id the call fails before an open begins, so not even didFailOpen is
    // published.
    EXPECT_TRUE(events.empty());

    core->set_home_nyapp_id("home");
    // The recorded home id only names the app. The open that follows still needs a session for it
    // in the core.
    fake->sessions["home"] = 1;
    controller->open_home_app("/", [&](auto outcome) { result = std::move(outcome); });
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->app_id, "home");
}

TEST_F(NyAppControllerTest, NavigationUpdatesTheSessionAndAnnouncesIt)
{
    // Navigating an unknown session returns false and writes a log line; it does not create the
    // session.
    EXPECT_FALSE(controller->navigate_returning_success({ NyAppSessionID { 5 }, "/x", std::nullopt, NyAppAnimation::Push }));
    ASSERT_EQ(fake->logs.size(), 1u);
    EXPECT_EQ(fake->logs[0].second, "NyAppController: navigate: unknown session NyAppSessionID(rawValue: 5)");

    fake->sessions["app"] = 5;
    ASSERT_TRUE(controller->open_sync(request("app"), 5, "first"));
    events.clear();
    // The session was opened with page instance "first". With no current page to report,
    // navigation must remove that id rather than keep it, since it belongs to the page just left.
    current_page.reset();
    std::optional<NyAppControllerEvent::DidNavigate> seen;
    auto watch = controller->subscribe([&](NyAppControllerEvent const& event) {
        if (auto* navigated = std::get_if<NyAppControllerEvent::DidNavigate>(&event.value))
            seen = *navigated;
    });
    EXPECT_TRUE(controller->navigate_returning_success({ NyAppSessionID { 5 }, "/x", std::nullopt, NyAppAnimation::Push }));
    auto const& session = controller->sessions().at(NyAppSessionID { 5 });
    EXPECT_EQ(session.path, "/x");
    EXPECT_FALSE(session.user_info.contains("pageInstanceId"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->page_instance_id, std::nullopt);
    EXPECT_EQ(seen->animation, NyAppAnimation::Push);

    // Once the callback reports a page again, the next navigation stores its id: "first", then
    // none, then "second".
    current_page = "second";
    EXPECT_TRUE(controller->navigate_returning_success({ NyAppSessionID { 5 }, "/y", std::nullopt, NyAppAnimation::None }));
    EXPECT_EQ(controller->sessions().at(NyAppSessionID { 5 }).page_instance_id(), "second");
}

TEST_F(NyAppControllerTest, CloseAndHandleClose)
{
    fake->sessions["app"] = 5;
    ASSERT_TRUE(controller->open_sync(request("app"), 5, std::nullopt));
    events.clear();

    std::optional<std::string> payload;
    controller->set_interceptor(NyAppControllerInterceptor::ShouldClose,
        [&](NyAppInterceptContext const& context, NyAppController::DecisionDone done) {
            payload = context.payload.text();
            done(NyAppInterceptDecision { NyAppInterceptDecision::Reject { "busy" } });
        });
    std::optional<bool> closed;
    controller->close(NyAppSessionID { 5 }, [&](bool ok) { closed = ok; });
    // A rejected close changes nothing: the session stays, no event goes out and the core is not
    // told.
    EXPECT_EQ(closed, false);
    // The session id travels as a JSON floating-point number, so 5 appears as 5.0 in the payload.
    EXPECT_EQ(payload, R"({"sessionId":5.0})");
    EXPECT_EQ(controller->sessions().size(), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(fake->calls_of("closed").empty());

    controller->handle_close("other", 5, [&](bool ok) { closed = ok; });
    EXPECT_EQ(closed, false);

    controller->set_interceptor(NyAppControllerInterceptor::ShouldClose, nullptr);
    // A close that starts in the controller must inform the core, which the recorded "closed app
    // 5" call shows.
    controller->close(NyAppSessionID { 5 }, [&](bool ok) { closed = ok; });
    EXPECT_EQ(closed, true);
    EXPECT_EQ(events, (std::vector<std::string> { "didClose" }));
    EXPECT_EQ(fake->calls_of("closed"), (std::vector<std::string> { "closed app 5" }));

    ASSERT_TRUE(controller->open_sync(request("app"), 5, std::nullopt));
    events.clear();
    // This close comes from the core. The session is dropped in the same way, but the core is not
    // told again, so the count of closed calls stays at 1 from the earlier close.
    controller->handle_close("app", 5, [&](bool ok) { closed = ok; });
    EXPECT_EQ(closed, true);
    EXPECT_EQ(fake->calls_of("closed").size(), 1u) << "the core closed this one itself";
}

TEST_F(NyAppControllerTest, DiscardForgetsSilently)
{
    fake->sessions["app"] = 5;
    ASSERT_TRUE(controller->open_sync(request("app"), 5, std::nullopt));
    events.clear();
    // Both the app and the session id have to match; the right id under another app's name removes
    // nothing.
    EXPECT_FALSE(controller->discard_session("other", 5));
    EXPECT_TRUE(controller->discard_session("app", 5));
    EXPECT_TRUE(events.empty());
    std::optional<bool> closed;
    // The session is already gone, so a close arriving afterwards reports false.
    controller->handle_close("app", 5, [&](bool ok) { closed = ok; });
    EXPECT_EQ(closed, false);
}

TEST_F(NyAppControllerTest, SubscribersGetOnlyLaterEventsUntilTheyLeave)
{
    fake->sessions["app"] = 5;
    ASSERT_TRUE(controller->open_sync(request("app"), 5, std::nullopt));
    std::vector<int> second;
    // Subscribes after the open, so the didClose below is the first event it receives; earlier
    // events are not replayed.
    auto late = controller->subscribe([&](NyAppControllerEvent const&) { second.push_back(1); });
    controller->close(NyAppSessionID { 5 }, [](bool) {});
    EXPECT_EQ(second.size(), 1u);
    late.reset();
    ASSERT_TRUE(controller->open_sync(request("app"), 5, std::nullopt));
    EXPECT_EQ(second.size(), 1u);
    // The fixture's subscription saw the whole run: willOpen and didOpen, didClose, then willOpen
    // and didOpen again, which makes five.
    EXPECT_EQ(events.size(), 5u);
}

TEST_F(NyAppControllerTest, TwoSessionsOfOneAppAreBothKept)
{
    fake->sessions["app"] = 1;
    ASSERT_TRUE(controller->open_sync(request("app"), 1, std::nullopt));
    // Sessions are keyed by session id, not by app, so the second open adds an entry instead of
    // replacing the first.
    ASSERT_TRUE(controller->open_sync(request("app"), 2, std::nullopt));
    EXPECT_EQ(controller->sessions().size(), 2u);
    EXPECT_TRUE(controller->session_for_app("app"));
}

}
