/*
 * Writes shell scripts into a temporary folder, starts them as sessions and cleans up after them,
 * so tests can run the session layer without a real agent. A test calls put for a script, hands
 * the path to spawn, and then reads the session's events with drain. Ids of started sessions are
 * kept so that the destructor can end them, while the process helpers read /proc to tell whether a
 * pid still runs.
 */
#pragma once

// Fake agent programs: small shell scripts written into a test folder and started through the
// real session layer with an explicit program path.

#include <brevon/agent_bridge/session.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

namespace brevon::agent_bridge::testing {

class FakeAgents {
public:
    std::filesystem::path put(std::string const& name, std::string const& body)
    {
        auto const path = m_dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::filesystem::path dir() const { return m_dir.path(); }

    // Starts the script as a "codex" session in the test folder.
    std::expected<session::SessionInfo, AgentError> spawn(std::filesystem::path const& script, bool mcp = false,
        std::optional<session::Owner> owner = std::nullopt, std::map<std::string, std::optional<std::string>> env = {})
    {
        session::SpawnOptions options;
        options.program = locate::Program::parse("codex");
        options.cwd = m_dir.path().string();
        options.program_path = script.string();
        options.mcp = mcp;
        options.env = std::move(env);
        auto started = session::spawn_for(owner, options);
        // A failed start has no id, so it leaves nothing for the destructor to kill.
        if (started)
            m_ids.push_back(started->id);
        return started;
    }

    // The body runs before the members are destroyed, so the sessions are killed and disposed of
    // while the script folder still exists.
    ~FakeAgents()
    {
        for (auto const& id : m_ids)
            session::kill(id, { 0.0 });
        session::dispose_ids(m_ids);
    }

private:
    velmora::testing::TempDir m_dir { "brevon-fake-agents" };
    std::vector<std::string> m_ids;
};

// Every event until the session closes, within the deadline.
inline std::vector<session::ProcEvent> drain(std::string const& id, std::chrono::seconds limit = std::chrono::seconds(20))
{
    std::vector<session::ProcEvent> all;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The deadline is checked between reads, so a read already under way may end after it. An
        // error ends the loop too, and the events gathered so far are still returned.
        auto got = session::read_wait(id, { 1000.0, 2048.0 });
        if (!got)
            break;
        all.insert(all.end(), got->events.begin(), got->events.end());
        if (got->closed)
            break;
    }
    return all;
}

inline bool process_alive(pid_t pid)
{
    // A zombie counts as gone: it runs no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is sought. In "12 (a) b) S 1" the state letter S is two places after it.
    auto const close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}
