/*
 * Drives the replacement of an app's instance by a channel switch or a downloaded update, then the
 * limits on control surfaces and the back action. A switch retires the live instance first; if its
 * logic worker still has to end, the id stays blocked until that worker answers or goes away, and
 * the next attempt then runs from the clock. The tests move this along by hand, first through the
 * workers double and then with the clock. SwitchBed holds the common starting point, while the
 * later tests build a plain ManagerBed and call the manager directly.
 */
#include "manager/manager_doubles.h"

#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/testing/log_records.h>

#include <gtest/gtest.h>

namespace velmora::nyapp {
namespace {

using testing::ManagerBed;
using velmora::testing::LogRecords;

using Ready = std::optional<std::expected<std::shared_ptr<NyApp>, NyAppError>>;

// Both errors have the same kind, so only the text tells them apart. The first answers a direct
// request made while a worker is still ending; the second is the final answer of a switch that ran
// out of attempts.
NyAppError const WAITING { NyAppError::Kind::ResourceExhausted, "channel switch is waiting for the previous Logic worker" };
NyAppError const PREEMPTED { NyAppError::Kind::ResourceExhausted, "channel switch keeps being pre-empted by other switches" };

// An app with logic running on release, whose logic workers end only when the test says so.
struct SwitchBed {
    SwitchBed()
    {
        id = bed.package("app.switch", true);
        first = bed.manager->ensure_nyapp(id, Channel::Release).value();
        // Set after the release instance exists, so the first termination held back is the one
        // caused by the switch under test.
        bed.workers->hold_terminations = true;
    }
    // Another switch gets in first: a new release instance, retired again for draft.
    void preempt()
    {
        // This succeeds only once the worker awaited before it has been acknowledged; until then
        // the id is blocked and the call is refused with WAITING.
        auto again = bed.manager->ensure_nyapp(id, Channel::Release);
        ASSERT_TRUE(again) << again.error().to_string();
        auto step = bed.manager->begin_channel_switch(id, Channel::Draft);
        // The outer value says the switch was accepted, the inner one that an instance was retired
        // and its worker must be awaited. A failed ASSERT here leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(step && *step) << "the other switch retires the instance";
    }
    // Declared before ops because members are initialised in declaration order and ops is built
    // from bed.manager. Destruction runs in reverse, so ops goes before the bed.
    ManagerBed bed;
    std::shared_ptr<NyAppOperations> ops = std::make_shared<NyAppOperations>(bed.manager);
    std::string id;
    std::shared_ptr<NyApp> first;
};

TEST(NyAppsChannelSwitch, AnOpenOnAnotherChannelWaitsForThePreviousWorkerFirst)
{
    SwitchBed s;
    // Has three states: empty means no answer yet, a value holding an error means the switch was
    // refused, and a value holding an app means it finished. Hence ready, *ready and **ready are
    // tested separately below.
    Ready ready;
    s.ops->ensure_nyapp_ready(s.id, Channel::Draft, [&](auto r) { ready = std::move(r); });
    EXPECT_FALSE(ready) << "the release worker is still ending";
    EXPECT_TRUE(s.first->session().is_terminated());
    EXPECT_EQ(s.bed.manager->live(s.id), nullptr);

    // Meanwhile nothing else may make an instance of the id.
    auto refused = s.bed.manager->ensure_nyapp(s.id, Channel::Release);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), WAITING);

    s.bed.workers->acknowledge_all();
    EXPECT_FALSE(ready) << "the next attempt runs on the clock, off the worker's thread";
    s.bed.clock->advance();
    ASSERT_TRUE(ready && *ready) << (ready ? ready->error().to_string() : "no answer");
    EXPECT_EQ((**ready)->channel(), Channel::Draft);
    EXPECT_EQ(s.bed.manager->live(s.id), **ready);
    EXPECT_TRUE(s.bed.manager->ensure_nyapp(s.id, Channel::Draft)) << "the finished switch no longer blocks the id";
}

TEST(NyAppsChannelSwitch, AWorkerThatGoesAwayUnansweredIsLoggedAndTheSwitchGoesOn)
{
    SwitchBed s;
    LogRecords records;
    Ready ready;
    s.ops->ensure_nyapp_ready(s.id, Channel::Draft, [&](auto r) { ready = std::move(r); });
    // Ends the wait without an acknowledgement. The closed channel counts as the end of the
    // worker, so the next attempt is still queued on the clock and can make the draft instance.
    s.bed.workers->drop_all();
    s.bed.clock->advance();
    ASSERT_TRUE(ready && *ready) << (ready ? ready->error().to_string() : "no answer");
    EXPECT_TRUE(records.contains(
        "Switching channel without the previous worker: Runtime error: Worker termination completion channel closed"));
}

