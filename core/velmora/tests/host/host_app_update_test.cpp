/*
 * Drives HostAppUpdater from one thread, with the test playing each outside party. Check answers
 * wait in FakeChecker until answer() delivers them, and installer events go out through the
 * senders that FakeService::apply keeps. Spawned tasks and timers are stored in the fixture's
 * vectors and run when a test runs them. A typical test starts a check, answers it with a package
 * or an error, sends events if an installation began, and then looks at the result slot and at
 * what the fixture recorded. The fakes, the clock and the flags are shared with the updater, so
 * changing them mid-test changes what it sees on its next call.
 */
#include <velmora/host/host_app_update.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/service/host_app_update.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/update/host_app.h>

#include <gtest/gtest.h>

namespace velmora::update::host_app {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A direct package carries a URL and a hash; with direct false both stay empty and only the
// version is set, which is the shape the store tests use.
UpdatePackageInfo package(std::string version, bool direct = true)
{
    UpdatePackageInfo info;
    info.version = std::move(version);
    if (direct) {
        info.download_url = "https://updates.test/app.tar.zst";
        info.sha256 = "abc123";
    }
    return info;
}

// The host side: applies hand the test the event sender, so that it plays the installer.
class FakeService final : public service::HostAppUpdateService {
public:
    // One flag drives both this answer and self_update_supported, so the two cannot contradict
    // each other when a test flips self_update.
    bool store_update_only() const override { return !self_update; }
    std::expected<std::string, UpdateError> current_app_version() const override { return "1.0.0"; }
    // Answers at once with no update. The tests steer checks through FakeChecker instead, where an
    // answer can be held back.
    void check_app_update(std::string const&, AppUpdateCheckDone done) override { done(std::nullopt); }
    bool self_update_supported() const override { return self_update; }
    std::expected<void, UpdateError> validate_host_update_package(
        UpdatePackageInfo const& info, bool direct) const override
    {
        // Refuses a direct package without a hash and nothing else. The text comes back, behind an
        // "invalid parameter: " prefix, in AnInvalidPackageFailsTheCheck.
        if (direct && info.sha256.empty())
            return std::unexpected(UpdateError::invalid_parameter("direct app update response requires sha256"));
        return {};
    }
    platform::UpdateReadyInfo store_update_info(UpdatePackageInfo const& info) const override
    {
        // The version is built into the URL, so a recorded "store:2.0.0" tells which version a
        // card or a pending update was for.
        return { .version = info.version, .open_store = true, .store_url = "store:" + info.version };
    }
    // Starts an installation that makes no progress by itself: the updater gets the handle, while
    // the sender stays here for the test. The platform argument is ignored, which is why the
    // fixture can supply a null one.
    AppUpdateApply apply(std::shared_ptr<platform::Platform>, UpdatePackageInfo const& info) override
    {
        applied.push_back(info.version);
        auto [sender, handle] = make_app_update_apply();
        // Keeping the sender keeps the event stream open. Destroying it ends the stream, and some
        // tests do that on purpose.
        senders.push_back(std::move(sender));
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(handle);
    }

    bool self_update = true;
    std::vector<std::string> applied;
    std::vector<AppUpdateEventSender> senders;
};

// The update library's check: answers are given by the test, one per call.
class FakeChecker final : public HostAppUpdateChecker {
public:
    void check_app_update_for(AppUpdateHost&, AppUpdateCheckDone done) override { pending.push_back(std::move(done)); }
    // Delivers a result to the oldest waiting check. The callback is taken out of the list before
    // it runs, because it may start another check that appends to the same vector. The assertion
    // leaves only this helper when nothing is waiting; the calling test carries on with a recorded
    // failure.
    void answer(std::expected<std::optional<UpdatePackageInfo>, UpdateError> result)
    {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(result));
    }
    std::vector<AppUpdateCheckDone> pending;
};

struct UpdaterFixture : ::testing::Test {
    // Runs after all members have been initialised, which make_updater relies on because its
    // dependencies point at them.
    UpdaterFixture() { updater = make_updater(); }

