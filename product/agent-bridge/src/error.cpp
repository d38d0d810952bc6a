#include <brevon/agent_bridge/error.h>

namespace brevon::agent_bridge {

std::string_view AgentError::code() const
{
    switch (m_kind) {
    case Kind::CliNotFound:
        return "E_AGENT_CLI_NOT_FOUND";
    case Kind::NodeNotFound:
        return "E_AGENT_NODE_NOT_FOUND";
    }
    return "E_AGENT_CLI_NOT_FOUND";
}

}
