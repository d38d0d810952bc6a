/*
 * Takes the manager through the life of an app: ensure, open, activation, leaving, close, delayed
 * destroy, shutdown, restart and the drain that blocks new opens. An app id maps to one live
 * instance, whose session moves through its states while the manager keeps the app stack, the open
 * regions, the admission permits and the destroy timers in step. The tests check these together
 * with the logged calls, since a failed or repeated step must leave none of them behind. The
 * doubles stand in for window, pages and workers. Time is advanced by hand, except in the stress
 * test, which runs on the host clock.
 */
#include "manager/manager_doubles.h"
#include "warning_capture.h"

#include <velmora/nyapp/manager/runtime_ops_impl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <thread>

namespace velmora::nyapp {
namespace {

using namespace std::chrono_literals;
using testing::ManagerBed;

// Brings an app to Opened in the order that real use needs: ensure, open, then the page's report.
// It uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<NyApp> opened(ManagerBed& bed, std::string const& id, NyAppStartupOptions options = {})
{
    auto app = bed.manager->ensure_nyapp(id, std::nullopt);
    EXPECT_TRUE(app) << app.error().to_string();
    auto open = bed.manager->open(*app, std::move(options));
    EXPECT_TRUE(open) << open.error().to_string();
    // The page layer reports the session's page as created.
    (*app)->session().transition(NyAppSessionStatus::Opening, NyAppSessionStatus::Opened);
    return *app;
}

TEST(NyAppsManager, ConcurrentEnsuresOfOneIdShareOneInstance)
{
    ManagerBed bed;
    auto const id = bed.package("app.one");
    std::vector<std::future<std::shared_ptr<NyApp>>> calls;
    // Eight threads ask for the same id at once. The first to get through creates the instance and
    // the others must receive that one.
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return bed.manager->ensure_nyapp(id, std::nullopt).value(); }));
    // Comparing raw addresses is enough, because the manager still tracks the instance and its
    // address cannot be reused meanwhile.
    std::set<NyApp*> seen;
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        seen.insert(call.get().get());
    }
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(bed.manager->tracked_instances().size(), 1u);
    // Both are per-operation resources, so they must be back at zero once the last call has
    // returned.
    EXPECT_EQ(bed.manager->transition_lock_count(), 0u);
    EXPECT_EQ(bed.manager->admission()->permits(), 0u);
}

TEST(NyAppsManager, TheHomeAppIdIsCreatedAsTheControlApp)
{
    ManagerBed bed;
    auto const id = bed.package("app.home");
    // The home id is set before the instance is made, and ensure gives the new instance its
    // session class.
    bed.set_home(id);
    auto app = bed.manager->ensure_nyapp(id, std::nullopt).value();
    EXPECT_EQ(app->session_class(), NyAppSessionClass::ControlApp);
    EXPECT_TRUE(app->is_home());
}

TEST(NyAppsManager, AClosedAppIsDestroyedAfterHalfAnHourUnlessOpenedAgain)
{
    ManagerBed bed;
    auto const id = bed.package("app.idle");
    auto app = opened(bed, id);
    // Finalizing takes the session id along with the app, closes the session and arms the destroy
    // timer. The instance itself stays live until the timer fires.
    ASSERT_TRUE(bed.manager->finalize_nyapp_close(app, app->session().id()));
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
    EXPECT_TRUE(bed.manager->has_pending_destroy(id));

    // 1799 s is one second short of the half hour of 1800 s, and the next step reaches it exactly.
    bed.clock->advance(1799s);
    EXPECT_EQ(bed.manager->live(id), app);
    bed.clock->advance(1s);
    EXPECT_EQ(bed.manager->live(id), nullptr);
    EXPECT_FALSE(bed.manager->has_pending_destroy(id));

    // Opened again within the delay: the same instance stays.
    auto again = opened(bed, id);
    EXPECT_NE(again, app);
    ASSERT_TRUE(bed.manager->finalize_nyapp_close(again, again->session().id()));
    // The destroy is 800 s away when the app opens again. The open removes the timer, so even 3600
    // s more leaves the instance in place.
    bed.clock->advance(1000s);
    ASSERT_TRUE(bed.manager->open(again, {}));
    EXPECT_FALSE(bed.manager->has_pending_destroy(id));
    bed.clock->advance(3600s);
    EXPECT_EQ(bed.manager->live(id), again);
    EXPECT_EQ(bed.clock->pending(), 0u);
}

