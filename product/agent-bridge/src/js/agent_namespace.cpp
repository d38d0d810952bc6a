#include <brevon/agent_bridge/agent_namespace.h>

#include "js/directory.h"

#include <brevon/agent_bridge/detect.h>
#include <brevon/agent_bridge/search_dirs.h>
#include <brevon/agent_bridge/session.h>

#include <velmora/app/observe.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/context.h>
#include <velmora/script/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace brevon::agent_bridge {

namespace {

using velmora::script::CallArgs;
using velmora::script::ScriptError;
using json = nlohmann::ordered_json;

constexpr std::string_view TARGET = "brevon_agent_bridge::js";
constexpr std::string_view SESSION_CLASS = "AgentSession";

struct Grant {
    std::mutex lock;
    bool set = false;
    std::vector<std::string> ids;
};
Grant& grant()
{
    static auto* instance = new Grant;
    return *instance;
}

std::mutex installers_lock;
std::vector<AgentMemberInstaller>& installers()
{
    static auto* list = new std::vector<AgentMemberInstaller>;
    return *list;
}

ScriptError script_error(AgentError const& error)
{
    return ScriptError::with_code(error.kind() == AgentError::Kind::NotGranted ? "E_PERMISSION_DENIED" : "E_ERROR", error.script_text());
}

ScriptError type_error(std::string_view code, std::string message)
{
    auto error = ScriptError::type_error(std::move(message));
    error.code = std::string(code);
    return error;
}

ScriptError task_failed(std::string_view what) { return ScriptError::with_code("E_ERROR", fmt::format("agent-cli task failed: {}", what)); }

std::expected<void, ScriptError> require_args(CallArgs const& call, std::size_t count, std::string_view name)
{
    if (call.args.size() >= count)
        return {};
    return std::unexpected(type_error("E_INVALID_ARG", fmt::format("{} expects {} argument{}, got {}", name, count, count == 1 ? "" : "s", call.args.size())));
}

struct Pending {
    JSObjectRef promise;
    std::shared_ptr<velmora::script::Deferred> deferred;
};

std::expected<Pending, ScriptError> make_pending(JSContextRef ctx)
{
    auto made = velmora::script::Deferred::create(ctx);
    if (!made)
        return std::unexpected(made.error());
    return Pending { made->first, std::make_shared<velmora::script::Deferred>(std::move(made->second)) };
}

// A promise already rejected with `error`.
std::expected<JSValueRef, ScriptError> rejected(JSContextRef ctx, ScriptError error)
{
    auto pending = make_pending(ctx);
    if (!pending)
        return std::unexpected(pending.error());
    pending->deferred->reject(std::move(error));
    return pending->promise;
}

void resolve_text(velmora::script::Deferred& deferred, std::string const& text) { deferred.resolve_json(velmora::json::Value::parse(text)); }

// Runs bridge work off the script's thread and settles from there. The work waits on agent
// programs (a full input pipe, a grace period of up to a minute, the detector's probes), so
// each call gets a thread of its own rather than holding one of the host's shared blocking
// threads for that long.
template<typename Job>
void on_host(std::shared_ptr<velmora::script::Deferred> deferred, Job job)
{
    try {
        std::thread([deferred, job = std::move(job)]() mutable {
            try {
                job(*deferred);
            } catch (std::exception const& error) {
                deferred->reject(task_failed(error.what()));
            }
        }).detach();
    } catch (std::system_error const& error) {
        deferred->reject(task_failed(error.what()));
    }
}

std::expected<void, ScriptError> caller_allowed(std::string const& app_id)
{
    if (is_granted(app_id))
        return {};
    return std::unexpected(script_error(AgentError::not_granted()));
}

// The JSON reader's message with where reading stopped; a missing or mistyped member is
// reported at the end of the object.
std::string at_end(std::string const& text, std::string message)
{
    return fmt::format("{} at line 1 column {}", message, text.size());
}

std::string type_name(json const& value)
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
std::expected<std::optional<double>, std::string> optional_number(json const& object, std::string const& key, std::string const& text)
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
std::expected<std::optional<std::string>, ScriptError> options_text(JSContextRef ctx, JSValueRef value)
{
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::optional<std::string> {};
    return velmora::script::json_stringify(ctx, value);
}

bool is_plain_options(JSContextRef ctx, JSValueRef value)
{
    return JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value) || JSValueIsObject(ctx, value);
}