    // Builds an updater wired to the fixture's fakes and recorders. It can be called more than
    // once, and the resulting updaters share the same service, checker and queues.
    std::shared_ptr<HostAppUpdater> make_updater()
    {
        UpdaterDeps deps;
        deps.service = service;
        deps.checker = checker;
        deps.platform = [] { return std::shared_ptr<platform::Platform>(); };
        // Tasks are only queued here, so a test can look at the state between a trigger and the
        // work it causes.
        deps.spawn = [this](base::Task task) { tasks.push_back(std::move(task)); };
        // The delay is recorded and no time passes. A test fires the timer by calling the stored
        // task.
        deps.schedule_after = [this](nanoseconds delay, base::Task task) {
            scheduled.emplace_back(delay, std::move(task));
        };
        deps.callbacks = &registry;
        deps.add_network_change_listener = [this](std::uint64_t id) { listening.push_back(id); };
        deps.remove_network_change_listener = [this](std::uint64_t id) { unlistened.push_back(id); };
        // The return value tells the updater whether the card could be shown; card_shown lets a
        // test make that fail.
        deps.notify_app_update_ready = [this](platform::UpdateReadyInfo const& info) {
            cards.push_back(info.store_url);
            return card_shown;
        };
        // An empty entry records that the pending update was cleared, so the vector keeps the
        // order of sets and clears.
        deps.set_pending_store_update = [this](std::optional<platform::UpdateReadyInfo> info) {
            pending_store.push_back(info ? std::optional(info->store_url) : std::nullopt);
        };
        deps.store_prompt_path = [this] { return std::optional(state / STORE_PROMPT_FILE); };
        // Read through the fixture at each call, so adding to now moves the updater's clock.
        deps.unix_now_secs = [this] { return now; };
        deps.check_interval = [this] { return interval; };
        // Passes the interval through unchanged, so the scheduled delay can be compared exactly
        // with the clamped value.
        deps.next_check_delay = [](nanoseconds interval) { return interval; };
        // Handed over as a pointer, so a claim made while a check is running is visible when its
        // answer arrives.
        deps.custom_host_update = &custom;
        return HostAppUpdater::create(std::move(deps));
    }

    // Runs queued tasks in order until none is left, including those added by a running task. Each
    // one is removed before it runs, so that such additions cannot disturb it.
    void run_tasks()
    {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.erase(tasks.begin());
            task();
        }
    }

    // Starts a check and returns the slot its result lands in.
    std::shared_ptr<std::optional<CheckResult>> start_check()
    {
        // The slot has three states: empty while the check runs, then either an outcome or an
        // error. Hence *result asks whether it ended, **result whether it succeeded, and ***result
        // is the outcome. Sharing ownership with the callback keeps the slot valid however late
        // the answer comes.
        auto result = std::make_shared<std::optional<CheckResult>>();
        updater->check([result](CheckResult r) { *result = std::move(r); });
        return result;
    }

    // Delivers a payload through the registry under the updater's current listener id, so the
    // trigger must be installed and still listening.
    void network(std::string_view payload)
    {
        registry.invoke_callback(updater->listener_id(), messaging::CallbackResult::success(std::string(payload)));
    }

    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
    messaging::CallbackRegistry registry;
    std::vector<base::Task> tasks;
    std::vector<std::pair<nanoseconds, base::Task>> scheduled;
    std::vector<std::uint64_t> listening, unlistened;
    std::vector<std::string> cards;
    std::vector<std::optional<std::string>> pending_store;
    bool card_shown = true;
    testing::TempDir temp;
    std::filesystem::path state = temp / "app_state";
    // This value appears literally in the expected prompt record, so changing it means changing
    // that JSON too.
    std::uint64_t now = 1'700'000'000;
    std::optional<nanoseconds> interval;
    std::atomic<bool> custom { false };
    // Declared last and therefore destroyed first, while the registry and the flag it was given by
    // pointer still exist.
    std::shared_ptr<HostAppUpdater> updater;
};

TEST_F(UpdaterFixture, CallersDuringACheckShareItsResult)
{
    auto first = start_check();
    auto second = start_check();
    // Two callers but one entry: the second joined the running check instead of asking the checker
    // again.
    ASSERT_EQ(checker->pending.size(), 1u);

    checker->answer(std::nullopt);
    ASSERT_TRUE(*first && **first);
    EXPECT_EQ(***first, Outcome::up_to_date());
    ASSERT_TRUE(*second && **second);
    EXPECT_EQ(***second, Outcome::up_to_date());

    // The coordinator is idle again: the next caller runs a check of its own.
    auto third = start_check();
    EXPECT_EQ(checker->pending.size(), 1u);
    EXPECT_FALSE(*third);
}

TEST_F(UpdaterFixture, AJoinerReceivesTheErrorAsInternalText)
{
    auto first = start_check();
    auto second = start_check();
    checker->answer(std::unexpected(UpdateError::runtime("provider down")));
    ASSERT_TRUE(*first && !**first);
    EXPECT_EQ((**first).error(), error::Error::internal("runtime error: provider down"));
    ASSERT_TRUE(*second && !**second);
    // The first caller gets the provider's error wrapped once. A joiner gets the text of that
    // already wrapped error wrapped again, hence the extra "internal error: " prefix.
    EXPECT_EQ((**second).error(), error::Error::internal("internal error: runtime error: provider down"));
}