TEST(NyAppsManager, TheUserInterfaceAndTheCoreClosingOneSessionTogetherFinishItOnce)
{
    ManagerBed bed;
    auto const id = bed.package("app.race");
    auto app = opened(bed, id);
    for (int round = 0; round < 500; ++round) {
        // Each round puts the session back to Opened, so that there is one close to win.
        app->session().set_status(NyAppSessionStatus::Opened);
        std::atomic<int> finished { 0 };
        {
            // The latch holds both threads until the second has arrived, which makes their calls
            // overlap as closely as possible. The block ends by joining them, so the count read
            // below is final.
            std::latch start(2);
            auto close = [&] {
                start.arrive_and_wait();
                // Finalize returns true only to the caller that really closed the session. Work
                // that follows a close can hang on that result and so runs once.
                finished += bed.manager->finalize_nyapp_close(app, app->session().id()) ? 1 : 0;
            };
            std::jthread ui(close);
            std::jthread core(close);
        }
        ASSERT_EQ(finished.load(), 1) << "round " << round;
    }
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
}

TEST(NyAppsManager, ASecondScheduleReplacesTheFirst)
{
    ManagerBed bed;
    auto const id = bed.package("app.twice");
    auto app = opened(bed, id);
    bed.manager->schedule_delayed_destroy(id);
    bed.clock->advance(1000s);
    bed.manager->schedule_delayed_destroy(id);
    // The first timer was due at 1800 s. The second was armed at 1000 s and is due at 2800 s, so
    // the app is still live here.
    bed.clock->advance(800s); // the first would have fired here
    EXPECT_EQ(bed.manager->live(id), app);
    app->session().set_status(NyAppSessionStatus::Closed);
    // 1000 + 800 + 1000 = 2800 s, the time at which the second timer is due.
    bed.clock->advance(1000s);
    EXPECT_EQ(bed.manager->live(id), nullptr);
}

TEST(NyAppsManager, AStaleDestroyNeverRemovesANewerInstance)
{
    ManagerBed bed;
    auto const id = bed.package("app.stale");
    auto first = opened(bed, id);
    ASSERT_TRUE(bed.manager->finalize_nyapp_close(first, first->session().id()));
    // The instance is retired by a path that leaves the schedule behind.
    first->session().terminate();
    // A terminated session is not handed out again, so ensure makes a new instance under the same
    // id while the timer of the first is still armed.
    auto second = bed.manager->ensure_nyapp(id, std::nullopt).value();
    ASSERT_NE(second, first);
    // The old timer fires now and finds another instance under its id. It has to compare more than
    // the id, or it would remove an app that is in use.
    bed.clock->advance(1800s);
    EXPECT_EQ(bed.manager->live(id), second);
}

TEST(NyAppsManager, ActivationRespectsTheStackCapacity)
{
    ManagerBed bed;
    std::vector<std::string> ids;
    // The same name is packaged six times, and the test relies on package returning a different id
    // each time.
    for (int i = 0; i < 6; ++i) {
        ids.push_back(bed.package("app.stack"));
        ASSERT_TRUE(bed.manager->ensure_nyapp(ids.back(), std::nullopt));
    }
    velmora::testing::WarningCapture warnings;
    for (int i = 0; i < 5; ++i)
        bed.manager->mark_nyapp_active(ids[i]);
    // The stack holds five apps. The sixth is turned away with a warning, and the apps already
    // stacked keep their places.
    bed.manager->mark_nyapp_active(ids[5]);
    auto full = std::deque<std::string>(ids.begin(), ids.begin() + 5);
    EXPECT_EQ(bed.manager->app_stack(), full);
    EXPECT_EQ(warnings.warnings(),
        std::vector<std::string> { "NyApp navigation stack is full (capacity: 5). Cannot push app: " + ids[5] });

    // An app that is already stacked moves to the top instead of being added, so a full stack
    // neither refuses it nor warns.
    bed.manager->mark_nyapp_active(ids[1]);
    EXPECT_EQ(bed.manager->app_stack().back(), ids[1]);
    EXPECT_EQ(bed.manager->app_stack().size(), 5u);
    EXPECT_EQ(warnings.warnings().size(), 1u);

    // Navigating to a sixth app opens nothing.
    auto const target = bed.package("app.target");
    // The call reports success although nothing was opened, so its result does not tell a caller
    // whether the target is running.
    EXPECT_TRUE(bed.manager->navigate_to(target, {}));
    EXPECT_EQ(bed.manager->live(target), nullptr);
}

