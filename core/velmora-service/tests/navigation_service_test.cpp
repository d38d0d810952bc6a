/*
 * Exercises the path from a navigation request, or a tap on a notification, to the opened page.
 * NavigationService validates a target and either delivers it through the handlers in
 * NavigationSlots or, before start-up is finished, leaves it in the Dispatcher with a timeout.
 * FileIntentStore keeps notification targets on disk under a token: create_pending, then commit,
 * then activate_notification, which hands the target to a dispatch callback. The fixtures replace
 * clocks, timers and handlers with members that tests change or read directly, so no test waits
 * for real time. The last test joins both halves by making the store dispatch into the service.
 */
#include <velmora/service/navigation_intent_store.h>
#include <velmora/service/navigation_service.h>

#include <velmora/json/text.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::service::navigation {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so the text must be valid JSON. Used for the empty
// query of App targets that are built by hand.
app_context::JsonBox object(std::string_view text) { return app_context::JsonBox(*json::parse(text)); }

// Both the parse and from_json are dereferenced unchecked, so this suits only well-formed targets;
// a test for malformed ones has to call from_json itself.
NavigationTarget target_of(std::string_view text) { return *NavigationTarget::from_json(*json::parse(text)); }

// Owns what the service refers to by pointer, the slots and the dispatcher, so these outlive a
// service that a test makes as a local variable. The handlers append to vectors, and a test reads
// the outcome from there.
struct ServiceFixture : ::testing::Test {
    ServiceFixture()
    {
        slots.feedback.set(std::make_shared<Feedback const>([this](std::string const& reason) { feedback.push_back(reason); }));
        slots.open.set(std::make_shared<PageOpener const>(
            [this](std::string const& app_id, std::optional<std::string> const& page, json::Value const& query)
                -> std::expected<void, std::string> {
                // An entry reads app/page followed by the query as compact JSON, with - for no
                // page: app a1 without a page and with an empty query gives a1/-{}.
                opened.push_back(app_id + "/" + page.value_or("-") + json::write_compact(query));
                return {};
            }));
        slots.validate.set(std::make_shared<PageValidator const>(
            [](std::string const& app_id, std::optional<std::string> const& page) -> std::expected<void, std::string> {
                // Comparing an empty optional with a string yields false, so a target without a
                // page passes this check and goes on to the app check.
                if (page == "missing")
                    return std::unexpected("page name is not configured: missing");
                if (app_id == "gone")
                    return std::unexpected("nyapp gone is not available: removed");
                return {};
            }));
    }

    NavigationService make_service()
    {
        return NavigationService({
            .slots = &slots,
            .dispatcher = &dispatcher,
            .schedule =
                [this](std::chrono::steady_clock::duration delay, std::move_only_function<void()> task) {
                    // Timers are only collected here. A test fires one by calling it,
                    // independently of now, but the service must have asked for exactly 45
                    // seconds.
                    EXPECT_EQ(delay, 45s);
                    timers.push_back(std::move(task));
                },
            .home_app_id = [this] { return home; },
            .link_hosts = [] { return applink::LinkHosts { true, { "links.test" }, false }; },
        });
    }

    // Publishes the whole route table at once; until then route targets fail as not registered.
    // For a repeated name the later route wins, since insert_or_assign overwrites the earlier one.
    void seal(std::vector<NavigationRoute> routes)
    {
        RouteMap map;
        for (auto& route : routes)
            map.insert_or_assign(route.name, std::move(route));
        slots.routes.set(std::move(map));
    }

    std::string error_of(std::expected<void, NavigationError> const& result)
    {
        return result ? "ok" : result.error().message();
    }

    // Moves only when a test adds to it. The dispatcher's clock callback reads it at the time of
    // the call.
    std::chrono::steady_clock::time_point now {};
    dispatch::Dispatcher dispatcher { [this] { return now; } };
    NavigationSlots slots;
    // The home_app_id callback reads this when called, so a test can take the home app away from a
    // service that already exists.
    std::optional<std::string> home = "app.home";
    std::vector<std::string> feedback;
    std::vector<std::string> opened;
    std::vector<std::move_only_function<void()>> timers;
};

