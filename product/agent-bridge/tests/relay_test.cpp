/*
 * Drives the MCP relay over its real Unix socket: peers connect, show a token and a channel name,
 * and then exchange lines with the session side. A test's Peer plays the agent's end, relay->send
 * plays the session's, and Events records what the relay reports from its own threads. Tests wait
 * on that record before their next step, because writing to a socket does not mean the relay has
 * read it yet. Later tests put the relay under strain with idle floods, a lack of descriptors,
 * reconnect loops and a peer that never reads.
 */
#include <brevon/agent_bridge/mcp.h>

#include <velmora/testing/descriptor_shortage.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brevon::agent_bridge::mcp {
namespace {

using namespace std::chrono_literals;

// What a relay hands its session, kept for the test to wait on. The sink shares the record, so
// a connection thread that reports after the test ended writes into live memory.
class Events {
public:
    Sink sink()
    {
        return [state = m_state](RelayEvent event) {
            std::lock_guard lock(state->lock);
            state->events.push_back(describe(event));
            state->changed.notify_all();
        };
    }
    // The events seen once `count` have come, or whatever came within the deadline.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(m_state->lock);
        m_state->changed.wait_for(lock, limit, [&] { return m_state->events.size() >= count; });
        return m_state->events;
    }
    // Does not wait, so it suits checks that nothing more has come. Call it after something that
    // proves the relay is done.
    std::vector<std::string> now()
    {
        std::lock_guard lock(m_state->lock);
        return m_state->events;
    }

private:
    static std::string describe(RelayEvent const& event)
    {
        switch (event.kind) {
        case RelayEvent::Kind::Line:
            // Lines of more than 40 characters are recorded by their length, which keeps failure
            // messages readable: a line of 16777216 bytes on channel a becomes "line a:16777216".
            return "line " + event.channel + ":" + (event.line.size() > 40 ? std::to_string(event.line.size()) : event.line);
        case RelayEvent::Kind::Overflow:
            return "overflow " + event.channel;
        case RelayEvent::Kind::ConnectionChanged:
            return (event.connected ? "connected " : "disconnected ") + event.channel;
        }
        // Reached for no listed kind; it gives the function a value on the path after the switch.
        return "";
    }
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> events;
    };
    // Held by shared pointer because the sink copies it. A plain member would be gone once Events
    // is destroyed, while a relay thread may still call the sink.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The agent's end of a connection, with blocking writes and reads bounded by a deadline. It owns
