#pragma once

// `ny.brevon.agent` and the class `AgentSession`, as the bridge installs them in the logic of a
// mini-app the agent grant names, and the API reference lists them.

#include <velmora/logic/ny/ny_members.h>

namespace brevon::agent_bridge {

using MemberAnswer = velmora::logic::NyMemberFact::Answer;

inline constexpr velmora::logic::NyExtensionMember AGENT_MEMBERS[] = {
    { "ny.brevon.agent.detect", 0, MemberAnswer::Promise, "the agent app",
        "`([programs], { refresh })`: resolves with a status row per known agent program (`program`, whether it was "
        "found, where and which version); `refresh` looks again instead of answering from the cache" },
    { "ny.brevon.agent.spawn", 1, MemberAnswer::Promise, "the agent app",
        "`({ program, args, cwd, env, programPath, label, mcp })`: starts the program in the absolute directory `cwd` "
        "(`env` values of `null` remove a variable, `mcp: true` opens its tool relay); resolves with an "
        "`AgentSession`. At most 8 run at once" },
    { "ny.brevon.agent.resolveDirectory", 1, MemberAnswer::Promise, "the agent app",
        "`(directory)`: resolves with the directory's canonical path" },
    { "ny.brevon.agent.defaultWorkspace", 0, MemberAnswer::Promise, "the agent app",
        "resolves with the canonical path of the default working directory" },
    { "ny.brevon.agent.limits", 0, MemberAnswer::Promise, "the agent app",
        "resolves with `{ maxRunningSessions: 8, maxLiveSessions: 4 }`" },
    { "AgentSession.prototype.send", 1, MemberAnswer::Promise, "the agent app", "`(line)`: writes a line to the program" },
    { "AgentSession.prototype.sendMcp", 2, MemberAnswer::Promise, "the agent app",
        "`(line, channel)`: answers the program's tool relay on `channel`" },
    { "AgentSession.prototype.read", 0, MemberAnswer::Promise, "the agent app",
        "`({ timeoutMs, max })`: waits up to `timeoutMs` (20000 by default, at most 60000) for events; resolves with "
        "`{ events, closed }`, at most `max` (256) events" },
    { "AgentSession.prototype.kill", 0, MemberAnswer::Promise, "the agent app",
        "`({ graceMs })`: ends the program, forcibly once `graceMs` has passed" },
    { "AgentSession.prototype.dispose", 0, MemberAnswer::Promise, "the agent app", "ends the program and forgets the session" },
    { "AgentSession.prototype.cwd", 0, MemberAnswer::Value, "the agent app", "a getter: the working directory" },
    { "AgentSession.prototype.id", 0, MemberAnswer::Value, "the agent app", "a getter: the session's id" },
    { "AgentSession.prototype.label", 0, MemberAnswer::Value, "the agent app", "a getter: the label given to `spawn`" },
    { "AgentSession.prototype.mcp", 0, MemberAnswer::Value, "the agent app", "a getter: whether the tool relay is open" },
    { "AgentSession.prototype.pid", 0, MemberAnswer::Value, "the agent app", "a getter: the program's process id" },
    { "AgentSession.prototype.program", 0, MemberAnswer::Value, "the agent app", "a getter: the program's name" },
    { "AgentSession.prototype.startedAtMs", 0, MemberAnswer::Value, "the agent app",
        "a getter: when it started, in milliseconds since 1970" },
};

}
