#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A child process with its standard output and error read through one pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string output;

    static Child spawn(std::vector<std::string> const& args, std::vector<std::string> const& env = {})
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        Child child;
        child.pid = ::fork();
        if (child.pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            for (auto const& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (auto const& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        child.out = fds[0];
        return child;
    }

    // Reads until the output holds `needle` or the time is up.
    bool wait_for_output(std::string const& needle, std::chrono::milliseconds limit)
    {
        auto deadline = Clock::now() + limit;
        while (output.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { out, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            auto n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return output.find(needle) != std::string::npos;
            output.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The exit status, or none when the child is still running after the time.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            wait_for_output("\x01", std::chrono::milliseconds(50));
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return std::nullopt;
    }

    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }
};

// A private session bus, so that instances of the probe find each other and nothing else.
class SessionBus {
public:
    SessionBus()
        : m_daemon(Child::spawn({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1" }))
    {
        if (m_daemon.wait_for_output("\n", std::chrono::seconds(10)))
            m_address = m_daemon.output.substr(0, m_daemon.output.find('\n'));
    }
    std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + m_address; }
    bool ok() const { return !m_address.empty(); }

private:
    Child m_daemon;
    std::string m_address;
};

std::string probe_id()
{
    return "VELMORA_UI_PROBE_APP_ID=org.velmora.probe.p" + std::to_string(::getpid());
}

TEST(Application, SecondLaunchHandsItsArgumentsToTheFirstAndExitsZero)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto first = Child::spawn({ VELMORA_UI_PROBE }, { bus.env(), probe_id() });
    ASSERT_TRUE(first.wait_for_output("command line:\n", std::chrono::seconds(20))) << first.output;

    auto second = Child::spawn({ VELMORA_UI_PROBE, "https://example.com/a?b=1", "second" }, { bus.env(), probe_id() });
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 0) << second.output;
    EXPECT_TRUE(first.wait_for_output("command line: https://example.com/a?b=1 second\n", std::chrono::seconds(20)))
        << first.output;
    // The second launch opened no window and printed nothing of its own.
    EXPECT_EQ(second.output.find("command line"), std::string::npos) << second.output;
}

TEST(Application, HelpAndVersionAnswerAndExitZero)
{
    auto version = Child::spawn({ VELMORA_UI_PROBE, "--version" }, { probe_id() });
    EXPECT_EQ(version.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(version.output, "velmora-ui-probe 1.2.3\n");

    auto help = Child::spawn({ VELMORA_UI_PROBE, "--help" }, { probe_id() });
    EXPECT_EQ(help.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
}

TEST(Application, FailedStartWritesOneLineAndExitsOne)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto probe = Child::spawn({ VELMORA_UI_PROBE }, { bus.env(), probe_id(), "VELMORA_UI_PROBE_FAIL=1" });
    EXPECT_EQ(probe.wait_exit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(probe.output, "velmora-ui-probe: cannot start \xE2\x80\x94 probe told to fail\n");
}

}