TEST(NyAppsOpen, AFailedOpenReleasesWhatItTook)
{
    // One way for an open to fail. `fail` sets the cause, and `undone` names the calls that must
    // follow; a call missing from the list must not be made at all.
    struct Case {
        char const* name;
        std::function<void(ManagerBed&)> fail;
        std::vector<std::string> undone;
    };
    // An open takes the worker, then the page, then shows the window. A refused show gives back
    // page and worker, a refused page gives back the worker, and with no worker there is nothing
    // to return.
    std::vector<Case> cases {
        { "show refused", [](ManagerBed& bed) { bed.app.ui->flags["open_nyapp"] = false; },
            { "dispose_page_instance", "terminate_app_svc" } },
        { "page refused", [](ManagerBed& bed) { bed.pages->fail_create = true; }, { "terminate_app_svc" } },
        { "no worker", [](ManagerBed& bed) { bed.workers->fail_create = true; }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerBed bed;
        auto const id = bed.package("app.fail", true);
        auto app = bed.manager->ensure_nyapp(id, std::nullopt).value();
        c.fail(bed);
        bed.log.clear();
        auto open = bed.manager->open(app, NyAppStartupOptions::new_("pages/home/index.html?a=1"));
        ASSERT_FALSE(open);
        EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
        // The region claim and the permit are released in every case. A region left claimed would
        // make a later open elsewhere a conflict.
        EXPECT_EQ(NyApps::current_open_region(*app), std::nullopt);
        EXPECT_EQ(bed.hides(id), 1u);
        EXPECT_EQ(bed.manager->admission()->permits(), 0u);
        // Checks both directions: what was taken is undone, and what was not taken is left alone.
        for (auto const& call : { "dispose_page_instance", "terminate_app_svc" }) {
            auto const calls = bed.log.calls();
            bool const made = std::any_of(calls.begin(), calls.end(), [&](auto const& line) { return line.starts_with(call); });
            bool const expected = std::find(c.undone.begin(), c.undone.end(), call) != c.undone.end();
            EXPECT_EQ(made, expected) << call;
        }
        // The stored options keep the failed attempt.
        EXPECT_EQ(app->lock_state().state.startup_options.query, "a=1");
        // And the app opens once the cause is gone.
        bed.app.ui->flags.clear();
        bed.pages->fail_create = false;
        bed.workers->fail_create = false;
        // The retry runs on the same instance. It stops at Opening because nothing here reports
        // the page as created.
        EXPECT_TRUE(bed.manager->open(app, {}));
        EXPECT_EQ(app->session().status(), NyAppSessionStatus::Opening);
    }
}

// A window that refuses to show a page whose set-up failed names only the request; the open
// fails with the set-up's own failure, which says what went wrong, and undoes what it took.
TEST(NyAppsOpen, AShowRefusedForAPageWhoseSetUpFailedFailsWithTheSetUpsFailure)
{
    ManagerBed bed;
    auto const id = bed.package("app.setup", true);
    auto app = bed.manager->ensure_nyapp(id, std::nullopt).value();
    // The window refuses in both halves of this test; only the failure recorded for the page's
    // set-up differs between them.
    bed.app.ui->flags["open_nyapp"] = false;
    bed.pages->set_failed_setup("E_INTERNAL: Error: PageInstance not found: pages/home/index.html");
    auto open = bed.manager->open(app, NyAppStartupOptions::new_("pages/home/index.html"));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(),
        NyAppError::web_view("page set-up failed for pages/home/index.html: E_INTERNAL: Error: PageInstance not found: pages/home/index.html"));
    auto const calls = bed.log.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](auto const& line) { return line.starts_with("dispose_page_instance " + id); }))
        << "the page is given back";
    EXPECT_EQ(NyApps::current_open_region(*app), std::nullopt);
    // A page whose set-up tells no failure leaves the window's refusal as it was.
    bed.pages->set_failed_setup(std::nullopt);
    // This second open also shows that the failed first one left the app ready for another
    // attempt.
    auto again = bed.manager->open(app, NyAppStartupOptions::new_("pages/home/index.html"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text().find("page set-up failed"), std::string::npos) << again.error().to_string();
}

