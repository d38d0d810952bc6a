/*
 * Builds the `agent` object for the script context of a granted app and keeps the process-wide
 * state behind it: the grant list, the extra installers and the listener for relayed lines.
 * Building it ties a new session owner to the context and binds every built-in function to one
 * Caller. Those functions check the grant again on each call; detect and spawn then pass their
 * work to on_host, while the others settle their promise before returning. Grants have to be set
 * before a context is built, because a context built earlier gets no `agent` object.
 */
#include <brevon/agent_bridge/agent_namespace.h>
#include <brevon/agent_bridge/agent_members.h>

#include "js/directory.h"
#include "js/script_support.h"
#include "js/session_class.h"

#include <brevon/agent_bridge/detect.h>
#include <brevon/agent_bridge/search_dirs.h>
#include <brevon/agent_bridge/session.h>

#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/host/observe.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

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

using namespace js;

constexpr std::string_view TARGET = "brevon_agent_bridge::js";

// Both "not set yet" and "set to an empty list" deny everyone; the flag exists so that set_granted
// can tell them apart and accept only the first list.
struct Grant {
    std::mutex lock;
    bool set = false;
    std::vector<std::string> ids;
};
Grant& grant()
{
    // Never deleted, so no static destructor can remove the lock and the list while another thread
    // still uses them at exit.
    static auto* instance = new Grant;
    return *instance;
}

// Guards the list behind installers(); hold it only to add to the list or copy it, not while an
// installer runs.
std::mutex installers_lock;
std::vector<AgentMemberInstaller>& installers()
{
    static auto* list = new std::vector<AgentMemberInstaller>;
    return *list;
}

std::expected<void, ScriptError> caller_allowed(std::string const& app_id)
{
    if (is_granted(app_id))
        return {};
    return std::unexpected(script_error(AgentError::not_granted()));
}

// Reads the members in a fixed order and stops at the first error, so bad `args` are reported
// before a missing `cwd`. `program` and `cwd` are required, the rest may be absent, and unknown
// members are ignored.
std::expected<session::SpawnOptions, std::string> decode_spawn(std::string const& text)
{
    auto const parsed = velmora::json::parse_lenient<json>(text);
    if (!parsed.is_object())
        return std::unexpected(at_end(text, "invalid type: expected struct SpawnOptions"));
    session::SpawnOptions options;
    // An absent or null optional member gives an empty optional. For a required member, absence is
    // "missing field" and null is a type error.
    auto const string_member = [&](char const* key, bool required) -> std::expected<std::optional<std::string>, std::string> {
        auto it = parsed.find(key);
        if (it == parsed.end() || (it->is_null() && !required))
            return required ? std::expected<std::optional<std::string>, std::string>(std::unexpected(at_end(text, fmt::format("missing field `{}`", key))))
                            : std::optional<std::string> {};
        if (!it->is_string())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a string", type_name(*it))));
        return std::optional<std::string>(it->get<std::string>());
    };
    auto program = VELMORA_TRY(string_member("program", true));
    // With `required` set, success means the optional holds a string, so it is dereferenced
    // without a check here and for `cwd`.
    options.program = locate::Program::parse(*program);
    if (!options.program)
        return std::unexpected(at_end(text, fmt::format("unknown program `{}`, expected one of codex, kimi", *program)));
    if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) {
        if (!it->is_array())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a sequence", type_name(*it))));
        for (auto const& arg : *it) {
            if (!arg.is_string())
                return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a string", type_name(arg))));
            options.args.push_back(arg.get<std::string>());
        }
    }
    auto cwd = VELMORA_TRY(string_member("cwd", true));
    options.cwd = *cwd;
    if (auto it = parsed.find("env"); it != parsed.end() && !it->is_null()) {
        if (!it->is_object())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a map", type_name(*it))));
        // A null is stored as an entry without a value instead of being skipped: {"A": null, "B":
        // "x"} gives two entries, A with nullopt and B with "x".
        for (auto const& [name, value] : it->items()) {
            if (value.is_null())
                options.env[name] = std::nullopt;
            else if (value.is_string())
                options.env[name] = value.get<std::string>();
            else
                return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a string or null", type_name(value))));
        }
    }
    auto program_path = VELMORA_TRY(string_member("programPath", false));
    options.program_path = program_path;
    auto label = VELMORA_TRY(string_member("label", false));
    options.label = label;
    // When absent, the default of SpawnOptions stays. Unlike the other optional members, an
    // explicit null is refused.
    if (auto it = parsed.find("mcp"); it != parsed.end()) {
        if (!it->is_boolean())
            return std::unexpected(at_end(text, fmt::format("invalid type: {}, expected a boolean", type_name(*it))));
        options.mcp = it->get<bool>();
    }
    return options;
}

