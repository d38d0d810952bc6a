#include <brevon/agent_tools/script_members.h>
#include <brevon/agent_tools/tool_members.h>
#include <brevon/agent_tools/tools.h>

#include "relayed_calls.h"
#include "tab_lanes.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/browser/page.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace brevon::agent_tools {

namespace {

using velmora::script::CallArgs;
using velmora::script::ScriptError;

// Tool calls act on pages and apps for up to their time-out, so they run on a pool of their
// own: however many work, the host's blocking threads, which every mini-app's native calls
// share, stay free, and the pool's own threads are few. Waits hold none of them.
constexpr std::size_t TOOL_THREADS = 16;

// A pool of the tools' own, made with its first call; none when it cannot be made. Its calls
// see the host's stop and return, and its threads are joined before anything they read is
// destroyed.
std::shared_ptr<velmora::base::HostExecutor> make_tool_pool(std::string name, std::size_t threads)
{
    auto made = velmora::base::HostExecutor::create(
        { .worker_threads = 1, .thread_name = std::move(name), .blocking_threads = threads });
    if (!made)
        return nullptr;
    velmora::base::end_with_host_executor(*made);
    return std::move(*made);
}

std::shared_ptr<velmora::base::HostExecutor> tool_pool()
{
    static auto const pool = make_tool_pool("brevon-tools", TOOL_THREADS);
    return pool;
}

// Calls on a page run in the lane of their tab, on threads of their own: however many tabs are
// busy, the calls that leave pages alone keep the tool pool, and each tab keeps its own width.
// One session's calls hold at most a quarter of these threads, so that whatever pages it waits
// on, the threads of three more sessions stay free.
constexpr std::size_t TAB_THREADS = 128;
constexpr std::size_t SESSION_SHARE = TAB_THREADS / 4;

std::shared_ptr<TabLanes> tab_lanes()
{
    static auto const lanes = []() -> std::shared_ptr<TabLanes> {
        auto pool = make_tool_pool("brevon-tabs", TAB_THREADS);
        return pool ? TabLanes::create(std::move(pool), { .session_share = SESSION_SHARE }) : nullptr;
    }();
    return lanes;
}

// The tools that read or act on a page, and so wait while it is busy.
constexpr std::string_view PAGE_TOOLS[] = { "query", "snapshot", "text", "screenshot", "console", "eval", "click", "hover",
    "drag", "fill", "type", "press", "select_option", "check", "uncheck", "scroll", "scroll_to", "upload" };

// The tab whose page a tool call works on, which names its lane; none for the tools that leave
// the page alone (the tab list, opening, closing or reloading a tab, cookies), for the waits,
// which hold no thread while they wait, and for a tab argument the tool itself refuses.
std::optional<std::string> tab_of(BrevonTool const& tool, Value const& args)
{
    constexpr std::string_view PREFIX = "brevon_browser_";
    if (!tool.name.starts_with(PREFIX))
        return std::nullopt;
    auto const rest = tool.name.substr(PREFIX.size());
    if (std::find(std::begin(PAGE_TOOLS), std::end(PAGE_TOOLS), rest) == std::end(PAGE_TOOLS))
        return std::nullopt;
    auto const given = args.find("tab");
    bool const named = given != args.end() && !given->is_null();
    if (named && !given->is_string())
        return std::nullopt;
    std::string tab = named ? std::string(velmora::base::trim(given->get<std::string>())) : std::string();
    auto resolved = velmora::control_runtime::browser::resolve_tab_id(tab.empty() ? "current" : tab);
    if (!resolved)
        return std::nullopt;
    return velmora::browser::page::console::key(*resolved);
}

ScriptError tool_invalid(std::string_view text) { return ScriptError::with_code("E_ERROR", fmt::format("E_AGENT_TOOL_INVALID: {}", text)); }

struct CallToolOptions {
    bool approved = false;
    std::optional<std::string> session;
};

std::expected<void, velmora::json::Error> decode(velmora::json::Value const& value, CallToolOptions& out)
{
    velmora::json::RecordReader record(value, "struct CallToolOptions");
    record.defaulted("approved", out.approved);
    record.optional("session", out.session);
    return record.finish();
}

// The arguments as JSON, the way JSON.stringify sees them; none when they are no object or do
// not serialise.
std::optional<Value> tool_arguments(JSContextRef ctx, JSValueRef value)
{
    if (!JSValueIsObject(ctx, value))
        return std::nullopt;
    auto text = velmora::script::json_stringify(ctx, value);
    if (!text || !*text)
        return std::nullopt;
    auto parsed = velmora::json::parse(**text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

std::expected<CallToolOptions, ScriptError> call_options(JSContextRef ctx, JSValueRef value)
{
    auto refused = [](std::string const& message) {
        auto error = ScriptError::type_error(fmt::format("E_AGENT_TOOL_INVALID: invalid callTool options: {}", message));
        error.code = "E_TYPE";
        return std::unexpected(std::move(error));
    };
    auto text = velmora::script::json_stringify(ctx, value);
    if (!text)
        return refused(text.error().message);
    if (!*text)
        return CallToolOptions {};
    auto options = velmora::json::parse_as<CallToolOptions>(**text);
    if (!options)
        return refused(options.error().text());
    return *options;
}

std::expected<JSValueRef, ScriptError> tools(CallArgs const& call)
{
    auto made = VELMORA_TRY(velmora::script::Deferred::create(call.ctx));
    auto& [promise, deferred] = made;
    deferred.resolve_json(tool_list());
    return promise;
}

std::expected<JSValueRef, ScriptError> call_tool(CallArgs const& call, std::optional<std::string> const& caller)
{
    // What the runtime refuses at the call is thrown; everything else settles the promise.
    if (call.args.size() < 2) {
        auto error = ScriptError::type_error(fmt::format("2 arguments required, but {} found", call.args.size()));
        error.code = "E_INVALID_ARG";
        return std::unexpected(std::move(error));
    }
    JSValueRef const options_value = call.arg(2);
    bool const options_given = !JSValueIsUndefined(call.ctx, options_value) && !JSValueIsNull(call.ctx, options_value);
    if (options_given && !JSValueIsObject(call.ctx, options_value))
        return std::unexpected(ScriptError::type_error("callTool options must be an object"));
    auto name = VELMORA_TRY(velmora::script::to_string(call.ctx, call.arg(0)));

    auto arguments = tool_arguments(call.ctx, call.arg(1));
    auto options = options_given ? call_options(call.ctx, options_value) : CallToolOptions {};

    auto made = VELMORA_TRY(velmora::script::Deferred::create(call.ctx));
    auto& [promise, deferred] = made;
    if (!arguments) {
        deferred.reject(tool_invalid("callTool arguments must be an object"));
        return promise;
    }
    if (!options) {
        deferred.reject(std::move(options).error());
        return promise;
    }
    // A hidden tool is unknown in the same way as a name the catalogue does not have.
    auto const* tool = find_offered(name);
    if (!tool) {
        deferred.reject(tool_invalid(fmt::format("unknown Brevon tool `{}`", name)));
        return promise;
    }
    if (!arguments->is_object()) {
        deferred.reject(tool_invalid("tool arguments must be an object"));
        return promise;
    }
    // A tool whose control method acts on a page may block while it works, so the call takes
    // a thread of the tool pool; its consent travels in its request, not with the thread. A wait
    // on a page lets the thread go at once and answers when it ends, so that waits, however
    // many and long, never keep other calls of this or another agent from a thread.
    // A call on a tab goes on in the tab's lane, so that a busy page holds up only the calls
    // on it; which tab "current" is, is read here, off the script's thread.
    auto pool = tool_pool();
    auto settle = std::make_shared<velmora::script::Deferred>(std::move(deferred));
    (pool ? pool : velmora::base::host_executor())->spawn_blocking(
        [tool, args = std::move(*arguments), caller, approved = options->approved, session = options->session, settle]() mutable {
            auto tab = tab_of(*tool, args);
            // A call that names no session is of the relay channel an agent sent it on, and of
            // the caller's one session when no agent did.
            if (!session && caller && tab)
                session = relayed::lane_of(*caller, tool->name, args);
            velmora::base::Task run = [tool, args = std::move(args), caller, approved, settle]() mutable {
                try {
                    run_call_async(*tool, std::move(args), caller, approved,
                        [settle](ToolResult result) { settle->resolve_json(to_json(result)); });
                } catch (std::exception const& failure) {
                    settle->reject(ScriptError::with_code("E_ERROR", fmt::format("internal error: task failed: {}", failure.what())));
                }
            };
            auto lanes = tab ? tab_lanes() : nullptr;
            if (!lanes)
                return run();
            // The calls of one caller's session share its threads.
            auto const share = fmt::format("{}\n{}", caller.value_or(""), session.value_or(""));
            lanes->submit(share, *tab, std::move(run), [settle, tab = *tab] {
                settle->resolve_json(to_json(ToolResult { ToolError { "timeout",
                    fmt::format("the tab {} is busy: earlier calls on it have not ended within 30 s; try again later", tab) } }));
            });
        });
    return promise;
}

}

void note_relayed_line(std::string const& app_id, std::string const& lane, std::string const& line)
{
    relayed::note(app_id, lane, line);
}

std::expected<void, ScriptError> install_script_members(
    velmora::script::Context& context, JSObjectRef agent, std::shared_ptr<velmora::nyapp::NyApp> const& app)
{
    JSContextRef ctx = velmora::script::global_context(context);
    std::optional<std::string> caller;
    if (app)
        caller = app->appid();
    using velmora::logic::extension_member;
    VELMORA_TRY_VOID(velmora::logic::define_member(ctx, agent, extension_member(TOOL_MEMBERS, "ny.brevon.agent.tools"), tools));
    auto defined = velmora::logic::define_member(ctx, agent, extension_member(TOOL_MEMBERS, "ny.brevon.agent.callTool"),
        [caller = std::move(caller)](CallArgs const& call) { return call_tool(call, caller); });
    VELMORA_TRY_VOID(defined);
    return {};
}

}