// The script's read or kill options, decoded; the TypeError "invalid {what}: ..." when they do not.
template<typename Options>
std::expected<Options, ScriptError> decode_numbers(JSContextRef ctx, JSValueRef value, std::string_view what,
    std::initializer_list<std::pair<std::string, std::optional<double> Options::*>> fields)
{
    auto text = options_text(ctx, value);
    if (!text)
        return std::unexpected(text.error());
    Options options;
    if (!*text)
        return options;
    auto const parsed = json::parse(**text, nullptr, false);
    if (!parsed.is_object())
        return options;
    for (auto const& [key, member] : fields) {
        auto number = optional_number(parsed, key, **text);
        if (!number)
            return std::unexpected(type_error("E_TYPE", fmt::format("invalid {}: {}", what, number.error())));
        options.*member = *number;
    }
    return options;
}

std::expected<session::SpawnOptions, std::string> decode_spawn(std::string const& text)
{
    auto const parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object())
        return std::unexpected(at_end(text, "invalid type: expected struct SpawnOptions"));
    session::SpawnOptions options;
    auto const string_member = [&](char const* key, bool required) -> std::expected<std::optional<std::string>, std::string> {
        auto it = parsed.find(key);
        if (it == parsed.end() || (it->is_null() && !required))
            return required ? std::expected<std::optional<std::string>, std::string>(std::unexpected(at_end(text, fmt::format("missing field `{}`", key))))
                            : std::optional<std::string> {};
        if (!it->is_string())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a string", type_name(*it))));
        return std::optional<std::string>(it->get<std::string>());
    };
    auto program = string_member("program", true);
    if (!program)
        return std::unexpected(program.error());
    options.program = locate::Program::parse(**program);
    if (!options.program)
        return std::unexpected(at_end(text, fmt::format("unknown program `{}`, expected one of codex, kimi", **program)));
    if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) {
        if (!it->is_array())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a sequence", type_name(*it))));
        for (auto const& arg : *it) {
            if (!arg.is_string())
                return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a string", type_name(arg))));
            options.args.push_back(arg.get<std::string>());
        }
    }
    auto cwd = string_member("cwd", true);
    if (!cwd)
        return std::unexpected(cwd.error());
    options.cwd = **cwd;
    if (auto it = parsed.find("env"); it != parsed.end() && !it->is_null()) {
        if (!it->is_object())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a map", type_name(*it))));
        for (auto const& [name, value] : it->items()) {
            if (value.is_null())
                options.env[name] = std::nullopt;
            else if (value.is_string())
                options.env[name] = value.get<std::string>();
            else
                return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a string or null", type_name(value))));
        }
    }
    auto program_path = string_member("programPath", false);
    if (!program_path)
        return std::unexpected(program_path.error());
    options.program_path = *program_path;
    auto label = string_member("label", false);
    if (!label)
        return std::unexpected(label.error());
    options.label = *label;
    if (auto it = parsed.find("mcp"); it != parsed.end()) {
        if (!it->is_boolean())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a boolean", type_name(*it))));
        options.mcp = it->get<bool>();
    }
    return options;
}

// What an AgentSession object holds: the description of its session, never the session.
class SessionObject final : public velmora::script::NativeObject {
public:
    explicit SessionObject(std::shared_ptr<session::SessionInfo const> info)
        : info(std::move(info))
    {
    }
    std::shared_ptr<session::SessionInfo const> info;
};

std::expected<std::shared_ptr<session::SessionInfo const>, ScriptError> receiver(CallArgs const& call)
{
    auto* object = velmora::script::native_cast<SessionObject>(call.ctx, call.this_object, SESSION_CLASS);
    if (!object)
        return std::unexpected(ScriptError::type_error("receiver is not an AgentSession"));
    return object->info;
}

std::expected<std::string, ScriptError> string_arg(CallArgs const& call, std::size_t index)
{
    return velmora::script::to_string(call.ctx, call.arg(index));
}

