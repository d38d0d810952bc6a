/*
 * Checks pull to refresh from the damping formula to the bar and strip that display it. Bed
 * connects a PullToRefreshController with a fake core, a labelled web view, a manual clock and a
 * bar that logs its calls. Gestures go in through handle_gesture(), and results are read from the
 * controller, the log and the events sent to the core. As a phone, a strip that moves the page
 * takes the bar's place. Phone mode and the inset provider are set through free functions, so the
 * tests that change them put them back.
 */
#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>

#include <gtest/gtest.h>

using namespace velmora::ui::nyapp;
using namespace std::chrono_literals;
using velmora::ui::nyapp::testing::FakeCore;
using velmora::ui::nyapp::testing::FakeWebView;
using velmora::ui::nyapp::testing::ManualScheduler;

namespace {

struct RecordingBar : RefreshBar {
    std::vector<std::string> log;
    // Progress is logged in whole percent, cut off and not rounded: 0.756 becomes "pull 75".
    void show_pull(double progress) override { log.push_back("pull " + std::to_string(int(progress * 100))); }
    void start() override { log.push_back("start"); }
    void complete() override { log.push_back("complete"); }
    void cancel_pull() override { log.push_back("cancel"); }
    void reset() override { log.push_back("reset"); }
};

// The strip's page offset moves at once; an animated move lands when the test says so.
struct RecordingStrip : RefreshStrip {
    double offset = 0;
    std::optional<double> opacity; // none while hidden
    double scale = 1;
    bool turning = false;
    double inset = 0;
    // Animated moves that have not landed yet, each with its target and the callback to run on
    // landing.
    std::vector<std::pair<double, std::move_only_function<void()>>> moving;
    void set_page_offset(double to, bool animated, std::move_only_function<void()> done) override
    {
        // An animated move leaves offset alone, so page_offset() gives the old place until land()
        // is called and a test can look at the state in between. Other moves, with their callback,
        // are finished before this returns.
        if (animated) {
            moving.emplace_back(to, std::move(done));
            return;
        }
        offset = to;
        if (done)
            done();
    }
    void land()
    {
        // The list is taken over before any callback runs, because a callback may ask for another
        // animated move. That one goes into the emptied member and waits for the next land();
        // adding it to the vector being walked could invalidate the loop.
        auto moves = std::move(moving);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
        moving.clear();
        for (auto& [to, done] : moves) {
            offset = to;
            if (done)
                done();
        }
    }
    double page_offset() const override { return offset; }
    void show(double value) override { opacity = value; }
    void hide() override { opacity.reset(); }
    void set_glyph_scale(double value) override { scale = value; }
    void set_spinning(bool on) override { turning = on; }
    bool spinning() const override { return turning; }
    double top_inset() const override { return inset; }
    void paint(std::optional<std::uint32_t>) override { }
};

// A mounted, labelled page that allows refresh, so a test only has to take away the one condition
// it is about.
struct Bed {
    std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingBar> bar = std::make_shared<RecordingBar>();
    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>(7);
    std::shared_ptr<PullToRefreshController> controller;

    Bed()
    {
        // The permission is stored under the path without a query, while the label below carries
        // "?x=1". The controller has to cut the query off to find it.
        core->refresh_enabled["pages/list"] = true;
        view->labels.app_id = "a";
        view->labels.current_path = "pages/list?x=1";
        view->labels.page_web_tag = "tag-7";
        // Built after the permission and the labels are in place. Mounting is needed too: on an
        // unmounted page start_refreshing() does nothing.
        controller = std::make_shared<PullToRefreshController>(core, scheduler, bar, view);
        controller->set_mounted(true);
    }
    std::vector<std::string> events() const { return core->calls_of("event"); }
};

}

TEST(PullToRefresh, TheDampedDistanceTriggersAtAboutSeventyPointsOfRawPull)
{
    // The curve first runs ahead of the raw pull and later falls behind: 60 gives about 70, 120
    // about 126.2, 150 stays 150, and a million stays below 354.7. The trigger is compared with
    // the damped value, which is why it is reached between 69.6 and 69.8 raw points.
    EXPECT_NEAR(damped_pull(120), 126.2, 0.05);
    EXPECT_NEAR(damped_pull(60), 70.0, 0.05);
    EXPECT_NEAR(damped_pull(150), 150.0, 1e-9);
    EXPECT_LT(damped_pull(69.6), PULL_TRIGGER_DISTANCE);
    EXPECT_GE(damped_pull(69.8), PULL_TRIGGER_DISTANCE);
    EXPECT_EQ(damped_pull(-3), 0);
    EXPECT_LT(damped_pull(1e6), 354.7);
}

