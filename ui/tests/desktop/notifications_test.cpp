/*
 * Drives LocalNotifications through an in-memory server and a host whose timers, foreground flag
 * and activation record are fixture members, so nothing here waits in real time. A call to show()
 * reaches the server at once or leaves a job in the timer map, which runs only when a test calls
 * fire_all(). The clock is a replaceable function that starts at 1,000,000 ms, so due times are
 * read against that number, and -1 is passed for a notification to be shown now. Firing does not
 * move the clock: a test that lets time pass must set it before firing.
 */
#include <velmora/ui/desktop/notifications.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace velmora::ui;
using namespace std::chrono_literals;

namespace {

struct FakeServer : NotificationServer {
    // Three states: true reads as granted, false as denied, and empty stands for a service that
    // gave no answer.
    std::optional<bool> answer = true;
    // While this is not empty, notify() fails with this text and leaves `shown` as it was.
    std::string failure;
    std::uint32_t next = 100;
    std::map<std::uint32_t, std::string> shown; // server id -> title
    std::vector<std::uint32_t> replaced;

    std::optional<bool> available() override { return answer; }
    std::expected<std::uint32_t, std::string> notify(
        std::uint32_t replaces, std::string const& title, std::string const&, bool) override
    {
        if (!failure.empty())
            return std::unexpected(failure);
        // A replacement keeps its server id, so it overwrites the title in `shown` rather than
        // adding an entry; only a zero `replaces` draws a new id, starting at 100.
        std::uint32_t id = replaces ? replaces : next++;
        if (replaces)
            replaced.push_back(replaces);
        shown[id] = title;
        return id;
    }
    void close(std::uint32_t id) override { shown.erase(id); }
};

class NotificationsTest : public ::testing::Test {
protected:
    NotificationsTest()
    {
        NotificationHost host;
        host.schedule = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            // The handle is raised before use, so the first one is 1 and 0 is not handed out.
            timers[++next_timer] = { delay, std::move(job) };
            return next_timer;
        };
        host.cancel = [this](std::uint64_t handle) { timers.erase(handle); };
        host.app_active = [this] { return active; };
        host.activate = [this](std::string const& token) { activated.push_back(token); };
        notifications = std::make_unique<LocalNotifications>(server, host);
        notifications->now = [] { return std::chrono::system_clock::time_point(1'000'000ms); };
    }
    void fire_all()
    {
        // A job may schedule another timer while it runs. Taking the map out first sends that new
        // timer to the emptied map, where it waits for the next fire_all() and does not disturb
        // this loop.
        auto pending = std::move(timers);
        timers.clear();
        for (auto& [handle, timer] : pending)
            timer.second();
    }

    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::map<std::uint64_t, std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::uint64_t next_timer = 0;
    bool active = false;
    std::vector<std::string> activated;
    // Declared last, so it is destroyed first, while the timer map that the cancel callback
    // touches still exists.
    std::unique_ptr<LocalNotifications> notifications;
};

}

TEST_F(NotificationsTest, PermissionFollowsTheNotificationService)
{
    EXPECT_EQ(notifications->permission(), "granted");
    server->answer = false;
    EXPECT_EQ(notifications->request_permission(), "denied");
    EXPECT_EQ(notifications->show("a", "t", "b", "tok", -1, false), "");
    EXPECT_EQ(notifications->take_last_error(), "notification permission is denied");
    // Taking the error also clears it, so a second read is empty.
    EXPECT_EQ(notifications->take_last_error(), "");
    server->answer.reset();
    EXPECT_EQ(notifications->show("a", "t", "b", "tok", -1, false), "");
    EXPECT_EQ(notifications->take_last_error(), "notification settings did not answer");
}

