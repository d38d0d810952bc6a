#include "fake_agents.h"

#include <brevon/agent_bridge/session.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevon::agent_bridge::session {
namespace {

using testing::FakeAgents;
using testing::drain;

// Goes through the JSON form of each event, so it also requires that every event given serialises
// to an object with a string "kind".
std::vector<std::string> kinds(std::vector<ProcEvent> const& events)
{
    std::vector<std::string> out;
    for (auto const& event : events)
        out.push_back(nlohmann::json::parse(event_json_text(event))["kind"]);
    return out;
}

// Flattens events to one string for comparison: lines one and two give "one|two|", and standard
// error text gets an "err:" prefix. Exit and overflow events leave no trace here.
std::string lines_of(std::vector<ProcEvent> const& events)
{
    std::string out;
    for (auto const& event : events) {
        if (auto const* line = std::get_if<Line>(&event))
            out += line->line + "|";
        if (auto const* text = std::get_if<Stderr>(&event))
            out += "err:" + text->text + "|";
    }
    return out;
}

// Returns the count instead of failing when the limit passes, so a caller that cares compares the
// result and one that does not lets its later checks fail.
std::uint64_t wait_until_exited(std::size_t running, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (running_count() > running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running_count();
}

TEST(AgentSessions, OutputLinesArriveInOrderAndTheExitClosesTheSession)
{
    FakeAgents agents;
    // Covers three line endings: a plain newline, a carriage return with newline that must both be
    // stripped, and a last line with no newline that must still be delivered when the output ends.
    auto const script = agents.put("talk", "echo one\nprintf 'two\\r\\n'\necho oops >&2\nprintf three\nexit 3\n");
    auto info = agents.spawn(script);
    ASSERT_TRUE(info) << info.error().script_text();
    EXPECT_EQ(info->program, "codex");
    // The length is the three characters of "ap_" plus 26 more.
    EXPECT_EQ(info->id.size(), 29u);
    EXPECT_FALSE(info->mcp);
    wait_until_exited(0);

    // The script makes five events: three lines, one standard error text and the exit. Taking two
    // leaves the session open to the reader although its process has gone, because closed waits
    // for the queue to be emptied.
    auto first = read_wait(info->id, { 0.0, 2.0 });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->events.size(), 2u);
    EXPECT_FALSE(first->closed);
    auto rest = drain(info->id);
    auto all = first->events;
    all.insert(all.end(), rest.begin(), rest.end());
    // Standard error and output are read apart, so only each stream's own order is fixed.
    std::string out, err;
    for (auto const& event : all) {
        if (auto const* line = std::get_if<Line>(&event))
            out += line->line + "|";
        if (auto const* text = std::get_if<Stderr>(&event))
            err += text->text + "|";
    }
    EXPECT_EQ(out, "one|two|three|");
    EXPECT_EQ(err, "oops|");
    // The exit has to be last, after the output of both streams, or a reader that stops at it
    // would lose text.
    ASSERT_TRUE(std::holds_alternative<Exit>(all.back()));
    EXPECT_EQ(std::get<Exit>(all.back()).code, 3);
    EXPECT_EQ(std::get<Exit>(all.back()).signal, std::nullopt);
    // Reading past the exit is not an error: the session stays registered and answers with no
    // events and closed set. Sending to it does fail.
    auto later = read_wait(info->id, {});
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->events.empty());
    EXPECT_TRUE(later->closed);
    auto const sent = send(info->id, "late");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().script_text(), "E_AGENT_SESSION_CLOSED: agent session " + info->id + " has exited");
}

