#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/pull_to_refresh.h>

#include <gtest/gtest.h>

using namespace velmora::ui::nyapp;
using namespace std::chrono_literals;
using velmora::ui::nyapp::testing::FakeCore;
using velmora::ui::nyapp::testing::FakeWebView;
using velmora::ui::nyapp::testing::ManualScheduler;

namespace {

struct RecordingBar : RefreshBar {
    std::vector<std::string> log;
    void show_pull(double progress) override { log.push_back("pull " + std::to_string(int(progress * 100))); }
    void start() override { log.push_back("start"); }
    void complete() override { log.push_back("complete"); }
    void cancel_pull() override { log.push_back("cancel"); }
    void reset() override { log.push_back("reset"); }
};

struct Bed {
    std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingBar> bar = std::make_shared<RecordingBar>();
    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>(7);
    std::shared_ptr<PullToRefreshController> controller;

    Bed()
    {
        core->refresh_enabled["pages/list"] = true;
        view->labels.app_id = "a";
        view->labels.current_path = "pages/list?x=1";
        view->labels.page_web_tag = "tag-7";
        controller = std::make_shared<PullToRefreshController>(core, scheduler, bar, view);
        controller->set_mounted(true);
    }
    std::vector<std::string> events() const { return core->calls_of("event"); }
};

}

TEST(PullToRefresh, TheDampedDistanceTriggersAtAboutSeventyPointsOfRawPull)
{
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
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Began, 0));
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 60));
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
    bed.controller->handle_gesture(GesturePhase::Ended, 0);
    EXPECT_FALSE(bed.controller->is_refreshing());
    EXPECT_EQ(bed.bar->log.back(), "cancel");
    EXPECT_TRUE(bed.events().empty());

    bed.controller->set_at_top(false);
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Changed, 30));
    bed.controller->set_at_top(true);
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Changed, -10)) << "scrolling down is the page's";
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Changed, 10));
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Changed, -20)) << "pushed back above the start";
    EXPECT_FALSE(bed.controller->is_pulling());

    // Momentum is swallowed only while a pull is in progress.
    EXPECT_FALSE(bed.controller->handle_gesture(GesturePhase::Momentum, 50));
    bed.controller->handle_gesture(GesturePhase::Changed, 10);
    EXPECT_TRUE(bed.controller->handle_gesture(GesturePhase::Momentum, 50));
    EXPECT_DOUBLE_EQ(bed.controller->pull(), 10);
}

TEST(PullToRefresh, TheRefreshStaysVisibleForItsMinimumTimeAndARestartKeepsIt)
{
    Bed bed;
    bed.controller->start_refreshing();
    bed.scheduler->advance(100ms);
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
    EXPECT_EQ(std::ranges::count(bed.bar->log, std::string("complete")), 1);
}

TEST(PullToRefresh, NothingStartsOnADisabledUnmountedOrUnlabelledPage)
{
    {
        Bed bed;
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
    bed.controller->refresh_enabled_flag();
    EXPECT_FALSE(bed.controller->is_refreshing());
    EXPECT_EQ(bed.bar->log.back(), "reset");
    EXPECT_EQ(std::ranges::count(bed.bar->log, std::string("complete")), 0);
}

TEST(RefreshBarTimeline, ARestartWithinTheCompletionResumesAndLaterStartsFresh)
{
    using Start = RefreshBarTimeline::Start;
    RefreshBarTimeline timeline;
    EXPECT_EQ(timeline.start(10, false), Start::Fresh);
    EXPECT_EQ(timeline.start(10.5, false), Start::Ignored);
    timeline.completed_at = 11;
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

    bar->show_pull(1.7);
    EXPECT_EQ(bar->phase(), Phase::Pulling);
    EXPECT_DOUBLE_EQ(bar->pull_progress(), 1.0);
    bar->cancel_pull();
    bar->show_pull(0.2) ; // a new pull before the fade's clean-up keeps the bar
    scheduler->advance(RefreshBarModel::CANCEL_CLEAN_UP);
    EXPECT_TRUE(bar->visible());
    EXPECT_EQ(bar->phase(), Phase::Pulling);

    bar->start();
    EXPECT_EQ(bar->phase(), Phase::Refreshing);
    bar->complete();
    EXPECT_EQ(bar->phase(), Phase::Completing);
    scheduler->advance(100ms);
    bar->show_pull(0.5);
    EXPECT_EQ(bar->phase(), Phase::Completing) << "a pull during the completion is ignored";
    scheduler->advance(RefreshBarModel::COMPLETE_CLEAN_UP);
    EXPECT_EQ(bar->phase(), Phase::Idle);
    EXPECT_FALSE(bar->visible());
}

TEST(MobileTopInset, TheHostsProviderGivesTheInsetNeverBelowZero)
{
    int container = 0;
    EXPECT_EQ(mobile_top_inset(&container), 0);
    set_mobile_top_inset_provider([&](void* view) { return view == &container ? 24.0 : -5.0; });
    EXPECT_EQ(mobile_top_inset(&container), 24);
    int other = 0;
    EXPECT_EQ(mobile_top_inset(&other), 0);
    EXPECT_EQ(mobile_top_inset(nullptr), 0);
    set_mobile_top_inset_provider(nullptr);
    EXPECT_EQ(mobile_top_inset(&container), 0);
}
