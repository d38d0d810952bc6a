#include <velmora/update/host_app.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmora::update {
namespace {

std::string version_of(AppUpdateApply::Next const& next)
{
    return std::get<AppUpdateEvent::DownloadStarted>(next->value).version;
}

TEST(AppUpdateApply, ReadsQueuedEventsInOrderThenTheEnd)
{
    auto [sender, handle] = make_app_update_apply();
    EXPECT_FALSE(handle.try_next());
    ASSERT_TRUE(sender.send({ AppUpdateEvent::DownloadStarted { "1.0.0" } }));
    ASSERT_TRUE(sender.send({ AppUpdateEvent::DownloadStarted { "2.0.0" } }));
    {
        auto dropped = std::move(sender);
    }

    auto first = handle.try_next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(version_of(*first), "1.0.0");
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
    handle.next([&](AppUpdateApply::Next next) { received.set_value(std::move(next)); });

    std::thread producer([sender = std::move(sender)]() mutable {
        sender.send({ AppUpdateEvent::InstallRequested { "3.1.0" } });
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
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
        auto gone = std::move(handle);
    }
    EXPECT_FALSE(sender.send({ AppUpdateEvent::Downloaded { "1.0.0" } }));
}

TEST(AppUpdateEvent, OnlyInstallStoreAndFailureEndAnUpdate)
{
    auto terminal = [](auto event) { return AppUpdateEvent { std::move(event) }.is_terminal(); };
    EXPECT_FALSE(terminal(AppUpdateEvent::DownloadProgress { "1.0.0", 5, 10, 50 }));
    EXPECT_FALSE(terminal(AppUpdateEvent::Downloaded { "1.0.0" }));
    EXPECT_TRUE(terminal(AppUpdateEvent::StoreOpened { "store" }));
    EXPECT_TRUE(terminal(AppUpdateEvent::Failed { "download", "boom" }));
}

}
}