TEST_F(NotificationsTest, NowSoonAndLater)
{
    EXPECT_EQ(notifications->show("a", "now", "", "t1", -1, false), "posted");
    EXPECT_EQ(notifications->show("b", "past", "", "t2", 500'000, false), "posted");
    // 300 ms ahead is near enough to be posted without a timer, while "later" is 1,010,000 -
    // 1,000,000 = 10,000 ms ahead and gets the only one.
    EXPECT_EQ(notifications->show("c", "soon", "", "t3", 1'000'300, false), "posted");
    EXPECT_EQ(notifications->show("d", "later", "", "t4", 1'010'000, true), "scheduled");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers.begin()->second.first, 10'000ms);
    EXPECT_EQ(server->shown.size(), 3u);
    // The timer runs out when its time has come; the clock says so too.
    notifications->now = [] { return std::chrono::system_clock::time_point(1'010'000ms); };
    fire_all();
    EXPECT_EQ(server->shown.size(), 4u);
}

// The main loop's timers count 32 bits of milliseconds: a notification weeks ahead waits in
// steps of a day, each step reading the clock, and is shown only once its time has come.
TEST_F(NotificationsTest, ALateNotificationWaitsInStepsTheTimersCanCount)
{
    auto clock = std::make_shared<std::chrono::milliseconds>(1'000'000ms);
    notifications->now = [clock] { return std::chrono::system_clock::time_point(*clock); };
    // 60 days are 5,184,000,000 ms, more than the 4,294,967,295 that 32 bits can hold.
    auto const ahead = std::chrono::milliseconds(std::chrono::hours(24 * 60));
    EXPECT_EQ(notifications->show("a", "later", "", "t", (*clock + ahead).count(), false), "scheduled");
    int steps = 0;
    // The limit of 100 ends the loop if the job keeps scheduling itself again.
    while (!timers.empty() && steps < 100) {
        ASSERT_EQ(timers.size(), 1u);
        auto const delay = timers.begin()->second.first;
        EXPECT_LE(delay, std::chrono::milliseconds(std::chrono::hours(24)));
        EXPECT_TRUE(server->shown.empty()) << "shown after " << steps << " steps";
        *clock += delay;
        fire_all();
        ++steps;
    }
    // 60 days in steps of at most 24 hours take 60 timers; the last one shows the notification and
    // schedules nothing more.
    EXPECT_EQ(steps, 60);
    EXPECT_EQ(server->shown.size(), 1u);

    // The farthest date there is waits too, without the clock overflowing.
    EXPECT_EQ(notifications->show("b", "never", "", "t", std::numeric_limits<std::int64_t>::max(), false), "scheduled");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers.begin()->second.first, std::chrono::milliseconds(std::chrono::hours(24)));
}

TEST_F(NotificationsTest, InFrontNowIsSuppressedAndRemovesTheEarlierOne)
{
    notifications->show("a", "first", "", "t", -1, false);
    active = true;
    EXPECT_EQ(notifications->show("a", "second", "", "t", -1, false), "suppressed");
    // The suppressed call still withdraws what the same id had on show, so no outdated notice
    // stays behind.
    EXPECT_TRUE(server->shown.empty());
    // Being in front holds back only what is due now: a later one is scheduled even while the app
    // is active.
    EXPECT_EQ(notifications->show("a", "later", "", "t", 1'010'000, false), "scheduled");
}

TEST_F(NotificationsTest, ShowingTwiceReplacesInPlace)
{
    notifications->show("a", "one", "", "t1", -1, false);
    notifications->show("a", "two", "", "t2", -1, false);
    ASSERT_EQ(server->shown.size(), 1u);
    EXPECT_EQ(server->shown.begin()->second, "two");
    EXPECT_EQ(server->replaced.size(), 1u);
    notifications->on_action_invoked(server->shown.begin()->first);
    // This is the same server id as in the call before, since the replacement kept 100. The first
    // action reports the newer token and uses the notification up, so the second adds nothing.
    notifications->on_action_invoked(100);
    EXPECT_EQ(activated, std::vector<std::string> { "t2" });
}

TEST_F(NotificationsTest, CancelsTouchOnlyOurOwn)
{
    notifications->show("a", "mine", "", "t", -1, false);
    notifications->show("b", "later", "", "t", 1'100'000, false);
    // Put there by hand under an id below 100, so it cannot collide with one that notify() gives
    // out.
    server->shown[7] = "someone else's";
    EXPECT_TRUE(notifications->cancel("b"));
    EXPECT_TRUE(timers.empty());
    notifications->show("b", "later", "", "t", 1'100'000, false);
    EXPECT_TRUE(notifications->cancel_all());
    EXPECT_TRUE(timers.empty());
    // cancel_all() closes the ids this object was given, here 100, and leaves 7 alone.
    EXPECT_EQ(server->shown, (std::map<std::uint32_t, std::string> { { 7, "someone else's" } }));
    notifications->on_action_invoked(7);
    EXPECT_TRUE(activated.empty());
}

TEST_F(NotificationsTest, ServiceFailuresAreTheLastError)
{
    // A bare "timeout" comes back as the general message, while the text with a D-Bus error name
    // below is passed on unchanged.
    server->failure = "timeout";
    EXPECT_EQ(notifications->show("a", "t", "", "t", -1, false), "");
    EXPECT_EQ(notifications->take_last_error(), "notification center did not accept the request");
    server->failure = "org.freedesktop.DBus.Error.Failed: full";
    EXPECT_EQ(notifications->show("a", "t", "", "t", -1, false), "");
    EXPECT_EQ(notifications->take_last_error(), "org.freedesktop.DBus.Error.Failed: full");
    // A closed notification is forgotten: a later action on its id reports nothing.
    server->failure.clear();
    notifications->show("a", "t", "", "tok", -1, false);
    auto id = server->shown.begin()->first;
    notifications->on_closed(id);
    notifications->on_action_invoked(id);
    EXPECT_TRUE(activated.empty());
}