TEST(NyAppsOpen, RegionsAreClaimedOnceAndOpenAppsAreShownAgain)
{
    ManagerBed bed;
    auto const id = bed.package("app.region", true);
    auto app = opened(bed, id);
    EXPECT_EQ(bed.log.count("create_app_svc " + id), 1u);
    EXPECT_EQ(bed.manager->open_region(id), NyAppOpenRegion::Main);
    EXPECT_EQ(bed.manager->open_region("app.region.none"), std::nullopt);

    // An app has one region at a time. Asking for another while it is open is a conflict, and the
    // error names both regions.
    NyAppStartupOptions aside;
    aside.region = NyAppOpenRegion::Aside;
    auto conflict = bed.manager->open(app, aside);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().kind(), NyAppError::Kind::SurfaceConflict);
    EXPECT_EQ(conflict.error().text(),
        "nyapp '" + id + "' is already open as main; close it before opening as aside");

    // On top and shown by the active surface: activated, onShow with switch_back.
    bed.manager->mark_nyapp_active(id);
    bed.surfaces->set_active_main(std::optional<std::string>(id));
    bed.log.clear();
    // Counts the shows so far, as the first opening has already added one. The checks below
    // compare against this number.
    auto const shows = bed.shows(id);
    ASSERT_TRUE(bed.manager->open(app, {}));
    EXPECT_EQ(bed.shows(id), shows);
    auto const calls = bed.log.calls();
    // One logged call in all: the app hears onShow, and no service or page is created a second
    // time.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].starts_with("onShow " + id)) << calls[0];
    EXPECT_NE(calls[0].find(R"("reason":"switch_back")"), std::string::npos);

    // Another app's surface is active: shown again, no onShow.
    bed.surfaces->set_active_main(std::optional<std::string>("other"));
    // Being on top of the stack is not enough here. The active surface belongs to another app, so
    // the window has to be asked again.
    bed.log.clear();
    ASSERT_TRUE(bed.manager->open(app, {}));
    EXPECT_EQ(bed.shows(id), shows + 1);
    EXPECT_EQ(bed.log.count("create_app_svc " + id), 0u);

    // Re-targeting an open app never starts a second logic service.
    ASSERT_TRUE(bed.manager->open(app, NyAppStartupOptions::new_("pages/list/index.tsx")));
    EXPECT_EQ(bed.log.count("create_app_svc " + id), 0u);
}

