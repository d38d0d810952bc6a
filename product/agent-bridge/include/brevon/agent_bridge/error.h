#pragma once

// The agent bridge's one error: a fixed code that scripts test and a message people read.

#include <string>
#include <string_view>

namespace brevon::agent_bridge {

class AgentError {
public:
    enum class Kind : unsigned char { CliNotFound, NodeNotFound };

    static AgentError cli_not_found(std::string message) { return { Kind::CliNotFound, std::move(message) }; }
    static AgentError node_not_found(std::string message) { return { Kind::NodeNotFound, std::move(message) }; }

    Kind kind() const { return m_kind; }
    std::string_view code() const;
    std::string const& message() const { return m_message; }
    bool operator==(AgentError const&) const = default;

private:
    AgentError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

}
