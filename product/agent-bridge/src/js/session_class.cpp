/*
 * Gives scripts the AgentSession class, whose objects carry a shared, read-only SessionInfo.
 * Methods check their input on the script's thread, make a promise, then pass the session id to a
 * session:: function that reaches the live session. Most of them go through on_host, while read
 * hands over a callback. Properties are answered from the held description alone. A wrong receiver
 * throws at the call, while errors from the session reject the promise. define_session_class must
 * run in a context before make_session_object can build an instance there.
 */
#include "js/session_class.h"

#include "js/script_support.h"

#include <brevon/agent_bridge/agent_members.h>

#include <velmora/base/try.h>
#include <velmora/script/engine/engine.h>

namespace brevon::agent_bridge::js {

namespace {

// Defining, finding, casting and instantiating go by this one name, so it must stay the same in
// those places.
constexpr std::string_view SESSION_CLASS = "AgentSession";

// What an AgentSession object holds: the description of its session, never the session.
class SessionObject final : public velmora::script::NativeObject {
public:
    explicit SessionObject(std::shared_ptr<session::SessionInfo const> info)
        : info(std::move(info))
    {
    }
    std::shared_ptr<session::SessionInfo const> info;
};

// A call such as send.call({}) arrives with a foreign this, for which the cast yields null and a
// TypeError is thrown. The returned shared_ptr is a copy, so the description stays alive for the
// whole call.
std::expected<std::shared_ptr<session::SessionInfo const>, ScriptError> receiver(CallArgs const& call)
{
    auto* object = velmora::script::native_cast<SessionObject>(call.ctx, call.this_object, SESSION_CLASS);
    if (!object)
        return std::unexpected(ScriptError::type_error("receiver is not an AgentSession"));
    return object->info;
}


// The line is converted to a native string first, because a conversion may run script code and
// must stay on the script's thread. The promise is made last, so an early failure leaves no
// unsettled one behind.
std::expected<JSValueRef, ScriptError> session_send(CallArgs const& call)
{
    VELMORA_TRY_VOID(require_args(call, 1, "send"));
    auto info = VELMORA_TRY(receiver(call));
    auto line = string_arg(call, 0);
    VELMORA_TRY_VOID(line);
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    // The job owns its id and line and touches no JavaScript values, since the call's arguments
    // may be gone when the thread runs.
    on_host(pending.deferred, [id = info->id, line = std::move(*line)](velmora::script::Deferred& deferred) {
        if (auto sent = session::send(id, line); !sent)
            deferred.reject(script_error(sent.error()));
        else
            deferred.resolve_undefined();
    });
    return pending.promise;
}

std::expected<JSValueRef, ScriptError> session_send_mcp(CallArgs const& call)
{
    VELMORA_TRY_VOID(require_args(call, 2, "sendMcp"));
    auto info = VELMORA_TRY(receiver(call));
    auto line = string_arg(call, 0);
    VELMORA_TRY_VOID(line);
    auto channel = string_arg(call, 1);
    VELMORA_TRY_VOID(channel);
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    on_host(pending.deferred,
        [id = info->id, line = std::move(*line), channel = std::move(*channel)](velmora::script::Deferred& deferred) {
            // The script passes the line and then the channel; session::send_mcp takes the channel
            // first.
            if (auto sent = session::send_mcp(id, channel, line); !sent)
                deferred.reject(script_error(sent.error()));
            else
                deferred.resolve_undefined();
        });
    return pending.promise;
}

std::expected<JSValueRef, ScriptError> session_read(CallArgs const& call)
{
    auto info = VELMORA_TRY(receiver(call));
    // This check throws at the call, so read("x") fails at once, whereas a bad member inside an
    // object gives a rejected promise below.
    if (!is_plain_options(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("read options must be an object"));
    auto options = decode_numbers<session::ReadOptions>(call.ctx, call.arg(0), "read options",
        { { "timeoutMs", &session::ReadOptions::timeout_ms }, { "max", &session::ReadOptions::max } });
    if (!options)
        return rejected(call.ctx, options.error());
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    // session::read takes a callback, so no agent-task thread is started here. The callback's
    // share of the deferred keeps it alive until the result arrives.
    session::read(info->id, *options, [deferred = pending.deferred](std::expected<session::ReadResult, AgentError> result) {
        if (!result)
            deferred->reject(script_error(result.error()));
        else
            resolve_text(*deferred, session::to_json_text(*result));
    });
    return pending.promise;
}

std::expected<JSValueRef, ScriptError> session_kill(CallArgs const& call)
{
    auto info = VELMORA_TRY(receiver(call));
    if (!is_plain_options(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("kill options must be an object"));
    auto options = decode_numbers<session::KillOptions>(call.ctx, call.arg(0), "kill options", { { "graceMs", &session::KillOptions::grace_ms } });
    if (!options)
        return rejected(call.ctx, options.error());
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    // The options are copied into the job, as the local ones end with this call.
    on_host(pending.deferred, [id = info->id, options = *options](velmora::script::Deferred& deferred) {
        if (auto killed = session::kill(id, options); !killed)
            deferred.reject(script_error(killed.error()));
        else
            deferred.resolve_undefined();
    });
    return pending.promise;
}

std::expected<JSValueRef, ScriptError> session_dispose(CallArgs const& call)
{
    auto info = VELMORA_TRY(receiver(call));
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    on_host(pending.deferred, [id = info->id](velmora::script::Deferred& deferred) {
        // dispose reports no result, so the promise resolves once it returns; an std::exception
        // from it would become a rejection in on_host.
        session::dispose(id);
        deferred.resolve_undefined();
    });
    return pending.promise;
}


std::expected<JSValueRef, ScriptError> session_property(CallArgs const& call, std::string_view name)
{
    auto info = VELMORA_TRY(receiver(call));
    auto const& s = *info;
    auto const ctx = call.ctx;
    if (name == "cwd")
        return velmora::script::make_string(ctx, s.cwd);
    if (name == "id")
        return velmora::script::make_string(ctx, s.id);
    if (name == "label")
        return s.label ? velmora::script::make_string(ctx, *s.label) : JSValueMakeNull(ctx);
    if (name == "mcp")
        return s.mcp ? from_text(ctx, session::mcp_json_text(*s.mcp)) : JSValueMakeNull(ctx);
    if (name == "pid")
        return JSValueMakeNumber(ctx, s.pid);
    if (name == "program")
        return velmora::script::make_string(ctx, s.program);
    // startedAtMs is the fall-through case: a new getter needs its own branch above, or it would
    // answer with the start time. A double holds whole milliseconds exactly up to 2^53.
    return JSValueMakeNumber(ctx, static_cast<double>(s.started_at_ms));
}

}

std::expected<void, ScriptError> define_session_class(JSContextRef ctx)
{
    if (velmora::script::find_class(ctx, SESSION_CLASS))
        return {};
    velmora::script::ClassOptions options;
    options.name = std::string(SESSION_CLASS);
    options.expose = false;
    // new AgentSession() in a script ends here with an error; native code supplies a ready
    // SessionObject through make_session_object instead.
    options.construct = [](CallArgs const&) -> std::expected<std::unique_ptr<velmora::script::NativeObject>, ScriptError> {
        return std::unexpected(type_error("E_ILLEGAL_CONSTRUCTOR", "an AgentSession comes from ny.brevon.agent.spawn()"));
    };
    auto handle = VELMORA_TRY(velmora::script::define_class(ctx, std::move(options)));
    using velmora::logic::extension_member;
    struct Method {
        velmora::logic::NyExtensionMember const& fact;
        velmora::script::NativeFunction body;
    };
    Method methods[] = {
        { extension_member(AGENT_MEMBERS, "AgentSession.prototype.send"), session_send },
        { extension_member(AGENT_MEMBERS, "AgentSession.prototype.sendMcp"), session_send_mcp },
        { extension_member(AGENT_MEMBERS, "AgentSession.prototype.read"), session_read },
        { extension_member(AGENT_MEMBERS, "AgentSession.prototype.kill"), session_kill },
        { extension_member(AGENT_MEMBERS, "AgentSession.prototype.dispose"), session_dispose },
    };
    for (auto& method : methods) {
        VELMORA_TRY_VOID(velmora::logic::define_member(ctx, handle.prototype, method.fact, std::move(method.body),
                velmora::script::PropertyFlags::Hidden));
    }
    // Accessors need a property descriptor, so they are installed through the engine's own
    // Object.defineProperty.
    auto define_property = VELMORA_TRY(velmora::script::evaluate(ctx, "Object.defineProperty"));
    velmora::logic::NyExtensionMember const* const getters[] = { &extension_member(AGENT_MEMBERS, "AgentSession.prototype.cwd"),
        &extension_member(AGENT_MEMBERS, "AgentSession.prototype.id"), &extension_member(AGENT_MEMBERS, "AgentSession.prototype.label"),
        &extension_member(AGENT_MEMBERS, "AgentSession.prototype.mcp"), &extension_member(AGENT_MEMBERS, "AgentSession.prototype.pid"),
        &extension_member(AGENT_MEMBERS, "AgentSession.prototype.program"),
        &extension_member(AGENT_MEMBERS, "AgentSession.prototype.startedAtMs") };
    for (auto const* fact : getters) {
        auto const name = fact->name();
        // The closure owns its copy of the name because the getter outlives this loop. For cwd the
        // function is named "get cwd", as JavaScript names accessors.
        JSObjectRef getter = velmora::script::make_function(ctx, fmt::format("get {}", name), 0,
            [property = std::string(name)](CallArgs const& call) { return session_property(call, property); });
        JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
        VELMORA_TRY_VOID(velmora::script::set_property(ctx, descriptor, "get", getter));
        // With no set and no enumerable in the descriptor, the property has no setter and stays
        // out of for-in loops; configurable lets a script redefine or delete it.
        VELMORA_TRY_VOID(velmora::script::set_property(ctx, descriptor, "configurable", JSValueMakeBoolean(ctx, true)));
        JSValueRef args[] = { handle.prototype, velmora::script::make_string(ctx, name), descriptor };
        VELMORA_TRY_VOID(velmora::script::call_function(ctx, define_property, nullptr, args));
    }
    return {};
}


std::expected<JSObjectRef, ScriptError> make_session_object(JSContextRef ctx, std::shared_ptr<session::SessionInfo const> info)
{
    return velmora::script::make_instance(ctx, SESSION_CLASS, std::make_unique<SessionObject>(std::move(info)));
}

}
