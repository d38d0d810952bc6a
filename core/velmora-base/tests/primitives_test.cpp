/*
 * Checks the base library's threading primitives, text functions and identifiers through what a
 * caller can observe. In the concurrency tests, state shared by reference with another thread is
 * read only after that thread is joined, directly or through its handle. A closed end is produced
 * by moving a sender or receiver into a local that dies with its block, since a handle that still
 * lives keeps its side open. The text tests run tables of bytes and expected results, and the
 * character count is also held against utf8_lossy, so the two must change together.
 */
#include <velmora/base/threads/async.h>
#include <velmora/base/threads/broadcast.h>
#include <velmora/base/threads/channel.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/ids/uuid.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::base;
using namespace std::chrono_literals;

// Eight threads race to fill one slot. Which of them wins is left open, so the test checks only
// that exactly one set reported success and that the value stays put afterwards.
TEST(SetOnce, KeepsTheFirstValueAcrossRacingFillers)
{
    SetOnce<std::string> slot;
    EXPECT_EQ(slot.get(), nullptr);
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { winners += slot.set(std::to_string(i)) ? 1 : 0; });
    // The joins come before the count is read: until every thread has added its 0 or 1, a second
    // winner could go unseen.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners.load(), 1);
    ASSERT_NE(slot.get(), nullptr);
    EXPECT_FALSE(slot.set("late"));
    EXPECT_NE(*slot.get(), "late");
}

// A value sent while nobody is subscribed is not replayed: the 1 is gone when the receiver
// subscribes, and the first value it sees is 2. The result of send is the number of receivers, 0
// and then 1.
TEST(Broadcast, SendWithoutReceiversKeepsNothing)
{
    Broadcast<int> channel(4);
    EXPECT_EQ(channel.send(1), 0u);
    auto receiver = channel.subscribe();
    EXPECT_TRUE(std::holds_alternative<Broadcast<int>::Empty>(receiver.try_recv()));
    EXPECT_EQ(channel.send(2), 1u);
    auto got = receiver.try_recv();
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 2);
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItMissed)
{
    // With room for 4 values, sending 0 to 9 pushes out 0 to 5. The receiver is first told of
    // those 6, then goes on with the oldest value still kept, 6, up to 9.
    Broadcast<int> channel(4);
    auto receiver = channel.subscribe();
    for (int i = 0; i < 10; ++i)
        channel.send(i);
    auto first = receiver.try_recv();
    ASSERT_TRUE(std::holds_alternative<Broadcast<int>::Lagged>(first));
    EXPECT_EQ(std::get<Broadcast<int>::Lagged>(first).missed, 6u);
    for (int expected = 6; expected < 10; ++expected) {
        auto got = receiver.try_recv();
        ASSERT_TRUE(std::holds_alternative<int>(got));
        EXPECT_EQ(std::get<int>(got), expected);
    }
    // The close comes after the receiver has read everything, so the next receive has neither a
    // value nor a lag to report and answers Closed.
    channel.close();
    EXPECT_TRUE(std::holds_alternative<Broadcast<int>::Closed>(receiver.recv_for(1s)));
}

TEST(Channel, BoundedQueueRefusesWhenFullAndClosesBothWays)
{
    auto [sender, receiver] = make_channel<int>(2);
    EXPECT_EQ(sender.try_send(1), SendStatus::Sent);
    EXPECT_EQ(sender.try_send(2), SendStatus::Sent);
    EXPECT_EQ(sender.try_send(3), SendStatus::Full);
    // Taking one value frees one of the two places, which is why the 3 refused just before is
    // accepted on the next try.
    EXPECT_EQ(*receiver.try_recv().value, 1);
    EXPECT_EQ(sender.try_send(3), SendStatus::Sent);

    {
        // The channel closes only when its last sender is gone. The copy counts as a second
        // sender, while the move hands the first one on, so both end with this block. The values 2
        // and 3, still queued, are delivered before Closed is reported.
        auto copy = sender;
        auto dropped = std::move(sender);
    }
    EXPECT_EQ(*receiver.recv_for(1s).value, 2);
    EXPECT_EQ(*receiver.recv_for(1s).value, 3);
    EXPECT_EQ(receiver.recv_for(1s).status, RecvStatus::Closed) << "every sender is gone";

    // The other direction: once the receiver is gone, a send answers Closed at once, even though
    // the queue has never held a value.
    auto [sender2, receiver2] = make_channel<int>();
    { auto gone = std::move(receiver2); }
    EXPECT_EQ(sender2.try_send(1), SendStatus::Closed);
}

