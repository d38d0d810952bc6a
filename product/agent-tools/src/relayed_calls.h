#pragma once

// Which relay channel a tool call came in on. A granted app that serves its agents' calls and
// names no session for them would run every channel's calls as one session, and one agent's
// calls stuck on busy pages would hold the threads of all of them. The lines the agents send
// are noted as they arrive; a call that names no session is taken for the newest call on a
// channel of its app with the same tool and arguments, and runs as that channel's session.

#include <velmora/json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace brevon::agent_tools::relayed {

// Notes a line an agent of `app` sent on the relay channel `lane`; only a call of a tool is kept.
void note(std::string const& app, std::string const& lane, std::string_view line);
// The lane of the newest call noted for `app` of `tool` with `args`; none when no agent sent one.
std::optional<std::string> lane_of(std::string const& app, std::string_view tool, velmora::json::Value const& args);

}
