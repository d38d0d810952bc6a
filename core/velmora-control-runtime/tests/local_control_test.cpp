#include <velmora/control_runtime/activity.h>
#include <velmora/control_runtime/local_control.h>

#include <velmora/control_protocol/paths.h>
#include <velmora/platform/control_session.h>
#include <velmora/base/files/descriptor_limit.h>
#include <velmora/testing/descriptor_shortage.h>
#include <velmora/testing/recording_logger.h>

#include "activity_recorder.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstring>
#include <condition_variable>
#include <mutex>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmora::control_runtime::local_control {
namespace {

namespace fs = std::filesystem;

// One client connection with bounded waits, so that a server that never answers fails the
// test instead of hanging it.
class Client {
public:
    explicit Client(std::string const& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    void send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto const n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void finish_writing() { ::shutdown(m_fd, SHUT_WR); }

    // The next line, "(closed)" when the server closed the connection, "(silent)" when
    // nothing came within the wait.
    std::string line(std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        while (true) {
            if (auto end = m_pending.find('\n'); end != std::string::npos) {
                auto line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            pollfd ready { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
                return "(silent)";
            char buffer[4096];
            auto const n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "(closed)";
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_pending;
};

class LocalControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("ctl-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "state");
        ASSERT_TRUE(install(root / "state"));
        dir = control_protocol::directory(root);
        socket = control_protocol::endpoint(dir);
    }
    void TearDown() override
    {
        (void)switch_server(false);
        fs::remove_all(root);
    }
    static std::string echo(std::string_view id) { return fmt::format(R"({{"type":"request","id":"{}","method":"echo","params":"{}"}})", id, id); }
    static std::string echoed(std::string_view id) { return fmt::format(R"({{"type":"response","id":"{}","result":"{}"}})", id, id); }
    fs::path root, dir;
    std::string socket;
};

mode_t mode_of(fs::path const& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(LocalControl, StartUpRemovesTheEarlierLaunchersFilesFromTheStateAndTheDataFolder)
{
    for (auto const& folder : { root, root / "state" }) {
        fs::create_directories(folder / "bin");
        std::ofstream(folder / ".velmora-launcher-name") << "tool\n";
        std::ofstream(folder / "bin" / "tool") << "";
        std::ofstream(folder / "control.sock") << "";
    }
    ASSERT_TRUE(install(root / "state"));
    for (auto const& folder : { root, root / "state" }) {
        SCOPED_TRACE(folder.string());
        EXPECT_FALSE(fs::exists(folder / ".velmora-launcher-name"));
        EXPECT_FALSE(fs::exists(folder / "control.sock"));
        EXPECT_FALSE(fs::exists(folder / "bin"));
    }
    EXPECT_TRUE(fs::exists(root / "state"));
}

TEST_F(LocalControl, ServesSeveralClientsAtOnceAndGoesOnAfterBadLines)
{
    EXPECT_EQ(switch_server(true).has_value(), true);
    EXPECT_TRUE(listener_is_live());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(socket), 0600u);
    EXPECT_EQ(control_protocol::resolve_endpoint(dir), socket);

    std::vector<std::thread> clients;
    std::vector<std::string> failures(6);
    for (int n = 0; n < 6; ++n) {
        clients.emplace_back([&, n] {
            Client client(socket);
            if (!client.connected()) {
                failures[n] = "not connected";
                return;
            }
            auto const id = "c" + std::to_string(n);
            std::vector<std::pair<std::string, std::string>> expected;
            client.send("\n   \n" + echo(id + "a") + "\r\n");
            client.send("{\"type\":\"request\"\n");
            client.send(echo(id + "b") + echo(id + "c") + "\n");
            client.send(echo(id + "d") + "\n");
            std::string const answers[] = {
                echoed(id + "a"),
                R"({"type":"response","id":"","error":{"code":"bad_request","message":"EOF while parsing an object at line 1 column 17"}})",
                R"({"type":"response","id":"","error":{"code":"bad_request","message":"trailing characters at line 1 column 61"}})",
                echoed(id + "d"),
            };
            for (auto const& answer : answers) {
                auto got = client.line();
                if (got != answer)
                    failures[n] += got + " != " + answer + "; ";
            }
        });
    }
    for (auto& client : clients)
        client.join();
    for (auto const& failure : failures)
        EXPECT_EQ(failure, "");
}

TEST_F(LocalControl, OversizedAndUnreadableLinesAndAFinalLineWithoutLineEnd)
{
    ASSERT_TRUE(switch_server(true));
    {
        Client client(socket);
        client.send(std::string(MAX_LINE_BYTES + 10, 'x') + "\n" + echo("after") + "\n");
        EXPECT_EQ(client.line(),
            fmt::format(R"({{"type":"response","id":"","error":{{"code":"bad_request","message":"request line longer than {} bytes"}}}})", MAX_LINE_BYTES));
        EXPECT_EQ(client.line(), echoed("after"));
    }
    {
        Client client(socket);
        client.send("\xff\xfe\n" + echo("never") + "\n");
        EXPECT_EQ(client.line(), "(closed)");
    }
    {
        Client client(socket);
        client.send(echo("last"));
        client.finish_writing();
        EXPECT_EQ(client.line(), echoed("last"));
        EXPECT_EQ(client.line(), "(closed)");
    }
}

std::uint64_t peak_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6));
    return 0;
}

// A line of many tiny values costs many times its bytes once read: such lines are refused
// before reading, so eight at once stay within a few times their own size.
TEST_F(LocalControl, ALineOfTooManyValuesIsRefusedBeforeItIsRead)
{
    ASSERT_TRUE(switch_server(true));
    std::string values = "0";
    while (values.size() + 64 < MAX_LINE_BYTES)
        values += ",0";
    auto const line = R"({"type":"request","id":"many","method":"echo","params":[)" + values + "]}\n";
    auto const before = peak_kib();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i)
        clients.push_back(std::make_unique<Client>(socket));
    std::vector<std::thread> senders;
    for (auto& client : clients)
        senders.emplace_back([&client, &line] { client->send(line); });
    for (auto& sender : senders)
        sender.join();
    for (auto& client : clients)
        EXPECT_EQ(client->line(std::chrono::seconds(10)),
            fmt::format(R"({{"type":"response","id":"","error":{{"code":"bad_request","message":"request line holds more than {} values"}}}})",
                MAX_LINE_VALUES));
    EXPECT_LT(peak_kib() - before, 64u * 1024);