TEST(AgentSessions, StartsAreCheckedBeforeAnythingRuns)
{
    FakeAgents agents;
    auto const script = agents.put("quiet", "exit 0\n");
    struct Case {
        std::string cwd;
        std::map<std::string, std::optional<std::string>> env;
        std::string error;
    };
    // The program path is valid in every case, so the folder or the variable name is the sole
    // cause of each refusal. A relative folder is refused even if it would exist from the current
    // one.
    Case const cases[] = {
        { "tmp", {}, "E_AGENT_CWD_INVALID: tmp is not an absolute path to an existing directory" },
        { "", {}, "E_AGENT_CWD_INVALID:  is not an absolute path to an existing directory" },
        { "/no/such/dir", {}, "E_AGENT_CWD_INVALID: /no/such/dir is not an absolute path to an existing directory" },
        { "/", { { "A=B", "x" } }, "E_AGENT_SPAWN_FAILED: invalid environment variable name \"A=B\"" },
        { "/", { { "", "x" } }, "E_AGENT_SPAWN_FAILED: invalid environment variable name \"\"" },
    };
    for (auto const& c : cases) {
        SpawnOptions options;
        options.program = locate::Program::parse("codex");
        options.cwd = c.cwd;
        options.program_path = script.string();
        options.env = c.env;
        auto started = spawn_for(std::nullopt, options);
        ASSERT_FALSE(started) << c.cwd;
        EXPECT_EQ(started.error().script_text(), c.error);
    }
    // The folder is valid here, so the start gets as far as the program path, which names a file
    // that was never written.
    SpawnOptions missing;
    missing.program = locate::Program::parse("kimi");
    missing.cwd = "/";
    missing.program_path = (agents.dir() / "absent").string();
    auto const not_found = spawn_for(std::nullopt, missing);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().code(), "E_AGENT_CLI_NOT_FOUND");
}

