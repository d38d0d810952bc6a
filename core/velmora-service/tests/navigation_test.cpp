/*
 * Drives navigation with in-memory doubles: a request is held until the host is ready, then
 * delivered, dropped as too old, or reported to the user as feedback. The dispatcher reads a clock
 * variable that the tests advance by hand, so time limits are tested without waiting. Other tests
 * cover the descriptions of targets, the route table that can be set once, and the recovery and
 * replay of notification taps against a store that logs its calls.
 */
#include <velmora/service/navigation.h>
#include <velmora/service/navigation_dispatch.h>
#include <velmora/service/navigation_intent.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::service::navigation {
namespace {

using namespace std::chrono_literals;

// The text has to be valid JSON, because the parse result is dereferenced directly; the callers
// pass literals.
app_context::JsonBox parsed_object(std::string_view text)
{
    return app_context::JsonBox(*json::parse(text));
}

NavigationRequest app_request(std::string app_id, NavigationSource source = NavigationSource::Notification)
{
    return { std::nullopt, { NavigationTarget::App { std::move(app_id), std::nullopt, parsed_object("{}") } }, source };
}

// Meant for requests from app_request: std::get throws std::bad_variant_access when the target is
// of another kind.
std::string app_id_of(NavigationRequest const& request)
{
    return std::get<NavigationTarget::App>(request.target.value).app_id;
}

TEST(NavigationTarget, DescriptionsNameKeysButNeverValues)
{
    struct Case {
        NavigationTarget target;
        std::string_view description;
    };
    // The expected texts leave out the value of b and the whole url of the app link, so what a
    // request carries does not leak into places that print descriptions.
    Case const cases[] = {
        { { NavigationTarget::Activate {} }, "activate" },
        { { NavigationTarget::Page { "home", parsed_object(R"({"b":"secret","a":1})") } }, "page home(b,a)" },
        { { NavigationTarget::App { "x", "p", parsed_object(R"({"b":1,"a":2})") } }, "app x/p(b,a)" },
        { { NavigationTarget::App { "x", std::nullopt, parsed_object("{}") } }, "app x()" },
        { { NavigationTarget::Route { "open.inbox", parsed_object(R"({"id":3})") } }, "route open.inbox(id)" },
        { { NavigationTarget::AppLink { "https://link.test/nyapp/open?appId=secret" } }, "appLink" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.target.describe(), c.description);
    EXPECT_EQ(as_str(NavigationSource::AppLink), "appLink");
    EXPECT_EQ(as_str(NavigationSource::Banner), "banner");
}

// Records what the dispatcher hands on, and fails validation for app ids starting with "bad".
class RecordingDelivery final : public dispatch::NavigationDelivery {
public:
    // Records the id before judging it, so a rejected app appears in validated but not in
    // delivered. A request dropped earlier appears in neither, which lets a test tell the two
    // apart.
    std::expected<void, NavigationError> validate(NavigationTarget const& target) override
    {
        auto const& app = std::get<NavigationTarget::App>(target.value);
        validated.push_back(app.app_id);
        if (app.app_id.starts_with("bad"))
            return std::unexpected(NavigationError::invalid("unknown app " + app.app_id));
        return {};
    }
    std::expected<void, NavigationError> deliver(NavigationRequest const& request) override
    {
        delivered.push_back(app_id_of(request));
        return {};
    }
    std::vector<std::string> validated;
    std::vector<std::string> delivered;
};

// The dispatcher's callback reads now through this, so adding to now also ages requests that are
// already held. now is declared before dispatcher and is therefore initialised before the callback
// can run. Feedback is collected in a vector in place of being shown.
struct DispatcherFixture : ::testing::Test {
    DispatcherFixture()
    {
        slots.feedback.set(std::make_shared<Feedback const>([this](std::string const& reason) {
            feedback.push_back(reason);
        }));
    }
    std::chrono::steady_clock::time_point now {};
    dispatch::Dispatcher dispatcher { [this] { return now; } };
    NavigationSlots slots;
    std::vector<std::string> feedback;
    RecordingDelivery delivery;
};

TEST_F(DispatcherFixture, ReadyDeliversInTimeRequestsAndDropsLateOnes)
{
    // hold returns two layers: the outer one is false when the request is refused, the inner one
    // is empty when it was accepted but not held. The assertions here look at the outer one.
    ASSERT_TRUE(dispatcher.hold(app_request("late")));
    now += 1s;
    ASSERT_TRUE(dispatcher.hold(app_request("exact")));
    ASSERT_TRUE(dispatcher.hold(app_request("bad-app")));
    now += 45s; // "late" waited 46 s, the others exactly 45 s

    // Outcomes follow the order of holding. A wait of exactly 45 s is still in time, and the late
    // request is dropped before validate sees it.
    auto const outcomes = dispatcher.mark_ready(&delivery, slots);

    using dispatch::PendingOutcome;
    EXPECT_EQ(outcomes,
        (std::vector<PendingOutcome> { PendingOutcome::Expired, PendingOutcome::Delivered, PendingOutcome::Unavailable }));
    EXPECT_EQ(delivery.validated, (std::vector<std::string> { "exact", "bad-app" }));
    EXPECT_EQ(delivery.delivered, (std::vector<std::string> { "exact" }));
    // The dropped request is only logged; the failed validation reaches the user.
    EXPECT_EQ(feedback, (std::vector<std::string> { "unknown app bad-app" }));
    EXPECT_TRUE(dispatcher.ready());
    EXPECT_TRUE(dispatcher.pending().empty());
}

TEST_F(DispatcherFixture, MarkingReadyTwiceHandsOnNothingMore)
{
    ASSERT_TRUE(dispatcher.hold(app_request("a")));
    EXPECT_EQ(dispatcher.mark_ready(&delivery, slots).size(), 1u);
    // The first call has settled the held request, so the second has no outcome to report and "a"
    // is not handed on twice.
    EXPECT_TRUE(dispatcher.mark_ready(&delivery, slots).empty());

    // Once ready, nothing is held: the caller delivers at once.
    auto held = dispatcher.hold(app_request("b"));
    ASSERT_TRUE(held);
    // The outer result is true while the inner optional is empty: accepted, but with no id to
    // expire later.
    EXPECT_FALSE(*held);
    EXPECT_TRUE(dispatcher.pending().empty());
}

TEST_F(DispatcherFixture, HoldsAtMostEightRequestsInArrivalOrder)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(dispatcher.hold(app_request("app" + std::to_string(i))));
    // A full queue turns away the newcomer and keeps the requests that came first, so app0 to app7
    // remain and the caller learns of the loss through the error.
    auto ninth = dispatcher.hold(app_request("app8"));
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error(), NavigationError::unavailable("too many activations are already waiting for the host to start"));

