/*
 * Runs short helper commands under a time-out and reads facts from their output. For the login
 * environment, the user's shell prints a marker and then its variables; parse_login_output keeps
 * the known names and login_env_from turns PATH into a directory list and the rest into additions.
 * For a version, the first non-blank output line is taken. Both go through capture, which owns the
 * child from start to reaping, and both give an empty result on failure instead of an error.
 */
#include <brevon/agent_bridge/probe.h>

#include <brevon/agent_bridge/process.h>

#include <velmora/log/plain.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevon::agent_bridge::locate {

namespace {

constexpr std::string_view TARGET = "brevon_agent_bridge::locate";
// Variables taken over from the login shell; other names in its output are ignored.
constexpr std::string_view KEPT[] = { "PATH", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY", "https_proxy", "http_proxy",
    "all_proxy", "no_proxy", "CODEX_HOME", "NVM_DIR" };

enum class Outcome : unsigned char { Done, TimedOut, Failed };

// Runs the command with standard output captured until it exits, within the probe's time-out;
// on the time-out the child's group is killed.
std::pair<Outcome, std::string> capture(process::Command const& command, std::string& error)
{
    auto child = process::start(command, { process::Stdio::Null, process::Stdio::Pipe, process::Stdio::Null });
    if (!child) {
        error = child.error();
        return { Outcome::Failed, {} };
    }
    // One deadline covers both reading the output and waiting for the exit, so a slow reader phase
    // leaves less time for the second.
    auto const deadline = std::chrono::steady_clock::now() + PROBE_TIMEOUT;
    std::string output;
    char buffer[8192];
    bool timed_out = false;
    while (true) {
        // Rounded down to whole milliseconds: with 0.6 ms left this is 0 and counts as timed out.
        // It is computed anew on each pass, so an interrupted poll does not extend the limit.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd { child->out, POLLIN, 0 };
        int const ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timed_out = true;
            break;
        }
        auto const got = ::read(child->out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of output and a read error both lead on to the wait for the exit; what was read so
        // far is kept.
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(child->out);
    if (timed_out) {
        ::kill(-child->pid, SIGKILL);
        (void)process::wait_child(child->pid);
        return { Outcome::TimedOut, {} };
    }
    // The output ended; the child gets what is left of the time-out to exit.
    while (true) {
        int status = 0;
        pid_t const reaped = ::waitpid(child->pid, &status, WNOHANG);
        // An error other than EINTR also ends the wait, since there is then no child left to wait
        // for.
        if (reaped == child->pid || (reaped < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-child->pid, SIGKILL);
            (void)process::wait_child(child->pid);
            return { Outcome::TimedOut, {} };
        }
        ::usleep(5'000);
    }
    // The exit status is not looked at: a command that printed something and exited with 1 is
    // still Done.
    return { Outcome::Done, std::move(output) };
}

bool is_dir(fs::path const& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

}

std::vector<std::pair<std::string, std::string>> parse_login_output(std::string_view output)
{
    // The last marker counts, so whatever the shell's startup files printed before it is skipped.
    // Without a marker nothing is trusted to be a variable and the result is empty.
    auto const marker = output.rfind(ENV_MARKER);
    if (marker == std::string_view::npos)
        return {};
    auto rest = output.substr(marker + ENV_MARKER.size());
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto const eq = line.find('=');
        // Skips the blank rest of the marker's own line, and continuation lines of multi-line
        // values that have no "=".
        if (eq == std::string_view::npos)
            continue;
        auto const name = line.substr(0, eq);
        if (std::ranges::find(KEPT, name) == std::end(KEPT))
            continue;
        // Split at the first "=" only: "NO_PROXY=a=b" gives the name NO_PROXY and the value "a=b".
        pairs.emplace_back(std::string(name), std::string(line.substr(eq + 1)));
    }
    return pairs;
}

std::string login_shell()
{
    char const* shell = std::getenv("SHELL");
    // SHELL is used if it is absolute, unchanged by display() and names a regular file; otherwise
    // the fixed fallback is returned without a check that it exists.
    if (shell && *shell == '/' && display(fs::path(shell)) == shell) {
        std::error_code error;
        if (fs::is_regular_file(shell, error))
            return shell;
    }
    return "/bin/zsh";
}

std::vector<std::pair<std::string, std::string>> login_shell_env()
{
    auto const shell = login_shell();
    // The leading newline puts the marker on a line of its own even after an unfinished line of
    // startup output. The full path to env avoids aliases, functions and a changed PATH.
    std::string const script = "printf '\\n" + std::string(ENV_MARKER) + "\\n'; /usr/bin/env";
    process::Command command { { shell, "-i", "-l", "-c", script }, {}, std::nullopt };
    std::string error;
    auto [outcome, output] = capture(command, error);
    if (outcome == Outcome::TimedOut) {
        VELMORA_LOG_WARN(TARGET, "agent-cli: login shell {} timed out", shell);
        return {};
    }
    if (outcome == Outcome::Failed) {
        VELMORA_LOG_WARN(TARGET, "agent-cli: login shell {} failed: {}", shell, error);
        return {};
    }
    return parse_login_output(display(fs::path(output)));
}

LoginEnv login_env_from(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    LoginEnv env;
    for (auto const& [name, value] : pairs) {
        if (name == "PATH") {
            // A later PATH pair replaces an earlier one instead of adding to it.
            env.dirs.clear();
            std::string_view rest = value;
            while (true) {
                auto const colon = rest.find(':');
                auto const piece = rest.substr(0, colon);
                // Empty pieces and directories that do not exist are dropped: "/usr/bin::/nope"
                // leaves just /usr/bin when /nope is missing.
                if (!piece.empty() && is_dir(fs::path(std::string(piece))))
                    env.dirs.emplace_back(std::string(piece));
                if (colon == std::string_view::npos)
                    break;
                rest.remove_prefix(colon + 1);
            }
        } else if (!std::getenv(name.c_str())) {
            // Variables this process already has win over the login shell's, even when they are
            // set to an empty string.
            env.extra_env.emplace_back(name, value);
        }
    }
    return env;
}

LoginEnv login_env() { return login_env_from(login_shell_env()); }

// Gives the first line that is not blank, with white space removed at both ends: "\n  1.2.3 \r\n"
// becomes "1.2.3". Standard error is discarded by capture, so a version printed there is not seen.
std::optional<std::string> probe_version(Resolved const& resolved, std::vector<std::string> const& args)
{
    std::string error;
    auto [outcome, output] = capture(process::command(resolved, args), error);
    if (outcome != Outcome::Done)
        return std::nullopt;
    std::string_view rest = output;
    auto const space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && space(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && space(line.back()))
            line.remove_suffix(1);
        if (!line.empty())
            return display(fs::path(std::string(line)));
    }
    return std::nullopt;
}

}