TEST(PullToRefresh, APullPastTheTriggerRefreshesAndTellsTheCoreWithTheWebTag)
{
    Bed bed;
    EXPECT_TRUE(bed.controller->enabled()) << "the path is asked without its query";
    EXPECT_EQ(bed.core->calls_of("refresh-enabled"), std::vector<std::string> { "refresh-enabled pages/list" });
    // The result tells whether the controller swallowed the event. Began and Ended are not
    // swallowed, even when the end of the pull leads to a refresh; the Changed steps of a pull
    // are.
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Began, 0));
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 60));
    // Steps are differences that add up: 60 + 60 is 120 raw, about 126.2 damped, and past the
    // trigger.
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 60));
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Ended, 0));
    EXPECT_TRUE(bed.controller->is_refreshing());
    EXPECT_EQ(bed.events(), std::vector<std::string> { "event a 4 tag-7" });
    EXPECT_EQ(bed.bar->log.back(), "start");
}

TEST(PullToRefresh, AShortPullIsCancelledAndStepsAwayFromTheTopScrollThePage)
{
    Bed bed;
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 60));
    // A single step of 60 is damped to about 70, short of the trigger, so letting go cancels the
    // pull and the core hears nothing.
    bed.controller->handle_gesture(GesturePhase::Ended, 0);
    EXPECT_FALSE(bed.controller->is_refreshing());
    EXPECT_EQ(bed.bar->log.back(), "cancel");
    EXPECT_TRUE(bed.events().empty());

    // Away from the top the same downward step is ordinary scrolling, so it is not swallowed and
    // starts no pull.
    bed.controller->set_at_top(false);
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Changed, 30));
    bed.controller->set_at_top(true);
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Changed, -10)) << "scrolling down is the page's";
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 10));
    // 10 - 20 puts the pull below its start. It ends there, and the step is left to the page.
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Changed, -20)) << "pushed back above the start";
    EXPECT_FALSE(bed.controller->is_pulling());

    // Momentum is swallowed only while a pull is in progress.
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Momentum, 50));
    bed.controller->handle_gesture(GesturePhase::Changed, 10);
    // Momentum is swallowed but not added, so the pull stays 10. Otherwise a flick could carry a
    // short pull over the trigger.
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Momentum, 50));
    EXPECT_DOUBLE_EQ(bed.controller->pull(), 10);
}

TEST(PullToRefresh, TheRefreshStaysVisibleForItsMinimumTimeAndARestartKeepsIt)
{
    Bed bed;
    bed.controller->start_refreshing();
    bed.scheduler->advance(100ms);
    // After 100 ms the refresh is younger than its minimum time, so its end is only scheduled. It
    // is still waiting at 300 ms, when the new start calls it off.
    bed.controller->end_refreshing();
    EXPECT_TRUE(bed.controller->finish_pending());
    bed.scheduler->advance(200ms);
    bed.controller->start_refreshing();
    EXPECT_FALSE(bed.controller->finish_pending());
    EXPECT_TRUE(bed.controller->is_refreshing());
    EXPECT_EQ(bed.events().size(), 2u) << "the core hears of the resumed refresh again";
    bed.scheduler->advance(1s);
    EXPECT_TRUE(bed.controller->is_refreshing()) << "the cancelled finish never runs";

    bed.controller->end_refreshing();
    EXPECT_FALSE(bed.controller->is_refreshing()) << "shown long enough: it ends at once";
    EXPECT_EQ(bed.bar->log.back(), "complete");
    bed.controller->end_refreshing();
    // The second end finds nothing to finish. A single completion in the whole log also shows that
    // the finish scheduled at 100 ms never ran.
    EXPECT_EQ(std::ranges::count(bed.bar->log, std::string("complete")), 1);
}

