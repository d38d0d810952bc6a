#pragma once

// Child processes for tests that drive a real program: standard output and error read through
// one pipe, bounded waits for output and exit, and a private session bus.

#include <velmora/testing/child_environment.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::testing {

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string output;

    // Starts `args` with `env` entries ("NAME=value") added to this process's environment.
    static Child spawn(std::vector<std::string> const& args, std::vector<std::string> const& env = {})
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        // Made before the fork: the child only writes it. A program that cannot be started
        // says so on its output instead of ending without a word.
        std::string const exec_failed = "cannot start " + (args.empty() ? std::string() : args.front()) + ": errno ";
        // The arguments and the environment are made before the fork too: a test's other thread
        // (a page server starting its workers) may hold the allocator's lock as it forks, and a
        // child that then allocates waits for it for good. A session bus's daemon never started
        // so, under the address sanitizer, and its test failed a minute later.
        auto arguments = args;
        auto const argv = exec_list(arguments);
        auto entries = environment_with(env);
        auto const envp = exec_list(entries);
        Child child;
        child.pid = ::fork();
        if (child.pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execve(argv[0], argv.data(), envp.data());
            int const error = errno;
            char digits[12];
            int at = sizeof digits;
            digits[--at] = '\n';
            for (int value = error; value > 0 || at == static_cast<int>(sizeof digits) - 1; value /= 10)
                digits[--at] = static_cast<char>('0' + value % 10);
            [[maybe_unused]] auto w1 = ::write(1, exec_failed.data(), exec_failed.size());
            [[maybe_unused]] auto w2 = ::write(1, digits + at, sizeof digits - static_cast<std::size_t>(at));
            ::_exit(127);
        }
        ::close(fds[1]);
        child.out = fds[0];
        return child;
    }

    Child() = default;
    Child(Child&& other) noexcept
        : pid(std::exchange(other.pid, -1))
        , out(std::exchange(other.out, -1))
        , output(std::move(other.output))
    {
    }
    Child& operator=(Child&&) = delete;

    // Reads until the output holds `needle` or the time is up.
    bool wait_for_output(std::string const& needle, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (output.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || out < 0)
                return false;
            if (read_some(static_cast<int>(left)) == Read::Ended)
                return output.find(needle) != std::string::npos;
        }
        return true;
    }

    // Reads all the child has written by now, waiting for nothing more: a byte it writes later
    // lands past the output's size as this returns.
    void read_written()
    {
        while (out >= 0 && read_some(0) == Read::Some) {
        }
    }

    // What one look at the child's output gave: nothing within the wait, bytes (or an
    // interrupted call, worth another look), or its end: the child closed its output (it has
    // usually ended), nothing more will come, and a caller waiting on in a loop learns so from
    // output_ended().
    enum class Read { Nothing, Some, Ended };
    Read read_some(int wait_ms)
    {
        pollfd p { out, POLLIN, 0 };
        int const ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            return Read::Some;
        if (ready <= 0)
            return Read::Nothing;
        char buf[4096];
        auto n = ::read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return Read::Some;
        if (n <= 0) {
            ::close(out);
            out = -1;
            return Read::Ended;
        }
        output.append(buf, static_cast<std::size_t>(n));
        return Read::Some;
    }

    bool output_ended() const { return out < 0; }

    // The exit status (128 + signal for a signalled end), or none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (output_ended())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wait_for_output("\x01", std::chrono::milliseconds(50));
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                wait_for_output("\x01", std::chrono::milliseconds(50));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return std::nullopt;
    }

    // Every thread's stack of the running child, read by the debugger, for the message of a test
    // that found it hanging; a short note where no debugger is installed.
    std::string thread_stacks() const
    {
        if (pid <= 0)
            return {};
        if (::access("/usr/bin/gdb", X_OK) != 0)
            return "(no debugger installed to show where it hangs)";
        std::string const command = "/usr/bin/gdb -p " + std::to_string(pid)
            + " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'";
        std::string stacks = "\nthreads of the hanging process:\n";
        if (FILE* gdb = ::popen(command.c_str(), "r")) {
            char line[1024];
            while (std::fgets(line, sizeof line, gdb))
                stacks += line;
            ::pclose(gdb);
        }
        return stacks;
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

// A private session bus, so that application instances find each other and nothing else.
class SessionBus {
public:
    SessionBus()
        : m_daemon(Child::spawn({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1" }))
    {
        // A bound for a daemon that never starts: on a loaded machine under the sanitizer the
        // test's own process took more than ten seconds to start it.
        if (m_daemon.wait_for_output("\n", std::chrono::seconds(60)))
            m_address = m_daemon.output.substr(0, m_daemon.output.find('\n'));
    }
    std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + m_address; }
    std::string const& address() const { return m_address; }
    bool ok() const { return !m_address.empty(); }

private:
    Child m_daemon;
    std::string m_address;
};

}