// The context's owner number: when the context goes, its sessions go and later starts fail.
class SessionOwnerGuard final : public velmora::script::ContextService {
public:
    explicit SessionOwnerGuard(session::Owner owner)
        : m_owner(owner)
    {
    }
    void on_context_shutdown(velmora::script::Context&) override { retire(m_owner); }

    // Static because agent_namespace also needs it when the context does not take the guard.
    static void retire(session::Owner owner)
    {
        auto ids = session::retire_owner(owner);
        if (ids.empty())
            return;
        // The stops take up to seven seconds each; the teardown does not wait for them.
        auto shared = std::make_shared<std::vector<std::string>>(std::move(ids));
        // The thread's function holds its own reference to the ids, so they are still here if the
        // thread cannot start. In that case the sessions are disposed on this thread and the
        // teardown does wait.
        if (!velmora::base::Thread::detached({ .name = "agent-teardown" }, [shared] { session::dispose_ids(*shared); }))
            session::dispose_ids(*shared);
    }

private:
    session::Owner m_owner;
};

// Copied into every function of the `agent` object. The app is held weakly so that those functions
// do not keep it alive; whoever needs it must lock it and handle its absence.
struct Caller {
    std::string app_id;
    std::weak_ptr<velmora::nyapp::NyApp> app;
    session::Owner owner = 0;
};