TEST(NyAppsNavigation, LeavingAnAppEndsItsSessionAndShowsTheAppThatOpenedIt)
{
    // The opener's view was given up to the app that leaves, so it is shown again on its page
    // whatever the window's switcher holds, and whether or not the host's report that the
    // leaving app's view closed (from the host's thread) finished the close first.
    for (auto const& [switcher_shows_opener, host_reports_first] :
        { std::pair { true, false }, std::pair { false, false }, std::pair { true, true } }) {
        SCOPED_TRACE(switcher_shows_opener ? "switcher shows the opener" : "switcher shows another app");
        SCOPED_TRACE(host_reports_first ? "the host's report comes first" : "the core closes first");
        ManagerBed bed;
        auto const first = bed.package("app.opener", true);
        auto const second = bed.package("app.opened", true);
        auto opener = opened(bed, first);
        bed.manager->mark_nyapp_active(first);
        auto other = opened(bed, second);
        bed.manager->mark_nyapp_active(second);
        bed.surfaces->set_active_main(std::optional<std::string>(switcher_shows_opener ? first : "elsewhere"));
        // The hook runs inside the window's close call, in the middle of the leave, so the report
        // finishes the close before the core can. It notifies only if its finalize won, which
        // keeps onHide at one.
        if (host_reports_first)
            bed.app.ui->on_call = [&, session = other->session().id()](std::string const& name) {
                if (name == "close_nyapp" && bed.manager->finalize_nyapp_close(other, session))
                    bed.manager->notify_nyapp_close(other);
            };
        bed.log.clear();
        auto const shows = bed.shows(first);
        // Joins the logged calls into one text for the failure messages below.
        auto const logged = [&] {
            std::string all;
            for (auto const& call : bed.log.calls())
                all += call + "\n";
            return all;
        };

        // Leaving hides the app, closes its session, frees its region, takes it off the stack and
        // arms its destroy. All of this must hold whichever side finished the close.
        ASSERT_TRUE(bed.manager->navigate_back(other));
        EXPECT_EQ(bed.hides(second), 1u);
        EXPECT_EQ(other->session().status(), NyAppSessionStatus::Closed);
        EXPECT_EQ(bed.manager->open_region(second), std::nullopt);
        EXPECT_TRUE(bed.manager->has_pending_destroy(second));
        EXPECT_EQ(bed.manager->app_stack(), (std::deque<std::string> { first }));
        EXPECT_EQ(bed.log.count("onHide " + second + R"( {"source":"nyapp","reason":"close"})"), 1u) << logged();
        // The opener is shown; the page its show opens tells it that it came back, so the
        // manager sends no onShow of its own (the app would hear switch_back twice).
        EXPECT_EQ(bed.shows(first), shows + 1);
        auto const calls = bed.log.calls();
        EXPECT_EQ(std::ranges::count_if(calls, [&](std::string const& call) { return call.starts_with("onShow " + first); }), 0)
            << logged();
        EXPECT_EQ(opener->session().status(), NyAppSessionStatus::Opened);

        // Leaving twice, or leaving the last app, shows nothing more.
        ASSERT_TRUE(bed.manager->navigate_back(other));
        EXPECT_EQ(bed.shows(first), shows + 1);

        // The same instance opened again, before its delayed end, leaves again.
        EXPECT_EQ(opened(bed, second), other);
        // Opening it again returned the same instance, because its destroy had not come due. Put
        // back on top, it leaves like the first time and the opener is shown once more.
        bed.manager->mark_nyapp_active(second);
        ASSERT_TRUE(bed.manager->navigate_back(other));
        EXPECT_EQ(bed.shows(first), shows + 2);

        // No app is below the opener, so it leaves without a show and the stack ends empty.
        ASSERT_TRUE(bed.manager->navigate_back(opener));
        EXPECT_EQ(bed.shows(first), shows + 2);
        EXPECT_TRUE(bed.manager->app_stack().empty());
    }

    // The host's report may have closed the session and not yet taken the app off the stack
    // when the leave looks for the app below.
    ManagerBed bed;
    auto const first = bed.package("app.opener", true);
    auto const second = bed.package("app.opened", true);
    opened(bed, first);
    bed.manager->mark_nyapp_active(first);
    auto other = opened(bed, second);
    bed.manager->mark_nyapp_active(second);
    // This hook closes the session but leaves the stack entry, so the leaving app is still on top
    // when the leave looks below it.
    bed.app.ui->on_call = [&](std::string const& name) {
        if (name == "close_nyapp")
            other->session().close();
    };
    auto const shows = bed.shows(first);
    auto const shows_of_leaving = bed.shows(second);
    ASSERT_TRUE(bed.manager->navigate_back(other));
    EXPECT_EQ(bed.shows(first), shows + 1);
    // Taking the top entry without checking whose it is would show the app that is just leaving.
    EXPECT_EQ(bed.shows(second), shows_of_leaving);
}

TEST(NyAppsShutdown, TheTeardownRunsInOrderAndHidesOnlyWhenAsked)
{
    ManagerBed bed;
    auto const id = bed.package("app.down");
    auto app = opened(bed, id);
    bed.log.clear();
    // The flag keeps the window as it is, so no hide is sent. The rest of the teardown still runs:
    // bridge work is cancelled first, surfaces and views go next, and the logic ends last.
    ASSERT_TRUE(bed.manager->shutdown_with_options(app, true));
    EXPECT_EQ(bed.hides(id), 0u);
    EXPECT_EQ(bed.log.calls(), (std::vector<std::string> { "cancel_bridge " + id, "close_app_surfaces " + id,
                                   "detach_views " + id, "destroy_views " + id, "terminate_app_svc " + id }));
    EXPECT_TRUE(app->session().is_cancelled());
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closing);
    EXPECT_EQ(NyApps::current_open_region(*app), std::nullopt);
    // A second shutdown of the same app is accepted, and without the flag it does send the hide.
    ASSERT_TRUE(bed.manager->shutdown(app));
    EXPECT_EQ(bed.hides(id), 1u);
}