TEST_F(UpdaterFixture, ACallerArrivingAsACheckEndsStartsAFreshCheck)
{
    // The first caller asks again from inside its own answer, the moment the check ends: it
    // must get a check of its own, never a "dropped" error.
    std::shared_ptr<std::optional<CheckResult>> again;
    // The callback runs inside answer(), after its own entry has left the pending list, so the
    // single entry counted below belongs to the new check.
    updater->check([&](CheckResult) { again = start_check(); });
    checker->answer(std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    ASSERT_EQ(checker->pending.size(), 1u);
    checker->answer(std::nullopt);
    ASSERT_TRUE(*again && **again);
}

TEST_F(UpdaterFixture, ALostCheckAnswerEndsWithTheDroppedError)
{
    auto result = start_check();
    // Destroying the callback uncalled is enough to end the check; no task or timer has to run
    // before the caller hears of it.
    checker->pending.clear(); // the check library lost its callback
    ASSERT_TRUE(*result && !**result);
    EXPECT_EQ((**result).error(), error::Error::internal("host app update check coordinator dropped"));
    // A lost answer must not leave the coordinator busy, or this caller would join a dead check
    // and nothing would reach the checker.
    start_check();
    EXPECT_EQ(checker->pending.size(), 1u);
}

TEST_F(UpdaterFixture, AnUpdaterLetGoWhileItWaitsIsFreed)
{
    // What waits inside the checker or on an installation's events must not keep the updater
    // alive, since the updater holds the checker and the service.
    auto const check = [](HostAppUpdater& u) { u.check([](CheckResult) { }); };
    // Each entry brings a fresh updater into one kind of waiting. The installation case answers
    // its check first, so that the wait is on events rather than on the checker.
    std::pair<std::string_view, std::function<void(HostAppUpdater&)>> const waits[] = {
        { "a check", check },
        { "an installation",
            [&](HostAppUpdater& u) {
                check(u);
                checker->answer(package("2.0.0"));
                ASSERT_EQ(service->senders.size(), 1u);
            } },
        { "an automatic attempt", [](HostAppUpdater& u) { u.auto_attempt([] { }); } },
    };
    for (auto const& [name, wait] : waits) {
        auto waiting = make_updater();
        wait(*waiting);
        std::weak_ptr<HostAppUpdater> weak = waiting;
        waiting.reset();
        // Checked while the checker or the service still holds its end of the wait. A strong
        // reference captured there would keep the updater alive and fail this line.
        EXPECT_TRUE(weak.expired()) << name;
        // The next case needs empty lists: answer() takes the oldest entry, and the installation
        // case expects exactly one sender.
        checker->pending.clear();
        service->senders.clear();
    }

    // A caller of a check whose updater went away hears that the check was dropped.
    auto result = start_check();
    updater.reset();
    checker->pending.clear();
    ASSERT_TRUE(*result && !**result);
    EXPECT_EQ((**result).error(), error::Error::internal("host app update check coordinator dropped"));
}

TEST_F(UpdaterFixture, DirectInstallationReportsProgressAndHandsOff)
{
    std::vector<Progress> notices;
    updater->set_progress_listener(
        std::make_shared<ProgressListener const>([&](Progress const& p) { notices.push_back(p); }));
    auto result = start_check();
    checker->answer(package("2.0.0"));
    // The installation starts within the answer itself, without a queued task.
    ASSERT_EQ(service->applied, std::vector<std::string> { "2.0.0" });

    auto& sender = service->senders.front();
    sender.send({ AppUpdateEvent::CandidateAvailable { package("2.0.0") } });
    sender.send({ AppUpdateEvent::DownloadStarted { "2.0.0" } });
    sender.send({ AppUpdateEvent::DownloadProgress { "2.0.0", 50, 100, 50 } });
    // Progress goes to the listener only; the caller's result stays open until the installer is
    // asked to take over.
    EXPECT_FALSE(*result);
    sender.send({ AppUpdateEvent::Downloaded { "2.0.0" } });
    sender.send({ AppUpdateEvent::InstallRequested { "2.0.0" } });

    ASSERT_TRUE(*result && **result);
    EXPECT_EQ(***result, Outcome::handed_off("2.0.0"));
    // Five events and five notices, but not one for one: Checking comes from the check before any
    // event, and CandidateAvailable adds no notice.
    EXPECT_EQ(notices,
        (std::vector<Progress> { { Progress::Checking {} }, { Progress::DownloadStarted { "2.0.0" } },
            { Progress::Downloading { "2.0.0", 50, 100, 50 } }, { Progress::Downloaded { "2.0.0" } },
            { Progress::Installing { "2.0.0" } } }));
}

TEST_F(UpdaterFixture, DirectInstallationEndsOnItsTerminalEvent)
{
    struct Case {
        std::optional<AppUpdateEvent> last; // none: the stream ends
        CheckResult expected;
    };
    Case const cases[] = {
        { AppUpdateEvent { AppUpdateEvent::StoreOpened { "store listing opened" } },
            Outcome::deferred("store listing opened") },
        { AppUpdateEvent { AppUpdateEvent::Failed { "download", "disk full" } },
            std::unexpected(error::Error::internal("host app update failed at download: disk full")) },
        { std::nullopt,
            std::unexpected(error::Error::internal("host app update for 2.0.0 ended without a terminal event")) },
    };
    for (auto const& c : cases) {
        auto result = start_check();
        checker->answer(package("2.0.0"));
        // Senders of earlier rounds stay in the vector, so the newest one is at the back.
        auto sender = std::move(service->senders.back());
        // Without a terminal event the round sends Downloaded, which is progress and not an end,
        // so the error must come from the stream closing.
        if (c.last)
            sender.send(*c.last);
        else
            sender.send({ AppUpdateEvent::Downloaded { "2.0.0" } });
        {
            // The inner scope destroys the sender and closes the stream before the result is read.
            // In the first two rounds this also shows that closing after a terminal event leaves
            // the result as it was.
            auto gone = std::move(sender);
        }
        ASSERT_TRUE(*result);
        EXPECT_EQ(**result, c.expected);
    }
}

TEST_F(UpdaterFixture, AnInvalidPackageFailsTheCheck)
{
    auto info = package("2.0.0");
    // Only the hash is removed; the version and URL stay as in a package that installs.
    info.sha256.clear();
    auto result = start_check();
    checker->answer(info);
    ASSERT_TRUE(*result && !**result);
    EXPECT_EQ((**result).error(),
        error::Error::internal("invalid parameter: direct app update response requires sha256"));
    EXPECT_TRUE(service->applied.empty());
}

TEST_F(UpdaterFixture, AStoreUpdateIsAnnouncedThenSnoozedForThreeDaysPerVersion)
{
    service->self_update = false;
    // The outcome is deferred with the version whether or not a card appears, so snoozing shows
    // only in the number of cards.
    auto announce = [&](std::string version) {
        auto result = start_check();
        checker->answer(package(version, false));
        EXPECT_TRUE(*result && **result && ***result == Outcome::deferred(version));
    };

    announce("2.0.0");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(pending_store.back(), "store:2.0.0");
    EXPECT_EQ(cards.back(), "store:2.0.0");
    auto record = base::read_file(state / STORE_PROMPT_FILE);
    ASSERT_TRUE(record);
    // Compared as exact text, so key order and spacing count as part of the stored form.
    EXPECT_EQ(*record, R"({"version":"2.0.0","promptedAtUnixSecs":1700000000})");

    // 172800 seconds on, two of the three days have passed and the same version stays quiet.
    now += 2 * 86400;
    announce("2.0.0");
    EXPECT_EQ(cards.size(), 1u); // snoozed

    announce("2.1.0");
    EXPECT_EQ(cards.size(), 2u); // another version is announced at once

    // Counted from the 2.1.0 prompt, the elapsed time now equals the snooze exactly, and the card
    // returns: the limit itself is already outside the quiet period.
    now += STORE_PROMPT_SNOOZE_SECS;
    announce("2.1.0");
    EXPECT_EQ(cards.size(), 3u);
    EXPECT_TRUE(service->applied.empty());
}

TEST_F(UpdaterFixture, AStoreCardThatCannotBeShownLeavesNoPendingUpdateOrMemory)
{
    service->self_update = false;
    card_shown = false;
    auto result = start_check();
    checker->answer(package("2.0.0", false));
    ASSERT_TRUE(*result && **result);
    // The pending update is set and then cleared again when the card fails. With no record on
    // disk, nothing is left to snooze a later attempt.
    EXPECT_EQ(pending_store, (std::vector<std::optional<std::string>> { "store:2.0.0", std::nullopt }));
    EXPECT_FALSE(std::filesystem::exists(state / STORE_PROMPT_FILE));
}

TEST(StorePromptRecord, ReadsObjectsAndPairsAndCountsAnythingElseAsAbsent)
{
    struct Case {
        std::string_view text;
        std::optional<StorePromptRecord> record;
    };
    // Unknown keys are ignored and a two-element array is read by position. A missing time, a
    // negative time or a version that is not a string makes the whole record absent rather than
    // partly filled.
    for (auto const& c : {
             Case { R"({"version":"1.2.3","promptedAtUnixSecs":5,"other":true})", StorePromptRecord { "1.2.3", 5 } },
             Case { R"(["1.2.3",5])", StorePromptRecord { "1.2.3", 5 } },
             Case { R"({"version":"1.2.3"})", std::nullopt },
             Case { R"({"version":"1.2.3","promptedAtUnixSecs":-5})", std::nullopt },
             Case { R"({"version":1,"promptedAtUnixSecs":5})", std::nullopt },
             Case { "not json", std::nullopt },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_store_prompt_record(c.text), c.record);
    }
}

TEST_F(UpdaterFixture, AClaimedUpdateFlowSkipsOrDefersTheCheck)
{
    // Claimed before the check, the updater reports up to date without asking the checker.
    custom = true;
    auto skipped = start_check();
    EXPECT_TRUE(checker->pending.empty());
    ASSERT_TRUE(*skipped && **skipped);
    EXPECT_EQ(***skipped, Outcome::up_to_date());

    custom = false;
    auto deferred = start_check();
    custom = true; // claimed while the check ran
    checker->answer(package("2.0.0"));
    ASSERT_TRUE(*deferred && **deferred);
    EXPECT_EQ(***deferred, Outcome::deferred("2.0.0"));
    // The claim is looked at again once the answer is in: the version found is reported as
    // deferred, and no installation starts.
    EXPECT_TRUE(service->applied.empty());
}

TEST_F(UpdaterFixture, ConnectivityStartsOneAttemptAndStopsListeningAfterSuccess)
{
    updater->install_auto_trigger();
    updater->install_auto_trigger();
    auto const id = updater->listener_id();
    ASSERT_NE(id, 0u);
    // Installing twice registers a single listener, so one connectivity change is not delivered
    // twice.
    EXPECT_EQ(listening, std::vector<std::uint64_t> { id });
    EXPECT_TRUE(scheduled.empty()); // no interval configured: no periodic loop

    // Only a JSON boolean true counts as connected; the string "true", a missing key and
    // unreadable text are all ignored without queuing work.
    for (auto payload : { R"({"isConnected":"true"})", R"({"isConnected":false})", "{}", "not json" })
        network(payload);
    EXPECT_TRUE(tasks.empty());

    network(R"({"isConnected":true})");
    network(R"({"isConnected":true})");
    run_tasks();
    EXPECT_EQ(checker->pending.size(), 1u); // the second attempt saw the first running

    checker->answer(std::unexpected(UpdateError::io("offline")));
    EXPECT_FALSE(updater->auto_triggered());
    network(R"({"isConnected":true})");
    run_tasks();
    ASSERT_EQ(checker->pending.size(), 1u); // an error keeps the trigger armed

    checker->answer(std::nullopt);
    EXPECT_TRUE(updater->auto_triggered());
    // Success ends the listening completely: the platform listener is removed under the same id,
    // the registry entry goes, and the id returns to zero.
    EXPECT_EQ(unlistened, std::vector<std::uint64_t> { id });
    EXPECT_FALSE(registry.contains(id));
    EXPECT_EQ(updater->listener_id(), 0u);
}

TEST_F(UpdaterFixture, ThePeriodicLoopClampsItsIntervalAndEndsAfterAHandOff)
{
    interval = 1s;
    updater->install_auto_trigger();
    // Runs what the installation queued, so that the loop has set its first timer before it is
    // inspected.
    run_tasks();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, MIN_CHECK_INTERVAL);

    // An up-to-date check keeps the loop going.
    std::move(scheduled[0].second)();
    checker->answer(std::nullopt);
    // The next timer is set only after the check has ended, so rounds of the loop do not overlap.
    ASSERT_EQ(scheduled.size(), 2u);

    std::move(scheduled[1].second)();
    checker->answer(package("2.0.0"));
    service->senders.back().send({ AppUpdateEvent::InstallRequested { "2.0.0" } });
    EXPECT_TRUE(updater->auto_handed_off());
    // A third timer is still set after the hand-off. The loop ends when that timer fires and finds
    // the update handed off: it starts no check and sets no fourth timer.
    ASSERT_EQ(scheduled.size(), 3u);

    std::move(scheduled[2].second)();
    EXPECT_TRUE(checker->pending.empty());
    EXPECT_EQ(scheduled.size(), 3u);
}

}
}