TEST(NyAppsChannelSwitch, GivesUpWhenAllFourAttemptsHadToWaitButNotWhenTheFourthNeedNot)
{
    // Attempt 1 is the open itself and always waits, for the first instance. With 3 preemptions
    // attempts 2, 3 and 4 wait as well, so all four are used up. With 2 only attempts 2 and 3
    // wait, and attempt 4 finds nothing to retire and makes the draft.
    for (int preemptions : { 3, 2 }) {
        SCOPED_TRACE(preemptions);
        SwitchBed s;
        Ready ready;
        s.ops->ensure_nyapp_ready(s.id, Channel::Draft, [&](auto r) { ready = std::move(r); });
        for (int i = 0; i < preemptions; ++i) {
            // The awaited worker ends, but before the next attempt runs another switch has
            // retired a new instance: the next attempt has to wait again.
            s.bed.workers->acknowledge_all();
            // Must come between the acknowledgement, which unblocks the id, and the clock step,
            // which runs the next attempt. After the clock step the attempt would already have
            // found the id free.
            s.preempt();
            s.bed.clock->advance();
            ASSERT_FALSE(ready) << "attempt " << i + 2 << " waits";
        }
        // For 3 preemptions this ends the wait of the fourth attempt. The error is delivered only
        // now: the loop has just checked that there was no answer while that worker was still
        // pending.
        s.bed.workers->acknowledge_all();
        s.bed.clock->advance();
        ASSERT_TRUE(ready);
        if (preemptions == 3) {
            ASSERT_FALSE(*ready) << "four attempts all had to wait";
            EXPECT_EQ(ready->error(), PREEMPTED);
            // The last preempting instance was already retired, and giving up does not bring one
            // back.
            EXPECT_EQ(s.bed.manager->live(s.id), nullptr);
        } else {
            ASSERT_TRUE(*ready) << ready->error().to_string();
            EXPECT_EQ((**ready)->channel(), Channel::Draft);
        }
    }
}

TEST(NyAppsChannelSwitch, AnAppWithLogicSwitchesOnlyThroughTheTwoStepSwitch)
{
    ManagerBed bed;
    auto const with_logic = bed.package("app.logic", true);
    auto const without = bed.package("app.plain", false);
    ASSERT_TRUE(bed.manager->ensure_nyapp(with_logic, Channel::Release));
    auto plain = bed.manager->ensure_nyapp(without, Channel::Release).value();

    // This call returns its result directly and cannot wait for a worker, so it refuses a live
    // instance with logic instead of retiring it. The error differs from WAITING because no switch
    // has begun.
    auto refused = bed.manager->ensure_nyapp(with_logic, Channel::Draft);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        (NyAppError { NyAppError::Kind::ResourceExhausted, "a live Logic channel switch requires ensure_nyapp_ready" }));

    // Without logic the instance is retired on the spot.
    auto draft = bed.manager->ensure_nyapp(without, Channel::Draft);
    ASSERT_TRUE(draft) << draft.error().to_string();
    // The test still holds plain, so the old object stays alive: its address cannot be reused by
    // the new instance, and its session can still be checked.
    EXPECT_NE(*draft, plain);
    EXPECT_TRUE(plain->session().is_terminated());
    EXPECT_EQ((*draft)->channel(), Channel::Draft);
}