TEST(AgentSessions, TheEnvironmentCarriesTheHostPidAndTheCallersChanges)
{
    FakeAgents agents;
    auto const script = agents.put("env", "exec /usr/bin/env\n");
    // A variable mapped to nullopt is removed and one mapped to a string is set. The script names
    // env by its absolute path, since it has to run without PATH.
    auto info = agents.spawn(script, false, std::nullopt, { { "PATH", std::nullopt }, { "EXTRA", "yes" } });
    ASSERT_TRUE(info) << info.error().script_text();
    // The leading bar lets each search below anchor at the start of a line, the first included, so
    // "|PATH=" cannot match the tail of a longer variable name.
    auto const seen = "|" + lines_of(drain(info->id));
    EXPECT_NE(seen.find("|BREVON_HOST_PID=" + std::to_string(::getpid()) + "|"), std::string::npos) << seen;
    EXPECT_NE(seen.find("|EXTRA=yes|"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("|PATH="), std::string::npos) << seen;
}

// An agent program gets standard input, output and error and nothing else of this process:
// a descriptor opened without close-on-exec here (as a library or a launcher may leave one)
// stays out of its reach.
TEST(AgentSessions, TheProgramInheritsOnlyTheThreeStandardDescriptors)
{
    int const leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2 gives the copy no close-on-exec flag, so 200 would pass through an exec unless the
    // spawn closes it. The number is far above what the shell opens for itself, so finding it
    // could only mean a leak.
    ASSERT_GE(::dup2(leaked, 200), 0);
    FakeAgents agents;
    auto const script = agents.put("fds", "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done\n");
    auto info = agents.spawn(script, false, std::nullopt, {});
    ::close(200);
    ::close(leaked);
    ASSERT_TRUE(info) << info.error().script_text();
    auto const seen = lines_of(drain(info->id));
    // The shell opens two of its own after the start: its script, and the folder it lists.
    std::vector<int> open;
    // Takes the text before each bar as a number: "0|1|2|" gives 0, 1 and 2. Any standard error
    // text would make stoi throw and fail the test.
    for (std::size_t at = 0, end; (end = seen.find('|', at)) != std::string::npos; at = end + 1)
        open.push_back(std::stoi(seen.substr(at, end - at)));
    std::sort(open.begin(), open.end());
    ASSERT_GE(open.size(), 3u) << seen;
    // Sorting first makes this independent of the order in which the shell lists the names, where
    // 10 would come before 2.
    EXPECT_EQ(std::vector<int>(open.begin(), open.begin() + 3), (std::vector<int> { 0, 1, 2 })) << seen;
    EXPECT_LE(open.size(), 5u) << seen;
    EXPECT_TRUE(std::find(open.begin(), open.end(), 200) == open.end()) << seen;
}

TEST(AgentSessions, SentLinesReachStandardInputWithinTheirLimits)
{
    FakeAgents agents;
    // An empty IFS and -r keep blanks and backslashes as sent, so what comes back is what the
    // script received.
    auto const script = agents.put("echo", "while IFS= read -r line; do echo \"got:$line\"; done\n");
    auto info = agents.spawn(script);
    ASSERT_TRUE(info) << info.error().script_text();
    ASSERT_TRUE(send(info->id, "hello"));
    ASSERT_TRUE(send(info->id, ""));
    // Exactly MAX_SEND_LINE bytes with the carriage return counted, so the limit itself is
    // allowed. The script echoes that return, and the output reader strips it again.
    ASSERT_TRUE(send(info->id, std::string(MAX_SEND_LINE - 1, 'x') + "\r"));
    struct Refused {
        std::string line;
        std::string error;
    };
    Refused const refused[] = {
        { "a\nb", "E_AGENT_LINE_INVALID: line must not contain '\\n'" },
        { std::string(MAX_SEND_LINE + 1, 'x'), "E_AGENT_LINE_INVALID: line is 1048577 bytes; the limit is 1048576" },
    };
    for (auto const& r : refused) {
        auto const sent = send(info->id, r.line);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().script_text(), r.error);
    }
    // The limit counts bytes, not characters: 524,289 characters of two bytes each make 1,048,578
    // bytes, two over, though the character count is only about half the limit.
    std::string two_byte;
    for (int i = 0; i < 524'289; ++i)
        two_byte += "\xC3\xA9";
    EXPECT_EQ(send(info->id, two_byte).error().script_text(), "E_AGENT_LINE_INVALID: line is 1048578 bytes; the limit is 1048576");
    // An invalid line is refused before the id is looked up.
    EXPECT_EQ(send("ap_gone", "a\nb").error().code(), "E_AGENT_LINE_INVALID");
    EXPECT_EQ(send("ap_gone", "a").error().script_text(), "E_AGENT_SESSION_NOT_FOUND: no agent session ap_gone");
    // The id is valid and running, so the refusal comes from the session having been started
    // without mcp.
    EXPECT_EQ(send_mcp(info->id, "", "x").error().script_text(),
        "E_AGENT_WRITE_FAILED: " + info->id + " was not spawned with mcp: true");

    std::string seen;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The two short answers take 15 characters and lines arrive whole, so the size can pass this
    // threshold only once the long line is in.
    while (seen.size() < 12 + MAX_SEND_LINE && std::chrono::steady_clock::now() < deadline) {
        auto got = read_wait(info->id, { 1000.0, 16.0 });
        ASSERT_TRUE(got);
        seen += lines_of(got->events);
    }
    EXPECT_EQ(seen.substr(0, 16), "got:hello|got:|g");
    // The long answer is "got:" plus the x characters plus the bar. The carriage return is absent
    // from the sum because it was stripped.
    EXPECT_EQ(seen.size(), std::string("got:hello|got:|").size() + 4 + (MAX_SEND_LINE - 1) + 1);
}

TEST(AgentSessions, ReadsWaitForEventsOneReaderAtATimeAndDisposalEndsThem)
{
    FakeAgents agents;
    auto const script = agents.put("wait", "read _\necho done\n");
    auto info = agents.spawn(script);
    ASSERT_TRUE(info) << info.error().script_text();

    // A zero time-out answers what is queued (nothing: the agent writes only once it is sent a
    // line) before the read returns, with no wait armed.
    auto empty = std::make_shared<std::optional<std::expected<ReadResult, AgentError>>>();
    read(info->id, { 0.0, {} }, [empty](auto result) { *empty = std::move(result); });
    ASSERT_TRUE(*empty) << "a read with no time-out waited";
    ASSERT_TRUE(**empty);
    EXPECT_TRUE((**empty)->events.empty());
    EXPECT_FALSE((**empty)->closed);

    std::promise<std::expected<ReadResult, AgentError>> first;
    // The callback refers to a local promise, so the read must be answered before the test
    // returns. The send below does that.
    read(info->id, { 30'000.0, {} }, [&](auto result) { first.set_value(std::move(result)); });
    // A second read is refused while one is pending, even with a zero time-out, and the refusal
    // must not disturb the first read.
    auto const busy = read_wait(info->id, { 0.0, {} });
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().script_text(), "E_AGENT_READ_BUSY: agent session " + info->id + " already has a pending read");
    ASSERT_TRUE(send(info->id, "go"));
    auto woken = first.get_future().get();
    ASSERT_TRUE(woken);
    EXPECT_EQ(lines_of(woken->events), "done|");

    auto const waiter = agents.spawn(agents.put("hang", "exec sleep 30\n"));
    ASSERT_TRUE(waiter);
    std::promise<std::expected<ReadResult, AgentError>> pending;
    // Nothing will ever be printed by this agent, so only the disposal can answer the read before
    // its 30 seconds are up.
    read(waiter->id, { 30'000.0, {} }, [&](auto result) { pending.set_value(std::move(result)); });
    dispose(waiter->id);
    auto closed = pending.get_future().get();
    // The stop that disposal makes may hand the waiting read the exit first; either way it closes.
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->closed);
    EXPECT_EQ(read_wait(waiter->id, {}).error().code(), "E_AGENT_SESSION_NOT_FOUND");
    // Checked without waiting: by the time dispose has returned, the process must already be gone.
    EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(waiter->pid)));
    // Disposing of an id that is no longer known has to be harmless.
    dispose(waiter->id);
}

TEST(AgentSessions, KillTerminatesTheGroupAndForcesAProgramThatIgnoresIt)
{
    FakeAgents agents;
    struct Case {
        std::string body;
        double grace;
        std::string signal;
    };
    // The plain sleep dies of SIGTERM within its grace. The loops ignore it, so they must end by
    // SIGKILL, after 200 ms in one case and with no grace at all in the other.
    Case const cases[] = {
        { "exec sleep 30\n", 2000, "SIGTERM" },
        { "trap '' TERM\nwhile :; do sleep 0.05; done\n", 200, "SIGKILL" },
        { "trap '' TERM\nwhile :; do sleep 0.05; done\n", 0, "SIGKILL" },
    };
    for (auto const& c : cases) {
        auto info = agents.spawn(agents.put("stubborn", c.body));
        ASSERT_TRUE(info) << info.error().script_text();
        // Gives the shell time to set its trap. A SIGTERM landing earlier would end the script and
        // report the wrong signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(kill(info->id, { c.grace }));
        auto const events = drain(info->id);
        ASSERT_FALSE(events.empty());
        ASSERT_TRUE(std::holds_alternative<Exit>(events.back()));
        EXPECT_EQ(std::get<Exit>(events.back()).signal, c.signal) << c.body;
        // An exit carries either a signal or a code: death by signal leaves the code unset, as a
        // normal exit leaves the signal unset.
        EXPECT_EQ(std::get<Exit>(events.back()).code, std::nullopt);
        // The exited session answers a kill with the longest grace without waiting it out, and
        // stays readable: half the grace is a bound for never.
        auto answered = std::make_shared<std::promise<bool>>();
        auto answer = answered->get_future();
        std::thread([id = info->id, answered] { answered->set_value(kill(id, { 60'000 }).has_value()); }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the kill waited out its grace";
        EXPECT_TRUE(answer.get());
        EXPECT_TRUE(is_registered(info->id));
    }
}

// The agent obeys SIGTERM at once; its child that ignores it is stopped when the grace is over.
TEST(AgentSessions, NoChildOfTheAgentSurvivesAKill)
{
    FakeAgents agents;
    auto const pids = agents.dir() / "pids";
    // Both children's pids are in the file before "ready" is printed, so the file is complete once
    // that line has been read. The exec turns the agent itself into a plain sleep that obeys
    // SIGTERM.
    auto const script = agents.put("forker",
        "sleep 60 &\necho $! > '" + pids.string() + "'\n(trap '' TERM; while :; do sleep 0.05; done) &\necho $! >> '" + pids.string()
            + "'\necho ready\nexec sleep 60\n");
    auto info = agents.spawn(script);
    ASSERT_TRUE(info) << info.error().script_text();
    auto ready = read_wait(info->id, { 10'000.0, {} });
    ASSERT_TRUE(ready);
    // Only the ready line may have come by now. Any error text from the script would show up here
    // with its prefix.
    ASSERT_EQ(lines_of(ready->events), "ready|");
    std::vector<pid_t> children;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;)
        children.push_back(pid);
    ASSERT_EQ(children.size(), 2u);
    // A grace longer than the output readers are waited for once the agent has gone.
    ASSERT_TRUE(kill(info->id, { 1000.0 }));
    for (auto pid : children)
        EXPECT_TRUE(testing::wait_gone(pid, std::chrono::seconds(6))) << pid;
}

// The application killed outright: each watchdog stops its agent's group, TERM first and KILL
// two seconds later for what ignores TERM.
TEST(AgentSessions, NoAgentProcessSurvivesTheApplication)
{
    FakeAgents agents;
    auto const pids = agents.dir() / "pids";
    // The pids go to a temporary name that is then moved into place, so the file's existence means
    // it is complete. The second pid is the shell's own, which exec keeps, so it is the agent's.
    auto const script = agents.put("survivor",
        "(trap '' TERM; while :; do sleep 0.05; done) &\necho $! > '" + pids.string() + ".tmp'\necho $$ >> '" + pids.string()
            + ".tmp'\nmv '" + pids.string() + ".tmp' '" + pids.string() + "'\nexec sleep 60\n");
    int started_pipe[2];
    ASSERT_EQ(::pipe(started_pipe), 0);
    pid_t const app = ::fork();
    ASSERT_GE(app, 0);
    // The forked child plays the application. It leaves only by SIGKILL or _exit, so it never runs
    // the destructors or the rest of the test run that it inherited from its parent.
    if (app == 0) {
        auto started = agents.spawn(script);
        char const answer = started ? '1' : '0';
        (void)!::write(started_pipe[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(started_pipe[1]);
    // With the parent's write end closed, a child that dies before answering shows as end of file,
    // and the read below returns 0 instead of blocking. The time-out covers a child that hangs.
    pollfd wait_start { started_pipe[0], POLLIN, 0 };
    ASSERT_EQ(::poll(&wait_start, 1, 10'000), 1);
    char answer = 0;
    ASSERT_EQ(::read(started_pipe[0], &answer, 1), 1);
    ::close(started_pipe[0]);
    ASSERT_EQ(answer, '1');
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(pids) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<pid_t> agent_pids;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;)
        agent_pids.push_back(pid);
    ASSERT_EQ(agent_pids.size(), 2u);
    ::kill(app, SIGKILL);
    // SIGKILL gives the application no chance to clean up, so whatever stops the agents now has to
    // run outside it.
    int status = 0;
    ::waitpid(app, &status, 0);
    // Six seconds leave room for the two between TERM and KILL, which the child that ignores TERM
    // needs.
    for (auto pid : agent_pids)
        EXPECT_TRUE(testing::wait_gone(pid, std::chrono::seconds(6))) << pid;
}

// The application ends while a disposal waits out its grace: the agent obeyed SIGTERM and is gone,
// and the watchdog still stops the child that ignores it.
TEST(AgentSessions, AnApplicationEndingMidStopLeavesNoChildBehind)
{
    FakeAgents agents;
    auto const pids = agents.dir() / "pids";
    auto const script = agents.put("stubborn-child",
        "(trap '' TERM; while :; do sleep 0.05; done) &\necho $! > '" + pids.string() + ".tmp'\nmv '" + pids.string() + ".tmp' '"
            + pids.string() + "'\nexec sleep 60\n");
    int started_pipe[2];
    ASSERT_EQ(::pipe(started_pipe), 0);
    pid_t const app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        auto started = agents.spawn(script);
        // The answer is held back until the stubborn child's pid is on file, so the parent can
        // read the file at once without polling for it.
        while (started && !std::filesystem::exists(pids))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char const answer = started ? '1' : '0';
        (void)!::write(started_pipe[1], &answer, 1);
        if (started)
            std::thread([id = started->id] { dispose(id); }).detach();
        // The disposal runs on its own thread so that this one can end the process while the stop
        // is still under way. _exit does not wait for that thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        ::_exit(0);
    }
    ::close(started_pipe[1]);
    pollfd wait_start { started_pipe[0], POLLIN, 0 };
    ASSERT_EQ(::poll(&wait_start, 1, 10'000), 1);
    char answer = 0;
    ASSERT_EQ(::read(started_pipe[0], &answer, 1), 1);
    ::close(started_pipe[0]);
    ASSERT_EQ(answer, '1');
    pid_t child = 0;
    std::ifstream(pids) >> child;
    // Besides proving that the file was read, this keeps zero away from the kill at the end, where
    // it would signal the test's own process group.
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(app, &status, 0);
    EXPECT_TRUE(testing::wait_gone(child, std::chrono::seconds(6))) << child;
    ::kill(child, SIGKILL);
}

TEST(AgentSessions, AtMostEightRunAndAnExitedSessionFreesItsPlace)
{
    FakeAgents agents;
    // The script blocks until it is sent a line, so each session holds its place for as long as
    // the test wants.
    auto const hang = agents.put("hang", "read _\n");
    std::vector<SessionInfo> running;
    for (unsigned i = 0; i < AgentError::MAX_RUNNING_SESSIONS; ++i) {
        auto info = agents.spawn(hang);
        ASSERT_TRUE(info) << info.error().script_text();
        running.push_back(*info);
    }
    // The refusal must come from the count alone, since the same script has just started eight
    // times.
    auto const ninth = agents.spawn(hang);
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error().script_text(), "E_AGENT_TOO_MANY_SESSIONS: at most 8 agent sessions may run at once");
    // Any line ends the script. The count then falls to seven, while the exited session stays
    // registered, so places are counted by running processes and not by known ids.
    ASSERT_TRUE(send(running.front().id, "bye"));
    EXPECT_EQ(wait_until_exited(7), 7u);
    EXPECT_TRUE(is_registered(running.front().id));
    EXPECT_TRUE(agents.spawn(hang));
}

TEST(AgentSessions, AFloodOfOutputIsBoundedByDroppingTheOldestLines)
{
    FakeAgents agents;
    auto info = agents.spawn(agents.put("flood", "i=1\nwhile [ $i -le 8195 ]; do echo $i; i=$((i+1)); done\n"));
    ASSERT_TRUE(info) << info.error().script_text();
    wait_until_exited(0);
    // Nothing is read until the agent has exited, so the queue has to bound itself with no reader
    // helping.
    auto const events = drain(info->id);
    // The marker itself counts against the 8192 events once it is in the queue.
    ASSERT_EQ(events.size(), 8193u);
    ASSERT_TRUE(std::holds_alternative<Overflow>(events.front()));
    EXPECT_EQ(std::get<Overflow>(events.front()).dropped, 4u);
    EXPECT_EQ(std::get<Line>(events[1]).line, "5");
    EXPECT_EQ(std::get<Line>(events[8191]).line, "8195");
    EXPECT_TRUE(std::holds_alternative<Exit>(events.back()));
}

TEST(AgentSessions, TheBufferHoldsAtMost32MiBOfText)
{
    FakeAgents agents;
    // Writes 40 lines of 1,048,576 characters each. That is far below the event bound, so only the
    // amount of text can cause drops.
    auto info = agents.spawn(agents.put("big", "i=0\nwhile [ $i -lt 40 ]; do head -c 1048576 /dev/zero | tr '\\0' x; echo; i=$((i+1)); done\n"));
    ASSERT_TRUE(info) << info.error().script_text();
    wait_until_exited(0);
    auto const events = drain(info->id);
    // 32 lines of 1 MiB fill the bound exactly; each further one pushes the oldest out.
    ASSERT_EQ(events.size(), 34u);
    ASSERT_TRUE(std::holds_alternative<Overflow>(events.front()));
    EXPECT_EQ(std::get<Overflow>(events.front()).dropped, 8u);
    EXPECT_EQ(std::get<Line>(events[1]).line.size(), 1'048'576u);
    EXPECT_TRUE(std::holds_alternative<Exit>(events.back()));
}

TEST(AgentSessions, OverlongLinesAreDroppedOnOutputAndCutOnStandardError)
{
    FakeAgents agents;
    // The first line is exactly 16 MiB and must pass; the second is one byte longer and must not.
    // The standard error line of 100,000 bytes is over its own, smaller limit.
    auto const script = agents.put("long",
        "head -c 16777216 /dev/zero | tr '\\0' a; echo\nhead -c 16777217 /dev/zero | tr '\\0' b; echo\necho after\n"
        "head -c 100000 /dev/zero | tr '\\0' c >&2; echo >&2\n");
    auto info = agents.spawn(script);
    ASSERT_TRUE(info) << info.error().script_text();
    auto const events = drain(info->id, std::chrono::seconds(60));
    std::vector<std::string> out;
    for (auto const& event : events) {
        // Long lines are recorded by their length, which keeps a failed comparison readable; short
        // ones are recorded as they are.
        if (auto const* line = std::get_if<Line>(&event))
            out.push_back(line->line.size() > 20 ? std::to_string(line->line.size()) : line->line);
        if (std::holds_alternative<Overflow>(event))
            out.push_back("overflow");
        if (auto const* text = std::get_if<Stderr>(&event)) {
            // Standard error keeps its first 65,536 bytes and gains an ellipsis to show the cut,
            // where an overlong output line is lost whole.
            EXPECT_EQ(text->text, std::string(65'536, 'c') + "\u2026");
        }
    }
    // The marker stands where the dropped line was, and "after" shows that reading resumes at the
    // next newline. The kept text is well under 32 MiB, so the marker cannot come from the buffer
    // bound.
    EXPECT_EQ(out, (std::vector<std::string> { "16777216", "overflow", "after" }));
    EXPECT_EQ(kinds(events).back(), "exit");
}

TEST(AgentSessions, AContextsRetiredOwnerRefusesLaterStartsAndFindsItsSessions)
{
    FakeAgents agents;
    auto const hang = agents.put("hang", "read _\n");
    auto const owner = next_owner();
    auto const other = next_owner();
    // Owner numbers rise, so a new context does not get the number of one retired before it.
    EXPECT_GT(other, owner);
    auto mine = agents.spawn(hang, false, owner);
    auto theirs = agents.spawn(hang, false, other);
    ASSERT_TRUE(mine && theirs);
    // Retiring comes before disposal: it first bars new starts for this owner, then hands back the
    // ids to dispose of, so no session can start in between and be missed.
    auto const ids = retire_owner(owner);
    EXPECT_EQ(ids, std::vector<std::string> { mine->id });
    auto const late = agents.spawn(hang, false, owner);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().script_text(), "E_AGENT_SESSION_CLOSED: the nyapp that spawned this session was unloaded");
    dispose_ids(ids);
    EXPECT_FALSE(is_registered(mine->id));
    // The other owner's session must survive both the retirement and the disposal.
    EXPECT_TRUE(is_registered(theirs->id));
}

TEST(AgentSessions, IdsAreCrockfordBase32OrderedByTime)
{
    auto const first = new_session_id();
    // Puts the two ids at different times. Ids made at the same moment are not held to any order
    // by this test.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto const second = new_session_id();
    for (auto const& id : { first, second }) {
        ASSERT_EQ(id.size(), 29u);
        EXPECT_EQ(id.substr(0, 3), "ap_");
        // The alphabet has no I, L, O or U. The search starts at 3 because the prefix has
        // lower-case letters that are not in it.
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ", 3), std::string::npos) << id;
        // 26 characters of five bits have room for 130 bits, so a 128-bit value leaves the first
        // one no higher than 7.
        EXPECT_LE(id[3], '7');
    }
    // Plain string comparison is enough, because the alphabet is in ascending character order and
    // both ids have the same length.
    EXPECT_LT(first, second);
}

TEST(AgentErrors, EachKindHasItsCodeAndMessage)
{
    struct Case {
        AgentError error;
        std::string text;
    };
    // script_text is the code, a colon and a space, then the message. Ids and details go in
    // unchanged, so even text that is not a valid id is repeated as given.
    Case const cases[] = {
        { AgentError::too_many_sessions(), "E_AGENT_TOO_MANY_SESSIONS: at most 8 agent sessions may run at once" },
        { AgentError::session_not_found("not an id"), "E_AGENT_SESSION_NOT_FOUND: no agent session not an id" },
        { AgentError::session_closed("ap_1"), "E_AGENT_SESSION_CLOSED: agent session ap_1 has exited" },
        { AgentError::read_busy("ap_1"), "E_AGENT_READ_BUSY: agent session ap_1 already has a pending read" },
        { AgentError::not_granted(), "E_PERMISSION_DENIED: ny.brevon.agent is not granted to this nyapp" },
        { AgentError::tool_invalid("bad"), "E_AGENT_TOOL_INVALID: bad" },
        { AgentError::write_failed("w"), "E_AGENT_WRITE_FAILED: w" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.error.script_text(), c.text);
}

}
}
