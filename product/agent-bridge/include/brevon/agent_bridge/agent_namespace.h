#pragma once

// `ny.brevon.agent`, the agent script API of the one granted mini-app: finding agent programs,
// choosing working directories, starting sessions and talking to them through `AgentSession`
// objects that belong to the logic context that started them.

#include <velmora/script/engine/error.h>

#include <JavaScriptCore/JavaScript.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::script {
class Context;
}
namespace velmora::nyapp {
class NyApp;
}

namespace brevon::agent_bridge {

// Further members of the agent object (the tool calls), run for each granted app's agent object
// before it is published.
using AgentMemberInstaller = std::function<std::expected<void, velmora::script::ScriptError>(
    velmora::script::Context&, JSObjectRef agent, std::shared_ptr<velmora::nyapp::NyApp> const&)>;
void add_agent_member(AgentMemberInstaller installer);

// Told of each line a granted app's agent sends on a tool relay channel: the app, the channel's
// lane (the agent session's id and the channel's name) and the line. Set once at start-up.
using RelayedLineListener = void (*)(std::string const& app_id, std::string const& lane, std::string const& line);
void on_relayed_lines(RelayedLineListener listener);

// The app ids granted the agent API; set once at start-up, later calls change nothing.
void set_granted(std::vector<std::string> app_ids);
bool is_granted(std::string_view app_id);

// Adds `agent` to `ny.brevon` for a granted app and nothing for any other.
std::expected<void, velmora::script::ScriptError> agent_namespace(
    velmora::script::Context& context, JSObjectRef brevon, std::shared_ptr<velmora::nyapp::NyApp> const& app);

// Points the detector at agent-cli-cache.json in the state folder, once per process.
void ensure_cache_file();
// The start-up scan that fills the detector's cache; blocks for the scan.
void warm_up();
// Session starts resolve their program through the process-wide detector from now on.
void use_detector_for_sessions();

}
