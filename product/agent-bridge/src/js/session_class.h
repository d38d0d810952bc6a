#pragma once

// The script class `AgentSession`: what `spawn` answers. An object holds its session's
// description only and reaches the live session through the registry by id.

#include <brevon/agent_bridge/session.h>

#include <velmora/script/engine/error.h>

#include <JavaScriptCore/JavaScript.h>

#include <expected>
#include <memory>

namespace brevon::agent_bridge::js {

// Registers the class in the context once.
std::expected<void, velmora::script::ScriptError> define_session_class(JSContextRef ctx);
// A new AgentSession object for a started session; the class must be defined.
std::expected<JSObjectRef, velmora::script::ScriptError> make_session_object(
    JSContextRef ctx, std::shared_ptr<session::SessionInfo const> info);

}