    auto const pending = dispatcher.pending();
    ASSERT_EQ(pending.size(), 8u);
    EXPECT_EQ(app_id_of(pending.front().request), "app0");
    EXPECT_EQ(app_id_of(pending.back().request), "app7");
}

TEST_F(DispatcherFixture, AnExpiredRequestIsNotDeliveredAtReady)
{
    auto first = dispatcher.hold(app_request("first"));
    auto second = dispatcher.hold(app_request("second"));
    ASSERT_TRUE(first && *first && second && *second);

    // The double dereference unwraps the expected and then the optional to reach the id of the
    // held request. Expiring hands the request back and removes it, so a repeated expiry with the
    // same id finds nothing.
    auto expired = dispatcher.expire(**first);
    ASSERT_TRUE(expired);
    EXPECT_EQ(app_id_of(expired->request), "first");
    EXPECT_FALSE(dispatcher.expire(**first));

    dispatcher.mark_ready(&delivery, slots);
    EXPECT_EQ(delivery.delivered, (std::vector<std::string> { "second" }));
}

TEST_F(DispatcherFixture, WithoutDeliveryHeldRequestsAreReportedUnavailable)
{
    ASSERT_TRUE(dispatcher.hold(app_request("a")));
    // A null delivery still settles the held request: it gets an outcome and one feedback message,
    // so the user is told.
    auto const outcomes = dispatcher.mark_ready(nullptr, slots);
    EXPECT_EQ(outcomes, (std::vector { dispatch::PendingOutcome::Unavailable }));
    EXPECT_EQ(feedback.size(), 1u);
}

TEST(NavigationSlots, RoutesAreFoundOnlyOnceSealed)
{
    NavigationSlots slots;
    EXPECT_FALSE(registry::lookup("inbox", slots));
    RouteMap routes;
    routes["inbox"] = NavigationRoute { "inbox", { { "id", true, RouteParamKind::Number } }, nullptr };
    ASSERT_TRUE(slots.routes.set(std::move(routes)));
    auto found = registry::lookup("inbox", slots);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->params.at(0).name, "id");
    // Names are matched by exact case.
    EXPECT_FALSE(registry::lookup("Inbox", slots));
    // The table can be set once; a second set is refused, even with an empty map, so the
    // registered routes cannot be replaced.
    EXPECT_FALSE(slots.routes.set(RouteMap {}));
}

// Logs calls as short strings in one list, so a test can compare which calls were made and in what
// order. The test sets the count that drop_unconfirmed returns, since recover decides by it
// whether to write.
class FakeIntentStore final : public intent::IntentStore {
public:
    void reset(std::filesystem::path const& dir) override { calls.push_back("reset " + dir.string()); }
    void load() override { calls.push_back("load"); }
    std::size_t drop_unconfirmed() override
    {
        calls.push_back("drop");
        return unconfirmed;
    }
    void persist_logged(std::string_view reason) override { calls.push_back("persist " + std::string(reason)); }
    bool activate_notification(std::string const& token) override
    {
        calls.push_back("activate " + token);
        return true;
    }
    std::size_t unconfirmed = 0;
    std::vector<std::string> calls;
};

TEST(NavigationIntents, RecoverWritesTheStoreOnlyWhenRecordsWereDropped)
{
    // With a count of 0 nothing was dropped and no write follows. With 2, one write comes last,
    // after the drop whose result it has to save.
    FakeIntentStore clean;
    intent::recover(clean, "/state");
    EXPECT_EQ(clean.calls, (std::vector<std::string> { "reset /state", "load", "drop" }));

    FakeIntentStore stale;
    stale.unconfirmed = 2;
    intent::recover(stale, "/state");
    EXPECT_EQ(stale.calls, (std::vector<std::string> { "reset /state", "load", "drop", "persist recover" }));
}

TEST(NavigationIntents, DeferredTapsAreKeptOnceEachUpToEight)
{
    intent::DeferredTaps taps;
    // The repeated t0 counts once, so ten different tokens, t0 to t9, compete for eight places.
    // The first eight are kept in order; t8 and t9 are discarded.
    taps.defer("t0");
    taps.defer("t0");
    for (int i = 1; i < 10; ++i)
        taps.defer(std::string("t").append(std::to_string(i)));

    // Not linked yet: the taps stay.
    intent::activate_deferred(nullptr, taps);

    FakeIntentStore store;
    intent::activate_deferred(&store, taps);
    ASSERT_EQ(store.calls.size(), 8u);
    EXPECT_EQ(store.calls.front(), "activate t0");
    EXPECT_EQ(store.calls.back(), "activate t7");
    // Handing the taps to a store empties the list, so a later activation does not replay them.
    EXPECT_TRUE(taps.take().empty());
}

}
}
