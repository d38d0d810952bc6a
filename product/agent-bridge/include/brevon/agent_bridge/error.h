#pragma once

// The agent bridge's one error: a fixed code that scripts test and a message people read.

#include <string>
#include <string_view>

namespace brevon::agent_bridge {

class AgentError {
public:
    enum class Kind : unsigned char {
        CliNotFound,
        NodeNotFound,
        CwdInvalid,
        SpawnFailed,
        TooManySessions,
        SessionNotFound,
        SessionClosed,
        WriteFailed,
        LineInvalid,
        ReadBusy,
        ToolInvalid,
        NotGranted,
    };

    // The running-session limit that TooManySessions names.
    static constexpr unsigned MAX_RUNNING_SESSIONS = 8;

    static AgentError cli_not_found(std::string message) { return { Kind::CliNotFound, std::move(message) }; }
    static AgentError node_not_found(std::string message) { return { Kind::NodeNotFound, std::move(message) }; }
    static AgentError cwd_invalid(std::string message) { return { Kind::CwdInvalid, std::move(message) }; }
    static AgentError spawn_failed(std::string message) { return { Kind::SpawnFailed, std::move(message) }; }
    static AgentError too_many_sessions() { return { Kind::TooManySessions, {} }; }
    static AgentError session_not_found(std::string id) { return { Kind::SessionNotFound, std::move(id) }; }
    static AgentError session_closed(std::string id) { return { Kind::SessionClosed, std::move(id) }; }
    // A closed session whose whole message is given, such as a spawn for an unloaded app.
    static AgentError session_closed_because(std::string message);
    static AgentError write_failed(std::string message) { return { Kind::WriteFailed, std::move(message) }; }
    static AgentError line_invalid(std::string message) { return { Kind::LineInvalid, std::move(message) }; }
    static AgentError read_busy(std::string id) { return { Kind::ReadBusy, std::move(id) }; }
    static AgentError tool_invalid(std::string message) { return { Kind::ToolInvalid, std::move(message) }; }
    static AgentError not_granted() { return { Kind::NotGranted, {} }; }

    Kind kind() const { return m_kind; }
    std::string_view code() const;
    // The displayed message: the carried text, or the fixed sentence with the session id.
    std::string message() const;
    // "{code}: {message}", the text a script sees.
    std::string script_text() const;
    bool operator==(AgentError const&) const = default;

private:
    AgentError(Kind kind, std::string payload, bool whole = false)
        : m_kind(kind)
        , m_payload(std::move(payload))
        , m_whole(whole)
    {
    }
    Kind m_kind;
    std::string m_payload;
    bool m_whole = false;
};

}
