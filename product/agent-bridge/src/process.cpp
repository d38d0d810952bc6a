/*
 * Starts child processes, each as leader of its own process group, and stops whole groups. command
 * turns a resolved launcher into arguments and environment changes, and start forks, wires up the
 * standard descriptors and reports a failed exec as an ordinary error. ProcessTree signals a group
 * and keeps a small shell beside it as watchdog, which takes the group down if this process
 * disappears. The watchdog has to be disarmed through leader_exited once the group no longer needs
 * it, which the destructor also does.
 */
#include <brevon/agent_bridge/process.h>

#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brevon::agent_bridge::process {

namespace {

constexpr std::string_view TARGET = "brevon_agent_bridge::process::unix";

std::string errno_text(int error) { return std::strerror(error); }

// Applies the changes in order to a copy of this process's environment. A value replaces every
// earlier entry of that name and nullopt removes it, so for a name listed twice the last change
// wins.
std::vector<std::string> environment(std::vector<std::pair<std::string, std::optional<std::string>>> const& changes)
{
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto const eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        vars.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    for (auto const& [name, value] : changes) {
        std::erase_if(vars, [&](auto const& var) { return var.first == name; });
        if (value)
            vars.emplace_back(name, *value);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto const& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// Setting the descriptor to -1 makes a second call harmless, so a number reused by another open is
// not closed by mistake.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}

Command command(locate::Resolved const& resolved, std::vector<std::string> const& args)
{
    Command made;
    std::visit(
        [&](auto const& launcher) {
            using T = std::decay_t<decltype(launcher)>;
            if constexpr (std::is_same_v<T, locate::Node>) {
                made.argv.push_back(launcher.node.string());
                made.argv.push_back(launcher.script.string());
            } else if constexpr (std::is_same_v<T, locate::Native>) {
                made.argv.push_back(launcher.exe.string());
            } else {
                made.argv.push_back(launcher.cmd.string());
            }
        },
        resolved.launcher);
    made.argv.insert(made.argv.end(), args.begin(), args.end());
    // Without a resolved path PATH becomes empty rather than inherited. Entries of resolved.env
    // come later and can therefore replace it.
    made.env.emplace_back("PATH", resolved.path.value_or(""));
    for (auto const& [name, value] : resolved.env)
        made.env.emplace_back(name, value);
    return made;
}

namespace {

// Between fork and exec: only calls that are safe in a child of a threaded process.
void close_inherited_on_exec()
{
    // Descriptors are marked rather than closed, which keeps the report pipe usable until the
    // exec. If the call fails, the loop below marks them one by one.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    long const most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd)
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}

std::expected<Child, std::string> start(Command const& command, StdioPlan plan)
{
    if (command.argv.empty())
        return std::unexpected("empty command");
    // Everything that allocates is done before the fork, because in the child of a threaded
    // process another thread may have held the allocator's lock. The pointer arrays borrow from
    // command and env, which outlive the exec.
    auto const env = environment(command.env);
    std::vector<char*> argv;
    for (auto const& arg : command.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& var : env)
        envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);
    std::string const cwd = command.cwd ? command.cwd->string() : std::string();

    int pipes[3][2] = { { -1, -1 }, { -1, -1 }, { -1, -1 } };
    Stdio const modes[3] = { plan.in, plan.out, plan.err };
    auto close_all = [&] {
        for (auto& pair : pipes) {
            close_fd(pair[0]);
            close_fd(pair[1]);
        }
    };
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Pipe && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
            auto const error = errno;
            close_all();
            return std::unexpected(errno_text(error));
        }
    }
    // Tells the parent how the exec went. A successful exec closes the write end and the parent
    // reads 0 bytes; a failure sends errno as one int. The parent closes its own write end first,
    // as its read would otherwise not end.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        auto const error = errno;
        close_all();
        return std::unexpected(errno_text(error));
    }
    pid_t const pid = ::fork();
    if (pid < 0) {
        auto const error = errno;
        close_all();
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(errno_text(error));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        int const null = ::open("/dev/null", O_RDWR);
        for (int i = 0; i < 3; ++i) {
            // The child reads from pipe 0 and writes to pipes 1 and 2; a mode other than Pipe gets
            // /dev/null. The copies made by dup2 lack close-on-exec, so they survive the exec.
            int const source = modes[i] == Stdio::Pipe ? pipes[i][i == 0 ? 0 : 1] : null;
            ::dup2(source, i);
        }
        // The program gets the three standard descriptors and nothing else of ours, also what a
        // library or our own launcher left open without close-on-exec. They close at the exec,
        // so that the report pipe still carries a failed exec's error.
        close_inherited_on_exec();
        // A blocked-signal mask and an ignored SIGPIPE would both pass through the exec, so they
        // are reset for the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int const error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        int const error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // Waiting for the report also means that, on success, the child has already made its group: a
    // caller may signal -pid as soon as start returns.
    int child_error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &child_error, sizeof child_error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    Child child;
    child.pid = pid;
    int* const ends[3] = { &child.in, &child.out, &child.err };
    for (int i = 0; i < 3; ++i) {
        if (modes[i] != Stdio::Pipe)
            continue;
        // The parent keeps the opposite end to the child's: the write end for standard input, the
        // read end for the outputs. The child's ends are closed here, or an output would not reach
        // its end when the child exits.
        int const kept = i == 0 ? 1 : 0;
        close_fd(pipes[i][1 - kept]);
        *ends[i] = pipes[i][kept];
    }
    // The exec or chdir failed and the child has left with 127, so it is reaped here and the
    // caller gets no Child.
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        (void)wait_child(pid);
        close_fd(child.in);
        close_fd(child.out);
        close_fd(child.err);
        return std::unexpected(errno_text(child_error));
    }
    return child;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like. It blocks until the
// child ends, and reaps it, so a pid can be waited for once.
std::expected<int, std::string> wait_child(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(errno_text(errno));
    }
    return status;
}