    // A line just under the bound is read and answered.
    Client fits(socket);
    std::string some = "0";
    for (std::size_t i = 1; i < MAX_LINE_VALUES - 16; ++i)
        some += ",0";
    fits.send(R"({"type":"request","id":"some","method":"echo","params":[)" + some + "]}\n");
    EXPECT_EQ(fits.line(), R"({"type":"response","id":"some","result":[)" + some + "]}");
}

// Connections that arrive while the process has no descriptor left wait in the queue: the
// server keeps accepting once descriptors are free again, however long the shortage lasted.
TEST_F(LocalControl, AcceptingGoesOnAfterTheDescriptorsRanOut)
{
    ASSERT_TRUE(switch_server(true));
    int const waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    velmora::testing::DescriptorShortage shortage;
    EXPECT_TRUE(shortage.exhausted());

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    EXPECT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Longer than sixteen failed accepts with their pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(3600));
    shortage.release();

    auto const line = echo("queued") + "\n";
    ::send(waiting, line.data(), line.size(), MSG_NOSIGNAL);
    pollfd ready { waiting, POLLIN, 0 };
    std::string answer;
    if (::poll(&ready, 1, 5000) > 0) {
        char buffer[256];
        auto const n = ::recv(waiting, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(waiting);
    EXPECT_EQ(answer, echoed("queued") + "\n");
    EXPECT_TRUE(listener_is_live());
    Client later(socket);
    later.send(echo("later") + "\n");
    EXPECT_EQ(later.line(), echoed("later"));
}

std::size_t count_of(char const* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

std::size_t lines_starting(velmora::testing::RecordingLogger const* logged, std::string_view start)
{
    std::size_t count = 0;
    for (auto const& line : logged->lines())
        count += line.message.starts_with(start);
    return count;
}

// Same-user programs that connect and say nothing, many times more than the server keeps:
// they hold no thread and only a bounded number of descriptors, a request behind all of them
// is answered at once, the oldest make room, and those left are let go at their deadline; the
// refusals are logged once and then as a count.
TEST_F(LocalControl, IdlePeersCostNoThreadAndABoundedNumberOfDescriptorsAndAreLetGo)
{
    auto* logged = velmora::testing::RecordingLogger::install(log::plain::LevelFilter::Warn);
    ASSERT_TRUE(logged);
    ASSERT_TRUE(switch_server(true));
    auto const threads = count_of("/proc/self/task");
    auto const descriptors = count_of("/proc/self/fd");
    std::vector<std::unique_ptr<Client>> idle;
    std::size_t const flood = MAX_WAITING * 3;
    for (std::size_t i = 0; i < flood; ++i) {
        idle.push_back(std::make_unique<Client>(socket));
        ASSERT_TRUE(idle.back()->connected());
    }
    // One of them began a line and never ended it.
    idle.back()->send(R"({"type":"request","id":)");
    Client late(socket);
    late.send(echo("late") + "\n");
    EXPECT_EQ(late.line(), echoed("late"));
    EXPECT_LE(count_of("/proc/self/task"), threads + 1);
    // Ours are the client ends; the server's stay within what it keeps.
    EXPECT_LE(count_of("/proc/self/fd"), descriptors + flood + 1 + MAX_WAITING + 4);
    EXPECT_EQ(idle.front()->line(), "(closed)");

    // The one that answered waits for its next line as long as any other.
    late.send(echo("again") + "\n");
    EXPECT_EQ(late.line(), echoed("again"));
    auto const began = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.back()->line(LINE_DEADLINE + std::chrono::seconds(10)), "(closed)");
    EXPECT_EQ(late.line(std::chrono::seconds(10)), "(closed)");
    EXPECT_GE(std::chrono::steady_clock::now() - began, LINE_DEADLINE - std::chrono::seconds(1));

    ASSERT_TRUE(switch_server(false));
    EXPECT_EQ(lines_starting(logged, "control connection dropped: more than 128 connections were waiting"), 2u);
    EXPECT_EQ(lines_starting(logged, "control connection dropped: more than 128 connections were waiting: "), 1u);
    EXPECT_GE(lines_starting(logged, "control connection without a whole request line within 10 s dropped"), 1u);
}

// Peers that send a request and do not read its answer, which is more than their socket holds.
// Each held a serving thread while its answer waited to be written, up to 30 s: forty of them
// kept a reading client waiting its turn for most of a minute. They hold no thread now and
// delay no one: the reading client is answered at once, each of them gets its whole answer when
// it reads at last, and one that never reads is let go at the deadline.
TEST_F(LocalControl, PeersThatDoNotReadTheirAnswersHoldNoThreadAndDelayNoOne)
{
    auto* logged = velmora::testing::RecordingLogger::install(log::plain::LevelFilter::Warn);
    ASSERT_TRUE(logged);
    ASSERT_TRUE(switch_server(true));
    auto const threads = count_of("/proc/self/task");
    // Larger than what a socket holds for a peer that does not read.
    std::string const big(512 * 1024, 'x');
    auto const request = [&](std::size_t n) {
        return fmt::format(R"({{"type":"request","id":"slow{}","method":"echo","params":"{}"}})", n, big);
    };
    auto const answer = [&](std::size_t n) { return fmt::format(R"({{"type":"response","id":"slow{}","result":"{}"}})", n, big); };
    std::vector<std::unique_ptr<Client>> slow;
    for (std::size_t n = 0; n < MAX_SERVING * 3; ++n) {
        slow.push_back(std::make_unique<Client>(socket));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send(request(n) + "\n");
    }

    Client reading(socket);
    reading.send(echo("reading") + "\n");
    EXPECT_EQ(reading.line(), echoed("reading"));
    // The threads that answered have ended (each waits a moment for its peer's next line).
    auto const settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count_of("/proc/self/task") > threads + 1 && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(count_of("/proc/self/task"), threads + 1);

    // All but the last read at last (the answers are too long to print), and their next
    // request is answered as the first was.
    for (std::size_t n = 0; n + 1 < slow.size(); ++n) {
        EXPECT_TRUE(slow[n]->line() == answer(n)) << n;
        slow[n]->send(echo("next") + "\n");
        EXPECT_EQ(slow[n]->line(), echoed("next")) << n;
    }
    // The last does not read: its connection ends at the deadline, with the part it was sent.
    auto const dropped = [&] { return lines_starting(logged, "control connection that did not read its answer within 30 s dropped"); };
    auto const given_up = std::chrono::steady_clock::now() + ANSWER_DEADLINE + std::chrono::seconds(10);
    while (dropped() == 0 && std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(dropped(), 1u);
    EXPECT_EQ(slow.back()->line(), "(closed)");
    ASSERT_TRUE(switch_server(false));
}

// Peers that each ask for a large answer and never read it were held to a number but not to
// bytes: a hundred of them asking for a page's text kept hundreds of megabytes. The answers
// held now take MAX_HELD_ANSWER_BYTES at most: the oldest connections go, long before their
// deadline, and those kept still get their whole answer when they read.
TEST_F(LocalControl, AnswersHeldForPeersThatDoNotReadAreBoundedInBytes)
{
    auto* logged = velmora::testing::RecordingLogger::install(log::plain::LevelFilter::Warn);
    ASSERT_TRUE(logged);
    ASSERT_TRUE(switch_server(true));
    std::string const big(MAX_LINE_BYTES - 4096, 'x');
    auto const answer = [&](std::size_t n) { return fmt::format(R"({{"type":"response","id":"big{}","result":"{}"}})", n, big); };
    // Past the bound by a quarter again even with what the sockets hold of each, and room left among
    // the waiting connections for the reading one.
    std::size_t const peers = MAX_WAITING - 8;
    ASSERT_GT(peers * (big.size() - (256u << 10)), MAX_HELD_ANSWER_BYTES * 5 / 4);
    std::vector<std::unique_ptr<Client>> silent;
    for (std::size_t n = 0; n < peers; ++n) {
        silent.push_back(std::make_unique<Client>(socket));
        ASSERT_TRUE(silent.back()->connected());
        silent.back()->send(fmt::format(R"({{"type":"request","id":"big{}","method":"echo","params":"{}"}})", n, big) + "\n");
    }
    // Every request answered: a reading client behind them is answered too.
    Client reading(socket);
    reading.send(echo("reading") + "\n");
    EXPECT_EQ(reading.line(std::chrono::seconds(20)), echoed("reading"));
    auto const dropped = [&] {
        return lines_starting(logged, "control connection that did not read its answer dropped: the answers held passed 64 MiB");
    };
    // Well within the answers' own deadline: these went for their bytes.
    auto const given_up = std::chrono::steady_clock::now() + ANSWER_DEADLINE / 2;
    while (dropped() == 0 && std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(dropped(), 0u);

    // Each dropped one ends with the part it was sent; each kept one reads its whole answer.
    std::size_t whole = 0;
    std::size_t closed = 0;
    for (std::size_t n = 0; n < silent.size(); ++n) {
        auto const line = silent[n]->line(std::chrono::seconds(20));
        whole += line == answer(n);
        closed += line == "(closed)";
    }
    EXPECT_GT(whole, 0u);
    EXPECT_GT(closed, 0u);
    EXPECT_EQ(whole + closed, silent.size());
    ASSERT_TRUE(switch_server(false));
}

// A connection that would take one of the descriptors kept for the browser and the engine is
// refused, and served again once the process has them to spare.
TEST_F(LocalControl, AConnectionThatWouldTakeTheReserveOfDescriptorsIsRefused)
{
    ASSERT_TRUE(switch_server(true));
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = static_cast<rlim_t>(count_of("/proc/self/fd") + base::DESCRIPTOR_RESERVE / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    {
        Client refused(socket);
        refused.send(echo("refused") + "\n");
        EXPECT_EQ(refused.line(), "(closed)");
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    Client served(socket);
    served.send(echo("served") + "\n");
    EXPECT_EQ(served.line(), echoed("served"));
}

// An accept thread held where no wake reaches it (here a log sink that does not take its line,
// as a pipe nobody reads would) is named in the log after two seconds, and the switch-off goes
// on without it; a server switched on meanwhile keeps its socket file when the late thread ends.
TEST_F(LocalControl, ASwitchOffNamesAStuckAcceptThreadAndDoesNotWaitForIt)
{
    auto* logged = velmora::testing::RecordingLogger::install(log::plain::LevelFilter::Warn);
    ASSERT_TRUE(logged);
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        pid_t held = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    logged->set_tap([gate](velmora::testing::RecordingLogger::Line const& line) {
        if (!line.message.starts_with("control connection refused"))
            return;
        std::unique_lock lock(gate->lock);
        gate->held = ::gettid();
        gate->changed.notify_all();
        gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
    });
    ASSERT_TRUE(switch_server(true));
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = static_cast<rlim_t>(count_of("/proc/self/fd") + base::DESCRIPTOR_RESERVE / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    pid_t held = 0;
    {
        Client refused(socket);
        std::unique_lock lock(gate->lock);
        gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->held != 0; });
        held = gate->held;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    auto const release = [&] {
        std::lock_guard lock(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
    };
    if (held == 0) {
        release();
        FAIL() << "the accept thread never logged its refusal";
    }

    auto const began = std::chrono::steady_clock::now();
    auto const off = switch_server(false);
    auto const took = std::chrono::steady_clock::now() - began;
    release();
    ASSERT_TRUE(off);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_TRUE(logged->contains("control accept thread took longer than two seconds to stop"));
    EXPECT_FALSE(listener_is_live());

    ASSERT_TRUE(switch_server(true));
    auto const task = fs::path("/proc/self/task") / std::to_string(held);
    for (int i = 0; i < 500 && fs::exists(task); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    logged->set_tap({});
    ASSERT_FALSE(fs::exists(task)) << "the held thread ends once its line is taken";
    EXPECT_TRUE(fs::exists(socket)) << "the late thread leaves the new server's socket file";
    Client after(socket);
    after.send(echo("after") + "\n");
    EXPECT_EQ(after.line(), echoed("after"));
}

TEST_F(LocalControl, RestartCutsConnectedClientsOffAtTheirNextLine)
{
    ASSERT_TRUE(switch_server(true));
    ASSERT_TRUE(switch_server(true)); // already live: nothing changes
    Client before(socket);
    before.send(echo("1") + "\n");
    EXPECT_EQ(before.line(), echoed("1"));
    before.send(R"({"type":"request",)");

    ASSERT_TRUE(switch_server(false));
    EXPECT_FALSE(listener_is_live());
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(control_protocol::endpoint_file(dir)));
    ASSERT_TRUE(switch_server(true));

    // Blank lines keep the old connection; its next line is dropped and the connection closed.
    before.send("\n");
    EXPECT_EQ(before.line(std::chrono::milliseconds(200)), "(closed)");

    Client after(socket);
    after.send(echo("2") + "\n");
    EXPECT_EQ(after.line(), echoed("2"));
}

TEST_F(LocalControl, TheStopActionRestartsAndEndsTheSession)
{
    testing::ActivityRecorder recorder;
    ASSERT_TRUE(switch_server(true));
    Client client(socket);
    // No configuration declares the "session" namespace: refused, and still activity.
    client.send(R"({"type":"request","id":"w","method":"session.x"})" "\n");
    EXPECT_NE(client.line().find("not_declared"), std::string::npos);
    {
        auto const events = recorder.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<activity::SessionStarted>(events[0]));
    }
    ASSERT_TRUE(platform::stop_control_session());
    auto const events = recorder.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<activity::SessionEnded>(events[2]).reason, activity::SessionEndReason::Stopped);
    EXPECT_TRUE(listener_is_live());
}

TEST_F(LocalControl, RefusesADirectoryThatIsNotPrivate)
{
    auto const elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755), fs::perm_options::replace);
    fs::remove_all(dir);
    fs::create_directories(dir.parent_path());
    fs::create_directory_symlink(elsewhere, dir);
    auto refused = switch_server(true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("is not private to this user"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere / "control.sock"));
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target is left as it was";
}

TEST_F(LocalControl, PublicationSkipsLeftoverTemporariesAndGivesUpAfter32)
{
    fs::create_directories(dir);
    // Earlier publications of this process have used numbers already.
    auto const first = next_temporary_endpoint_number();
    auto const leftover = [&](std::uint64_t n) { return dir / fmt::format("endpoint.tmp-{}-{}", ::getpid(), n); };
    std::ofstream(leftover(first)) << "old";
    ASSERT_TRUE(publish_endpoint(dir, "/a.sock"));
    ASSERT_TRUE(publish_endpoint(dir, "/b.sock"));
    EXPECT_EQ(control_protocol::resolve_endpoint(dir), "/b.sock");
    EXPECT_FALSE(fs::exists(leftover(first + 1)));
    EXPECT_EQ(next_temporary_endpoint_number(), first + 3);
    for (auto n = first + 3; n < first + 3 + 32; ++n)
        std::ofstream(leftover(n)) << "old";
    auto refused = publish_endpoint(dir, "/c.sock");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), fmt::format("cannot reserve a temporary endpoint file for {}", (dir / "endpoint").string()));
    EXPECT_EQ(control_protocol::resolve_endpoint(dir), "/b.sock");
}

TEST(LegacyCleanUp, RemovesOnlyWhatTheOlderLayoutLeft)
{
    struct Case {
        std::string name;
        bool launcher_removed;
    };
    Case const cases[] = { { "my-app2", true }, { "My-App", false }, { "../escape", false }, { "a--b", false }, { "-a", false } };
    auto const state = fs::temp_directory_path() / ("legacy-" + std::to_string(::getpid()));
    for (auto const& c : cases) {
        fs::remove_all(state);
        fs::create_directories(state / "bin");
        std::ofstream(state / ".velmora-launcher-name") << "  " << c.name << "\n";
        std::ofstream(state / "control.sock") << "";
        std::ofstream(state / "escape") << "keep";
        if (c.launcher_removed)
            std::ofstream(state / "bin" / c.name) << "";
        legacy::clean_up(state);
        EXPECT_FALSE(fs::exists(state / ".velmora-launcher-name")) << c.name;
        EXPECT_FALSE(fs::exists(state / "control.sock")) << c.name;
        EXPECT_FALSE(fs::exists(state / "bin")) << c.name;
        EXPECT_TRUE(fs::exists(state / "escape")) << c.name;
    }
    fs::remove_all(state / "bin");
    fs::create_directories(state / "bin");
    std::ofstream(state / "bin" / "other") << "";
    legacy::clean_up(state);
    EXPECT_TRUE(fs::exists(state / "bin" / "other"));
    fs::remove_all(state);
}

}
}
