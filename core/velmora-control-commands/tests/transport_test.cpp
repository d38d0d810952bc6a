#include <velmora/control_commands/host_window.h>
#include <velmora/control_commands/transport.h>

#include <velmora/control_protocol/paths.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmora::control_commands {
namespace {

using namespace std::chrono_literals;

// A peer on a socket of its own that takes one connection and then does what the test says,
// until the test ends it.
class Peer {
public:
    explicit Peer(std::filesystem::path path, std::function<void(int fd, std::atomic<bool> const& ending)> behaviour)
        : m_path(std::move(path))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.native().size() + 1);
        m_ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listener, 4) == 0;
        m_thread = std::thread([this, behaviour = std::move(behaviour)] {
            pollfd ready { m_listener, POLLIN, 0 };
            while (!m_ending && ::poll(&ready, 1, 50) == 0) {
            }
            if (m_ending)
                return;
            int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            behaviour(fd, m_ending);
            ::close(fd);
        });
    }
    ~Peer()
    {
        m_ending = true;
        m_thread.join();
        ::close(m_listener);
    }
    bool ok() const { return m_ok; }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    int m_listener = -1;
    bool m_ok = false;
    std::atomic<bool> m_ending { false };
    std::thread m_thread;
};

// Reads the request line and keeps the connection without a word back.
void silent(int fd, std::atomic<bool> const& ending)
{
    char buffer[4096];
    while (!ending) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

// Answers with bytes and never a line end, until the client leaves.
void endless(int fd, std::atomic<bool> const& ending)
{
    std::string const piece(65536, 'x');
    while (!ending) {
        pollfd ready { fd, POLLOUT, 0 };
        if (::poll(&ready, 1, 50) > 0 && ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            return;
    }
}

// A peer that takes a request and never answers held every command for ever, and one that
// answered without end grew the client's memory without bound: each request now ends at its
// deadline, which the request's own wait extends, and an answer line has a bound.
TEST(ControlSocketLimits, ARequestEndsAtItsDeadlineAndAnAnswerAtItsBound)
{
    velmora::testing::TempDir dir("control-socket-limits");
    {
        Peer peer(dir.path() / "silent.sock", silent);
        ASSERT_TRUE(peer.ok());
        ControlSocket socket(peer.path(), { .deadline = 300ms });
        auto asked = std::async(std::launch::async, [&] { return socket.request("browser.wait", json::Value { { "timeout_ms", 200 } }); });
        ASSERT_EQ(asked.wait_for(20s), std::future_status::ready) << "the request never ended";
        auto const answer = asked.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "browser.wait failed (timeout): the app did not answer within 500 ms");
        EXPECT_EQ(exit_code(answer.error()), 5);
    }
    {
        Peer peer(dir.path() / "endless.sock", endless);
        ASSERT_TRUE(peer.ok());
        ControlSocket socket(peer.path(), { .deadline = 20s, .max_answer = 1 << 20 });
        auto asked = std::async(std::launch::async, [&] { return socket.request("app.windows", std::nullopt); });
        ASSERT_EQ(asked.wait_for(20s), std::future_status::ready) << "the answer was read without end";
        auto const answer = asked.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "app.windows failed: its answer is longer than 1048576 bytes");
    }
}

// The help and an argument error are answered without the endpoint file, which a FIFO in its
// place made the client wait on for ever.
TEST(ControlSocketLimits, HelpAndArgumentErrorsNeverReadTheEndpointFile)
{
    velmora::testing::TempDir data("control-socket-help");
    auto const control = control_protocol::directory(data.path());
    std::filesystem::create_directories(control);
    auto const file = control_protocol::endpoint_file(control);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (auto const& c : { Case { { "--help" }, 0 }, Case { { "mouse", "click", "--x", "1" }, 2 }, Case { { "nonsense" }, 2 } }) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto running = std::async(std::launch::async, [&] { return run_command_line(data.path(), c.args); });
        bool const ended = running.wait_for(5s) == std::future_status::ready;
        if (!ended) {
            int const writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        int const status = running.get();
        (void)::testing::internal::GetCapturedStdout();
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << c.args.front() << ": waited on the endpoint file";
        EXPECT_EQ(status, c.status) << c.args.front();
    }
}

}
}
