// The session proxy against the core's runtime (which starts no session) and against the
// scripted runtime: input, frames, exit, titles and searches reach the main thread in order.

#include "main_queue.h"
#include "scripted_runtime.h"

#include <velmora/ui/terminal/session.h>
#include <velmora/testing/recording_logger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace velmora::ui::terminal;
using namespace std::chrono_literals;
using velmora::ui::terminal::testing::MainQueue;
using velmora::ui::terminal::testing::ScriptedFrame;
using velmora::ui::terminal::testing::ScriptedRuntime;

TEST(TerminalSession, WithoutARuntimeTheStartFailsOnceAndInputWaits)
{
    MainQueue main;
    auto session = TerminalSession::create(core_terminal_runtime(), main.poster(), std::nullopt);
    std::vector<std::string> errors;
    // Callbacks are delivered through the main queue, so the test has to run that queue before it
    // can see the error.
    session->on_error = [&](std::string const& message) { errors.push_back(message); };
    session->start();
    ASSERT_TRUE(main.run_until([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string> { "terminal runtime failed to start" });
    EXPECT_FALSE(session->running());
    // Input sent while no session runs is held back: "ls" counts 2 bytes and the empty string adds
    // none. The stop below discards it.
    session->send("ls");
    session->send("");
    EXPECT_EQ(session->pending_input_bytes(), 2u);
    EXPECT_EQ(session->current_working_directory(), std::nullopt);
    session->stop();
    EXPECT_EQ(session->pending_input_bytes(), 0u);
}

TEST(TerminalSession, InputWaitingForAStartIsBoundedAndSaidNotToBeSent)
{
    ScriptedRuntime runtime;
    runtime.directory = "";
    MainQueue main;
    // The first start fails, the next succeeds.
    int creates = 0;
    auto scripted = runtime.table();
    scripted.backend_available = true;
    // Copied before the member is replaced; the wrapper calls this copy, where going through the
    // table would make it call itself.
    auto create = scripted.session_create;
    scripted.session_create = [&creates, create](std::uint16_t cols, std::uint16_t rows, std::string_view directory) {
        // An id of 0 is how a failed create is told. The first attempt does not reach the scripted
        // runtime, so it leaves no entry in the call log.
        return ++creates == 1 ? std::uint64_t(0) : create(cols, rows, directory);
    };
    auto session = TerminalSession::create(scripted, main.poster(), std::nullopt);
    bool failed = false;
    int not_sent = 0;
    session->on_error = [&](std::string const&) { failed = true; };
    session->on_input_not_sent = [&] { ++not_sent; };
    session->start();
    ASSERT_TRUE(main.run_until([&] { return failed; }));
    // A paste far larger than the bound, in pieces: what came first waits, the rest is dropped.
    std::string const piece(16 * 1024, 'x');
    session->send("first");
    // 64 pieces of 16 KiB make 1 MiB on top of the first five bytes.
    for (int i = 0; i < 64; ++i)
        session->send(piece);
    EXPECT_LE(session->pending_input_bytes(), PENDING_INPUT_LIMIT);
    // The kept input may fall short of the limit by up to one piece, so the test does not depend
    // on how the piece that crosses the limit is handled.
    EXPECT_GE(session->pending_input_bytes(), PENDING_INPUT_LIMIT - piece.size());
    // One notice for "first" and one for each of the 64 pieces: input that is kept for later is
    // reported as well as input that is dropped.
    ASSERT_TRUE(main.run_until([&] { return not_sent == 65; }));
    // The next start sends what waited, beginning with what was typed first.
    session->start();
    // Both conditions are needed: an empty buffer alone could also mean that the input was thrown
    // away.
    ASSERT_TRUE(main.run_until([&] { return session->pending_input_bytes() == 0 && session->running(); }));
    auto const calls = runtime.calls_seen();
    auto const write = std::ranges::find_if(calls, [](std::string const& call) { return call.starts_with("write "); });
    ASSERT_NE(write, calls.end());
    // The entry reads "write 1 first...". The search starts at index 6, past "write ", and finds
    // the space after the id, so the input is what follows it, whatever the id's length.
    auto const written = write->substr(write->find(' ', 6) + 1);
    EXPECT_TRUE(written.starts_with("first"));
    EXPECT_LE(written.size(), PENDING_INPUT_LIMIT);
    // The runtime outlives the session's close on its worker.
    session->stop();
    session.reset();
    // The close is made on the worker some time after the release, so the log is polled. The
    // deadline turns a close that never comes into a failed count below instead of a hang.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (std::ranges::count(runtime.calls_seen(), std::string("close 1")) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(std::ranges::count(runtime.calls_seen(), std::string("close 1")), 1);
}

// Without a terminal backend every pane's start fails alike: the failure is logged once.
TEST(TerminalSession, WithoutABackendTheFailedStartIsLoggedOnce)
{
    // Installed before any session starts, so that the first failure is recorded too.
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    TerminalRuntime without_backend;
    without_backend.session_create = [](std::uint16_t, std::uint16_t, std::string_view) -> std::uint64_t { return 0; };
    without_backend.backend_available = false;
    MainQueue main;
    // Each pane is a new session, so logging once has to hold across sessions and not just within
    // one. Every pane still gets its own error callback.
    for (int pane = 0; pane < 3; ++pane) {
        auto session = TerminalSession::create(without_backend, main.poster(), std::nullopt);
        bool failed = false;
        session->on_error = [&](std::string const&) { failed = true; };
        session->start();
        // Waiting here makes sure all three failures have happened before the messages are
        // counted.
        ASSERT_TRUE(main.run_until([&] { return failed; }));
        session->stop();
    }
    auto const messages = logger->messages();
    EXPECT_EQ(std::ranges::count(messages, std::string("pty.start failed create")), 1) << messages.size();
}

TEST(TerminalSession, FramesComeBeforeTheExitAndTheSessionIsClosedFirst)
{
    ScriptedRuntime runtime;
    runtime.directory = "";
    auto frame = ScriptedFrame::of_lines({ { "$", " " } }, 2);
    runtime.frames.push_back(frame);
    // The queue holds a copy of the frame, so setting the flag now marks just the second one as
    // the last.
    frame.exited = true;
    runtime.frames.push_back(frame);
    MainQueue main;
    auto session = TerminalSession::create(runtime.table(), main.poster(), "/tmp");
    std::vector<std::string> events;
    session->on_update = [&](TerminalGpuFrame const& f, auto const&) { events.push_back("frame " + std::to_string(f.generation)); };
    session->on_exit = [&] {
        // The last entry is telling because idle frame polls and title polls are not logged; once
        // the close is recorded, nothing is expected after it.
        auto const calls = runtime.calls_seen();
        events.push_back(calls.back() == "close 1" ? "exit after close" : "exit before close");
    };
    // Sent before the start, so it waits, and is written after the create and ahead of the first
    // frame poll, as the log below shows.
    session->send("early");
    session->start();
    ASSERT_TRUE(main.run_until([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string> { "frame 1", "frame 2", "exit after close" }));
    auto const calls = runtime.calls_seen();
    // 120 by 32 is the size a session starts with when no resize came first.
    EXPECT_EQ(calls.at(0), "create 120x32 /tmp");
    EXPECT_EQ(calls.at(1), "write 1 early");
    // Each poll passes the generation of the last frame received: 0 before any, then 1.
    EXPECT_EQ(calls.at(2), "frame since 0");
    EXPECT_EQ(calls.at(3), "frame since 1");
    // The runtime answers no directory: the initial one stands in.
    EXPECT_EQ(session->current_working_directory(), "/tmp");
}

TEST(TerminalSession, ImagesTitlesScrollsAndSearchesGoThroughTheWorker)
{
    ScriptedRuntime runtime;
    // The answers are filled in before the start, while no worker reads them yet; the fields take
    // no lock by themselves.
    runtime.title_state = TerminalTitleState { .processTitle = "zsh", .title = "~/src", .titleGeneration = 1 };
    runtime.image_snapshot = TerminalImageSnapshot { .changed = true, .generation = 4 };
    runtime.search_answer = TerminalSearchResults { .matches = { { 1, 0, 1, 3 } }, .total = 1 };
    runtime.config_generation = 2;
    auto frame = ScriptedFrame::of_lines({ { "a" } }, 1);
    frame.image_generation = 4;
    runtime.frames.push_back(frame);
    runtime.frames.push_back(frame);
    MainQueue main;
    auto session = TerminalSession::create(runtime.table(), main.poster(), std::nullopt);
    std::vector<bool> images;
    std::optional<std::string> title;
    int config_changes = 0;
    std::optional<TerminalSearchResults> found;
    // Notes for each update whether an image snapshot came with it.
    session->on_update = [&](auto const&, std::optional<TerminalImageSnapshot> const& snapshot) { images.push_back(snapshot.has_value()); };
    session->on_titles = [&](std::string const& process, std::optional<std::string> const& t) { title = process + " " + t.value_or("-"); };
    session->on_config_changed = [&] { ++config_changes; };
    session->start();
    // The title poll comes at most every 250 ms after creation.
    ASSERT_TRUE(main.run_until([&] { return images.size() == 2 && title.has_value(); }));
    // The second frame carries the image generation already decoded: no second snapshot.
    EXPECT_EQ(images, (std::vector<bool> { true, false }));
    EXPECT_EQ(*title, "zsh ~/src");
    // The generation stays at 2 for the whole test, so repeated polls must not report the change
    // again.
    EXPECT_EQ(config_changes, 1);
    auto const snapshots = std::ranges::count(runtime.calls_seen(), std::string("image snapshot"));
    EXPECT_EQ(snapshots, 1);

    // A scroll by no rows is dropped before it reaches the runtime; the count of "scroll 0" below
    // checks that.
    session->scroll(0, 0, 0, true);
    // The runtime takes rows as a signed 32-bit number, so 3,000,000,000 is clamped to
    // 2,147,483,647 rather than wrapping to a negative scroll.
    session->scroll(3'000'000'000, 1, 2, true);
    session->scroll_to_line(17);
    session->search("foo", false, false, [&](std::string const& query, bool, bool, TerminalSearchResults const& results) {
        EXPECT_EQ(query, "foo");
        found = results;
    });
    // The search was queued after the scrolls and the worker keeps the order, so once its answer
    // is here the scroll entries are in the log and can be read without polling.
    ASSERT_TRUE(main.run_until([&] { return found.has_value(); }));
    EXPECT_EQ(found->total, 1u);
    auto const calls = runtime.calls_seen();
    EXPECT_EQ(std::ranges::count(calls, std::string("scroll 2147483647")), 1);
    EXPECT_EQ(std::ranges::count_if(calls, [](auto const& call) { return call.starts_with("scroll 0"); }), 0);
    EXPECT_EQ(std::ranges::count(calls, std::string("scroll to 17")), 1);
    // The stop has run once the worker answers after it, before the runtime goes.
    session->stop();
    EXPECT_FALSE(session->running());
}

TEST(TerminalSession, AStopQueuedJustBeforeReleaseStillClosesTheSession)
{
    ScriptedRuntime runtime;
    MainQueue main;
    auto session = TerminalSession::create(runtime.table(), main.poster(), std::nullopt);
    session->start();
    // The session counts as running straight after the start, without the main queue having been
    // run.
    ASSERT_TRUE(session->running());
    session->stop();
    // Drops the test's reference with the stop possibly still queued; the worker has to carry out
    // the close all the same, or the runtime's session would be left open.
    session.reset();
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (std::ranges::count(runtime.calls_seen(), std::string("close 1")) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(std::ranges::count(runtime.calls_seen(), std::string("close 1")), 1);
}
