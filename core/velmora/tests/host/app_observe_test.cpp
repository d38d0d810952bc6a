/*
 * Exercises observable values and the parts of the host built on them. A test sets or publishes
 * values, often from its own thread, and checks what reaches a watcher that polls with next_for or
 * a callback that a Delivery runs on its thread. Recorder carries values from that thread back to
 * the test, and Gate holds a callback in place. The later tests cover a delivery thread that fails
 * to start, the process-wide preference and foreground observables, and the state file paths.
 * Waits that should succeed use DEADLINE; waits that should find nothing use QUIET and spend it in
 * full.
 */
#include <velmora/base/threads/thread.h>
#include <velmora/host/observe.h>

#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::app;
using namespace std::chrono_literals;

namespace {

// An upper bound only: a wait that succeeds returns as soon as its value arrives, so the full five
// seconds are spent on failure.
constexpr auto DEADLINE = 5s;
constexpr auto QUIET = 50ms; // how long "nothing arrives" is watched for

// Collects values from a delivery thread and waits for them with a deadline.
template<class T>
class Recorder {
public:
    // Notifying under the lock is fine here: a woken waiter gets the mutex after this returns and
    // then checks the size again.
    void add(T value)
    {
        std::lock_guard guard(m_mutex);
        m_values.push_back(std::move(value));
        m_cv.notify_all();
    }
    // True once at least count values are in, false after DEADLINE. The predicate is tested before
    // sleeping, so values added before the call count too. More than count may be present, so a
    // test that needs an exact number also compares values().
    bool wait_for_count(std::size_t count)
    {
        std::unique_lock guard(m_mutex);
        return m_cv.wait_for(guard, DEADLINE, [&] { return m_values.size() >= count; });
    }
    // Returns a copy made under the lock, so the test can inspect it while the delivery thread
    // keeps adding.
    std::vector<T> values()
    {
        std::lock_guard guard(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<T> m_values;
};

// A gate a job can be held at.
class Gate {
public:
    // Nothing sets m_open back to false, so a wait that starts after the opening returns at once.
    void open()
    {
        std::lock_guard guard(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Gives up with false after DEADLINE, so a job held here goes on in the end even if the test
    // fails before it opens the gate.
    bool wait()
    {
        std::unique_lock guard(m_mutex);
        return m_cv.wait_for(guard, DEADLINE, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

}

TEST(Observable, PublicationSkipsStaleRevisionsAndUnchangedValues)
{
    // Declared first and therefore destroyed last, after the observable and the stream that were
    // made with it.
    Delivery delivery("test-delivery");
    Observable<int> observable(delivery);
    auto changes = observable.watch();

    observable.publish(0, 7); // an unset observable takes any revision, 0 included
    EXPECT_EQ(changes.next_for(DEADLINE), 7);
    observable.publish(0, 8); // same revision: stale
    observable.publish(5, 9);
    observable.publish(3, 10); // older: stale
    // Of the four publishes, 7 at revision 0 and 9 at revision 5 were taken; 8 repeated revision 0
    // and 10 came with 3, below 5.
    EXPECT_EQ(observable.get(), 9);
    EXPECT_EQ(changes.next_for(DEADLINE), 9);

    observable.publish(6, 9); // new revision, same value: the revision moves, nothing is delivered
    // The move from 5 to 6 matters although no watcher sees it: another publish at 6 would now be
    // stale.
    EXPECT_EQ(observable.revision(), 6u);
    EXPECT_EQ(changes.next_for(QUIET), std::nullopt);
}

TEST(Observable, WatcherFirstReceivesTheCurrentValueOrWaitsForTheFirst)
{
    Delivery delivery("test-delivery");
    Observable<int> set(delivery, 1);
    // The stream is created after the value was set, so the 1 comes from the observable's current
    // state and not from a later change.
    EXPECT_EQ(set.watch().next_for(DEADLINE), 1);

    Observable<int> unset(delivery);
    auto changes = unset.watch();
    EXPECT_EQ(changes.next_for(QUIET), std::nullopt);
    // Set from a second thread so that the value can arrive while this thread is already waiting
    // in next_for.
    std::thread publisher([&] { unset.set(2); });
    EXPECT_EQ(changes.next_for(DEADLINE), 2);
    publisher.join();
}

TEST(Observable, WatcherKeepsOnlyTheNewestValueAndForgetsOneThatCameBack)
{
    Delivery delivery("test-delivery");
    Observable<std::string> observable(delivery, "A");
    auto changes = observable.watch();
    // Taking A here sets the baseline: whether a later value is a change is judged against the one
    // this watcher received last.
    ASSERT_EQ(changes.next_for(DEADLINE), "A");

    observable.set("B");
    observable.set("A");
    EXPECT_EQ(changes.next_for(QUIET), std::nullopt) << "A, B, A is no change for a watcher that had A";

    observable.set("B");
    observable.set("C");
    // C replaced B before the watcher read either, so one read gives C and the next finds nothing
    // left.
    EXPECT_EQ(changes.next_for(DEADLINE), "C");
    EXPECT_EQ(changes.next_for(QUIET), std::nullopt);
}

TEST(Observable, CallbackNextCompletesOnceAndATimedOutWaitDoesNotSwallowALaterValue)
{
    Delivery delivery("test-delivery");
    Observable<int> observable(delivery);
    auto changes = observable.watch();

    // Times out because nothing is set yet. The wait must leave no waiter behind that would take
    // the 1 set on the next line.
    EXPECT_EQ(changes.next_for(1ms), std::nullopt);
    observable.set(1);
    EXPECT_EQ(changes.next_for(DEADLINE), 1) << "the value must still be there after a timed-out wait";

    Recorder<int> got;
    // The callback is good for one value: it takes 2, and with no callback waiting any more, 3
    // stays in the stream for the next_for below.
    changes.next([&](int value) { got.add(value); });
    observable.set(2);
    observable.set(3);
    ASSERT_TRUE(got.wait_for_count(1));
    EXPECT_EQ(got.values(), std::vector<int> { 2 });
    EXPECT_EQ(changes.next_for(DEADLINE), 3);
}

TEST(Observable, DroppedWatcherIsNoLongerMarked)
{
    Delivery delivery("test-delivery");
    Observable<int> observable(delivery);
    // Does not keep the token alive, so it expires exactly when the last copy is gone. That makes
    // the lifetime of the stored callback visible from outside.
    std::weak_ptr<int> witness;
    {
        auto changes = observable.watch();
        auto token = std::make_shared<int>(0);
        witness = token;
        // The local token ends with this block as well, so only the copy captured by the waiting
        // callback could keep the witness alive after it.
        changes.next([token](int) { });
    }
    EXPECT_TRUE(witness.expired()) << "dropping the stream drops its waiting callback";
    observable.set(1); // must not touch the dropped slot
    // A new watcher still gets the 1, so the value was stored although the only earlier watcher
    // was gone.
    auto other = observable.watch();
    EXPECT_EQ(other.next_for(DEADLINE), 1);
}

TEST(Observable, CallbacksRunInOrderOnTheNamedDeliveryThreadAndSurviveAThrowingOne)
{
    // The name has 22 characters, more than Linux stores for a thread, so the check below expects
    // the shortened form.
    Delivery delivery("velmora-app-appearance");
    Observable<int> observable(delivery);
    Recorder<std::pair<int, std::string>> got;
    // Throws for each value on the same delivery that serves the recording callback, which must
    // still see all five.
    auto failing = observable.on_change([](int) { throw std::runtime_error("boom"); });
    auto recording = observable.on_change([&](int value) { got.add({ value, base::current_thread_name() }); });

    for (int value = 1; value <= 5; ++value)
        observable.set(value);
    // A watcher keeps just the newest value, but a callback gets each one: five sets give five
    // calls, in order.
    ASSERT_TRUE(got.wait_for_count(5));
    auto values = got.values();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(values[i].first, i + 1);
        EXPECT_EQ(values[i].second, "velmora-app-app") << "Linux keeps the first 15 bytes";
    }

    recording.unsubscribe();
    observable.set(6);
    Recorder<int> later;
    auto after = observable.on_change([&](int value) { later.add(value); });
    observable.set(7);
    // Jobs run in order on one delivery thread, so once 7 has arrived, anything queued for 6 has
    // had its turn. Without this wait the size below could be read too early to prove anything.
    ASSERT_TRUE(later.wait_for_count(1));
    EXPECT_EQ(got.values().size(), 5u) << "an unsubscribed callback is not called again";
}

TEST(Observable, ASlowWatcherOrCallbackNeverBlocksAPublisher)
{
    Delivery delivery("test-slow");
    Observable<int> observable(delivery);
    Gate release;
    // Written on the delivery thread and polled by the test thread, hence atomic.
    std::atomic<int> last_seen { 0 };
    // The first value blocks the delivery thread at the gate, so the remaining sets happen while
    // no callback can make progress.
    auto slow = observable.on_change([&](int value) {
        release.wait();
        last_seen = value;
    });
    auto watcher = observable.watch(); // never reads until the end

    std::thread publisher([&] {
        for (int value = 1; value <= 10000; ++value)
            observable.set(value);
    });
    // The publisher finishes while the callback is held and the watcher sleeps: if it blocked
    // on either, this join would never return and the test would time out.
    publisher.join();
    // The first read after 10000 sets gives the last value: the stream holds one pending value and
    // no backlog.
    EXPECT_EQ(watcher.next_for(DEADLINE), 10000);
    release.open();
    auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    // Once released, the callback still has earlier values to work through, so last_seen is polled
    // until it reaches the final one or the deadline passes.
    while (last_seen != 10000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(last_seen, 10000);
}

TEST(Delivery, AJobThatCouldNotStartAThreadStaysQueuedForTheNextAttempt)
{
    int attempts = 0;
    // Takes the place of the function that starts the delivery thread: it refuses the first call
    // and runs the body on a real thread from the second on.
    Delivery delivery("test-retry", [&](std::string const& name, std::function<void()> body) -> std::expected<void, std::string> {
        if (++attempts == 1)
            return std::unexpected("Resource temporarily unavailable");
        // The name and body are captured by copy because the detached thread goes on after this
        // function has returned.
        std::thread([name, body] { body(); }).detach();
        return {};
    });
    Recorder<int> ran;
    delivery.enqueue([&] { ran.add(1); });
    // The refused start neither ran the job on the calling thread nor reported an error to it; job
    // 1 is still queued.
    EXPECT_EQ(ran.values().size(), 0u);
    // This enqueue causes the second start attempt, and that one thread then runs both jobs,
    // oldest first.
    delivery.enqueue([&] { ran.add(2); });
    ASSERT_TRUE(ran.wait_for_count(2));
    EXPECT_EQ(ran.values(), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(attempts, 2);
}

TEST(Publish, EachObservableOfAnUpdateJudgesItsRevisionAlone)
{
    // These observables are shared by the whole process. A revision of 10 or more left by an
    // earlier test would make the updates below stale.
    reset_published_preferences();
    auto dark = APPEARANCE().watch();
    auto preference = APPEARANCE_PREFERENCE().watch();
    publish_appearance({ .revision = 10, .dark = true, .preference = AppearancePreference::Dark });
    EXPECT_EQ(dark.next_for(DEADLINE), true);
    EXPECT_EQ(preference.next_for(DEADLINE), AppearancePreference::Dark);

    // The preference observable has seen revision 10, the dark one is pushed further first:
    // an update at 11 is applied to both, one at 11 again to neither.
    APPEARANCE().publish(12, false);
    EXPECT_EQ(dark.next_for(DEADLINE), false);
    // Revision 11 is below the 12 the dark flag has seen but above the 10 of the preference, so
    // one update has two outcomes.
    publish_appearance({ .revision = 11, .dark = true, .preference = AppearancePreference::Light });
    EXPECT_EQ(dark.next_for(QUIET), std::nullopt) << "stale for the dark flag";
    EXPECT_EQ(preference.next_for(DEADLINE), AppearancePreference::Light) << "still new for the preference";

    auto language = DISPLAY_LANGUAGE().watch();
    auto language_preference = DISPLAY_LANGUAGE_PREFERENCE().watch();
    auto const zh = LanguageTag::parse("zh-hans").value();
    // Revision 1 is enough although appearance is already past 10: the language observables keep
    // their own revisions.
    publish_display_language({ .language = zh, .preference = DisplayLanguagePreference::of(zh), .revision = 1 });
    EXPECT_EQ(language.next_for(DEADLINE), zh);
    EXPECT_EQ(language_preference.next_for(DEADLINE), DisplayLanguagePreference::of(zh));
}

TEST(Foreground, StartsTrueAndHandsTheGraceTokenBackAfterTheCallbacksEvenWithoutAChange)
{
    EXPECT_EQ(FOREGROUND().get(), true);
    Recorder<std::string> events;
    // Registering does not call the callback with the current value: the first event expected
    // below is the change to false, not an initial "fg".
    auto callback = FOREGROUND().on_change([&](bool foreground) { events.add(foreground ? "fg" : "bg"); });
    auto hand_back = [&](std::uint64_t token) { events.add("token " + std::to_string(token)); };

    on_host_foreground_changed(false, 7, hand_back);
    on_host_foreground_changed(false, 8, hand_back); // unchanged: no callback, token still returned
    on_host_foreground_changed(true, std::nullopt, hand_back);
    // Three calls make four events: a change with a token gives two, an unchanged state gives the
    // token alone, and a change without a token gives the callback alone.
    ASSERT_TRUE(events.wait_for_count(4));
    EXPECT_EQ(events.values(), (std::vector<std::string> { "bg", "token 7", "token 8", "fg" }));
}

TEST(StateFiles, DataDirectoryIsSetOnceAndStateFileNamesStayInside)
{
    VELMORA_NEEDS_OWN_PROCESS("the data directory is set once per process and stays; this test "
                              "reads it before and after that one setting");
    // Before start-up has set the directory.
    auto missing = data_dir();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), error::Error::internal("app data directory is not initialized"));
    // Without a data directory, state_file passes on the error of data_dir unchanged, even for a
    // name that would be valid.
    EXPECT_EQ(state_file("x.json").error(), missing.error());

    ASSERT_TRUE(set_data_dir("/data"));
    // The second call is refused and has no effect, as the paths below still start with /data.
    EXPECT_FALSE(set_data_dir("/other"));
    EXPECT_EQ(data_dir(), std::filesystem::path("/data"));
    EXPECT_EQ(state_dir(), std::filesystem::path("/data/app_state"));

    struct Case {
        std::string_view name;
        // Set for a name that must be accepted; nullopt means it must be refused with the text in
        // error.
        std::optional<std::string_view> path;
        std::string_view error;
    };
    // Path equality goes element by element, so the "./x.json" case also shows that the dot is
    // kept and not normalised away. Blanks alone count as empty. "a/../../x" goes down one level
    // and up two, so it ends outside the directory although it does not start with "..".
    Case const cases[] = {
        { "host-update-store-prompt.json", "/data/app_state/host-update-store-prompt.json", "" },
        { "./x.json", "/data/app_state/./x.json", "" },
        { "", std::nullopt, "state file name is empty" },
        { " \t ", std::nullopt, "state file name is empty" },
        { "../x.json", std::nullopt, "state file name must be relative and stay inside the state directory" },
        { "a/../../x", std::nullopt, "state file name must be relative and stay inside the state directory" },
        { "/etc/passwd", std::nullopt, "state file name must be relative and stay inside the state directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = state_file(c.name);
        if (c.path) {
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, std::filesystem::path(*c.path));
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), error::Error::invalid_request(std::string(c.error)));
        }
    }
}
