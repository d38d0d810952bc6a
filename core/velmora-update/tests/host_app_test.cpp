/*
 * Exercises the event channel of a running app update and the check that decides whether to offer
 * one. The channel tests send through one end and read through the other, by polling or by a
 * waiting callback, and cover order, lost events and the end of the stream. The check tests drive
 * check_app_update_for through a fake host that answers at once and records each question, so they
 * can also tell when the host was not asked.
 */
#include <velmora/update/host_app.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmora::update {
namespace {

// The argument must hold a DownloadStarted event: dereferencing an empty Next is undefined, and
// any other event makes std::get throw. Callers assert that it is set first.
std::string version_of(AppUpdateApply::Next const& next)
{
    return std::get<AppUpdateEvent::DownloadStarted>(next->value).version;
}

TEST(AppUpdateApply, ReadsQueuedEventsInOrderThenTheEnd)
{
    auto [sender, handle] = make_app_update_apply();
    // try_next answers in two layers. An empty outer optional means nothing to read yet; a set
    // outer one with an empty inner value means the stream has ended.
    EXPECT_FALSE(handle.try_next());
    ASSERT_TRUE(sender.send({ AppUpdateEvent::DownloadStarted { "1.0.0" } }));
    ASSERT_TRUE(sender.send({ AppUpdateEvent::DownloadStarted { "2.0.0" } }));
    {
        // Moving the sender into this scope destroys it at the brace. The two queued events must
        // still be readable before the end shows.
        auto dropped = std::move(sender);
    }

    auto first = handle.try_next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(version_of(*first), "1.0.0");
    // An event is already queued, so the callback has to run inside next and fill this before the
    // assertion below.
    std::optional<AppUpdateApply::Next> second;
    handle.next([&](AppUpdateApply::Next next) { second = std::move(next); });
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(version_of(*second), "2.0.0");
    auto end = handle.try_next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(AppUpdateApply, AWaitingReaderIsAnsweredByTheSendingThread)
{
    auto [sender, handle] = make_app_update_apply();
    std::promise<AppUpdateApply::Next> received;
    auto answer = received.get_future();
    // Nothing is queued yet, so the callback stays registered until the other thread sends. It
    // captures the promise by reference, which therefore has to outlive the wait.
    handle.next([&](AppUpdateApply::Next next) { received.set_value(std::move(next)); });

    std::thread producer([sender = std::move(sender)]() mutable {
        sender.send({ AppUpdateEvent::InstallRequested { "3.1.0" } });
    });
    // The time limit turns a callback that never comes into a test failure instead of a hang.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Joining before the second wait makes sure the thread's closure, and the sender inside it,
    // are gone.
    producer.join();
    auto next = answer.get();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->is_terminal());

    // The sender went with the thread: a second wait sees the end at once.
    bool ended = false;
    handle.next([&](AppUpdateApply::Next next) { ended = !next; });
    EXPECT_TRUE(ended);
}

TEST(AppUpdateApply, SendingAfterTheReaderWentFails)
{
    auto [sender, handle] = make_app_update_apply();
    {
        // The moved handle dies at the brace, leaving the sender without a reader.
        auto gone = std::move(handle);
    }
    EXPECT_FALSE(sender.send({ AppUpdateEvent::Downloaded { "1.0.0" } }));
}

// A reader that fell behind resumes with the oldest event still held; an offer is never part of
// an apply; after an ending event nothing more is heard, though the sender stays.
TEST(AppUpdateApply, ASlowReaderLosesTheOldestAndStopsAtTheEnd)
{
    auto [sender, handle] = make_app_update_apply();
    // Numbers 0 to 39 are sent, each followed by an offer. The sender accepts the offers, but they
    // take up no room: with 32 events held, 0 to 7 are pushed out and 8 to 39 remain.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(sender.send({ AppUpdateEvent::DownloadStarted { std::to_string(i) } }));
        ASSERT_TRUE(sender.send({ AppUpdateEvent::CandidateAvailable {} }));
    }
    std::vector<std::string> seen;
    // The sender is still alive, so the loop stops on an empty outer optional and not on an end
    // marker, which the assertion inside would reject.
    while (auto next = handle.try_next()) {
        ASSERT_TRUE(*next);
        seen.push_back(version_of(*next));
    }
    ASSERT_EQ(seen.size(), APP_UPDATE_EVENT_CAPACITY);
    EXPECT_EQ(seen.front(), "8");
    EXPECT_EQ(seen.back(), "39");

