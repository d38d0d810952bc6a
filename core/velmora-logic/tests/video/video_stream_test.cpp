// Stream sources of ny.createVideoContext over a fake provider and a fake stream decoder: the
// session follows the methods and the player's reports, the epoch retires older sessions, a
// kept decoder is reset in the background before the session starts, and an unmount cleans up.

#include "fs_fixture.h"

#include <velmora/media/playback.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/media.h>
#include <velmora/testing/child_process.h>

#include <filesystem>

#include <chrono>
#include <mutex>
#include <thread>

namespace velmora::logic::testing {
namespace {

using platform::testing::RecordingUi;
using namespace std::chrono_literals;

// What the fakes saw, in order, across threads.
struct Journal {
    // Guards the entries, which the test's thread reads while stop and reset threads may still be
    // writing.
    std::mutex lock;
    std::vector<std::string> entries;
    void add(std::string entry)
    {
        std::lock_guard guard(lock);
        entries.push_back(std::move(entry));
    }
    // Empties the journal as it reads it, so each expectation sees only what happened since the
    // last take. An entry taken here can no longer be found by wait_for.
    std::vector<std::string> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(entries, {});
    }
    // Waits for an entry that stop and reset threads write.
    bool wait_for(std::string const& entry)
    {
        // A steady clock keeps the five second limit right even if the system time is changed
        // meanwhile.
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The inner block releases the lock before the sleep; held across it, the lock
                // would keep out the very threads whose entry is awaited.
                std::lock_guard guard(lock);
                // The entry is found but not removed, so several waits can follow one another in
                // any order and a later take still returns everything.
                if (std::ranges::find(entries, entry) != entries.end())
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

// Each call succeeds and leaves one line under the session's name, such as "session1 pause".
struct FakeSession final : media::playback::StreamSession {
    // Shared ownership lets a session that is stopped on another thread write its line whatever
    // the test has let go of by then.
    std::shared_ptr<Journal> journal;
    std::string name;
    std::expected<void, media::playback::StreamError> note(std::string what)
    {
        journal->add(name + " " + what);
        return {};
    }
    std::expected<void, media::playback::StreamError> stop() override { return note("stop"); }
    std::expected<void, media::playback::StreamError> pause() override { return note("pause"); }
    std::expected<void, media::playback::StreamError> resume() override { return note("resume"); }
    // The number is written in its shortest form: 7.5 gives "seek 7.5" and 3.0 gives "seek 3".
    std::expected<void, media::playback::StreamError> seek(double seconds) override { return note(fmt::format("seek {}", seconds)); }
};

// Numbers the sessions it starts and keeps the sink of each, so that a test can later speak as the
// stream itself through on_duration and on_ended.
struct FakeProvider final : media::playback::StreamProvider {
    std::shared_ptr<Journal> journal;
    std::mutex lock;
    std::vector<media::playback::FrameSink> sinks;
    int started = 0;

    std::expected<std::unique_ptr<media::playback::StreamSession>, media::playback::StreamError> start(
        json::Value const& params, media::playback::FrameSink sink) override
    {
        // Sessions may start on a background thread. Counting and storing under one lock keeps
        // them in step: the sink of session1 is at index 0, that of session2 at index 1.
        std::lock_guard guard(lock);
        auto session = std::make_unique<FakeSession>();
        session->journal = journal;
        session->name = fmt::format("session{}", ++started);
        // The parameters are written as compact JSON, so the entry reads session1 start
        // {"id":"a"}, or "session1 start null" when the source gave none.
        journal->add(session->name + " start " + params.dump());
        sinks.push_back(std::move(sink));
        return session;
    }
    // Only "id" counts as identity: going from a to b is a change, while adding "n" beside the
    // same id is not.
    bool identity_changed(json::Value const& old_params, json::Value const& new_params) override
    {
        return old_params.value("id", "") != new_params.value("id", "");
    }
    // Returns a copy, which stays usable while further sessions add their sinks. An index whose
    // session has not started throws.
    media::playback::FrameSink sink(std::size_t index)
    {
        std::lock_guard guard(lock);
        return sinks.at(index);
    }
};

struct FakeDecoder final : media::playback::VideoStreamDecoderHandle {
    std::shared_ptr<Journal> journal;
    std::string name;
    // Decides whether a new source keeps this decoder, with its reset in the background, or
    // replaces it with a newly made one.
    bool reuse = false;
    // How many resets are still to be refused. It is atomic because a reset may run on a
    // background thread.
    std::atomic<int> failing_resets { 0 };

    bool reuses_decoder() const override { return reuse; }
    bool resets_hard_in_place() const override { return false; }
    std::expected<void, platform::PlatformError> reset_stream(bool hard) override
    {
        // With a count of 2, the first two resets write "reset refused" and return an error, and
        // the third writes "reset" and succeeds.
        if (failing_resets > 0) {
            --failing_resets;
            journal->add(name + " reset refused");
            return std::unexpected(platform::PlatformError::platform("busy"));
        }
        journal->add(name + (hard ? " reset hard" : " reset"));
        return {};
    }
    std::expected<void, platform::PlatformError> stop() override
    {
        journal->add(name + " stop");
        return {};
    }
    std::expected<void, platform::PlatformError> flush() override
    {
        journal->add(name + " flush");
        return {};
    }
};

class VideoStream : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        m_provider->journal = m_journal;
        media::playback::register_stream_provider("fake", m_provider);
        install_decoders(false);
    }
    void TearDown() override
    {
        // The provider and the factory were handed to free functions, not to the fixture, so they
        // are withdrawn here; otherwise they would still be in place for the next test.
        media::playback::register_stream_provider("fake", nullptr);
        media::playback::install_stream_decoder_factory({});
        MiniAppFilesTest::TearDown();
    }
    // A test may call this again to replace what SetUp installed. It has to do so before its first
    // setStreamSource, since that is when a decoder is made.
    void install_decoders(bool reuse, int failing_resets = 0)
    {
        // The counter sits behind a shared pointer, so copies of this function object go on with
        // the same numbering. Each new installation starts again at decoder1.
        media::playback::install_stream_decoder_factory(
            [journal = m_journal, reuse, failing_resets, made = std::make_shared<int>(0)]()
                -> std::expected<std::shared_ptr<media::playback::VideoStreamDecoderHandle>, platform::PlatformError> {
                auto decoder = std::make_shared<FakeDecoder>();
                decoder->journal = journal;
                decoder->name = fmt::format("decoder{}", ++*made);
                decoder->reuse = reuse;
                // Every decoder gets the full count of refusals for itself.
                decoder->failing_resets = failing_resets;
                journal->add(decoder->name + " made");
                return decoder;
            });
    }
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
    // The commands sent to the player since the last look, as "name" or "name seconds".
    std::vector<std::string> commands()
    {
        // A recorded call holds the component, the command and its value, so "clip",
        // "setDuration", "12.5" becomes "setDuration 12.5", while an empty value leaves just the
        // name.
        std::vector<std::string> out;
        auto const calls = ui().calls();
        for (auto i = m_seen_calls; i < calls.size(); ++i)
            if (calls[i].name == "dispatch_video_command")
                out.push_back(calls[i].args[2].empty() ? calls[i].args[1] : calls[i].args[1] + " " + calls[i].args[2]);
        // The mark counts calls of every kind, not only commands, because it is an index into the
        // whole recording.
        m_seen_calls = calls.size();
        return out;
    }
    // Gives the first registration's id, even after an unmount has removed that handler, and 0 if
    // there was none.
    std::uint64_t handler_id()
    {
        for (auto const& call : ui().calls())
            if (call.name == "set_video_player_callback")
                return std::stoull(call.args[1]);
        return 0;
    }
    // Speaks as the player. The result tells whether the handler is still registered, not whether
    // the report had any effect.
    bool report(std::string const& text) { return messaging::invoke_callback(handler_id(), messaging::CallbackResult::success(text)); }

    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    std::shared_ptr<FakeProvider> m_provider = std::make_shared<FakeProvider>();
    std::size_t m_seen_calls = 0;
};

using Entries = std::vector<std::string>;

TEST_F(VideoStream, AnOnDemandSessionFollowsTheMethodsAndRemembersWhereItPaused)
{
    EXPECT_EQ(run(R"(globalThis.v = ny.createVideoContext("clip");
        v.setStreamSource({ provider: "fake", isLive: false, durationSeconds: 12.5, params: { id: "a" } });)"),
        nullptr);
    EXPECT_EQ(commands(), (Entries { "setDuration 12.5" }));
    // The journal is read without waiting: a decoder that is not kept is reset before
    // setStreamSource returns.
    EXPECT_EQ(m_journal->take(), (Entries { "decoder1 made", "decoder1 reset" })) << "nobody asked to play yet";

    EXPECT_EQ(run("v.play();"), nullptr);
    EXPECT_EQ(m_journal->take(), (Entries { R"(session1 start {"id":"a"})" }));
    EXPECT_EQ(commands(), (Entries { "play", "play" })) << "the started session makes sure of play, then the method";

    // Paused by the user, moved while paused: play seeks instead of resuming.
    EXPECT_EQ(run("v.pause();"), nullptr);
    EXPECT_TRUE(report(R"({"event":"seeked","detail":{"time":7.5}})"));
    EXPECT_EQ(run("v.play();"), nullptr);
    // The order matters here: the session moves first, and then the decoder drops what it holds
    // from the old position.
    EXPECT_EQ(m_journal->take(), (Entries { "session1 pause", "session1 seek 7.5", "decoder1 flush" }));
    // The seek is remembered: a later resume goes back to it.
    EXPECT_EQ(run("v.pause(); v.play();"), nullptr);
    EXPECT_EQ(m_journal->take(), (Entries { "session1 pause", "session1 seek 7.5", "decoder1 flush" }));
    // Only the 3 leaves a trace in the journal; the -2 is dropped without an error, so the script
    // runs on.
    EXPECT_EQ(run("v.seek(-2); v.seek(3);"), nullptr);
    EXPECT_EQ(m_journal->take(), (Entries { "session1 seek 3", "decoder1 flush" })) << "an invalid position never reaches it";
    // Discards the commands sent so far, so that the last check sees only what the sink's calls
    // cause.
    commands();

    // The session's own reports: a declared duration wins over the stream's; the end is told once.
    auto const sink = m_provider->sink(0);
    EXPECT_TRUE(sink.current());
    (*sink.on_duration)(30000);
    (*sink.on_ended)();
    (*sink.on_ended)();
    EXPECT_EQ(commands(), (Entries { "notifyEnded" }));
}

TEST_F(VideoStream, ANewSourceRetiresTheOldSessionAndAReplacedDecoderStops)
{
    EXPECT_TRUE(run(R"(globalThis.v = ny.createVideoContext("clip");
        v.setStreamSource({ provider: "fake", isLive: false, params: { id: "a" } }); v.play();)")
                    .is_null());
    // The sink is copied before the source changes, so the test can go on calling it as a stream
    // that reports too late.
    auto const first = m_provider->sink(0);
    m_journal->take();
    EXPECT_EQ(run(R"(v.setStreamSource({ provider: "fake", isLive: false, params: { id: "b" } });)"), nullptr);
    EXPECT_FALSE(first.current()) << "the newer source retired the first session's callbacks";
    // The three waits may be met in any order, since the old session and the old decoder are
    // stopped away from the script's thread.
    ASSERT_TRUE(m_journal->wait_for("session1 stop"));
    ASSERT_TRUE(m_journal->wait_for("decoder1 stop"));
    ASSERT_TRUE(m_journal->wait_for(R"(session2 start {"id":"b"})")) << "it was playing: the new source starts at once";
    commands();
    (*first.on_ended)();
    EXPECT_EQ(commands(), Entries {}) << "a retired session's end sends nothing";
    auto const entries = m_journal->take();
    // Searched for, not compared by position, because the lines written by other threads can fall
    // before or after it.
    EXPECT_NE(std::ranges::find(entries, "decoder2 made"), entries.end());
}

TEST_F(VideoStream, AKeptDecoderIsResetInTheBackgroundBeforeTheSessionStarts)
{
    // Replaces the decoders from SetUp with a kept one that refuses its first two resets, which
    // makes the background retry visible.
    install_decoders(true, 2);
    // The player asked to play before there was a source.
    run(R"(globalThis.v = ny.createVideoContext("live");)");
    // The wish to play is remembered without a source, so no play() is needed after
    // setStreamSource.
    EXPECT_TRUE(report(R"({"event":"playrequest"})"));
    EXPECT_EQ(run(R"(v.setStreamSource({ provider: "fake", isLive: true, durationSeconds: 30 });)"), nullptr);
    // The background reset may already have started the session and sent its play: only the
    // first command is the source's own.
    auto const sent = commands();
    // Calling front() on an empty list would be undefined, so the test stops here if nothing was
    // sent.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "setDuration 0") << "a live stream declares no duration";
    ASSERT_TRUE(m_journal->wait_for("session1 start null"));
    // The start is the last line written, so once it is there the list is complete. It shows two
    // refusals, then the reset that worked, and the session only after that.
    EXPECT_EQ(m_journal->take(), (Entries { "decoder1 made", "decoder1 reset refused", "decoder1 reset refused", "decoder1 reset",
                                     "session1 start null" }));
}

TEST_F(VideoStream, OnlyTheNewestSourceOfAKeptDecoderStartsASession)
{
    // A decoder that refuses every reset: each call's background reset gives up after its
    // retries, and the older call's reset stops retrying as soon as the newer call began.
    install_decoders(true, 1000);
    run(R"(globalThis.v = ny.createVideoContext("clip");)");
    EXPECT_TRUE(report(R"({"event":"playrequest"})"));
    // Both calls stand in one script, so the second comes while the first one's reset is still
    // being retried. The id stays the same, and the added "n" tells which of the two sources got
    // the session.
    EXPECT_EQ(run(R"(v.setStreamSource({ provider: "fake", isLive: false, params: { id: "a" } });
        v.setStreamSource({ provider: "fake", isLive: false, params: { id: "a", n: 2 } });)"),
        nullptr);
    // The start comes at the end of the newer reset, long after the older one gave up.
    ASSERT_TRUE(m_journal->wait_for(R"(session1 start {"id":"a","n":2})"));
    auto const entries = m_journal->take();
    // The blanks around "start" match the entry of any session, so a session started by the older
    // call would raise the count to 2. The one session does start, although no reset ever
    // succeeded.
    EXPECT_EQ(std::ranges::count_if(entries, [](std::string const& entry) { return entry.find(" start ") != std::string::npos; }), 1)
        << "the older reset neither cleared the flag nor started a session";
    // This is a lower bound, because how often the older reset tried before it noticed the newer
    // call depends on timing.
    EXPECT_GE(std::ranges::count(entries, "decoder1 reset refused"), 22);
}

TEST_F(VideoStream, LivePlayerReportsRecoverTheDecoderAndEndTheSession)
{
    run(R"(globalThis.v = ny.createVideoContext("live");
        v.setStreamSource({ provider: "fake", isLive: true }); v.play();)");
    ASSERT_TRUE(m_journal->wait_for("session1 start null"));
    m_journal->take();

    // A stuck decoder is recovered once within two seconds.
    EXPECT_TRUE(report(R"({"event":"waiting","detail":{"reason":"stuck"}})"));
    EXPECT_TRUE(report(R"({"event":"waiting","detail":{"reason":"stuck"}})"));
    EXPECT_TRUE(report(R"({"event":"waiting","detail":{"reason":"network"}})"));
    // Only the stop needs waiting for; the reset and the new start are already in the journal when
    // the report returns.
    ASSERT_TRUE(m_journal->wait_for("session1 stop"));
    auto entries = m_journal->take();
    EXPECT_EQ(std::ranges::count(entries, "decoder1 reset"), 1);
    EXPECT_EQ(std::ranges::count(entries, "session2 start null"), 1);

    // The player waiting by itself keeps the live session; the user's pause ends it.
    EXPECT_TRUE(report(R"({"event":"pause","detail":{"reason":"waiting","currentTime":4}})"));
    EXPECT_TRUE(report(R"({"event":"ended"})"));
    // A pause without a reason counts as the user's own.
    EXPECT_TRUE(report(R"({"event":"pause"})"));
    ASSERT_TRUE(m_journal->wait_for("session2 stop"));
    // Exactly one entry shows that neither the waiting pause nor the "ended" report before it
    // touched the live session.
    EXPECT_EQ(m_journal->take(), (Entries { "session2 stop" }));
    EXPECT_TRUE(report(R"({"event":"playrequest"})"));
    // A live session is not resumed after a pause: the same decoder is reset and a third session
    // begins, both before the report returns.
    EXPECT_EQ(m_journal->take(), (Entries { "decoder1 reset", "session3 start null" })) << "play starts a fresh session";
}

TEST_F(VideoStream, UnmountEndsTheSessionAndForgetsTheSource)
{
    run(R"(globalThis.v = ny.createVideoContext("clip");
        v.setStreamSource({ provider: "fake", isLive: false }); v.play();)");
    // Kept so that the same handler can be tried again after the unmount.
    auto const id = handler_id();
    m_journal->take();
    EXPECT_TRUE(report(R"({"event":"unmount","detail":{}})"));
    ASSERT_TRUE(m_journal->wait_for("session1 stop"));
    EXPECT_FALSE(messaging::invoke_callback(id, messaging::CallbackResult::success(R"({"event":"playrequest"})")));
    EXPECT_FALSE(media::playback::stream_seek_callback("clip"));
    commands();
    EXPECT_EQ(run("v.play();"), nullptr);
    EXPECT_EQ(commands(), (Entries { "play" })) << "without a source play is only a command";
    auto entries = m_journal->take();
    // The reset and the stop come from different threads and may be written in either order, so
    // the list is sorted before comparing. That no start appears shows that play() opened no
    // session.
    std::ranges::sort(entries);
    EXPECT_EQ(entries, (Entries { "decoder1 reset", "session1 stop" })) << "the stop runs on its own thread";
}

TEST_F(VideoStream, OptionsAndAMissingDecoderAreScriptErrors)
{
    // A null in the expected error means that this part is not compared; the name, at index 0, is
    // checked in every case.
    struct Case {
        std::string options;
        json::Value error;
    };
    for (auto const& c : {
             // The message names the field as is_live, although the script writes isLive.
             Case { R"({ provider: "fake" })", json::Value::array({ "E_MISSING_PROPERTY", nullptr, "Required field 'is_live' is missing" }) },
             Case { R"({ isLive: true })", json::Value::array({ "E_MISSING_PROPERTY", nullptr, "Required field 'provider' is missing" }) },
             Case { R"({ provider: "fake", isLive: 1 })", json::Value::array({ "E_INVALID_ARG", nullptr, nullptr }) },
             Case { R"({ provider: "fake", isLive: false, durationSeconds: "x" })", json::Value::array({ "E_INVALID_ARG", nullptr, nullptr }) },
             Case { R"({ provider: "fake", isLive: false, params: () => 1 })",
                 json::Value::array({ "E_INVALID_ARG", 1002, "params must be JSON-compatible: the value has no JSON form" }) },
         }) {
        SCOPED_TRACE(c.options);
        auto error = run(R"(return ny.createVideoContext("s").setStreamSource()" + c.options + ");")["error"];
        // Without this check, a call that unexpectedly succeeded would be indexed below as if it
        // were an error.
        ASSERT_TRUE(error.is_array());
        EXPECT_EQ(error[0], c.error[0]);
        if (!c.error[1].is_null()) {
            EXPECT_EQ(error[1], c.error[1]);
        }
        if (!c.error[2].is_null()) {
            EXPECT_EQ(error[2], c.error[2]);
        }
    }
    // An empty factory stands for a platform without a stream decoder.
    media::playback::install_stream_decoder_factory({});
    EXPECT_EQ(run(R"(return ny.createVideoContext("s").setStreamSource({ provider: "fake", isLive: false });)"),
        failure("E_INTERNAL", 1005, "Stream decoder is not supported on this platform"));
    // The same component is used again: had the refused source been kept, play() would try to
    // start it.
    EXPECT_EQ(run(R"(return ny.createVideoContext("s").play();)"), nullptr) << "the failed source was not kept";
}

// A quit as a stream starts ends the process whole: the exit waits for the thread that resets
// the kept decoder and starts the session before the process's statics go. Run again in a
// process of its own (`VELMORA_TEST_QUIT_DURING` set), the test starts the stream and quits at
// once; the decoder's reset, on the stream's thread, goes on writing into a static of the
// program (as a provider's or decoder's code uses what the program keeps) once the exit has
// begun. The first run does that 30 times and wants every process to end whole, by itself.
Journal g_kept_until_exit;
// Set on the quitting thread by an exit handler and read on the stream's thread, hence atomic.
std::atomic<bool> g_exiting { false };

struct DecoderThatOutlastsTheQuit final : media::playback::VideoStreamDecoderHandle {
    // Being a kept decoder puts its reset on the background thread, which is the thread the exit
    // has to wait for.
    bool reuses_decoder() const override { return true; }
    bool resets_hard_in_place() const override { return false; }
    std::expected<void, platform::PlatformError> reset_stream(bool) override
    {
        // Holds the reset back until the exit has begun. The 30 seconds bound the wait in case the
        // quit never comes.
        for (auto const deadline = std::chrono::steady_clock::now() + 30s; !g_exiting && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(1ms);
        // A hundred writes, a millisecond or more apart, stretch the reset over at least a tenth
        // of a second of the exit. If the statics went first, these writes would hit a destroyed
        // journal.
        for (int i = 0; i < 100; ++i) {
            g_kept_until_exit.add("reset goes on");
            std::this_thread::sleep_for(1ms);
        }
        return {};
    }
    std::expected<void, platform::PlatformError> stop() override { return {}; }
    std::expected<void, platform::PlatformError> flush() override { return {}; }
};

TEST_F(VideoStream, AQuitAsAStreamStartsEndsTheProcessWhole)
{
    constexpr char const* QUIT_DURING = "VELMORA_TEST_QUIT_DURING";
    // This branch runs only in the child process; it ends in std::exit and never reaches the loop
    // below.
    if (std::getenv(QUIT_DURING)) {
        media::playback::install_stream_decoder_factory(
            []() -> std::expected<std::shared_ptr<media::playback::VideoStreamDecoderHandle>, platform::PlatformError> {
                return std::make_shared<DecoderThatOutlastsTheQuit>();
            });
        run(R"(globalThis.v = ny.createVideoContext("clip");)");
        // The request comes before the source, so that setting the source is enough to send the
        // stream on its way.
        EXPECT_TRUE(report(R"({"event":"playrequest"})"));
        EXPECT_EQ(run(R"(v.setStreamSource({ provider: "fake", isLive: false, params: { id: "a" } });)"), nullptr);
        std::printf("stream started, quitting\n");
        // Flushed at once, so the line reaches the parent even if the process then dies during its
        // exit.
        std::fflush(stdout);
        // Exit handlers and the destructors of statics run in reverse order of registration.
        // Registered this late, the handler runs before the journal, built at program start, is
        // destroyed.
        std::atexit([] { g_exiting = true; });
        std::exit(0);
    }
    // On Linux this link names the running program, so the child is the same test binary.
    auto const self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Whether the exit and the stream's thread collide depends on timing, so a single good round
    // would prove little.
    for (int round = 0; round < 30; ++round) {
        // The filter limits the child to this one test, and the variable sends it into the
        // quitting branch; without it the child would start children of its own.
        auto child = velmora::testing::Child::spawn({ self, "--gtest_filter=VideoStream.AQuitAsAStreamStartsEndsTheProcessWhole" },
            { std::string(QUIT_DURING) + "=stream" });
        auto const status = child.wait_exit(120s);
        // An empty status means that the child was still running after 120 seconds, well beyond
        // the 30 its decoder may wait. Its thread stacks go into the message to show what it hangs
        // on.
        ASSERT_TRUE(status) << "round " << round << ": the quit hung" << child.thread_stacks();
        child.read_written();
        // Tells a child that really got as far as the quit from one that ended earlier, which
        // could also have returned 0.
        ASSERT_NE(child.output.find("stream started, quitting"), std::string::npos) << "round " << round << ": " << child.output;
        ASSERT_EQ(*status, 0) << "round " << round << ": " << child.output;
    }
}

}
}