TEST(PullToRefresh, AsAPhoneTheStripUncoversAsThePagesSlidesDownAndBackAfterTheRefresh)
{
    Bed bed;
    auto strip = std::make_shared<RecordingStrip>();
    strip->inset = 20;
    bed.controller->set_strip(strip);
    // This switch is global, not part of the controller, and is turned back further down; left on,
    // it would put later tests of the process into phone mode.
    set_presents_mobile(true);
    // The page follows the damped pull; the glyph grows to its full size at the trigger.
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 30));
    EXPECT_TRUE(bed.controller->mobile());
    EXPECT_NEAR(strip->offset, damped_pull(30), 1e-9);
    // Opacity is 1.5 times the share of the trigger distance, so it runs ahead of the glyph, whose
    // scale starts at 0.6 and gains the other 0.4 on the way to the trigger.
    EXPECT_NEAR(*strip->opacity, 1.5 * damped_pull(30) / PULL_TRIGGER_DISTANCE, 1e-9);
    EXPECT_NEAR(strip->scale, damped_pull(30) / PULL_TRIGGER_DISTANCE * 0.4 + 0.6, 1e-9);
    // 30 + 90 is 120 raw, past the trigger, and the scale stops at 1 instead of growing on with
    // the pull.
    bed.controller->handle_gesture(GesturePhase::Changed, 90);
    EXPECT_EQ(strip->scale, 1);
    bed.controller->handle_gesture(GesturePhase::Ended, 0);
    // Refreshing: the page rests below the spinner, which turns; the bar stays out of it.
    EXPECT_TRUE(bed.controller->is_refreshing());
    EXPECT_TRUE(strip->turning);
    // The move to the resting place is animated, so offset is right only after landing. The
    // strip's top inset of 20 is added to the fixed refreshing offset.
    strip->land();
    EXPECT_EQ(strip->offset, RefreshStrip::REFRESHING_OFFSET + 20);
    EXPECT_EQ(bed.events(), std::vector<std::string> { "event a 4 tag-7" });
    EXPECT_TRUE(bed.bar->log.empty());
    // A phone's refresh stays 0.4 s; then the page slides back and the strip goes.
    bed.scheduler->advance(100ms);
    bed.controller->end_refreshing();
    // 100 + 299 is 399 ms of refreshing, 1 ms short of the minimum, so the end asked for at 100 ms
    // is still held back.
    bed.scheduler->advance(299ms);
    EXPECT_TRUE(bed.controller->is_refreshing());
    bed.scheduler->advance(1ms);
    EXPECT_FALSE(bed.controller->is_refreshing());
    EXPECT_FALSE(strip->turning);
    EXPECT_TRUE(strip->opacity.has_value()) << "shown until the page is back";
    // The strip is hidden when the slide back lands, not when the refresh ends. Hidden earlier, it
    // would leave the gap above the moving page empty.
    strip->land();
    EXPECT_EQ(strip->offset, 0);
    EXPECT_FALSE(strip->opacity.has_value());

    // A short pull slides back; a page that stops allowing refresh drops the strip at once.
    bed.controller->handle_gesture(GesturePhase::Changed, 40);
    bed.controller->handle_gesture(GesturePhase::Ended, 0);
    strip->land();
    EXPECT_EQ(strip->offset, 0);
    EXPECT_FALSE(strip->opacity.has_value());
    bed.controller->start_refreshing();
    strip->land();
    bed.core->refresh_enabled["pages/list"] = false;
    // No land() follows here. The page has to jump back without animation, or offset would still
    // hold the refreshing position.
    bed.controller->refresh_enabled_flag();
    EXPECT_EQ(strip->offset, 0);
    EXPECT_FALSE(strip->opacity.has_value());
    EXPECT_FALSE(strip->turning);

    // Back on the desktop the bar shows the pull again.
    set_presents_mobile(false);
    // The permission was taken away above, so it has to be granted and read again before a pull
    // can start.
    bed.core->refresh_enabled["pages/list"] = true;
    bed.controller->refresh_enabled_flag();
    bed.controller->handle_gesture(GesturePhase::Changed, 40);
    EXPECT_FALSE(bed.controller->mobile());
    EXPECT_EQ(strip->offset, 0);
    // rfind() with position 0 tests for a prefix; the percentage is left open.
    EXPECT_EQ(bed.bar->log.back().rfind("pull ", 0), 0u);
}

TEST(PullToRefresh, NothingStartsOnADisabledUnmountedOrUnlabelledPage)
{
    {
        Bed bed;
        // The map is changed without the controller taking part, so refresh_enabled_flag() follows
        // to have the permission read again. Every change made to it after Bed is built is paired
        // with this call.
        bed.core->refresh_enabled.clear();
        bed.controller->refresh_enabled_flag();
        bed.controller->start_refreshing();
        EXPECT_FALSE(bed.controller->is_refreshing());
    }
    {
        Bed bed;
        bed.controller->set_mounted(false);
        bed.controller->start_refreshing();
        EXPECT_FALSE(bed.controller->is_refreshing());
    }
    {
        Bed bed;
        // The event names the page by its web tag. Without one there is nothing to send, so the
        // refresh does not stay on.
        bed.view->labels.page_web_tag.reset();
        bed.controller->start_refreshing();
        EXPECT_FALSE(bed.controller->is_refreshing()) << "finished at once";
        EXPECT_TRUE(bed.events().empty());
    }
}

