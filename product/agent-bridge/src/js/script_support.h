#pragma once

// What every member of the agent API shares: the script form of agent errors, promises settled
// from other threads, and the decoding of option objects through their JSON text.

#include <brevon/agent_bridge/error.h>

#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/value.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace brevon::agent_bridge::js {

using velmora::script::CallArgs;
using velmora::script::ScriptError;
using json = nlohmann::ordered_json;

inline ScriptError script_error(AgentError const& error)
{
    return ScriptError::with_code(error.kind() == AgentError::Kind::NotGranted ? "E_PERMISSION_DENIED" : "E_ERROR", error.script_text());
}

inline ScriptError type_error(std::string_view code, std::string message)
{
    auto error = ScriptError::type_error(std::move(message));
    error.code = std::string(code);
    return error;
}

inline ScriptError task_failed(std::string_view what) { return ScriptError::with_code("E_ERROR", fmt::format("agent-cli task failed: {}", what)); }

inline std::expected<void, ScriptError> require_args(CallArgs const& call, std::size_t count, std::string_view name)
{
    if (call.args.size() >= count)
        return {};
    return std::unexpected(type_error("E_INVALID_ARG", fmt::format("{} expects {} argument{}, got {}", name, count, count == 1 ? "" : "s", call.args.size())));
}

struct Pending {
    JSObjectRef promise;
    std::shared_ptr<velmora::script::Deferred> deferred;
};

inline std::expected<Pending, ScriptError> make_pending(JSContextRef ctx)
{
    auto made = VELMORA_TRY(velmora::script::Deferred::create(ctx));
    return Pending { made.first, std::make_shared<velmora::script::Deferred>(std::move(made.second)) };
}

// A promise already rejected with `error`.
inline std::expected<JSValueRef, ScriptError> rejected(JSContextRef ctx, ScriptError error)
{
    auto pending = VELMORA_TRY(make_pending(ctx));
    pending.deferred->reject(std::move(error));
    return pending.promise;
}

inline void resolve_text(velmora::script::Deferred& deferred, std::string const& text) { deferred.resolve_json(velmora::json::parse_lenient_or_throw<velmora::json::Value>(text)); }

// Runs bridge work off the script's thread and settles from there. The work waits on agent
// programs (a full input pipe, a grace period of up to a minute, the detector's probes), so
// each call gets a thread of its own rather than holding one of the host's shared blocking
// threads for that long.
template<typename Job>
void on_host(std::shared_ptr<velmora::script::Deferred> deferred, Job job)
{
    bool const started = velmora::base::Thread::detached({ .name = "agent-task" }, [deferred, job = std::move(job)]() mutable {
        try {
            job(*deferred);
        } catch (std::exception const& error) {
            deferred->reject(task_failed(error.what()));
        }
    });
    if (!started)
        deferred->reject(task_failed("the system refused a thread"));
}


// The JSON reader's message with where reading stopped; a missing or mistyped member is
// reported at the end of the object.
inline std::string at_end(std::string const& text, std::string message)
{
    return fmt::format("{} at line 1 column {}", message, text.size());
}

inline std::string type_name(json const& value)
{
    if (value.is_string())
        return fmt::format("string {}", value.dump());
    if (value.is_boolean())
        return fmt::format("boolean `{}`", value.get<bool>());
    if (value.is_number())
        return fmt::format("number {}", value.dump());
    if (value.is_array())
        return "sequence";
    if (value.is_object())
        return "map";
    return "null";
}

// Reads an optional number member: absent and null (NaN and the infinities arrive as null)
// give none; anything but a number is refused.
inline std::expected<std::optional<double>, std::string> optional_number(json const& object, std::string const& key, std::string const& text)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<double> {};
    if (!it->is_number())
        return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected f64", type_name(*it))));
    return std::optional<double>(it->get<double>());
}

// The options argument as JSON text: none for absent, undefined or null; the engine's
// error for what it cannot write.
inline std::expected<std::optional<std::string>, ScriptError> options_text(JSContextRef ctx, JSValueRef value)
{
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::optional<std::string> {};
    return velmora::script::json_stringify(ctx, value);
}

inline bool is_plain_options(JSContextRef ctx, JSValueRef value)
{
    return JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value) || JSValueIsObject(ctx, value);
}

// The script's read or kill options, decoded; the TypeError "invalid {what}: ..." when they do not.
template<typename Options>
std::expected<Options, ScriptError> decode_numbers(JSContextRef ctx, JSValueRef value, std::string_view what,
    std::initializer_list<std::pair<std::string, std::optional<double> Options::*>> fields)
{
    auto text = VELMORA_TRY(options_text(ctx, value));
    Options options;
    if (!text)
        return options;
    auto const parsed = velmora::json::parse_lenient<json>(*text);
    if (!parsed.is_object())
        return options;
    for (auto const& [key, member] : fields) {
        auto number = optional_number(parsed, key, *text);
        if (!number)
            return std::unexpected(type_error("E_TYPE", fmt::format("invalid {}: {}", what, number.error())));
        options.*member = *number;
    }
    return options;
}

inline std::expected<std::string, ScriptError> string_arg(CallArgs const& call, std::size_t index)
{
    return velmora::script::to_string(call.ctx, call.arg(index));
}

inline JSValueRef from_text(JSContextRef ctx, std::string const& text) { return velmora::script::from_json(ctx, velmora::json::parse_lenient_or_throw<velmora::json::Value>(text)); }

}
