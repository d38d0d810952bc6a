/*
 * Turns an agent error into a code, a readable message and the two joined as "code: message". The
 * code depends on the kind alone, while the message is a fixed sentence, a sentence built around
 * the payload, or the payload itself.
 */
#include <brevon/agent_bridge/error.h>

#include <fmt/format.h>

namespace brevon::agent_bridge {

AgentError AgentError::session_closed_because(std::string message) { return { Kind::SessionClosed, std::move(message), true }; }

std::string_view AgentError::code() const
{
    switch (m_kind) {
    case Kind::CliNotFound:
        return "E_AGENT_CLI_NOT_FOUND";
    case Kind::NodeNotFound:
        return "E_AGENT_NODE_NOT_FOUND";
    case Kind::CwdInvalid:
        return "E_AGENT_CWD_INVALID";
    case Kind::SpawnFailed:
        return "E_AGENT_SPAWN_FAILED";
    case Kind::TooManySessions:
        return "E_AGENT_TOO_MANY_SESSIONS";
    case Kind::SessionNotFound:
        return "E_AGENT_SESSION_NOT_FOUND";
    case Kind::SessionClosed:
        return "E_AGENT_SESSION_CLOSED";
    case Kind::WriteFailed:
        return "E_AGENT_WRITE_FAILED";
    case Kind::LineInvalid:
        return "E_AGENT_LINE_INVALID";
    case Kind::ReadBusy:
        return "E_AGENT_READ_BUSY";
    case Kind::ToolInvalid:
        return "E_AGENT_TOOL_INVALID";
    case Kind::NotGranted:
        return "E_PERMISSION_DENIED";
    }
    // A kind with no case above ends up here as a spawn failure, so a new kind needs its own case.
    return "E_AGENT_SPAWN_FAILED";
}

std::string AgentError::message() const
{
    switch (m_kind) {
    case Kind::TooManySessions:
        return fmt::format("at most {} agent sessions may run at once", MAX_RUNNING_SESSIONS);
    case Kind::SessionNotFound:
        return fmt::format("no agent session {}", m_payload);
    case Kind::SessionClosed:
        // The payload has two forms: a complete sentence when m_whole is set, otherwise a session
        // id, where "s1" gives "agent session s1 has exited".
        return m_whole ? m_payload : fmt::format("agent session {} has exited", m_payload);
    case Kind::ReadBusy:
        return fmt::format("agent session {} already has a pending read", m_payload);
    case Kind::NotGranted:
        return "ny.brevon.agent is not granted to this nyapp";
    default:
        return m_payload;
    }
}

std::string AgentError::script_text() const { return fmt::format("{}: {}", code(), message()); }

}
