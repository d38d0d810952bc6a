#pragma once

// Agent programs as child processes: the command line and environment made from a resolved
// start description, each program in a process group of its own, and the watchdog shell that
// stops that group when this process goes away for any reason.

#include <brevon/agent_bridge/locate.h>

#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevon::agent_bridge::process {

namespace fs = std::filesystem;

struct Command {
    std::vector<std::string> argv;
    // Applied in order to the inherited environment: a value sets, none removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<fs::path> cwd;
};

// The launcher's executable (a node launcher runs the interpreter with the script first), the
// arguments, then PATH and the extra variables of the start description.
Command command(locate::Resolved const& resolved, std::vector<std::string> const& args);

enum class Stdio : unsigned char { Null, Pipe };
struct StdioPlan {
    Stdio in = Stdio::Pipe;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
};

// A started child in a new process group of its own id. The pipe ends are this process's,
// closed on exec; -1 where the plan asked for the null device.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};
std::expected<Child, std::string> start(Command const& command, StdioPlan plan);

// Waits for the child, retrying when a signal interrupts; the raw status, or the error's text.
std::expected<int, std::string> wait_child(pid_t pid);

// One agent program's process group and its watchdog. The watchdog is "/bin/sh" blocked reading
// a pipe whose write end only this process holds; when that end closes (leader_exited, or this
// process ending) it sends SIGTERM to the group and SIGKILL 2 s later.
class ProcessTree {
public:
    // Starts the watchdog; without one (logged) the tree still records the group.
    static std::unique_ptr<ProcessTree> guard(pid_t group);
    ProcessTree(ProcessTree&&) = delete;
    ~ProcessTree();

    pid_t group() const { return m_group; }
    bool guarded() const;
    void force_kill() const;
    void terminate() const;
    // Whether the group still has a member this process may signal. Its id cannot be reused
    // while it has one, so signalling it after the leader was reaped reaches only the agent's own.
    bool group_alive() const;
    // After the leader was reaped: kill and reap the watchdog first, then close its pipe, so that
    // nothing signals the group id again once it may belong to someone else.
    void leader_exited();

private:
    ProcessTree(pid_t group, pid_t watchdog, int pipe);
    mutable std::mutex m_lock;
    pid_t m_watchdog = -1;
    int m_pipe = -1;
    pid_t m_group;
};

}