    // A waiting reader skips an offer too and is answered by the next step.
    std::optional<AppUpdateApply::Next> waited;
    handle.next([&](AppUpdateApply::Next next) { waited = std::move(next); });
    ASSERT_TRUE(sender.send({ AppUpdateEvent::CandidateAvailable {} }));
    EXPECT_FALSE(waited);
    ASSERT_TRUE(sender.send({ AppUpdateEvent::Failed { "download", "boom" } }));
    ASSERT_TRUE(waited && *waited);
    EXPECT_TRUE((*waited)->is_terminal());

    // The send still reports success because the reader exists, but the reader sees the end and
    // not this event.
    ASSERT_TRUE(sender.send({ AppUpdateEvent::Downloaded { "40" } }));
    auto after = handle.try_next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after) << "nothing after the ending event";
    bool ended = false;
    handle.next([&](AppUpdateApply::Next next) { ended = !next; });
    EXPECT_TRUE(ended);
}

TEST(AppUpdateEvent, OnlyInstallStoreAndFailureEndAnUpdate)
{
    // Wraps each alternative in an AppUpdateEvent, so the test asks the same is_terminal that
    // readers of the channel use.
    auto terminal = [](auto event) { return AppUpdateEvent { std::move(event) }.is_terminal(); };
    EXPECT_FALSE(terminal(AppUpdateEvent::DownloadProgress { "1.0.0", 5, 10, 50 }));
    EXPECT_FALSE(terminal(AppUpdateEvent::Downloaded { "1.0.0" }));
    EXPECT_TRUE(terminal(AppUpdateEvent::StoreOpened { "store" }));
    EXPECT_TRUE(terminal(AppUpdateEvent::Failed { "download", "boom" }));
}

