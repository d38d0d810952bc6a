/*
 * Drives the manager's cold restart, and the quiesce and resume steps of a device change, against
 * doubles that log each call. RestartBed opens one app, registers an ordinary and an isolated
 * page, and clears the log, so a test sees only the calls that its own step caused. Results arrive
 * through a completion stored in an Outcome. A test first checks that the Outcome is still empty,
 * then answers the page services, changes a watched value or advances the clock, and checks the
 * result.
 */
#include "manager/manager_doubles.h"

#include <gtest/gtest.h>

namespace velmora::nyapp::cold_restart_test {
namespace {

using namespace std::chrono_literals;
using testing::FakePage;
using testing::ManagerBed;

constexpr auto HOME = "pages/home/index.html";
using Outcome = std::optional<std::expected<void, NyAppError>>;

// Members are destroyed in reverse order, so the pages and the app go before the bed whose log the
// pages were made with. Keep `bed` first.
struct RestartBed {
    explicit RestartBed(bool logic = true)
    {
        id = bed.package("app.cold", logic);
        app = bed.manager->ensure_nyapp(id, std::nullopt).value();
        EXPECT_TRUE(bed.manager->open(app, {}));
        // The manager's open leaves the session in Opening. The bed makes the step to Opened
        // itself, because a cold restart is refused in other states such as Closed.
        app->session().transition(NyAppSessionStatus::Opening, NyAppSessionStatus::Opened);
        page = add("shown");
        isolated = add("isolated", true);
        bed.log.clear();
    }
    std::shared_ptr<FakePage> add(std::string const& instance, bool isolate = false)
    {
        auto made = FakePage::make(bed.log, *app, HOME, instance, isolate);
        NyApps::register_page(*app, made);
        return made;
    }
    // The callback writes through a reference, so the Outcome must outlive it. An empty Outcome
    // means that the completion has not run; a filled one holds success or the error.
    LifecycleDone record(Outcome& into)
    {
        return [&into](std::expected<void, NyAppError> outcome) { into = std::move(outcome); };
    }
    // Matches by prefix because some log lines go on with a payload or a page instance that the
    // test does not spell out.
    std::size_t count_prefix(std::string const& prefix) const
    {
        auto const calls = bed.log.calls();
        return std::count_if(calls.begin(), calls.end(), [&](auto const& c) { return c.starts_with(prefix); });
    }
    ManagerBed bed;
    std::string id;
    std::shared_ptr<NyApp> app;
    std::shared_ptr<FakePage> page;
    std::shared_ptr<FakePage> isolated;
};

TEST(NyAppsColdRestart, ReplacesTheLogicAndReloadsEveryRetainedPage)
{
    RestartBed r;
    Outcome done;
    r.bed.manager->cold_restart_and_wait(r.app, r.record(done));
    auto const calls = r.bed.log.calls();
    ASSERT_GE(calls.size(), 3u);
    // The order matters here: bridge work of the old logic is cancelled before the new logic
    // begins, and onLaunch follows only after that.
    EXPECT_EQ(calls[0], "cancel_bridge " + r.id);
    EXPECT_EQ(calls[1], "begin_cold_restart " + r.id);
    EXPECT_TRUE(calls[2].starts_with("onLaunch " + r.id)) << calls[2];
    EXPECT_EQ(r.bed.log.count("onShow " + r.id + R"( {"source":"nyapp","reason":"open"})"), 1u);
    EXPECT_EQ(r.page->navbar, PageConfig {}.create_navbar_state()) << "the configuration was read again";
    EXPECT_EQ(r.bed.log.count("create_page_svc " + r.id + " " + HOME + " shown"), 1u);
    EXPECT_EQ(r.count_prefix("create_page_svc " + r.id + " " + HOME + " isolated"), 0u) << "isolated pages keep theirs";
    EXPECT_TRUE(r.app->launch_dispatched().load());

    // The restart has been started but is not complete: the ordinary page still waits for its new
    // page service. Its HTML is loaded again after the answer arrives.
    EXPECT_FALSE(done);
    r.bed.workers->answer_pages();
    r.bed.clock->advance();
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done) << done->error().to_string();
    EXPECT_EQ(r.page->calls().back(), "load_html");
    EXPECT_EQ(r.app->session().status(), NyAppSessionStatus::Opened);
}

TEST(NyAppsColdRestart, RefusesAnAppThatIsNotOpenAndLeavesLogicFreeAppsWorkersAlone)
{
    {
        RestartBed r;
        r.app->session().set_status(NyAppSessionStatus::Closed);
        // The session state is checked before the worker is asked, so the error names the state.
        // The worker's failure is switched on only after the state is back to Opened.
        auto refused = r.bed.manager->cold_restart(r.app);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "cannot cold restart nyapp while Closed");
        r.app->session().set_status(NyAppSessionStatus::Opened);
        r.bed.workers->fail_cold_restart = true;
        EXPECT_EQ(r.bed.manager->cold_restart(r.app).error().text(), "No active worker mapping for app " + r.id);
    }
    // Without logic there is no worker to restart and no bridge work to cancel, yet onLaunch is
    // still sent once. With the foreground flag off, onShow is left out.
    RestartBed r(false);
    r.app->set_foreground(false);
    ASSERT_TRUE(r.bed.manager->cold_restart(r.app));
    EXPECT_EQ(r.count_prefix("begin_cold_restart"), 0u);
    EXPECT_EQ(r.count_prefix("cancel_bridge "), 0u);
    EXPECT_EQ(r.count_prefix("onShow"), 0u) << "not visible";
    EXPECT_EQ(r.count_prefix("onLaunch " + r.id), 1u);
}