// its descriptor, so destroying the peer also hangs up.
class Peer {
public:
    explicit Peer(std::filesystem::path const& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size());
        // The result is kept instead of asserted, because the shutdown test expects connecting to
        // fail.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    void write(std::string_view bytes)
    {
        // One send may take just part of the bytes, so the rest is sent until none is left. With
        // MSG_NOSIGNAL a relay that has already closed gives an error here, where SIGPIPE would
        // end the whole test program.
        while (!bytes.empty()) {
            auto const wrote = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (wrote <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }
    // Closes one direction: the relay sees the end of input, while the peer can still read what
    // the relay sends or notice it closing.
    void close_sending() { ::shutdown(m_fd, SHUT_WR); }
    // Reads until the relay closes its side, or the deadline; what came and whether it closed.
    std::pair<std::string, bool> read_until_end(std::chrono::milliseconds limit = 10s)
    {
        std::string got;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // The time left is worked out anew for each poll, so bytes that trickle in cannot
            // stretch the limit.
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return { got, false };
            pollfd pfd { m_fd, POLLIN, 0 };
            if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
                return { got, false };
            char buffer[4096];
            auto const n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // An error counts as closed just like an orderly end, since a relay that closes with
            // unread input can show up as a connection reset.
            if (n <= 0)
                return { got, true };
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Takes one byte at a time, so whatever follows the newline stays in the socket for the next
    // call. On a time-out or a closed connection it returns what came, without a newline.
    std::string read_line(std::chrono::milliseconds limit = 10s)
    {
        std::string got;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (got.empty() || got.back() != '\n') {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd pfd { m_fd, POLLIN, 0 };
            if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0)
                break;
            char c;
            if (::recv(m_fd, &c, 1, 0) <= 0)
                break;
            got += c;
        }
        return got;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The threads of this process now.
std::size_t thread_count()
{
    // Linux lists one entry in this folder for each thread of the process.
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh folder and relay for each test, so tokens, sockets and events do not carry over
        // from one to the next.
        auto opened = Relay::open(events.sink(), state.path());
        ASSERT_TRUE(opened) << opened.error().script_text();
        relay = *opened;
    }
    // A peer past the handshake on `channel`.
    std::unique_ptr<Peer> admitted(std::string const& channel)
    {
        // The handshake is only written here. Callers that need the channel to be up must wait for
        // its "connected" event before they send to it.
        auto peer = std::make_unique<Peer>(relay->socket_path());
        peer->write(relay->token() + "\n" + channel + "\n");
        return peer;
    }

    // Members are destroyed in reverse order: this fixture lets go of the relay first, then the
    // events, and the folder that holds the socket last.
    velmora::testing::TempDir state { "brevon-relay" };
    Events events;
    std::shared_ptr<Relay> relay;
};

TEST_F(RelayTest, TheSocketIsPrivateAndNamedByTheSessionsVariables)
{
    // 64 lower-case hex digits.
    EXPECT_EQ(relay->token().size(), 64u);
    EXPECT_EQ(relay->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(relay->socket_path().parent_path(), state.path() / "agent-mcp");
    // A stem of 16 characters and an ending of five.
    EXPECT_EQ(relay->socket_path().filename().string().size(), 16u + 5u);
    struct stat info {};
    ASSERT_EQ(::stat(relay->socket_path().c_str(), &info), 0);
    // Only the owner may open the socket or enter its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(relay->socket_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A socket address on Linux holds 108 bytes. Below this 91-character folder, "/agent-mcp/" and
    // the 21-character name would make 123, so a different, shorter folder must be chosen.
    EXPECT_EQ(socket_dir(std::filesystem::path("/") / std::string(90, 'x')).filename().string().rfind("brevon-agent-mcp-", 0), 0u);
}

TEST(RelayFolder, ALinkPutInPlaceOfTheSocketFolderIsRefusedAndItsTargetLeftAlone)
{
    velmora::testing::TempDir state { "brevon-relay-link" };
    std::filesystem::create_directories(state / "elsewhere");
    // The mode is set to a known value that differs from the 0700 of a socket folder, so a chmod
    // that went through the link would be seen below.
    ASSERT_EQ(::chmod((state / "elsewhere").c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(state / "elsewhere", state / "agent-mcp");
    Events events;
    auto opened = Relay::open(events.sink(), state.path());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().script_text().find("MCP relay endpoint"), std::string::npos) << opened.error().script_text();
    struct stat info {};
    ASSERT_EQ(::stat((state / "elsewhere").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Empty means that no socket was created through the link either.
    EXPECT_TRUE(std::filesystem::is_empty(state / "elsewhere"));
}

TEST_F(RelayTest, OnlyTheTokenAndAValidChannelAreAdmitted)
{
    struct Case {
        std::string handshake;
        bool close_after;
        bool admitted;
    };
    auto const token = relay->token();
    // Admitted are a line ending with CR, an empty channel and a channel of 64 characters. Refused
    // are a token with a trailing blank, one cut by a character, one with the wrong digits, a
    // channel of 65 characters or with a slash, and a handshake that ends before its first
    // newline.
    Case const cases[] = {
        { token + "\r\nok\n", false, true },
        { token + "\n\n", false, true },
        { token + "\n" + std::string(64, 'c') + "\n", false, true },
        { token + " \nbad\n", false, false },
        { token.substr(1) + "\nbad\n", false, false },
        { std::string(64, '0') + "\nbad\n", false, false },
        { token + "\n" + std::string(65, 'c') + "\n", false, false },
        { token + "\na/b\n", false, false },
        { token, true, false },
    };
    std::size_t connects = 0;
    for (auto const& c : cases) {
        Peer peer(relay->socket_path());
        ASSERT_TRUE(peer.connected());
        peer.write(c.handshake);
        if (c.close_after)
            peer.close_sending();
        if (c.admitted) {
            ++connects;
            // An admitted peer makes two events, connected and disconnected. The second one
            // admitted therefore connects with event 2 * 2 - 1 = 3 and leaves with event 4.
            auto const seen = events.wait_for(2 * connects - 1);
            ASSERT_EQ(seen.size(), 2 * connects - 1) << c.handshake;
            EXPECT_EQ(seen.back().rfind("connected ", 0), 0u);
            peer.close_sending();
            // The disconnect has to arrive before the next case starts, or the order in the final
            // comparison could vary.
            events.wait_for(2 * connects);
        } else {
            // A refused peer is hung up on without a word of explanation.
            auto const [got, closed] = peer.read_until_end();
            EXPECT_TRUE(closed) << c.handshake;
            EXPECT_EQ(got, "");
        }
    }
    // The full record shows that the refused handshakes reported nothing to the session, not even
    // a disconnect.
    EXPECT_EQ(events.now(),
        (std::vector<std::string> { "connected ok", "disconnected ok", "connected ", "disconnected ", "connected " + std::string(64, 'c'),
            "disconnected " + std::string(64, 'c') }));
}

TEST_F(RelayTest, LinesTravelBothWaysAndAnOverlongOneIsReported)
{
    auto peer = admitted("a");
    events.wait_for(1);
    // The CR is taken off with the newline, and an empty line is still reported as a line.
    peer->write("first\r\n\nsecond\n");
    // MAX_LINE counts the bytes without the newline: exactly that many pass, and one more turns
    // the line into an overflow event. Reading then goes on with the next line, so the connection
    // survives.
    peer->write(std::string(MAX_LINE, 'x') + "\n");
    peer->write(std::string(MAX_LINE + 1, 'y') + "\nafter\nunterminated");
    // The relay adds the newline itself, as the peer's read shows.
    ASSERT_TRUE(relay->send("ap_X", "a", "reply"));
    EXPECT_EQ(peer->read_line(), "reply\n");
    // A valid session with no peer on this channel: the send fails at once and is not kept for a
    // later connection.
    auto const missing = relay->send("ap_X", "b", "reply");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().script_text(), "E_AGENT_WRITE_FAILED: the MCP relay of ap_X is not connected on channel 'b'");
    // The end of input delivers "unterminated" although no newline followed it, and the disconnect
    // comes after that last line.
    peer->close_sending();
    auto const seen = events.wait_for(9, 30s);
    EXPECT_EQ(seen,
        (std::vector<std::string> { "connected a", "line a:first", "line a:", "line a:second", "line a:16777216", "overflow a",
            "line a:after", "line a:unterminated", "disconnected a" }));
}

TEST_F(RelayTest, ANewConnectionOnAChannelReplacesTheOldOneSilently)
{
    auto first = admitted("c");
    events.wait_for(1);
    auto second = admitted("c");
    events.wait_for(2);
    // The relay itself closes the older connection when the second one takes the channel.
    auto const [got, closed] = first->read_until_end();
    EXPECT_TRUE(closed);
    first.reset();
    // Gives a late "disconnected c" time to show up. Such an event would tell the session that the
    // channel is down while the second peer is holding it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.now(), (std::vector<std::string> { "connected c", "connected c" }));
    ASSERT_TRUE(relay->send("ap_X", "c", "to the second"));
    EXPECT_EQ(second->read_line(), "to the second\n");
}

TEST_F(RelayTest, AtMostThirtyTwoConnectionsAreServedAtOnce)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i)
        peers.push_back(admitted("p" + std::to_string(i)));
    // All places must be taken before the extra peer comes, or it could be admitted in place of a
    // slower one.
    ASSERT_EQ(events.wait_for(MAX_CONNECTIONS).size(), MAX_CONNECTIONS);
    auto extra = admitted("extra");
    // The extra peer has the right token and a valid channel, so the limit is the reason it is
    // closed.
    EXPECT_TRUE(extra->read_until_end().second);
    peers.front()->close_sending();
    // The place counts as free once the disconnect is reported, so the late peer waits for that.
    events.wait_for(MAX_CONNECTIONS + 1);
    auto late = admitted("late");
    auto const seen = events.wait_for(MAX_CONNECTIONS + 2);
    EXPECT_EQ(seen.back(), "connected late");
}

TEST_F(RelayTest, ShutdownRemovesTheSocketAndKeepsTheFolder)
{
    auto peer = admitted("s");
    events.wait_for(1);
    // Copied before the shutdown, so the checks below do not ask a relay that has already been
    // shut down.
    auto const path = relay->socket_path();
    relay->shutdown();
    EXPECT_TRUE(peer->read_until_end().second);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
    EXPECT_FALSE(Peer(path).connected());
    // A second shutdown must be harmless, as the socket and its connections are gone by now.
    relay->shutdown();
}

TEST_F(RelayTest, TheRelayCommandCarriesTheAgentsStreamsOverTheHandshake)
{
    // The pipes stand for the agent's standard streams: the command reads from in[0] and writes to
    // out[1], and the test holds the opposite ends.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // The second piece has no newline, so it is held back until the input ends.
    std::string const written = "{\"id\":1}\npartial";
    ASSERT_EQ(::write(in[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
    int status = -1;
    std::thread command([&] { status = run_relay(relay->socket_path().string(), relay->token(), "", in[0], out[1]); });
    // Waiting for two events proves that the command is past its handshake, so the send below
    // finds the channel.
    EXPECT_EQ(events.wait_for(2), (std::vector<std::string> { "connected ", "line :{\"id\":1}" }));
    ASSERT_TRUE(relay->send("ap_X", "", "{\"result\":1}"));
    char buffer[64] {};
    auto const got = ::read(out[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "{\"result\":1}\n");
    ::close(in[1]);
    // Closing the write end just above ends the command's input. Without that it would go on
    // waiting for more, and this join would never return.
    command.join();
    EXPECT_EQ(status, 0);
    // The held-back piece is delivered before the disconnect.
    EXPECT_EQ(events.wait_for(4),
        (std::vector<std::string> { "connected ", "line :{\"id\":1}", "line :partial", "disconnected " }));
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    // Nothing listens at this path, so the command gives up with status 1.
    EXPECT_EQ(run_relay((state.path() / "missing.sock").string(), "t", "", 0, 1), 1);
}

// The relay command takes its token from the environment only when it is UTF-8 as the base
// check has it: with one that is not, it says its variables are not set (2); with a good one it
// goes on to the socket, which is missing here (1).
TEST(RelayCommand, ATokenThatIsNotUtf8IsNotTaken)
{
    struct Case {
        std::string_view what;
        std::string bytes;
        int status;
    };
    // The last case is well-formed text outside ASCII. It shows that the check turns away
    // malformed bytes, not simply high ones.
    for (auto const& c : std::initializer_list<Case> {
             { "an overlong NUL", "\xC0\x80", 2 },
             { "a surrogate", "\xED\xA0\x80", 2 },
             { "past U+10FFFF", "\xF4\x90\x80\x80", 2 },
             { "a four-byte character", "\xF0\x9F\x98\x80", 1 },
         }) {
        velmora::testing::TempDir state;
        auto const socket = (state.path() / "missing.sock").string();
        auto const token = "token" + c.bytes;
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        // The variables are set in the child, so the test's own environment stays as it was.
        // Leaving through _exit skips the parent's exit handlers and destructors, which would
        // otherwise run a second time and remove the temporary folder.
        if (child == 0) {
            ::setenv("BREVON_AGENT_MCP", socket.c_str(), 1);
            ::setenv("BREVON_AGENT_MCP_TOKEN", token.c_str(), 1);
            // The command's complaints go to /dev/null to keep them out of the test output.
            int const null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::_exit(relay_cli());
        }
        int status = -1;
        bool ended = false;
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        // Polls without blocking, so a command that hangs fails the test after 20 seconds and does
        // not hold it up for good.
        while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // The child has been killed and reaped by now, so no process is left behind when FAIL
            // returns.
            FAIL() << c.what << ": the relay command did not end";
        }
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
    }
}

// Peers that connect and never say a word cost the relay a descriptor each and no thread, and
// a real relay command connecting behind a hundred of them is let in at once.
TEST_F(RelayTest, IdlePeersNeitherHoldThreadsNorKeepTheRelayCommandWaiting)
{
    // Taken while the relay is already running, so its own threads are part of the count.
    auto const before = thread_count();
    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Peer>(relay->socket_path()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Time for the relay to accept the peers and for extra threads, if it started some, to appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(thread_count(), before);

    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    auto const began = std::chrono::steady_clock::now();
    std::thread command([&] { run_relay(relay->socket_path().string(), relay->token(), "late", in[0], out[1]); });
    auto const seen = events.wait_for(1, 30s);
    auto const waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(seen, std::vector<std::string> { "connected late" });
    // Far under what the idle peers' handshake deadlines add up to.
    EXPECT_LT(waited, 5s);
    ::close(in[1]);
    command.join();
    for (int fd : { in[0], out[0], out[1] })
        ::close(fd);

    // Those that stay silent are dropped at their deadline.
    auto const [got, closed] = idle.back()->read_until_end(HANDSHAKE_DEADLINE + 10s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, "");
}

// More silent peers than the relay keeps handshakes for: the oldest make room, and a peer
// that shows the token behind all of them is still admitted.
TEST_F(RelayTest, AFloodOfSilentPeersMakesRoomForOneWithTheToken)
{
    std::vector<std::unique_ptr<Peer>> idle;
    // Twenty more than the relay keeps, so the first ones to connect have to go before the peer
    // with the token arrives.
    for (std::size_t i = 0; i < MAX_HANDSHAKING + 20; ++i)
        idle.push_back(std::make_unique<Peer>(relay->socket_path()));
    auto late = admitted("late");
    EXPECT_EQ(events.wait_for(1, 30s), std::vector<std::string> { "connected late" });
    // The front peer is the oldest, so it must be among those closed.
    auto const [got, closed] = idle.front()->read_until_end();
    EXPECT_TRUE(closed);
}

// An accept that fails for want of descriptors is waited out: the socket stays, the peer that
// was queued meanwhile is taken once descriptors are free, and so are later ones.
TEST_F(RelayTest, AcceptingGoesOnAfterTheDescriptorsRanOut)
{
    // May give null when another logger was installed earlier, so the count of warnings at the end
    // is checked only if there is one.
    auto* logged = velmora::testing::RecordingLogger::install();
    Peer queued(relay->socket_path());
    ASSERT_TRUE(queued.connected());
    queued.write(relay->token() + "\nqueued\n");
    // Created before the shortage, connected during it.
    int const during = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(during, 0);
    EXPECT_EQ(events.wait_for(1), std::vector<std::string> { "connected queued" });
    {
        // Holds the descriptors until the end of this block, and its destruction gives them back
        // so that accepting can resume.
        velmora::testing::DescriptorShortage shortage;
        ASSERT_TRUE(shortage.exhausted());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, relay->socket_path().c_str(), relay->socket_path().native().size());
        // Connecting needs no new descriptor on this side, and the kernel queues the connection
        // until the relay accepts it. Both this and the send therefore succeed during the
        // shortage.
        ASSERT_EQ(::connect(during, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        auto const line = relay->token() + "\nduring\n";
        ASSERT_EQ(::send(during, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        // Longer than many failed accepts with their pauses.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(std::filesystem::exists(relay->socket_path()));
    }
    // The queued connection is taken with its handshake intact, although it was sent long before
    // the accept.
    EXPECT_EQ(events.wait_for(2), (std::vector<std::string> { "connected queued", "connected during" }));
    ::close(during);
    EXPECT_TRUE(std::filesystem::exists(relay->socket_path()));
    auto later = admitted("later");
    // The fourth event is either the disconnect of "during" or the new connection. Their order is
    // not fixed, so the connection is searched for rather than expected last.
    auto const seen = events.wait_for(4);
    EXPECT_NE(std::ranges::find(seen, "connected later"), seen.end());
    // The queued peer is still served.
    ASSERT_TRUE(relay->send("ap_X", "queued", "still here"));
    EXPECT_EQ(queued.read_line(), "still here\n");
    if (logged) {
        std::size_t warnings = 0;
        for (auto const& record : logged->lines())
            warnings += record.message.starts_with("agent-cli: MCP relay accept failed: ");
        // The failed accepts are repeated throughout the shortage, but they are logged once for
        // the whole stretch.
        EXPECT_EQ(warnings, 1u);
    }
}

// A same-user program that reconnects in a loop, refused each time (no token, or the token
// with the connections all taken), had the relay write a warning per attempt: a million lines
// in a minute. Now the first refusal is told, the rest are counted and told in a few lines,
// and every refusal is in a count.
TEST_F(RelayTest, APeerReconnectingInALoopIsCountedInAFewLines)
{
    auto* logged = velmora::testing::RecordingLogger::install();
    // This test is about the log, so unlike the one above it cannot go on without the recorder.
    ASSERT_NE(logged, nullptr) << "another logger was installed first";
    struct Case {
        std::string name;
        bool fill_first;
        std::string handshake;
        std::string refusal;
    };
    // The empty handshake of the second case is filled in below with the relay's real token. The
    // bad-token case must come first: it adds no events, so the later wait for MAX_CONNECTIONS
    // events counts just the held peers.
    Case const cases[] = {
        { "bad token", false, "not the token\nx\n", "agent-cli: MCP relay connection with a bad token dropped" },
        { "over the limit", true, "", "agent-cli: MCP relay connection over the limit of 32 dropped" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        logged->clear();
        // Kept until the end of the case, so the 32 places stay taken during all the attempts.
        std::vector<std::unique_ptr<Peer>> held;
        if (c.fill_first) {
            for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i)
                held.push_back(admitted("held" + std::to_string(i)));
            ASSERT_EQ(events.wait_for(MAX_CONNECTIONS).size(), MAX_CONNECTIONS);
        }
        auto const handshake = c.handshake.empty() ? relay->token() + "\nagain\n" : c.handshake;
        std::size_t attempts = 0;
        auto const stop = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < stop) {
            Peer peer(relay->socket_path());
            if (!peer.connected())
                continue;
            peer.write(handshake);
            // Waits for the relay to close it, as a retrying program would see its refusal.
            peer.read_until_end(2s);
            ++attempts;
        }
        // With more than 200 refusals, the limit of three log lines below really tells counting
        // from logging each one.
        ASSERT_GT(attempts, 200u);
        // The refusals the log tells of: the first at once, then counts of the others.
        auto const told = [&] {
            std::size_t lines = 0, refusals = 0;
            for (auto const& record : logged->lines()) {
                if (record.target != "brevon_agent_bridge::mcp")
                    continue;
                ++lines;
                // A message that is exactly the refusal counts as one. One that goes on after a
                // blank starts with a number, which is added: the bare refusal followed by one
                // with "57" makes 58.
                if (record.message == c.refusal)
                    ++refusals;
                else if (record.message.starts_with(c.refusal + " "))
                    refusals += std::stoul(record.message.substr(c.refusal.size() + 1));
            }
            return std::pair { lines, refusals };
        };
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        // The later counts are written after a delay, so the log is read again until the sum
        // reaches the attempts or the deadline passes.
        while (told().second < attempts && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        auto const [lines, refusals] = told();
        std::string seen;
        auto const messages = logged->messages();
        for (std::size_t i = 0; i < std::min<std::size_t>(messages.size(), 10); ++i)
            seen += messages[i] + "\n";
        // Equality means that no refusal was lost and none was told twice.
        EXPECT_EQ(refusals, attempts) << seen;
        EXPECT_LE(lines, 3u) << seen;
    }
}

TEST_F(RelayTest, APeerThatNeverReadsHoldsUpNeitherTheSenderNorAnotherChannel)
{
    auto deaf = admitted("deaf");
    events.wait_for(1);
    std::string const answer(65'536, 'a');
    // Sent on another thread so that a send that blocks shows as a time-out, not a hung test.
    auto flooding = std::async(std::launch::async, [&] {
        // Up to 1,000 answers of 65,536 bytes make about 65 MB, more than the relay keeps for a
        // peer that does not read, so a send must fail before the loop ends.
        for (int i = 0; i < 1'000; ++i) {
            if (auto sent = relay->send("ap_X", "deaf", answer); !sent)
                return sent.error().script_text();
        }
        return std::string("every send was taken");
    });
    bool const returned = flooding.wait_for(20s) == std::future_status::ready;
    // Hanging up frees a sender that is stuck on this peer. Otherwise the assertion below would
    // return from the test, and the future's destructor would wait for that thread without end.
    if (!returned)
        deaf.reset();
    ASSERT_TRUE(returned) << "a send to a peer that reads nothing blocked";
    EXPECT_EQ(flooding.get(), "E_AGENT_WRITE_FAILED: MCP relay: the peer on channel 'deaf' is not reading what it was sent");
    auto other = admitted("other");
    events.wait_for(2);
    // Sent on a thread of its own for the same reason: a channel held up by the deaf one shows as
    // a time-out.
    auto sent = std::async(std::launch::async, [&] { return relay->send("ap_X", "other", "{\"result\":1}").has_value(); });
    ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(other->read_line(), "{\"result\":1}\n");
    // The deaf peer still gets what it was sent, in order, once it reads.
    EXPECT_EQ(deaf->read_line(1s).substr(0, 4), "aaaa");
}

}
}