TEST_F(ServiceFixture, ValidatesTargetsAgainstTheLiveProduct)
{
    auto service = make_service();
    // No routes are sealed yet, so even a well-formed route target is refused, with a different
    // message from that for an unknown name.
    EXPECT_EQ(error_of(service.validate(target_of(R"({"kind":"route","name":"r"})"))),
        "navigation routes are not registered yet");
    // Here page is an optional number, id a required string and any an optional value of any kind,
    // null included.
    seal({
        { "r", { { "page", false, RouteParamKind::Number }, { "id", true, RouteParamKind::String }, { "any", false, RouteParamKind::Any } }, nullptr },
    });
    struct Case {
        std::string_view target;
        std::string_view outcome;
    };
    // Some rows fix which error wins when more than one applies. With id, extra and page "3", the
    // wrong type of page is reported before the unknown extra. The string "3" is not converted to
    // a number. The last App Link row shows that the right host is not enough: something must
    // follow /nyapp/.
    Case const cases[] = {
        { R"({"kind":"activate"})", "ok" },
        { R"({"kind":"page","page":"missing"})", "page name is not configured: missing" },
        { R"({"kind":"app","appId":"gone"})", "nyapp gone is not available: removed" },
        { R"({"kind":"app","appId":"a","page":"p"})", "ok" },
        { R"({"kind":"route","name":"nope"})", "unknown navigation route 'nope'" },
        { R"({"kind":"route","name":"r","params":{"page":"3","id":"x"}})", "route 'r' expects page to be a number" },
        { R"({"kind":"route","name":"r","params":{"page":3}})", "route 'r' requires id" },
        { R"({"kind":"route","name":"r","params":{"id":"x","extra":1,"page":"3"}})", "route 'r' expects page to be a number" },
        { R"({"kind":"route","name":"r","params":{"id":"x","extra":1}})", "route 'r' has no parameter extra" },
        { R"({"kind":"route","name":"r","params":{"id":"x","any":null}})", "ok" },
        { R"({"kind":"appLink","url":"https://links.test/nyapp/a"})", "ok" },
        { R"({"kind":"appLink","url":"https://evil.test/nyapp/a"})",
            "target.url must be an https URL on a configured App Link host" },
        { R"({"kind":"appLink","url":"https://links.test/nyapp/"})",
            "target.url must be an https URL on a configured App Link host" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(service.validate(target_of(c.target))), c.outcome) << c.target;

    // A page target names no app and is resolved against the home app, so without one it is
    // invalid whatever the page.
    home.reset();
    auto page = service.validate(target_of(R"({"kind":"page","page":"p"})"));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), NavigationError::invalid("this product has no home nyapp"));
}