std::expected<JSValueRef, ScriptError> session_send(CallArgs const& call)
{
    if (auto enough = require_args(call, 1, "send"); !enough)
        return std::unexpected(enough.error());
    auto info = receiver(call);
    if (!info)
        return std::unexpected(info.error());
    auto line = string_arg(call, 0);
    if (!line)
        return std::unexpected(line.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    on_host(pending->deferred, [id = (*info)->id, line = std::move(*line)](velmora::script::Deferred& deferred) {
        if (auto sent = session::send(id, line); !sent)
            deferred.reject(script_error(sent.error()));
        else
            deferred.resolve_undefined();
    });
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> session_send_mcp(CallArgs const& call)
{
    if (auto enough = require_args(call, 2, "sendMcp"); !enough)
        return std::unexpected(enough.error());
    auto info = receiver(call);
    if (!info)
        return std::unexpected(info.error());
    auto line = string_arg(call, 0);
    if (!line)
        return std::unexpected(line.error());
    auto channel = string_arg(call, 1);
    if (!channel)
        return std::unexpected(channel.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    on_host(pending->deferred,
        [id = (*info)->id, line = std::move(*line), channel = std::move(*channel)](velmora::script::Deferred& deferred) {
            if (auto sent = session::send_mcp(id, channel, line); !sent)
                deferred.reject(script_error(sent.error()));
            else
                deferred.resolve_undefined();
        });
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> session_read(CallArgs const& call)
{
    auto info = receiver(call);
    if (!info)
        return std::unexpected(info.error());
    if (!is_plain_options(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("read options must be an object"));
    auto options = decode_numbers<session::ReadOptions>(call.ctx, call.arg(0), "read options",
        { { "timeoutMs", &session::ReadOptions::timeout_ms }, { "max", &session::ReadOptions::max } });
    if (!options)
        return rejected(call.ctx, options.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    session::read((*info)->id, *options, [deferred = pending->deferred](std::expected<session::ReadResult, AgentError> result) {
        if (!result)
            deferred->reject(script_error(result.error()));
        else
            resolve_text(*deferred, session::to_json_text(*result));
    });
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> session_kill(CallArgs const& call)
{
    auto info = receiver(call);
    if (!info)
        return std::unexpected(info.error());
    if (!is_plain_options(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("kill options must be an object"));
    auto options = decode_numbers<session::KillOptions>(call.ctx, call.arg(0), "kill options", { { "graceMs", &session::KillOptions::grace_ms } });
    if (!options)
        return rejected(call.ctx, options.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    on_host(pending->deferred, [id = (*info)->id, options = *options](velmora::script::Deferred& deferred) {
        if (auto killed = session::kill(id, options); !killed)
            deferred.reject(script_error(killed.error()));
        else
            deferred.resolve_undefined();
    });
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> session_dispose(CallArgs const& call)
{
    auto info = receiver(call);
    if (!info)
        return std::unexpected(info.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    on_host(pending->deferred, [id = (*info)->id](velmora::script::Deferred& deferred) {
        session::dispose(id);
        deferred.resolve_undefined();
    });
    return pending->promise;
}

JSValueRef from_text(JSContextRef ctx, std::string const& text) { return velmora::script::from_json(ctx, velmora::json::Value::parse(text)); }

std::expected<JSValueRef, ScriptError> session_property(CallArgs const& call, std::string_view name)
{
    auto info = receiver(call);
    if (!info)
        return std::unexpected(info.error());
    auto const& s = **info;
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
    return JSValueMakeNumber(ctx, static_cast<double>(s.started_at_ms));
}

std::expected<void, ScriptError> define_session_class(JSContextRef ctx)
{
    if (velmora::script::find_class(ctx, SESSION_CLASS))
        return {};
    velmora::script::ClassOptions options;
    options.name = std::string(SESSION_CLASS);
    options.expose = false;
    options.construct = [](CallArgs const&) -> std::expected<std::unique_ptr<velmora::script::NativeObject>, ScriptError> {
        return std::unexpected(type_error("E_ILLEGAL_CONSTRUCTOR", "an AgentSession comes from ny.brevon.agent.spawn()"));
    };
    auto handle = velmora::script::define_class(ctx, std::move(options));
    if (!handle)
        return std::unexpected(handle.error());
    struct Method {
        char const* name;
        unsigned length;
        velmora::script::NativeFunction body;
    };
    Method methods[] = {
        { "send", 1, session_send },
        { "sendMcp", 2, session_send_mcp },
        { "read", 0, session_read },
        { "kill", 0, session_kill },
        { "dispose", 0, session_dispose },
    };
    for (auto& method : methods) {
        if (auto defined = velmora::script::define_function(ctx, handle->prototype, method.name, method.length, std::move(method.body),
                velmora::script::PropertyFlags::Hidden);
            !defined)
            return std::unexpected(defined.error());
    }
    auto define_property = velmora::script::evaluate(ctx, "Object.defineProperty");
    if (!define_property)
        return std::unexpected(define_property.error());
    for (auto const* name : { "cwd", "id", "label", "mcp", "pid", "program", "startedAtMs" }) {
        JSObjectRef getter = velmora::script::make_function(ctx, fmt::format("get {}", name), 0,
            [property = std::string(name)](CallArgs const& call) { return session_property(call, property); });
        JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
        if (auto set = velmora::script::set_property(ctx, descriptor, "get", getter); !set)
            return std::unexpected(set.error());
        if (auto set = velmora::script::set_property(ctx, descriptor, "configurable", JSValueMakeBoolean(ctx, true)); !set)
            return std::unexpected(set.error());
        JSValueRef args[] = { handle->prototype, velmora::script::make_string(ctx, name), descriptor };
        if (auto defined = velmora::script::call_function(ctx, *define_property, nullptr, args); !defined)
            return std::unexpected(defined.error());
    }
    return {};
}

// The context's owner number: when the context goes, its sessions go and later starts fail.
class SessionOwnerGuard final : public velmora::script::ContextService {
public:
    explicit SessionOwnerGuard(session::Owner owner)
        : m_owner(owner)
    {
    }
    void on_context_shutdown(velmora::script::Context&) override { retire(m_owner); }

    static void retire(session::Owner owner)
    {
        auto ids = session::retire_owner(owner);
        if (ids.empty())
            return;
        // The stops take up to seven seconds each; the teardown does not wait for them.
        std::thread([ids = std::move(ids)] { session::dispose_ids(ids); }).detach();
    }

private:
    session::Owner m_owner;
};

struct Caller {
    std::string app_id;
    std::weak_ptr<velmora::nyapp::NyApp> app;
    session::Owner owner = 0;
};

std::expected<JSValueRef, ScriptError> agent_detect(CallArgs const& call, Caller const& caller)
{
    auto const ctx = call.ctx;
    std::optional<std::vector<std::string>> names;
    JSValueRef const programs = call.arg(0);
    if (!JSValueIsUndefined(ctx, programs) && !JSValueIsNull(ctx, programs)) {
        if (!JSValueIsArray(ctx, programs))
            return std::unexpected(ScriptError::type_error("detect expects an array of program names"));
        auto* array = JSValueToObject(ctx, programs, nullptr);
        auto length = velmora::script::get_property(ctx, array, "length");
        if (!length)
            return std::unexpected(length.error());
        names.emplace();
        auto const count = static_cast<unsigned>(JSValueToNumber(ctx, *length, nullptr));
        for (unsigned i = 0; i < count; ++i) {
            JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
            if (!JSValueIsString(ctx, element))
                return std::unexpected(ScriptError::type_error("detect expects an array of program names"));
            auto name = velmora::script::to_string(ctx, element);
            if (!name)
                return std::unexpected(name.error());
            names->push_back(std::move(*name));
        }
    }
    if (!is_plain_options(ctx, call.arg(1)))
        return std::unexpected(ScriptError::type_error("detect options must be an object"));
    auto const allowed = caller_allowed(caller.app_id);
    bool refresh = false;
    std::optional<ScriptError> options_error;
    if (auto text = options_text(ctx, call.arg(1)); !text) {
        options_error = text.error();
    } else if (*text) {
        auto const parsed = json::parse(**text, nullptr, false);
        if (auto it = parsed.find("refresh"); parsed.is_object() && it != parsed.end()) {
            if (it->is_boolean())
                refresh = it->get<bool>();
            else
                options_error = type_error("E_TYPE",
                    fmt::format("invalid detect options: {}", at_end(**text, fmt::format("invalid type: {}, expected a boolean", type_name(*it)))));
        }
    }
    if (!allowed)
        return rejected(ctx, allowed.error());
    if (options_error)
        return rejected(ctx, *options_error);
    auto pending = make_pending(ctx);
    if (!pending)
        return std::unexpected(pending.error());
    on_host(pending->deferred, [names = std::move(names), refresh](velmora::script::Deferred& deferred) {
        ensure_cache_file();
        resolve_text(deferred, detect::to_json_text(detect::global().detect(names, refresh)));
    });
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> agent_spawn(CallArgs const& call, Caller const& caller)
{
    if (auto enough = require_args(call, 1, "spawn"); !enough)
        return std::unexpected(enough.error());
    if (!JSValueIsObject(call.ctx, call.arg(0)))
        return std::unexpected(type_error("E_TYPE", "spawn options must be an object"));
    auto const allowed = caller_allowed(caller.app_id);
    auto text = velmora::script::json_stringify(call.ctx, call.arg(0));
    if (!allowed)
        return rejected(call.ctx, allowed.error());
    if (!text)
        return rejected(call.ctx, text.error());
    auto options = decode_spawn(text->value_or("{}"));
    if (!options)
        return rejected(call.ctx, type_error("E_TYPE", fmt::format("E_AGENT_SPAWN_FAILED: invalid spawn options: {}", options.error())));
    auto poster = velmora::script::ContextPoster::create(call.ctx);
    if (!poster)
        return std::unexpected(poster.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    on_host(pending->deferred,
        [options = std::move(*options), owner = caller.owner, poster = std::move(*poster)](velmora::script::Deferred& deferred) mutable {
            ensure_cache_file();
            auto started = session::spawn_for(owner, options);
            if (!started) {
                deferred.reject(script_error(started.error()));
                return;
            }
            auto info = std::make_shared<session::SessionInfo const>(std::move(*started));
            auto shared = std::make_shared<velmora::script::Deferred>(std::move(deferred));
            poster.post([info, shared](JSContextRef ctx) {
                auto made = velmora::script::make_instance(ctx, SESSION_CLASS, std::make_unique<SessionObject>(info));
                if (!made)
                    shared->reject(made.error());
                else
                    shared->resolve(*made);
            });
        });
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> settle_directory(JSContextRef ctx, std::expected<std::string, AgentError> const& answer)
{
    auto pending = make_pending(ctx);
    if (!pending)
        return std::unexpected(pending.error());
    if (answer)
        pending->deferred->resolve(velmora::script::make_string(ctx, *answer));
    else
        pending->deferred->reject(script_error(answer.error()));
    return pending->promise;
}

std::expected<JSValueRef, ScriptError> agent_resolve_directory(CallArgs const& call, Caller const& caller)
{
    if (auto enough = require_args(call, 1, "resolveDirectory"); !enough)
        return std::unexpected(enough.error());
    auto reference = string_arg(call, 0);
    if (!reference)
        return std::unexpected(reference.error());
    if (auto allowed = caller_allowed(caller.app_id); !allowed)
        return rejected(call.ctx, allowed.error());
    auto app = caller.app.lock();
    if (!app)
        return rejected(call.ctx, ScriptError::with_code("E_ERROR", "the mini-app of this context is gone"));
    auto grants = [&app](std::string_view ny) -> std::expected<std::filesystem::path, std::string> {
        auto path = app->resolve_accessible_path(ny);
        if (!path)
            return std::unexpected(path.error().text());
        return *path;
    };
    return settle_directory(call.ctx, directory::resolve(*reference, grants));
}

std::expected<JSValueRef, ScriptError> agent_default_workspace(CallArgs const& call, Caller const& caller)
{
    if (auto allowed = caller_allowed(caller.app_id); !allowed)
        return rejected(call.ctx, allowed.error());
    return settle_directory(call.ctx, directory::default_workspace(locate::home_dir()));
}

std::expected<JSValueRef, ScriptError> agent_limits(CallArgs const& call, Caller const& caller)
{
    if (auto allowed = caller_allowed(caller.app_id); !allowed)
        return rejected(call.ctx, allowed.error());
    auto pending = make_pending(call.ctx);
    if (!pending)
        return std::unexpected(pending.error());
    resolve_text(*pending->deferred,
        json { { "maxRunningSessions", AgentError::MAX_RUNNING_SESSIONS }, { "maxLiveSessions", session::MAX_LIVE_SESSIONS } }.dump());
    return pending->promise;
}

std::string duration_text(std::chrono::nanoseconds elapsed)
{
    auto const ns = static_cast<double>(elapsed.count());
    if (ns >= 1e9)
        return fmt::format("{:.3f}s", ns / 1e9);
    if (ns >= 1e6)
        return fmt::format("{:.3f}ms", ns / 1e6);
    if (ns >= 1e3)
        return fmt::format("{:.3f}\u00b5s", ns / 1e3);
    return fmt::format("{}ns", elapsed.count());
}

}

void add_agent_member(AgentMemberInstaller installer)
{
    std::lock_guard lock(installers_lock);
    installers().push_back(std::move(installer));
}

void set_granted(std::vector<std::string> app_ids)
{
    auto& g = grant();
    std::lock_guard lock(g.lock);
    if (g.set)
        return;
    g.set = true;
    g.ids = std::move(app_ids);
}

bool is_granted(std::string_view app_id)
{
    auto& g = grant();
    std::lock_guard lock(g.lock);
    return g.set && !app_id.empty() && std::ranges::find(g.ids, app_id) != g.ids.end();
}

void ensure_cache_file()
{
    if (detect::global().cache_path())
        return;
    auto state_dir = velmora::app::state_dir();
    if (!state_dir) {
        VELMORA_LOG_WARN(TARGET, "agent-cli: no state dir for the detect cache: {}", state_dir.error().to_string());
        return;
    }
    detect::global().set_cache_path(*state_dir / "agent-cli-cache.json");
}

void warm_up()
{
    ensure_cache_file();
    auto const started = std::chrono::steady_clock::now();
    detect::global().warm_up();
    VELMORA_LOG_INFO(TARGET, "agent-cli: CLI scan finished in {}", duration_text(std::chrono::steady_clock::now() - started));
}

void use_detector_for_sessions()
{
    session::set_resolver([](locate::Program const& program, std::optional<std::string> const& program_path) {
        ensure_cache_file();
        return detect::global().resolve(program, program_path);
    });
}

std::expected<void, ScriptError> agent_namespace(
    velmora::script::Context& context, JSObjectRef brevon, std::shared_ptr<velmora::nyapp::NyApp> const& app)
{
    if (!app || !is_granted(app->appid()))
        return {};
    Caller caller { app->appid(), app, session::next_owner() };
    auto guard = std::make_shared<SessionOwnerGuard>(caller.owner);
    if (!context.set_service(guard))
        SessionOwnerGuard::retire(caller.owner);
    JSContextRef ctx = velmora::script::global_context(context);
    if (auto defined = define_session_class(ctx); !defined)
        return std::unexpected(defined.error());
    JSObjectRef agent = JSObjectMake(ctx, nullptr, nullptr);
    using Member = std::expected<JSValueRef, ScriptError> (*)(CallArgs const&, Caller const&);
    struct Entry {
        char const* name;
        unsigned length;
        Member body;
    };
    Entry const members[] = {
        { "detect", 0, agent_detect },
        { "spawn", 1, agent_spawn },
        { "resolveDirectory", 1, agent_resolve_directory },
        { "defaultWorkspace", 0, agent_default_workspace },
        { "limits", 0, agent_limits },
    };
    for (auto const& member : members) {
        auto defined = velmora::script::define_function(
            ctx, agent, member.name, member.length, [caller, body = member.body](CallArgs const& call) { return body(call, caller); });
        if (!defined)
            return std::unexpected(defined.error());
    }
    std::vector<AgentMemberInstaller> extra;
    {
        std::lock_guard lock(installers_lock);
        extra = installers();
    }
    for (auto const& install : extra) {
        if (auto installed = install(context, agent, app); !installed)
            return std::unexpected(installed.error());
    }
    return velmora::script::set_property(ctx, brevon, "agent", agent);
}

}