// Arguments of the wrong shape return an error directly, while a refused grant or a bad option
// value comes back as a rejected promise.
std::expected<JSValueRef, ScriptError> agent_detect(CallArgs const& call, Caller const& caller)
{
    auto const ctx = call.ctx;
    std::optional<std::vector<std::string>> names;
    JSValueRef const programs = call.arg(0);
    if (!JSValueIsUndefined(ctx, programs) && !JSValueIsNull(ctx, programs)) {
        if (!JSValueIsArray(ctx, programs))
            return std::unexpected(ScriptError::type_error("detect expects an array of program names"));
        auto* array = JSValueToObject(ctx, programs, nullptr);
        auto length = VELMORA_TRY(velmora::script::get_property(ctx, array, "length"));
        // From here on an empty array counts as an empty list, which differs from the nullopt
        // passed when the argument is undefined or null.
        names.emplace();
        auto const count = static_cast<unsigned>(JSValueToNumber(ctx, length, nullptr));
        for (unsigned i = 0; i < count; ++i) {
            JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
            // A hole in the array normally reads as undefined, so ["codex", , "kimi"] is refused
            // at index 1.
            if (!JSValueIsString(ctx, element))
                return std::unexpected(ScriptError::type_error("detect expects an array of program names"));
            auto name = VELMORA_TRY(velmora::script::to_string(ctx, element));
            names->push_back(std::move(name));
        }
    }
    if (!is_plain_options(ctx, call.arg(1)))
        return std::unexpected(ScriptError::type_error("detect options must be an object"));
    auto const allowed = caller_allowed(caller.app_id);
    bool refresh = false;
    // Kept aside instead of returned at once, so that a caller without a grant is told about the
    // grant and not about its options.
    std::optional<ScriptError> options_error;
    if (auto text = options_text(ctx, call.arg(1)); !text) {
        options_error = text.error();
    } else if (*text) {
        auto const parsed = velmora::json::parse_lenient<json>(**text);
        // On a value that is not an object, find gives end, so such text leaves `refresh` false
        // without an error. A `refresh` that is present but null is a type error.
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
    auto pending = VELMORA_TRY(make_pending(ctx));
    // The task gets plain C++ copies of the names and the flag, so no script value leaves the
    // calling context.
    on_host(pending.deferred, [names = std::move(names), refresh](velmora::script::Deferred& deferred) {
        ensure_cache_file();
        resolve_text(deferred, detect::to_json_text(detect::global().detect(names, refresh)));
    });
    return pending.promise;
}

// Null until on_relayed_lines is called, and lines that arrive before then are dropped. Atomic
// because it may be set on one thread while another delivers a line.
std::atomic<RelayedLineListener> relayed_listener { nullptr };

std::expected<JSValueRef, ScriptError> agent_spawn(CallArgs const& call, Caller const& caller)
{
    VELMORA_TRY_VOID(require_args(call, 1, "spawn"));
    if (!JSValueIsObject(call.ctx, call.arg(0)))
        return std::unexpected(type_error("E_TYPE", "spawn options must be an object"));
    // The grant is read before json_stringify, which can run the script's own getters and toJSON,
    // and a refusal takes precedence over an error from that step.
    auto const allowed = caller_allowed(caller.app_id);
    auto text = velmora::script::json_stringify(call.ctx, call.arg(0));
    if (!allowed)
        return rejected(call.ctx, allowed.error());
    if (!text)
        return rejected(call.ctx, text.error());
    // Stringifying can yield no text, for instance when toJSON returns undefined. The "{}" then
    // makes decode_spawn fail with "missing field `program`".
    auto options = decode_spawn(text->value_or("{}"));
    if (!options)
        return rejected(call.ctx, type_error("E_TYPE", fmt::format("E_AGENT_SPAWN_FAILED: invalid spawn options: {}", options.error())));
    // The app id is copied because lines arrive after this call has returned. The listener gets
    // session and channel as one string split by a newline, and it is loaded again for each line,
    // so one installed later still takes effect.
    options->relayed = [app_id = caller.app_id](std::string const& session, std::string const& channel, std::string const& line) {
        if (auto listener = relayed_listener.load())
            listener(app_id, session + "\n" + channel, line);
    };
    // Created while the context is at hand; the host task has none and needs the poster to get
    // back to it.
    auto poster = velmora::script::ContextPoster::create(call.ctx);
    VELMORA_TRY_VOID(poster);
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    on_host(pending.deferred,
        [options = std::move(*options), owner = caller.owner, poster = std::move(*poster)](velmora::script::Deferred& deferred) mutable {
            ensure_cache_file();
            auto started = session::spawn_for(owner, options);
            if (!started) {
                deferred.reject(script_error(started.error()));
                return;
            }
            // Making the session object takes a JSContextRef, so the last step is posted to the
            // context. The session info and the deferred move into shared storage because the
            // posted function may run after this task has ended.
            auto info = std::make_shared<session::SessionInfo const>(std::move(*started));
            auto shared = std::make_shared<velmora::script::Deferred>(std::move(deferred));
            poster.post([info, shared](JSContextRef ctx) {
                auto made = make_session_object(ctx, info);
                if (!made)
                    shared->reject(made.error());
                else
                    shared->resolve(*made);
            });
        });
    return pending.promise;
}

// Wraps an answer that is already known in a promise, so that scripts see the same kind of result
// as from detect and spawn.
std::expected<JSValueRef, ScriptError> settle_directory(JSContextRef ctx, std::expected<std::string, AgentError> const& answer)
{
    auto pending = VELMORA_TRY(make_pending(ctx));
    if (answer)
        pending.deferred->resolve(velmora::script::make_string(ctx, *answer));
    else
        pending.deferred->reject(script_error(answer.error()));
    return pending.promise;
}

std::expected<JSValueRef, ScriptError> agent_resolve_directory(CallArgs const& call, Caller const& caller)
{
    VELMORA_TRY_VOID(require_args(call, 1, "resolveDirectory"));
    auto reference = VELMORA_TRY(string_arg(call, 0));
    if (auto allowed = caller_allowed(caller.app_id); !allowed)
        return rejected(call.ctx, allowed.error());
    // The locked pointer keeps the app alive until this call returns.
    auto app = caller.app.lock();
    if (!app)
        return rejected(call.ctx, ScriptError::with_code("E_ERROR", "the mini-app of this context is gone"));
    // Refers to the local `app`, so it must not be kept beyond this call. The path error is
    // reduced to its text, the form directory::resolve takes.
    auto grants = [&app](std::string_view ny) -> std::expected<std::filesystem::path, std::string> {
        auto path = app->resolve_accessible_path(ny);
        if (!path)
            return std::unexpected(path.error().text());
        return *path;
    };
    return settle_directory(call.ctx, directory::resolve(reference, grants));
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
    auto pending = VELMORA_TRY(make_pending(call.ctx));
    resolve_text(*pending.deferred,
        json { { "maxRunningSessions", AgentError::MAX_RUNNING_SESSIONS }, { "maxLiveSessions", session::MAX_LIVE_SESSIONS } }.dump());
    return pending.promise;
}

// Picks the largest unit that the time reaches: 1500000 ns gives "1.500ms", while 999 ns stays
// "999ns" without decimals.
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

// Reaches only contexts whose namespace is built afterwards, since agent_namespace copies the list
// at that moment.
void add_agent_member(AgentMemberInstaller installer)
{
    std::lock_guard lock(installers_lock);
    installers().push_back(std::move(installer));
}

void on_relayed_lines(RelayedLineListener listener) { relayed_listener.store(listener); }

// The first call decides for the life of the process. Later lists are ignored, even if the first
// one was empty.
void set_granted(std::vector<std::string> app_ids)
{
    auto& g = grant();
    std::lock_guard lock(g.lock);
    if (g.set)
        return;
    g.set = true;
    g.ids = std::move(app_ids);
}

// False for everyone until set_granted has run, and false for an empty id even if the list
// contains one.
bool is_granted(std::string_view app_id)
{
    auto& g = grant();
    std::lock_guard lock(g.lock);
    return g.set && !app_id.empty() && std::ranges::find(g.ids, app_id) != g.ids.end();
}

// Called before each use of the detector here and cheap once the path is set. Without a state
// directory it logs a warning, the detector goes on without a path, and the next call tries again.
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

// Makes sessions look up programs through the same global detector that agent_detect uses, instead
// of keeping a second source of results.
void use_detector_for_sessions()
{
    session::set_resolver([](locate::Program const& program, std::optional<std::string> const& program_path) {
        ensure_cache_file();
        return detect::global().resolve(program, program_path);
    });
}

// A missing app or grant counts as success: the context simply gets no `agent` property.
std::expected<void, ScriptError> agent_namespace(
    velmora::script::Context& context, JSObjectRef brevon, std::shared_ptr<velmora::nyapp::NyApp> const& app)
{
    if (!app || !is_granted(app->appid()))
        return {};
    Caller caller { app->appid(), app, session::next_owner() };
    auto guard = std::make_shared<SessionOwnerGuard>(caller.owner);
    // If the context does not take the guard, no shutdown call would ever retire this owner. It is
    // retired right away, so later starts fail instead of leaving sessions that nobody ends.
    if (!context.set_service(guard))
        SessionOwnerGuard::retire(caller.owner);
    JSContextRef ctx = velmora::script::global_context(context);
    VELMORA_TRY_VOID(define_session_class(ctx));
    JSObjectRef agent = JSObjectMake(ctx, nullptr, nullptr);
    using Member = std::expected<JSValueRef, ScriptError> (*)(CallArgs const&, Caller const&);
    struct Entry {
        velmora::logic::NyExtensionMember const& fact;
        Member body;
    };
    using velmora::logic::extension_member;
    Entry const members[] = {
        { extension_member(AGENT_MEMBERS, "ny.brevon.agent.detect"), agent_detect },
        { extension_member(AGENT_MEMBERS, "ny.brevon.agent.spawn"), agent_spawn },
        { extension_member(AGENT_MEMBERS, "ny.brevon.agent.resolveDirectory"), agent_resolve_directory },
        { extension_member(AGENT_MEMBERS, "ny.brevon.agent.defaultWorkspace"), agent_default_workspace },
        { extension_member(AGENT_MEMBERS, "ny.brevon.agent.limits"), agent_limits },
    };
    for (auto const& member : members) {
        // Each function holds its own copy of the caller, so it does not depend on this stack
        // frame.
        auto defined = velmora::logic::define_member(
            ctx, agent, member.fact, [caller, body = member.body](CallArgs const& call) { return body(call, caller); });
        VELMORA_TRY_VOID(defined);
    }
    std::vector<AgentMemberInstaller> extra;
    {
        // The list is copied so that installers run without the lock; one that called
        // add_agent_member would otherwise lock the same mutex twice.
        std::lock_guard lock(installers_lock);
        extra = installers();
    }
    // Extra installers run in the order they were added, after the built-in members are in place,
    // and the first failure ends the build.
    for (auto const& install : extra) {
        VELMORA_TRY_VOID(install(context, agent, app));
    }
    // Attached last, so an error in any earlier step leaves `brevon` without a half-built `agent`.
    return velmora::script::set_property(ctx, brevon, "agent", agent);
}

}