TEST_F(ServiceFixture, DeliversEachKindAndReportsWhatFails)
{
    auto service = make_service();
    std::vector<std::string> routed;
    // Two routes share the name first. Only the later handler may run, which the absence of "old"
    // in routed confirms.
    seal({
        { "first", {}, std::make_shared<RouteHandler const>([&](NavigationRequest const&) -> std::expected<void, NavigationError> {
              routed.push_back("old");
              return {};
          }) },
        { "first", {}, std::make_shared<RouteHandler const>([&](NavigationRequest const& request) -> std::expected<void, NavigationError> {
              routed.push_back(std::string("new from ") + std::string(as_str(request.source)));
              return {};
          }) },
    });
    // Without this the dispatches below would be queued and answer ok, and neither the deliveries
    // nor the failures would show.
    dispatcher.mark_ready(&service, slots);

    EXPECT_EQ(error_of(service.dispatch({ std::nullopt, target_of(R"({"kind":"activate"})"), NavigationSource::Tray })), "ok");
    EXPECT_EQ(error_of(service.dispatch({ std::nullopt, target_of(R"({"kind":"page","page":"p","query":{"q":1}})") })), "ok");
    EXPECT_EQ(error_of(service.dispatch({ std::nullopt, target_of(R"({"kind":"route","name":"first"})"), NavigationSource::Menu })), "ok");
    // One entry for three successful dispatches: only the page target reaches the page opener,
    // under the home app's id.
    EXPECT_EQ(opened, (std::vector<std::string> { R"(app.home/p{"q":1})" }));
    EXPECT_EQ(routed, (std::vector<std::string> { "new from menu" }));

    EXPECT_EQ(error_of(service.dispatch({ std::nullopt, target_of(R"({"kind":"appLink","url":"https://links.test/nyapp/a"})") })),
        "no App Link handler is installed");
    EXPECT_EQ(error_of(service.dispatch({ std::nullopt, target_of(R"({"kind":"app","appId":"gone"})") })),
        "nyapp gone is not available: removed");
    // Both failures are returned to the caller and also reported once as feedback; the successes
    // add nothing.
    EXPECT_EQ(feedback, (std::vector<std::string> { "no App Link handler is installed", "nyapp gone is not available: removed" }));
}

TEST_F(ServiceFixture, EarlyRequestsWaitForStartUpOrTimeOut)
{
    auto service = make_service();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(error_of(service.dispatch({ std::nullopt, { NavigationTarget::App { std::string("a").append(std::to_string(i)), std::nullopt, object("{}") } } })), "ok");
    // The queue holds eight. The ninth request is refused at once and gets no timer of its own,
    // hence the 8 timers below.
    auto ninth = service.dispatch({ std::nullopt, { NavigationTarget::App { "a8", std::nullopt, object("{}") } } });
    EXPECT_EQ(error_of(ninth), "too many activations are already waiting for the host to start");
    EXPECT_EQ(feedback, (std::vector<std::string> { "too many activations are already waiting for the host to start" }));
    ASSERT_EQ(timers.size(), 8u);
    EXPECT_TRUE(opened.empty()) << "nothing is validated or opened before start-up";

    // The first timer fires: its request goes with a report; the others wait on.
    timers[0]();
    // The clock has not moved, so the firing of the timer alone drops the request; the other seven
    // keep their places.
    EXPECT_EQ(feedback.back(), "the product did not finish starting in time");
    EXPECT_EQ(dispatcher.pending().size(), 7u);

    // Ten seconds is inside the 45-second limit, so the seven requests left are delivered in order
    // of arrival, a1 first.
    now += 10s;
    service.mark_ready();
    EXPECT_EQ(opened.size(), 7u);
    EXPECT_EQ(opened.front(), "a1/-{}");

    // The other timers find nothing and stay silent.
    auto const reports = feedback.size();
    // Start-up does not withdraw the timers, so each must cope with a request that has already
    // left the queue. The count is compared with an earlier one because feedback already holds two
    // reports.
    for (std::size_t i = 1; i < timers.size(); ++i)
        timers[i]();
    EXPECT_EQ(feedback.size(), reports);

    // Ready now: delivered at once on the caller's thread.
    EXPECT_EQ(error_of(service.dispatch({ std::nullopt, { NavigationTarget::App { "late", std::nullopt, object("{}") } } })), "ok");
    EXPECT_EQ(opened.back(), "late/-{}");
    // Still 8: a request that is delivered directly schedules no timeout.
    EXPECT_EQ(timers.size(), 8u);
}

// A held request's timer does not outlive its service: one that fires after the service has
// gone finds nothing to do and reports nothing.
TEST_F(ServiceFixture, ATimerFiringAfterItsServiceHasGoneDoesNothing)
{
    {
        // The inner scope destroys the service, while the fixture keeps both the timer and the
        // dispatcher alive.
        auto service = make_service();
        EXPECT_EQ(error_of(service.dispatch({ std::nullopt, { NavigationTarget::App { "a", std::nullopt, object("{}") } } })), "ok");
    }
    ASSERT_EQ(timers.size(), 1u);
    timers[0]();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(feedback.empty()) << feedback.front();
    // The timer had no service to act through, so the request stays in the dispatcher's queue.
    EXPECT_EQ(dispatcher.pending().size(), 1u);
}

// Intent store.

struct IntentFixture : ::testing::Test {
    IntentFixture()
    {
        slots.feedback.set(std::make_shared<Feedback const>([this](std::string const& reason) { feedback.push_back(reason); }));
    }

    // Gives a fresh store over the same directory, which is how a test imitates a restart. The
    // store has no directory until intent::recover is called on it. Clock and scope are read
    // through this and may change later, but write is handed over here, so a test must set it
    // first.
    intent::FileIntentStore make_store()
    {
        return intent::FileIntentStore({
            .now_ms = [this] { return now_ms; },
            .scope = [this] { return scope; },
            .dispatch =
                [this](NavigationRequest request) -> std::expected<void, NavigationError> {
                    // An entry is the notification id and the described target, such as "n1 app
                    // a/p()" for notification n1, app a and page p.
                    dispatched.push_back(request.origin_id.value_or("-") + " " + request.target.describe());
                    return {};
                },
            .slots = &slots,
            .deferred = &deferred,
            .write = write,
        });
    }

    std::string file() const { return dir.read("state/navigation-intents.json"); }

    testing::TempDir dir;
    std::uint64_t now_ms = 1'000'000;
    std::string scope = "brevon/prod";
    NavigationSlots slots;
    intent::DeferredTaps deferred;
    std::vector<std::string> feedback;
    std::vector<std::string> dispatched;
    // While this is empty the store writes real files under dir; only the test of failing writes
    // sets it.
    std::function<std::expected<void, std::string>(std::filesystem::path const&, std::string const&)> write;
};

TEST_F(IntentFixture, PostedIntentsSurviveARestartAndATapNavigatesOnce)
{
    std::string posted;
    std::string pending;
    {
        auto store = make_store();
        intent::recover(store, dir / "state");
        // Creating a record is the first of two steps: it stays pending until commit. n1 is
        // committed and n2 is not, so the restart finds one of each.
        auto token = store.create_pending("n1", "app.a", *json::parse(R"({"kind":"app","appId":"a","page":"p"})"));
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 32u);
        EXPECT_TRUE(store.commit(*token));
        posted = *token;
        pending = *store.create_pending("n2", std::nullopt, *json::parse(R"({"kind":"activate"})"));
        EXPECT_NE(posted, pending);
        // The counter starts at 0 in a new store and has moved by one for each of the two records.
        EXPECT_EQ(store.next_generation(), 2u);
    }
    EXPECT_NE(file().find(R"("status":"pending")"), std::string::npos);

    // Restart: the unconfirmed record goes, and the file is rewritten without it.
    auto store = make_store();
    intent::recover(store, dir / "state");
    ASSERT_EQ(store.records().size(), 1u);
    EXPECT_EQ(file().find(R"("status":"pending")"), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix test. It pins the
    // order of the members and shows that nextGeneration stays 2 though one record is left, so the
    // dropped record does not lower the counter.
    EXPECT_EQ(file().rfind(R"({"v":1,"nextGeneration":2,"records":[{"v":1,"scope":"brevon/prod","owner":"app.a","id":"n1",)", 0), 0u);

    EXPECT_FALSE(store.activate_notification(pending));
    EXPECT_EQ(feedback.back(), "this notification's target is no longer available");

    now_ms += 5;
    // White space around a token is ignored. The repeat on the next line also returns true, though
    // it dispatches nothing.
    EXPECT_TRUE(store.activate_notification("  " + posted + "\n"));
    EXPECT_TRUE(store.activate_notification(posted)) << "a repeat tap is merged";
    EXPECT_EQ(dispatched, (std::vector<std::string> { "n1 app a/p()" }));
    EXPECT_EQ(store.records()[0].status, intent::IntentStatus::Consumed);
    // The tap overwrites the creation time, so the retention period is counted from here.
    EXPECT_EQ(store.records()[0].created_ms, now_ms);

    // A consumed record lives a day after its tap.
    now_ms += intent::CONSUMED_RETENTION_MS - 1;
    // One millisecond short of the limit the record stays; at exactly the limit it goes.
    store.gc();
    EXPECT_EQ(store.records().size(), 1u);
    now_ms += 1;
    store.gc();
    EXPECT_TRUE(store.records().empty());
}

TEST_F(IntentFixture, CorruptOrForeignContentNeverStopsStartUp)
{
    // Text that does not parse leaves the store empty and usable instead of stopping recovery.
    dir.write("state/navigation-intents.json", "{not json");
    auto store = make_store();
    intent::recover(store, dir / "state");
    EXPECT_TRUE(store.records().empty());

    std::string const token(32, 'a');
    // Entries are judged one by one. x has another version, y lacks createdMs and 7 is not an
    // object, so these three go. z stays although its owner is a number, which is read as no
    // owner. w stays although its target kind is unknown, since that is reported only on a tap.
    dir.write("state/navigation-intents.json",
        R"({"v":1,"records":[)"
        R"({"v":2,"scope":"brevon/prod","owner":null,"id":"x","generation":1,"token":"t","target":{},"createdMs":1,"status":"posted"},)"
        R"({"v":1,"scope":"brevon/prod","owner":null,"id":"y","generation":2,"token":"t","target":{},"status":"posted"},)"
        R"({"v":1,"scope":"brevon/dev","owner":5,"id":"z","generation":3,"token":")" + token + R"(","target":{"kind":"activate"},"createdMs":1,"status":"posted"},)"
        R"({"v":1,"scope":"brevon/prod","owner":null,"id":"w","generation":4,"token":"bad","target":{"kind":"nope"},"createdMs":1,"status":"posted"},)"
        R"(7]})");
    auto again = make_store();
    intent::recover(again, dir / "state");
    // The file has no nextGeneration, so the counter is 0; it is not derived from the generations
    // 3 and 4 of the records that were kept.
    EXPECT_EQ(again.next_generation(), 0u);
    auto records = again.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, "z");
    EXPECT_EQ(records[0].owner, std::nullopt);

    // z was stored under brevon/dev while the fixture's scope is brevon/prod, so its token is
    // found but refused.
    EXPECT_FALSE(again.activate_notification(token));
    EXPECT_EQ(feedback.back(), "this notification belongs to a different install of the product");
    EXPECT_FALSE(again.activate_notification("bad"));
    EXPECT_EQ(feedback.back(), "stored navigation target is unreadable: target.kind must be activate, page, app, route, or appLink, not \"nope\"");
    // A tap that fails on an unreadable target does not consume the record.
    EXPECT_EQ(again.records()[1].status, intent::IntentStatus::Posted);
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(IntentFixture, EarlyTapsAreDeferredOnceAndAtMostEight)
{
    auto store = make_store();
    // A blank token is refused even before recover and takes no place among the deferred taps.
    EXPECT_FALSE(store.activate_notification("  "));
    // t0 to t8 are nine different tokens. t8 gets true as well, although the eight places are
    // taken and it is left out, so true does not mean that an early tap was kept.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(store.activate_notification(std::string("t").append(std::to_string(i))));
    EXPECT_TRUE(store.activate_notification("t0"));
    auto taken = deferred.take();
    ASSERT_EQ(taken.size(), 8u);
    EXPECT_EQ(taken.front(), "t0");
    EXPECT_EQ(taken.back(), "t7");
}

TEST_F(IntentFixture, FailedWritesAreRetriedOnceAndLeaveTheStoreUnchanged)
{
    int attempts = 0;
    // Counts its calls and fails each time, so both the number of tries and the state after a
    // failure can be checked.
    write = [&attempts](std::filesystem::path const&, std::string const&) -> std::expected<void, std::string> {
        ++attempts;
        return std::unexpected("write: disk full");
    };
    auto store = make_store();
    intent::recover(store, dir / "state");
    auto token = store.create_pending("n1", std::nullopt, *json::parse(R"({"kind":"activate"})"));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "failed to persist the notification target: write: disk full");
    // A failed write takes back the new record and its generation number, so memory does not get
    // ahead of the file.
    EXPECT_TRUE(store.records().empty());
    EXPECT_EQ(store.next_generation(), 0u);

    // Clears the tries made by the calls above, so the count covers a single persist: the first
    // try and one retry.
    attempts = 0;
    store.persist_logged("rollback");
    EXPECT_EQ(attempts, 2);
}

TEST_F(IntentFixture, AGuestKeepsAtMostThirtyTwoLiveNotificationsAndTheStoreTwoHundredFiftySix)
{
    auto store = make_store();
    intent::recover(store, dir / "state");
    auto const target = *json::parse(R"({"kind":"app","appId":"a"})");
    std::vector<std::string> tokens;
    // None of these is committed yet, and still they fill the owner's limit of 32, so pending
    // records count as live.
    for (int i = 0; i < 32; ++i)
        tokens.push_back(*store.create_pending(std::string("g").append(std::to_string(i)), "app.a", target));
    // A repeated id replaces its notification before the count; a new one is refused.
    EXPECT_TRUE(store.create_pending("g3", "app.a", target));
    auto refused = store.create_pending("g32", "app.a", target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NavigationError::unavailable("this nyapp already has 32 live notifications; cancel some first"));
    // Consumed records do not count.
    ASSERT_TRUE(store.commit(tokens[0]));
    ASSERT_TRUE(store.activate_notification(tokens[0]));
    EXPECT_TRUE(store.create_pending("g32", "app.a", target));

    // Records without an owner are not held to 32, so they can fill the store up to its own limit
    // of 256.
    for (int i = 0; store.records().size() < 256; ++i)
        ASSERT_TRUE(store.create_pending(std::string("h").append(std::to_string(i)), std::nullopt, *json::parse(R"({"kind":"activate"})")));
    EXPECT_EQ(store.create_pending("h-new", std::nullopt, target).error().message(),
        "the notification intent store is full (256 live entries); cancel some first");
    // Accepted even in a full store, because h0 takes the place of its own earlier record.
    EXPECT_TRUE(store.create_pending("h0", std::nullopt, target));
}

TEST(NavigationTargets, TheJsonFormReadsBackAndLeavesOptionalMembersOut)
{
    // Page and app targets appear with and without a query: a missing one must not come back as an
    // empty object, while a route keeps its empty params.
    for (auto text : { R"({"kind":"activate"})", R"({"kind":"page","page":"p","query":{"k":"v"}})", R"({"kind":"page","page":"p"})",
             R"({"kind":"app","appId":"a","page":"p","query":{"k":1}})", R"({"kind":"app","appId":"a"})",
             R"({"kind":"route","name":"r","params":{}})", R"({"kind":"appLink","url":"https://x.example/a"})" }) {
        SCOPED_TRACE(text);
        auto value = *json::parse(text);
        auto target = NavigationTarget::from_json(value);
        ASSERT_TRUE(target) << target.error().message();
        EXPECT_EQ(target->to_json().dump(), value.dump());
    }
}

TEST(IntentStoreFile, RealWriteGoesThroughATemporaryFile)
{
    testing::TempDir dir;
    // With no write function given, the store writes the file itself. This test only creates a
    // record and does not tap it, so no dispatch is set up.
    intent::FileIntentStore store({ .now_ms = [] { return std::uint64_t { 7 }; }, .scope = [] { return std::string("s/prod"); } });
    // Neither deep nor state exists yet, so both levels have to be created before the file can be
    // written.
    intent::recover(store, dir / "deep" / "state");
    ASSERT_TRUE(store.create_pending("n", std::nullopt, *json::parse(R"({"kind":"activate"})")));
    EXPECT_TRUE(std::filesystem::exists(dir / "deep/state/navigation-intents.json"));
    // A leftover temporary file would mean that the finished text had not been moved into place.
    EXPECT_FALSE(std::filesystem::exists(dir / "deep/state/navigation-intents.json.tmp"));
    EXPECT_NE(dir.read("deep/state/navigation-intents.json").find(R"("createdMs":7,"status":"pending")"), std::string::npos);
}

}
}

namespace velmora::service::navigation {
namespace {

TEST_F(ServiceFixture, ATapBeforeStartUpWaitsInTheQueueAndOpensItsTargetOnce)
{
    testing::TempDir dir;
    auto service = make_service();
    intent::DeferredTaps deferred;
    // The store dispatches into the real service here, so a tap passes through both the stored
    // record and the start-up queue. The service is declared first because the lambda keeps a
    // reference to it.
    intent::FileIntentStore store({
        .now_ms = [] { return std::uint64_t { 5 }; },
        .scope = [] { return std::string("s/prod"); },
        .dispatch = [&service](NavigationRequest request) { return service.dispatch(std::move(request)); },
        .slots = &slots,
        .deferred = &deferred,
        .write = {},
    });

    // A tap that arrives before the store knows its directory is deferred.
    EXPECT_TRUE(store.activate_notification("early"));
    intent::recover(store, dir.path());
    auto token = store.create_pending("n1", std::nullopt, *json::parse(R"({"kind":"app","appId":"a","query":{"k":1}})"));
    ASSERT_TRUE(token);
    ASSERT_TRUE(store.commit(*token));

    // Start-up replays the deferred taps (this one's record is unknown) and then a real tap
    // arrives; both wait for the dispatcher or fail on their own.
    intent::activate_deferred(&store, deferred);
    EXPECT_EQ(feedback, (std::vector<std::string> { "this notification's target is no longer available" }));
    // A queued request counts as delivered for the store, so the tap succeeds before anything has
    // opened.
    EXPECT_TRUE(store.activate_notification(*token));
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(dispatcher.pending().size(), 1u);
    // The notification's id travels with the request as its origin.
    EXPECT_EQ(dispatcher.pending()[0].request.origin_id, "n1");

    service.mark_ready();
    EXPECT_EQ(opened, (std::vector<std::string> { R"(a/-{"k":1})" }));
    EXPECT_TRUE(store.activate_notification(*token));
    EXPECT_EQ(opened.size(), 1u) << "a repeat tap does not navigate again";
}

}
}