TEST(NyAppsRestart, ANewSessionOpensOnceTheWindowClosesOrTheWaitRunsOut)
{
    for (bool window_closes : { true, false }) {
        SCOPED_TRACE(window_closes ? "closed at 100 ms" : "never closed");
        ManagerBed bed;
        auto const id = bed.package("app.restart");
        // The options carry a region, a panel and a path of their own, so that the test can tell
        // which of them outlast a restart.
        NyAppStartupOptions aside = NyAppStartupOptions::new_("pages/list/index.tsx").set_panel_id("dock");
        aside.region = NyAppOpenRegion::Aside;
        auto old = opened(bed, id, aside);
        // The worker's confirmation that the old logic ended is held back until acknowledge_all,
        // which separates the wait for the window from the wait for the worker.
        bed.workers->hold_terminations = true;
        velmora::testing::WarningCapture warnings;

        // Returns at once with the session in Restarting. The window is asked to hide, and the id
        // of the closing session is stored on the app.
        ASSERT_TRUE(bed.manager->restart(old));
        EXPECT_EQ(old->session().status(), NyAppSessionStatus::Restarting);
        EXPECT_EQ(old->restart_closing_session().load(), old->session().id());
        EXPECT_EQ(bed.hides(id), 1u);
        // A second request while restarting does nothing.
        ASSERT_TRUE(bed.manager->restart(old));

        bed.clock->advance(100ms);
        if (window_closes)
            bed.manager->finalize_nyapp_close(old, old->session().id());
        // With the window closed the clock stands at 100 + 40 = 140 ms. Without it, at 100 + 1400
        // = 1500 ms, by which time the wait for the window has run out.
        bed.clock->advance(window_closes ? 40ms : 1400ms);
        EXPECT_EQ(bed.manager->live(id), old) << "the new instance waits for the old worker";
        EXPECT_TRUE(old->session().is_terminated());
        bed.workers->acknowledge_all();
        bed.clock->advance();

        auto fresh = bed.manager->live(id);
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh->session().id(), old->session().id());
        // Region and panel carry over to the new instance, while the path does not: it starts on
        // the home page and not on the list page.
        EXPECT_EQ(NyApps::current_open_region(*fresh), NyAppOpenRegion::Aside);
        EXPECT_EQ(NyApps::open_panel_id(*fresh), "dock");
        EXPECT_EQ(fresh->lock_state().state.startup_options.path, "pages/home/index.html");
        // One show from the first opening and one from the restart. The request made while
        // restarting added none.
        EXPECT_EQ(bed.shows(id), 2u);
        auto const timed_out = "Restart transition: close wait timeout for session " + std::to_string(old->session().id())
            + ", forcing recreate";
        auto const logged = warnings.warnings();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), timed_out), window_closes ? 0 : 1);
    }
}

TEST(NyAppsRestart, ARestartWhileOpeningIsDeferred)
{
    ManagerBed bed;
    auto const id = bed.package("app.deferred");
    auto app = bed.manager->ensure_nyapp(id, std::nullopt).value();
    ASSERT_TRUE(bed.manager->open(app, {}));
    // The request succeeds, but the session stays in Opening and only the pending flag records it.
    ASSERT_TRUE(bed.manager->restart(app));
    EXPECT_TRUE(app->restart_pending().load());
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Opening);
    // Longer than the 1500 ms after which a running restart goes on without the window, so a
    // restart that had begun would show by now.
    bed.clock->advance(2s);
    EXPECT_EQ(bed.manager->live(id), app);
}