TEST(PullToRefresh, APageThatStopsAllowingRefreshDropsItWithoutTheCompletion)
{
    Bed bed;
    bed.controller->start_refreshing();
    bed.core->refresh_enabled.clear();
    // Losing the permission is no finished refresh: the bar gets "reset" and the minimum time is
    // not waited for.
    bed.controller->refresh_enabled_flag();
    EXPECT_FALSE(bed.controller->is_refreshing());
    EXPECT_EQ(bed.bar->log.back(), "reset");
    EXPECT_EQ(std::ranges::count(bed.bar->log, std::string("complete")), 0);
}

TEST(RefreshBarTimeline, ARestartWithinTheCompletionResumesAndLaterStartsFresh)
{
    using Start = RefreshBarTimeline::Start;
    RefreshBarTimeline timeline;
    // The timeline has no clock of its own; the caller passes the time with every call. A second
    // start during a run is ignored and does not move the beginning.
    EXPECT_EQ(timeline.start(10, false), Start::Fresh);
    EXPECT_EQ(timeline.start(10.5, false), Start::Ignored);
    timeline.completed_at = 11;
    // A completion stays active for less than 0.4 after completed_at: with 11 it still is at
    // 11.39, with 12 it is over at 12.4. The start at 11.3 falls inside and resumes the run begun
    // at 10; the one at 12.5 comes too late and begins a new sweep there.
    EXPECT_TRUE(timeline.active(11.39));
    EXPECT_EQ(timeline.start(11.3, false), Start::Resumed);
    EXPECT_DOUBLE_EQ(timeline.sweep_epoch, 10) << "a resumed run keeps its sweep phase";
    timeline.completed_at = 12;
    EXPECT_FALSE(timeline.active(12.4));
    EXPECT_EQ(timeline.start(12.5, true), Start::Fresh);
    EXPECT_DOUBLE_EQ(timeline.sweep_epoch, 12.5);
    EXPECT_TRUE(timeline.reduce_motion);
}

TEST(RefreshBarModel, PullsRefreshesAndCompletionsCleanUpOnlyTheirOwnRun)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    scheduler->advance(1000s);
    auto bar = std::make_shared<RefreshBarModel>(scheduler);
    using Phase = RefreshBarModel::Phase;

    // Progress above 1 is cut to 1, so a long pull cannot overfill the bar.
    bar->show_pull(1.7);
    EXPECT_EQ(bar->phase(), Phase::Pulling);
    EXPECT_DOUBLE_EQ(bar->pull_progress(), 1.0);
    // Cancelling leaves a clean-up for later. The next pull makes it out of date, so it must not
    // hide the bar when its time comes.
    bar->cancel_pull();
    bar->show_pull(0.2) ; // a new pull before the fade's clean-up keeps the bar
    scheduler->advance(RefreshBarModel::CANCEL_CLEAN_UP);
    EXPECT_TRUE(bar->visible());
    EXPECT_EQ(bar->phase(), Phase::Pulling);

    bar->start();
    EXPECT_EQ(bar->phase(), Phase::Refreshing);
    bar->complete();
    EXPECT_EQ(bar->phase(), Phase::Completing);
    // The ignored pull must not put off the clean-up either: 100 ms plus the full
    // COMPLETE_CLEAN_UP is past the end of this completion, and the bar has to be idle by then.
    scheduler->advance(100ms);
    bar->show_pull(0.5);
    EXPECT_EQ(bar->phase(), Phase::Completing) << "a pull during the completion is ignored";
    scheduler->advance(RefreshBarModel::COMPLETE_CLEAN_UP);
    EXPECT_EQ(bar->phase(), Phase::Idle);
    EXPECT_FALSE(bar->visible());
}

TEST(MobileTopInset, TheHostsProviderGivesTheInsetNeverBelowZero)
{
    // Only the address is used, as a view handle to compare with.
    int container = 0;
    EXPECT_EQ(mobile_top_inset(&container), 0);
    // The lambda refers to a local variable and the provider is kept after this call, so it is
    // removed again before the test ends. For other views it answers -5, which has to come out as
    // 0.
    set_mobile_top_inset_provider([&](void* view) { return view == &container ? 24.0 : -5.0; });
    EXPECT_EQ(mobile_top_inset(&container), 24);
    int other = 0;
    EXPECT_EQ(mobile_top_inset(&other), 0);
    EXPECT_EQ(mobile_top_inset(nullptr), 0);
    set_mobile_top_inset_provider(nullptr);
    EXPECT_EQ(mobile_top_inset(&container), 0);
}
