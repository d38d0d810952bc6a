#pragma once

// The two members of the agent namespace through which the granted mini-app serves its agents'
// tool calls: `tools()`, the offered tools, and `callTool(name, arguments, options)`, one call
// run on a blocking worker thread, never on the script's own.

#include <velmora/script/engine/error.h>

#include <JavaScriptCore/JavaScript.h>

#include <expected>
#include <memory>
#include <string>

namespace velmora::script {
class Context;
}
namespace velmora::nyapp {
class NyApp;
}

namespace brevon::agent_tools {

// Defines `tools` and `callTool` on `agent`. The caller of every tool call is the app the
// context belongs to (none without an app). Whether the app may use them at all is decided by
// whoever builds the object it installs them on.
std::expected<void, velmora::script::ScriptError> install_script_members(
    velmora::script::Context& context, JSObjectRef agent, std::shared_ptr<velmora::nyapp::NyApp> const& app);

// Notes a line an agent of the app `app_id` sent on a tool relay channel (`lane`): a call of a
// tool that the app then makes without naming a session runs as that channel's session.
void note_relayed_line(std::string const& app_id, std::string const& lane, std::string const& line);

}