TEST(NyAppsAdmission, ADrainWaitsForOpensRetiresOtherAppsAndResumes)
{
    ManagerBed bed;
    auto const home = bed.package("app.home");
    auto const other = bed.package("app.other");
    bed.set_home(home);
    opened(bed, home);
    auto app = opened(bed, other);
    // A permit held by hand acts as an open that is still in progress.
    auto permit = bed.manager->admission()->enter(other).value();

    // Blocking the gate comes before the drain, so that no new app can enter while the others are
    // being retired. The home app still passes.
    ASSERT_TRUE(bed.manager->block_non_home_admission());
    EXPECT_TRUE(bed.manager->block_non_home_admission()) << "the same set again";
    auto refused = bed.manager->ensure_nyapp(bed.package("app.late"), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "NyApp shutdown in progress; opening is blocked");
    EXPECT_TRUE(bed.manager->ensure_nyapp(home, std::nullopt)) << "the home app is exempt";

    std::optional<std::expected<void, NyAppError>> drained;
    // The drain reports through a callback. The optional stays empty until then, which tells a
    // drain still running from one that failed.
    bed.manager->drain_apps([&](std::expected<void, NyAppError> outcome) { drained = std::move(outcome); });
    bed.clock->advance(1s);
    EXPECT_FALSE(drained) << "an admitted open is still running";
    EXPECT_EQ(bed.manager->live(other), app);
    // The gate cannot be opened while the drain is unfinished, otherwise new apps could come in
    // among those being retired.
    EXPECT_EQ(bed.manager->resume_admission().error().text(), "NyApp shutdown has not completed");

    // Giving the permit back ends the last admitted open. The drain then retires the other app on
    // the next clock step and leaves the home app live.
    permit.reset();
    bed.clock->advance();
    ASSERT_TRUE(drained);
    EXPECT_TRUE(*drained) << drained->error().to_string();
    EXPECT_EQ(bed.manager->live(other), nullptr);
    EXPECT_TRUE(app->session().is_terminated());
    EXPECT_TRUE(bed.manager->live(home));
    EXPECT_EQ(bed.log.count("close_owned_surfaces " + other), 1u);
    EXPECT_EQ(bed.log.count("close_owned_surfaces " + home), 0u);

    // After a completed drain the gate opens, and the id that was retired can be ensured again.
    ASSERT_TRUE(bed.manager->resume_admission());
    EXPECT_TRUE(bed.manager->ensure_nyapp(other, std::nullopt));
}

TEST(NyAppsAdmission, ADrainThatRunsPastFiveSecondsKeepsTheGateBlocked)
{
    ManagerBed bed;
    auto const id = bed.package("app.slow");
    auto app = opened(bed, id);
    // One logic context stays alive, so the drain cannot complete and its limit decides: 4999 ms
    // is still open, 5000 ms is the time-out.
    app->logic_contexts().send(1); // its logic never ends
    ASSERT_TRUE(bed.manager->block_non_home_admission());
    std::optional<std::expected<void, NyAppError>> drained;
    bed.manager->drain_apps([&](std::expected<void, NyAppError> outcome) { drained = std::move(outcome); });
    bed.clock->advance(4999ms);
    EXPECT_FALSE(drained);
    bed.clock->advance(1ms);
    ASSERT_TRUE(drained);
    ASSERT_FALSE(*drained);
    EXPECT_EQ(drained->error().text(), "Timed out shutting down NyApps; admission remains blocked");
    EXPECT_EQ(bed.manager->resume_admission().error().text(), "NyApp shutdown has not completed");

    // Its logic ends later; a second drain completes and lets the gate open.
    app->logic_contexts().send(0);
    // Clears the old result, or the check below would pass on the time-out of the first drain.
    drained.reset();
    bed.manager->drain_apps([&](std::expected<void, NyAppError> outcome) { drained = std::move(outcome); });
    bed.clock->advance();
    ASSERT_TRUE(drained);
    EXPECT_TRUE(*drained);
    EXPECT_TRUE(bed.manager->resume_admission());
}

