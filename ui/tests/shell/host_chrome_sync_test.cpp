/*
 * Drives HostChromeSync with a scheduler that moves only when told to, and records the batches its
 * callback receives. Signals collect per app id until one millisecond has passed, then go out
 * together. The signal after a flush starts an empty collection, even when it comes from inside
 * the callback.
 */
#include "nyapp/fake_views.h"

#include <velmora/ui/shell/host_chrome_sync.h>

#include <gtest/gtest.h>

using namespace velmora::ui::shell;
using velmora::ui::nyapp::testing::ManualScheduler;

TEST(HostChromeSync, SignalsWithinOnePassAreOneBatchWhoseTabBarFlagNeverGoesBack)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    std::vector<HostChromeSync::Batch> flushed;
    auto sync = std::make_shared<HostChromeSync>(scheduler, [&](HostChromeSync::Batch const& batch) { flushed.push_back(batch); });

    sync->schedule("app.a", false);
    sync->schedule("app.b", true);
    sync->schedule("app.a", true);
    // A false after a true leaves app.b at true, while app.a rose from false to true: within a
    // batch the flags combine as a logical or.
    sync->schedule("app.b", false);
    sync->schedule("app.c", false);
    EXPECT_TRUE(sync->scheduled());
    scheduler->advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(flushed.empty());
    scheduler->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0], (HostChromeSync::Batch { { "app.a", true }, { "app.b", true }, { "app.c", false } }));
    EXPECT_FALSE(sync->scheduled());

    // The next signal starts a new batch.
    sync->schedule("app.a", false);
    scheduler->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[1], (HostChromeSync::Batch { { "app.a", false } }));
}

TEST(HostChromeSync, ASignalDuringAFlushIsTheNextBatchAndAGoneSyncFlushesNothing)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    std::vector<HostChromeSync::Batch> flushed;
    std::shared_ptr<HostChromeSync> sync;
    // The callback uses sync itself, so the variable is declared first and captured by reference;
    // a copy taken here would be the still empty pointer.
    sync = std::make_shared<HostChromeSync>(scheduler, [&](HostChromeSync::Batch const& batch) {
        flushed.push_back(batch);
        if (flushed.size() == 1)
            sync->schedule("app.b", true);
    });
    sync->schedule("app.a", true);
    scheduler->advance(std::chrono::milliseconds(1));
    scheduler->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[1], (HostChromeSync::Batch { { "app.b", true } }));

    sync->schedule("app.c", true);
    // Drops the test's reference while app.c is still waiting. The work left in the scheduler must
    // then do nothing, so the count stays at 2.
    sync.reset();
    scheduler->advance(std::chrono::milliseconds(5));
    EXPECT_EQ(flushed.size(), 2u);
}