TEST(Channel, ABatchReceiveTakesEverythingInOrderAndSeesTheLastSenderGo)
{
    auto [sender, receiver] = make_channel<int>();
    // Running out of time with nothing queued gives an empty batch that is not closed. A caller
    // has to look at the flag to tell a quiet channel from a finished one.
    EXPECT_TRUE(receiver.recv_all_for(1ms).items.empty());
    EXPECT_FALSE(receiver.recv_all_for(1ms).closed);
    for (int i = 1; i <= 3; ++i)
        sender.try_send(i);
    // The thread takes over the only sender, so the channel closes when the thread's callable is
    // destroyed. The pause leaves time for the first batch to be taken before 4 is sent.
    std::thread later([sender = std::move(sender)]() mutable {
        std::this_thread::sleep_for(10ms);
        sender.try_send(4);
    });
    // 1, 2 and 3 were queued before the thread started, so this call returns them without waiting
    // for more.
    auto first = receiver.recv_all_for(5s);
    EXPECT_EQ(first.items, (std::deque<int> { 1, 2, 3 }));
    EXPECT_FALSE(first.closed);
    auto second = receiver.recv_all_for(5s); // waits for the late value
    // After the join the sender is certainly destroyed. Even so, the batch already taken must not
    // report the close; that is left to the next call, which finds no values.
    later.join();
    EXPECT_EQ(second.items, (std::deque<int> { 4 }));
    EXPECT_FALSE(second.closed) << "a batch with values is never the close";
    EXPECT_TRUE(receiver.recv_all_for(5s).closed);
}

TEST(OneShot, ReportsValueOrClosedExactlyOnce)
{
    auto [sender, receiver] = make_oneshot<std::string>();
    std::atomic<int> notified = 0;
    // The callback is registered before the sender moves to its thread, so it is in place
    // whichever side runs first.
    receiver.on_ready([&] { ++notified; });
    std::thread t([s = std::move(sender)]() mutable { s.send("answer"); });
    EXPECT_EQ(receiver.wait_for(5s), OneShotStatus::Ready);
    // The wait may return while send is still running on the other thread. Joining first means
    // send has finished before the notifications are counted.
    t.join();
    EXPECT_EQ(receiver.take(), "answer");
    EXPECT_EQ(notified.load(), 1);

    auto [sender2, receiver2] = make_oneshot<int>();
    { auto gone = std::move(sender2); }
    EXPECT_EQ(receiver2.status(), OneShotStatus::Closed);

    auto [sender3, receiver3] = make_oneshot<int>();
    { auto gone = std::move(receiver3); }
    EXPECT_FALSE(sender3.send(1)) << "the receiver is gone";
}

