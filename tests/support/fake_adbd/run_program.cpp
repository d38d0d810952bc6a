/*
 * Looks a program up on PATH and runs one in a forked child, with standard output and error going
 * into one pipe and standard input from /dev/null. The argument and environment lists are complete
 * before the fork, so the child only rewires descriptors and calls execve. The parent then
 * alternates between draining the pipe and polling for the child's exit until it ends or the
 * deadline passes.
 */
#include "run_program.h"

#include <velmora/testing/child_environment.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace testing_peers {

std::optional<std::string> find_program(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", gives the bare name, which is looked up in
        // the current directory.
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

ProgramResult run_program(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env,
    std::chrono::milliseconds timeout)
{
    ProgramResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> given;
    for (auto const& [k, v] : env)
        given.push_back(k + "=" + v);
    auto envs = velmora::testing::environment_with(given);
    // exec_list points into these strings, so the copy must live, unchanged, until execve.
    auto arguments = argv;
    auto const cargv = velmora::testing::exec_list(arguments);
    auto const cenv = velmora::testing::exec_list(envs);
    pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        // Its own process group, so that a server it leaves behind can be found and ended.
        ::setpgid(0, 0);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Stops at end of file and also when the pipe is merely empty, since the read end is
    // non-blocking.
    auto drain = [&] {
        for (;;) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                return;
            result.output.append(buffer, std::size_t(n));
        }
    };
    // A daemon the program starts may keep the output pipe open, so the program's own exit
    // ends the wait, not the pipe's end.
    int status = 0;
    for (;;) {
        // The 20 ms cap lets a silent program's exit or the deadline be noticed.
        pollfd p { fds[0], POLLIN, 0 };
        ::poll(&p, 1, 20);
        drain();
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Picks up what was written between the drain above and the exit.
            drain();
            // An end by signal leaves status at -1.
            if (WIFEXITED(status))
                result.status = WEXITSTATUS(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Output read so far is kept. The group kill reaches descendants still in it; the
            // second covers a child that has not yet run setpgid.
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    ::close(fds[0]);
    return result;
}

}