TEST(NyAppsDownloadedUpdate, ReplacesOnlyAnInstanceThatIsNotRunning)
{
    ManagerBed bed;
    LogRecords records;
    auto const id = bed.package("app.update");
    // A running total for this id that includes failed applies, so an unchanged number means that
    // no new attempt was made.
    auto applies = [&] { return bed.log.count("apply_downloaded_update " + id); };
    // The set is changed under the store's mutex, which is released when the lambda returns and so
    // before the manager is called.
    auto pend = [&] {
        std::lock_guard lock(bed.store->m_mutex);
        bed.store->pending.insert(id);
    };

    // No instance yet: the update is applied before the instance is made.
    pend();
    auto made = bed.manager->ensure_nyapp(id, std::nullopt).value();
    EXPECT_EQ(applies(), 1u);

    // A running instance is never replaced; the update waits.
    pend();
    made->session().set_status(NyAppSessionStatus::Opened);
    EXPECT_EQ(bed.manager->ensure_nyapp(id, std::nullopt).value(), made);
    EXPECT_EQ(applies(), 1u);

    // A closed one is destroyed, the update applied and a new instance made; a failed apply is
    // logged and the existing package is used.
    made->session().set_status(NyAppSessionStatus::Closed);
    // No new pend() is needed: the mark set while the instance was running was left in place and
    // is picked up now.
    bed.store->fail_apply = true;
    auto replaced = bed.manager->ensure_nyapp(id, std::nullopt);
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_NE(*replaced, made);
    EXPECT_EQ(applies(), 2u);
    EXPECT_EQ(bed.manager->live(id), *replaced);
    EXPECT_TRUE(
        records.contains("Failed to apply downloaded update; trying the existing bundle: I/O error: update archive unreadable"));

    // Nothing pending: the live instance is kept.
    EXPECT_EQ(bed.manager->ensure_nyapp(id, std::nullopt).value(), *replaced);
    // The failed apply is not tried again. This instance was never set to Opened, so not running
    // is by itself no reason to replace it; an update must be pending too.
    EXPECT_EQ(applies(), 2u);
}

TEST(NyAppsControlSurface, RefusesADownloadedDraftAndASourceOutsideTheHostBundle)
{
    ManagerBed bed;
    auto control = [&](std::string const& id, Channel channel) {
        // The transition lock for the id is held across the whole call, since the guard is
        // destroyed only after the return value has been made.
        auto guard = bed.manager->lock_transition(id);
        return bed.manager->ensure_nyapp_with_session_class(id, channel, NyAppSessionClass::ControlSurface);
    };
    NyAppError const draft = NyAppError::invalid_parameter("host control surfaces cannot select a downloaded draft");

    auto const installed = bed.package("app.surface.installed");
    // This request breaks both rules, a draft channel and a source that is not host-bundled, and
    // gets the draft error, so the channel is checked first. Asking for Release next leaves only
    // the source rule to fail.
    auto refused = control(installed, Channel::Draft);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), draft);
    refused = control(installed, Channel::Release);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NyAppError::invalid_parameter("control surface replacement must remain host-bundled"));
    EXPECT_EQ(bed.manager->live(installed), nullptr);

    // A host-bundled control surface runs, but a channel switch may not take it to a draft.
    auto const bundled = testing::AppBed::unique_id("app.surface.bundled");
    bed.app.write_package(bed.app.bundle(bundled), bundled);
    register_nyapp_bundle_source(bundled, NyAppBundleSource::builtin_assets());
    auto surface = control(bundled, Channel::Release);
    ASSERT_TRUE(surface) << surface.error().to_string();
    EXPECT_EQ((*surface)->session_class(), NyAppSessionClass::ControlSurface);
    auto step = bed.manager->begin_channel_switch(bundled, Channel::Draft);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), draft);
    // The refusal comes before anything is retired, unlike an accepted switch, which takes the old
    // instance out of the live lookup at once.
    EXPECT_EQ(bed.manager->live(bundled), *surface) << "the refused switch leaves it running";
}

TEST(NyAppsNavigation, GoingBackHidesThisSessionAndReportsARefusal)
{
    ManagerBed bed;
    auto const id = bed.package("app.back");
    auto app = bed.manager->ensure_nyapp(id, std::nullopt).value();
    ASSERT_TRUE(bed.manager->navigate_back(app));
    EXPECT_EQ(bed.hides(id), 1u);
    auto const calls = bed.app.ui->calls();
    // The hide call names the session as well as the app, with the session id passed as text.
    EXPECT_EQ(calls.back().args, (std::vector<std::string> { id, std::to_string(app->session().id()) }));

    // Makes the UI double answer false to the close request. The manager must turn that into an
    // error naming both app and session; the text is searched for because the full message may
    // hold more around it.
    bed.app.ui->flags["close_nyapp"] = false;
    auto refused = bed.manager->navigate_back(app);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find(
                  "Failed to hide nyapp: appid=" + id + ", session_id=" + std::to_string(app->session().id())),
        std::string::npos)
        << refused.error().to_string();
}

}
}