std::unique_ptr<ProcessTree> ProcessTree::guard(pid_t group)
{
    // The read returns when the pipe's write end closes, which the system does even if this
    // process crashes. For group 4242 the shell then sends TERM to -4242, waits 2 seconds and
    // sends KILL. It runs in its own group, so these signals do not hit it.
    auto const script = fmt::format("read _ ; kill -TERM -{0} 2>/dev/null ; sleep 2 ; kill -KILL -{0} 2>/dev/null", group);
    Command watchdog { { "/bin/sh", "-c", script }, {}, std::nullopt };
    auto started = start(watchdog, { Stdio::Pipe, Stdio::Null, Stdio::Null });
    if (!started) {
        VELMORA_LOG_WARN(TARGET, "agent-cli: watchdog unavailable: {}", started.error());
        // Without a watchdog the object still signals the group; guarded() then answers false.
        return std::unique_ptr<ProcessTree>(new ProcessTree(group, -1, -1));
    }
    return std::unique_ptr<ProcessTree>(new ProcessTree(group, started->pid, started->in));
}

ProcessTree::ProcessTree(pid_t group, pid_t watchdog, int pipe)
    : m_watchdog(watchdog)
    , m_pipe(pipe)
    , m_group(group)
{
}

ProcessTree::~ProcessTree() { leader_exited(); }

bool ProcessTree::guarded() const
{
    std::lock_guard lock(m_lock);
    return m_watchdog > 0;
}

void ProcessTree::force_kill() const { ::kill(-m_group, SIGKILL); }

void ProcessTree::terminate() const { ::kill(-m_group, SIGTERM); }

// Signal 0 delivers nothing and just tests whether the group can be signalled.
bool ProcessTree::group_alive() const { return ::kill(-m_group, 0) == 0; }

// Disarms the watchdog. May be called again: the second call finds -1 in both fields and does
// nothing.
void ProcessTree::leader_exited()
{
    std::lock_guard lock(m_lock);
    // The watchdog is killed before its pipe is closed. The other way round, its read would end
    // and it would signal the group.
    if (m_watchdog > 0) {
        ::kill(m_watchdog, SIGKILL);
        (void)wait_child(m_watchdog);
    }
    m_watchdog = -1;
    close_fd(m_pipe);
}

}