TEST(NyAppsOperations, CloseListAndTheCurrentApp)
{
    ManagerBed bed;
    // Without a manager the operations still answer: an open returns an error, and the queries
    // return empty values.
    NyAppOperations unlinked(nullptr);
    EXPECT_EQ(unlinked.open_app("x", {}).error().to_string(), "Runtime error: NyApps manager not initialized");
    EXPECT_EQ(unlinked.get_current_nyapp(), NyAppStackTop {});
    EXPECT_TRUE(unlinked.list_nyapps().empty());

    auto ops = std::make_shared<NyAppOperations>(bed.manager);
    auto const b = bed.package("b.app");
    auto const a = bed.package("a.app");
    auto app_b = ops->open_app(b, {}).value();
    auto app_a = ops->open_app(a, {}).value();
    ops->mark_nyapp_active(b);
    ops->mark_nyapp_active(a);
    // The current app is the one activated last, given with its session id; the middle field is
    // empty here.
    EXPECT_EQ(ops->get_current_nyapp(), (NyAppStackTop { a, "", app_a->session().id() }));
    EXPECT_FALSE(ops->is_nyapp_open(a)) << "still opening";
    app_a->session().transition(NyAppSessionStatus::Opening, NyAppSessionStatus::Opened);
    EXPECT_TRUE(ops->is_nyapp_open(a));

    // The list puts `a` first although `b` was opened first, and it shows session status and stack
    // membership as separate facts.
    auto const list = ops->list_nyapps();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].appid, a);
    EXPECT_EQ(list[0].to_json()["status"], "opened");
    EXPECT_EQ(list[0].to_json()["in_stack"], true);

    // Closing sends onHide, uncovers the app below as the current one and arms the destroy timer.
    // An unknown id is an error, while an id already closed is not.
    ASSERT_TRUE(ops->close_nyapp(a));
    EXPECT_EQ(app_a->session().status(), NyAppSessionStatus::Closed);
    EXPECT_EQ(bed.log.count("onHide " + a + R"( {"source":"nyapp","reason":"close"})"), 1u);
    EXPECT_EQ(ops->get_current_nyapp().appid, b);
    EXPECT_TRUE(bed.manager->has_pending_destroy(a));
    EXPECT_TRUE(ops->close_nyapp(a)) << "closing a closed app is done";
    EXPECT_EQ(ops->close_nyapp("nobody").error().to_string(), "nobody not found");
}

// Opens and closes apps from several threads on the host clock: every round ends, no
// instance is lost or duplicated, and no permit or transition lock is left behind.
TEST(NyAppsStress, ConcurrentOpensAndClosesNeitherDeadlockNorLeak)
{
    // Real timers run here beside the test's own threads, which a clock moved by hand would not
    // give.
    ManagerBed bed(host_lifecycle_clock());
    auto ops = std::make_shared<NyAppOperations>(bed.manager);
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(bed.package("app.stress"));
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 60;
    std::vector<std::future<void>> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Thread and round pick both the id and the action, so the mix is the same on each
                // run. Thread 1 in round 0 takes ids[1] and (7 + 0) % 4 = 3, the retire branch; in
                // round 1 it takes ids[2] and action 0, an open.
                auto const& id = ids[(t + round) % ids.size()];
                switch ((t * 7 + round) % 4) {
                case 0:
                case 1:
                    if (auto app = ops->open_app(id, {}))
                        (*app)->session().transition(NyAppSessionStatus::Opening, NyAppSessionStatus::Opened);
                    break;
                case 2:
                    (void)ops->close_nyapp(id);
                    break;
                case 3:
                    if (auto app = bed.manager->live(id); app && round % 3 == 0) {
                        // retire_locked expects the transition lock of this id to be held, and the
                        // guard keeps it until the block ends.
                        auto guard = bed.manager->lock_transition(id);
                        (void)bed.manager->retire_locked(app);
                    }
                    break;
                }
                // Activates the id whatever the action did, so the stack is changed by all threads
                // at once. Four ids stay below its capacity of five.
                ops->mark_nyapp_active(id);
            }
        }));
    }
    // All threads are waited for with a limit first. The get calls after that pass on any
    // exception a thread ended with.
    for (auto& worker : workers)
        ASSERT_EQ(worker.wait_for(30s), std::future_status::ready) << "a round never ended";
    for (auto& worker : workers)
        worker.get();

    EXPECT_EQ(bed.manager->admission()->permits(), 0u);
    EXPECT_EQ(bed.manager->transition_lock_count(), 0u);
    // Collects app ids, so two live instances of one app would show up as a failed insert.
    std::set<std::string> live;
    for (auto const& app : bed.manager->live_apps()) {
        EXPECT_TRUE(live.insert(app->appid()).second);
        EXPECT_FALSE(app->session().is_terminated());
    }
    auto const stack = bed.manager->app_stack();
    // A set drops repeated ids, so equal sizes mean that each app stands on the stack once.
    EXPECT_EQ(std::set<std::string>(stack.begin(), stack.end()).size(), stack.size()) << "no duplicate on the stack";
    // Every id opens again afterwards.
    for (auto const& id : ids)
        EXPECT_TRUE(ops->open_app(id, {})) << id;
}

}
}