TEST(Thread, NamesAreCutToWhatLinuxKeepsWithStackSizeHonoured)
{
    // Linux keeps 15 bytes of a thread name besides the terminating null. "velmora-appé-x" is
    // exactly 15 bytes and stays whole. In "velmora-app-ééé" the second é takes bytes 15 and 16,
    // so the cut moves back to 14 bytes.
    EXPECT_EQ(thread_name_for_os("velmora"), "velmora");
    EXPECT_EQ(thread_name_for_os("velmora-app-appearance"), "velmora-app-app");
    EXPECT_EQ(thread_name_for_os("velmora-appé-x"), "velmora-appé-x");
    EXPECT_EQ(thread_name_for_os("velmora-app-ééé"), "velmora-app-é") << "no split UTF-8 sequence";

    std::string seen;
    std::size_t stack = 0;
    auto thread = Thread::spawn({ .name = "cli", .stack_size = 8 * 1024 * 1024 }, [&] {
        seen = current_thread_name();
        pthread_attr_t attr;
        // Reads the attributes of the running thread, not those asked for at its creation. The
        // call fills attr with resources of its own, hence the destroy below.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(seen, "cli");
    // At least, not exactly: the system may give a thread a larger stack than it asked for.
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Thread, AnAsyncResultComesFromANamedThreadThatItsHandleJoinsWhenItGoes)
{
    auto named = run_async({ .name = "async-name" }, [] { return current_thread_name(); });
    EXPECT_EQ(named.get(), "async-name");

    // The work uses what the caller holds: dropping the handle before the work ends waits for it.
    bool finished = false;
    {
        // The work writes to a local of the test through a reference. The handle's destructor has
        // to join, or finished would be read as false while the thread could still write to it
        // after the test returned.
        auto late = run_async({ .name = "async-late" }, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return 0;
        });
    }
    EXPECT_TRUE(finished);

    auto failing = run_async({ .name = "async-throw" }, []() -> int { throw std::runtime_error("no result"); });
    // An exception thrown by the work is kept for the handle and comes out of get on the caller's
    // thread, instead of ending the process.
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Strings, TrimsUnicodeWhiteSpaceAndRepairsUtf8)
{
    EXPECT_EQ(trim("\u3000 app \t\u00a0"), "app");
    EXPECT_EQ(trim(" \u00e9 "), "\u00e9");
    EXPECT_TRUE(is_blank(" \n\u2003"));
    // The ASCII form leaves the no-break space U+00A0 in place, which trim removes. Likewise, the
    // case functions below change only A to Z and a to z, so É keeps its bytes.
    EXPECT_EQ(trim_ascii("  x\u00a0 "), "x\u00a0");
    EXPECT_EQ(to_ascii_lower("WaRN\u00c9"), "warn\u00c9");
    EXPECT_EQ(to_ascii_upper("WaRn-z9\u00e9"), "WARN-Z9\u00e9");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")) << "surrogates are not UTF-8";
}

// One U+FFFD for each ill-formed part, as the web's decoder and a page's TextDecoder count them:
// a sequence cut short is one part, a byte that could not have continued it begins the next.
TEST(Strings, TheRepairOfUtf8ReplacesEachIllFormedPartOnce)
{
    struct Case {
        std::string bytes, repaired;
    };
    Case const cases[] = {
        { "\xe2\x82" "a", "\uFFFD" "a" },
        { "\xf0\x9f\x98", "\uFFFD" },
        { "\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD" }, // overlong: the second byte could not follow 0xE0
        { "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD" }, // a surrogate
        { "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" }, // past U+10FFFF
        { "\xc0\xaf", "\uFFFD\uFFFD" },
        { "\xe2\x82\xac\xe2", "\u20ac\uFFFD" },
        { "\x80\x80", "\uFFFD\uFFFD" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(utf8_lossy(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
}

TEST(Strings, AnExcerptIsCutAtACharacterAndSaysHowMuchWasLeftOut)
{
    struct Case {
        std::string text;
        std::size_t most;
        std::string shown;
    };
    Case const cases[] = {
        { "short", 5, "short" },
        { "shorter\xff", 20, "shorter\uFFFD" },
        { std::string(3'000'000, 'x'), 4, "xxxx\u2026 (2999996 more bytes)" },
        { "ab\u00e9cd", 3, "ab\u2026 (4 more bytes)" },
        { "\U0001F600\U0001F600", 6, "\U0001F600\u2026 (4 more bytes)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(excerpt(c.text, c.most), c.shown);
    }
}

// A cut never ends inside a character, of any length; bytes that are no UTF-8 are cut where
// they fall, and a text within the bound is kept whole.
TEST(Strings, AUtf8PrefixEndsAtACharactersEnd)
{
    struct Case {
        std::string_view text;
        std::size_t most;
        std::string_view kept;
    };
    // The cut steps back over continuation bytes. Three bytes of 0x80 cut at 2 therefore leave
    // nothing, while 0xFF and 0xFE are not continuation bytes and are cut exactly at the bound.
    Case const cases[] = {
        { "abc", 3, "abc" },
        { "abc", 9, "abc" },
        { "ab\u00e9", 3, "ab" },
        { "a\u20ac", 3, "a" },
        { "a\u20acb", 4, "a\u20ac" },
        { "\U0001F600", 3, "" },
        { "\U0001F600x", 4, "\U0001F600" },
        { "\x80\x80\x80", 2, "" },
        { "ab\xff\xfe", 3, "ab\xff" },
        { "", 0, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.most));
        EXPECT_EQ(utf8_prefix(c.text, c.most), c.kept);
    }
}

// A text's first N characters are cut where the count says the Nth ends, ill-formed parts
// counted as the count counts them.
TEST(Strings, Utf8CharactersAreCountedAsTheRepairShowsThem)
{
    struct Case {
        std::string_view text;
        std::size_t count;
    };
    Case const cases[] = {
        { "", 0 },
        { "abc", 3 },
        { "a\u00e9\u20ac\U0001F600", 4 },
        // A lone continuation byte, a cut sequence, a surrogate's bytes and an overlong form each
        // show as what utf8_lossy makes of them.
        { "a\x80" "b", 3 },
        { "\xE2\x82", 1 },
        { "\xED\xA0\x80", 3 },
        { "\xC0\xAF", 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(utf8_character_count(c.text), c.count);
        auto const shown = utf8_lossy(c.text);
        EXPECT_EQ(utf8_character_count(shown), c.count) << "the repaired text counts alike";
        std::size_t before = 0;
        // Splits the text after each of its characters: offsets must grow, and the counts of both
        // halves must add up to the whole. For "a\x80" "b" the offsets are 1, 2 and 3.
        for (std::size_t n = 1; n <= c.count; ++n) {
            auto const at = utf8_character_offset(c.text, n);
            EXPECT_GT(at, before) << n;
            EXPECT_EQ(utf8_character_count(c.text.substr(0, at)), n) << n;
            EXPECT_EQ(utf8_character_count(c.text.substr(at)), c.count - n) << n;
            before = at;
        }
        EXPECT_EQ(utf8_character_offset(c.text, 0), 0u);
        // Asking for more characters than there are gives the text's size, so the result can
        // always be passed to substr.
        EXPECT_EQ(utf8_character_offset(c.text, c.count + 1), c.text.size());
    }
    EXPECT_EQ(utf8_character_offset("a\u00e9\u20ac", 2), 3u);
    EXPECT_EQ(utf8_character_offset("\xE2\x82" "b", 1), 2u) << "a cut sequence is one character";
}

TEST(Strings, Utf8IsCheckedAcrossLongAsciiRuns)
{
    // ASCII is read eight bytes at a time: what follows or interrupts such a run is still read
    // character by character.
    std::string const run = "0123456789abcdefghij";
    struct Case {
        std::string text;
        bool valid;
    };
    // The run is 20 bytes, two blocks of eight and four over. The cases put a fault after the run,
    // on the last byte of the first block (after 7 bytes), at the start of the second (after 8)
    // and on the very first byte. A null byte is plain ASCII and valid.
    Case const cases[] = {
        { run, true },
        { run + std::string(1, '\0') + run, true },
        { run + "\u00e9" + run + "\U0001F600", true },
        { run + "\xff" + run, false },
        { run + "\xc3", false },
        { run.substr(0, 7) + "\xe2\x82" + run, false },
        { run.substr(0, 8) + "\xed\xa0\x80" + run, false },
        { run + "\xf0\x9f\x98", false },
        { "\x80" + run, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

TEST(Uuid, RandomVersion4InLowerCaseHex)
{
    auto const first = random_uuid_v4();
    // Stops the test here on a wrong size, since the fixed positions below are indexed without a
    // check.
    ASSERT_EQ(first.size(), 36u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(first[i], '-') << first;
        else
            EXPECT_NE(std::string_view("0123456789abcdef").find(first[i]), std::string_view::npos) << first;
    }
    // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are
    // 10, which leaves 8, 9, a or b.
    EXPECT_EQ(first[14], '4') << first;
    EXPECT_NE(std::string_view("89ab").find(first[19]), std::string_view::npos) << first;
    EXPECT_NE(random_uuid_v4(), first);
}