// The two tests agree on readable versions and ignore blanks around them. When either side cannot
// be parsed, the direct test says newer and the store test says not newer.
TEST(AppUpdateCandidates, NewerTestsTrimAndDifferOnlyOnUnreadableVersions)
{
    // The flag direct is the expected result of app_update_candidate_is_newer, and store that of
    // store_update_candidate_is_newer.
    struct Case {
        std::string_view candidate;
        std::string_view current;
        bool direct;
        bool store;
    };
    Case const cases[] = {
        { "1.2.3", "1.2.3", false, false },
        { " 1.2.4 ", "1.2.3", true, true },
        { "1.2.2", " 1.2.3 ", false, false },
        { "next", "1.2.3", true, false },
        { "1.2.4", "unknown", true, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(app_update_candidate_is_newer(c.candidate, c.current), c.direct) << c.candidate << " vs " << c.current;
        EXPECT_EQ(store_update_candidate_is_newer(c.candidate, c.current), c.store) << c.candidate << " vs " << c.current;
    }
}

// A host whose answers are plain fields set by each test. The asked list records the current
// version passed with every check, so an empty list proves that the check ended before reaching
// the host.
class FakeHost final : public AppUpdateHost {
public:
    bool store_only = false;
    std::expected<std::string, UpdateError> version = std::string("1.0.0");
    std::expected<std::optional<UpdatePackageInfo>, UpdateError> answer = std::nullopt;
    std::vector<std::string> asked;

    bool store_update_only() const override { return store_only; }
    std::expected<std::string, UpdateError> current_app_version() const override { return version; }
    void check_app_update(std::string const& current, AppUpdateCheckDone done) override
    {
        asked.push_back(current);
        // Calls back before returning, which run_check relies on.
        done(answer);
    }
};

// Fills the download fields, notes and minimum runtime but no authentication, so a comparison
// shows which fields a check kept and the offer counts as unsigned.
UpdatePackageInfo full_offer(std::string version)
{
    UpdatePackageInfo offer;
    offer.version = std::move(version);
    offer.download_url = "https://cdn.test/host.pkg";
    offer.sha256 = std::string(64, 'a');
    offer.package_size = 42;
    offer.release_notes = std::vector<std::string> { "faster" };
    offer.min_runtime = "0.1.0";
    return offer;
}

using CheckResult = std::expected<std::optional<UpdatePackageInfo>, UpdateError>;

// Works only with a host that answers synchronously, because result is read as soon as the check
// returns. If the callback never ran, the expectation fails and an empty offer is returned, so the
// caller does not dereference an unset optional.
CheckResult run_check(FakeHost& host, SignatureEnvironment environment, std::vector<std::string> keys = {})
{
    std::optional<CheckResult> result;
    check_app_update_for(host, "host.id", std::move(keys), environment, [&](CheckResult r) { result = std::move(r); });
    EXPECT_TRUE(result);
    return result ? std::move(*result) : CheckResult(std::nullopt);
}

// The first flag is production_build and the second production_service. DEVELOPMENT keeps the
// production service on purpose of the pairing: the build flag alone is enough to lift the
// signature requirement.
constexpr SignatureEnvironment PRODUCTION { true, true };
constexpr SignatureEnvironment DEVELOPMENT { false, true };

// The offer is unsigned and no key is given, yet a store-only host in production still receives
// it, reduced to version and release notes.
TEST(AppUpdateCheck, AStoreOnlyHostGetsANewerVersionWithNothingToDownload)
{
    FakeHost host;
    host.store_only = true;
    host.answer = full_offer("1.1.0");
    auto offered = run_check(host, PRODUCTION);
    ASSERT_TRUE(offered && *offered);
    UpdatePackageInfo expected;
    expected.version = "1.1.0";
    expected.release_notes = std::vector<std::string> { "faster" };
    EXPECT_EQ(**offered, expected);
    EXPECT_EQ(host.asked, std::vector<std::string> { "1.0.0" });

    // Equal, older and unreadable versions all yield no offer; "soon" would count as newer for a
    // direct update.
    for (auto const* version : { "1.0.0", "0.9.0", "soon" }) {
        host.answer = full_offer(version);
        auto none = run_check(host, PRODUCTION);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << version;
    }
}

// Having no key is not an error here: the result is a successful empty offer, and the host is
// never contacted.
TEST(AppUpdateCheck, ADirectCheckWithoutAKeyInAProductionBuildAsksNobody)
{
    FakeHost host;
    host.answer = full_offer("2.0.0");
    auto none = run_check(host, PRODUCTION);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(host.asked.empty());

    // With a key the offer is asked for, and an unsigned one is refused.
    auto refused = run_check(host, PRODUCTION, { std::string(43, 'A') });
    // verify_checked_update rejects a package without authentication before it decodes any key, so
    // the key text above need not belong to a real key pair.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), UpdateError::Kind::InvalidParameter);
    EXPECT_EQ(host.asked.size(), 1u);
}

TEST(AppUpdateCheck, ADevelopmentBuildPassesAnUnsignedNewerOfferThrough)
{
    FakeHost host;
    host.answer = full_offer("2.0.0");
    auto offered = run_check(host, DEVELOPMENT);
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ(**offered, full_offer("2.0.0"));

    // The same version succeeds with no offer, which keeps "nothing newer" distinct from a
    // failure.
    host.answer = full_offer("1.0.0");
    auto same = run_check(host, DEVELOPMENT);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);

    // A version the host cannot read is still offered; the apply refuses it with its reason.
    host.answer = full_offer("latest");
    auto unreadable = run_check(host, DEVELOPMENT);
    ASSERT_TRUE(unreadable && *unreadable);
    EXPECT_EQ((**unreadable).version, "latest");
}

TEST(AppUpdateCheck, HostErrorsPassThroughUnchanged)
{
    FakeHost host;
    // Without a current version there is nothing to compare, so the check must end with this error
    // before asking the host.
    host.version = std::unexpected(UpdateError::runtime("app productVersion is not semantic version: x"));
    auto no_version = run_check(host, DEVELOPMENT);
    ASSERT_FALSE(no_version);
    EXPECT_EQ(no_version.error(), UpdateError::runtime("app productVersion is not semantic version: x"));
    EXPECT_TRUE(host.asked.empty());

    host.version = std::string("1.0.0");
    // This time the version is readable and the failure comes from the host's answer; it must
    // arrive with kind and message intact.
    host.answer = std::unexpected(UpdateError::resource_not_found("no such product"));
    auto refused = run_check(host, DEVELOPMENT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), UpdateError::resource_not_found("no such product"));
}

}
}