TEST(NyAppsColdRestart, PagesThatWentAwayAreSkippedAndALostPageServiceFails)
{
    {
        RestartBed r;
        Outcome done;
        r.bed.manager->cold_restart_and_wait(r.app, r.record(done));
        {
            // Removes the page between the start of the restart and the answer of its page
            // service. The state guard is taken first, then the mutex of the instance map.
            auto guard = r.app->lock_state();
            std::lock_guard lock(guard.state.page_instances.mutex);
            guard.state.page_instances.value.erase("shown");
        }
        // The answer is lost, but its page is no longer registered, so the loss does not count and
        // the restart succeeds.
        r.bed.workers->answer_pages({}, true);
        r.bed.clock->advance();
        ASSERT_TRUE(done);
        EXPECT_TRUE(*done);
        EXPECT_EQ(r.page->calls().back(), "reset_for_service_restart") << "not reloaded";
    }
    RestartBed r;
    Outcome done;
    r.bed.manager->cold_restart_and_wait(r.app, r.record(done));
    // The same lost answer with the page still registered fails the whole restart.
    r.bed.workers->answer_pages({}, true);
    r.bed.clock->advance();
    ASSERT_TRUE(done);
    ASSERT_FALSE(*done);
    EXPECT_EQ(done->error().text(), "page service restart cancelled");
}

TEST(NyAppsDeviceChange, QuiesceWaitsForTheLogicToEndWithinTenSeconds)
{
    RestartBed r;
    // The value sent is the number of logic contexts still alive. Quiesce asks for termination at
    // once, then waits for this number to reach 0.
    r.app->logic_contexts().send(1);
    Outcome quiet;
    r.bed.manager->quiesce_for_device_change(r.app, r.record(quiet));
    EXPECT_EQ(r.bed.log.count("terminate_app_svc " + r.id), 1u);
    r.bed.clock->advance(3s);
    EXPECT_FALSE(quiet);
    // Reaching 0 completes the wait directly, with no clock step in between.
    r.app->logic_contexts().send(0);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(*quiet);
    r.bed.clock->advance(10s); // the time-out no longer fires
    EXPECT_TRUE(*quiet);

    r.app->logic_contexts().send(2);
    Outcome stuck;
    r.bed.manager->quiesce_for_device_change(r.app, r.record(stuck));
    // 9999 ms leaves the wait open and one more makes 10000 ms, which pins the limit to the exact
    // millisecond.
    r.bed.clock->advance(9999ms);
    EXPECT_FALSE(stuck);
    r.bed.clock->advance(1ms);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->error().text(), "timed out draining Logic for device change");
}

TEST(NyAppsDeviceChange, ResumeRebuildsEveryPageAndWaitsUntilTheyHaveLoaded)
{
    RestartBed r;
    Outcome resumed;
    r.bed.manager->resume_after_device_change(r.app, r.record(resumed));
    EXPECT_EQ(r.bed.log.count("create_app_svc " + r.id), 1u);
    EXPECT_EQ(r.count_prefix("create_page_svc " + r.id), 2u) << "isolated pages too";
    EXPECT_EQ(r.bed.workers->answer_pages(), 2u);
    // Answered page services are not enough: the resume also looks at the loaded flag of both
    // pages, so one loaded page out of two keeps it waiting.
    r.bed.clock->advance(100ms);
    EXPECT_FALSE(resumed) << "the pages have not loaded";
    r.page->loaded = true;
    r.bed.clock->advance(100ms);
    EXPECT_FALSE(resumed);
    r.isolated->loaded = true;
    // The resume notices the last page within 25 ms, and afterwards neither its check nor its
    // time-out is left on the clock.
    r.bed.clock->advance(25ms);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(*resumed);
    EXPECT_EQ(r.bed.clock->pending(), 0u);

    // A page that never loads fails the resume after 30 s.
    r.page->loaded = false;
    Outcome late;
    // The isolated page is still marked as loaded from the first half, so the shown page alone
    // holds this resume back.
    r.bed.manager->resume_after_device_change(r.app, r.record(late));
    r.bed.workers->answer_pages();
    r.bed.clock->advance(29s);
    EXPECT_FALSE(late);
    r.bed.clock->advance(1s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->error().text(), "timed out restoring pages after device change");
    EXPECT_EQ(r.bed.clock->pending(), 0u);

    // A shut-down session is left alone.
    ASSERT_TRUE(r.bed.manager->shutdown(r.app));
    Outcome skipped;
    // Completes with success at once, without a clock step or a page answer.
    r.bed.manager->resume_after_device_change(r.app, r.record(skipped));
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(*skipped);
}

}
}
