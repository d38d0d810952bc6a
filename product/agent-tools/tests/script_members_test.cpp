/*
 * Drives the script-facing `agent.tools()` and `agent.callTool()` through a real script context
 * and checks both what the script gets back and which requests reach the recording dispatcher.
 * Script source starts the calls, and the script's own `settle` helper files their outcomes by
 * label in the global `settled`. The test thread turns the event loop until enough labels are
 * there, then reads them back as JSON. Requests are answered on other threads than the script's,
 * so state shared with an answering handler is kept under a lock. Labels have to differ within one
 * test, because progress is measured by counting the keys of `settled`.
 */
#include "fake_control.h"
#include "test_helpers.h"

#include <brevon/agent_tools/script_members.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace brevon::agent_tools {
namespace {

using namespace std::chrono_literals;
using testing::parsed;

// A logic context on the test's thread whose global `agent` is a plain object with the two
// members installed, in front of the recording dispatcher.
class ScriptMembers : public testing::FakeControl {
protected:
    void SetUp() override
    {
        FakeControl::SetUp();
        auto runtime = velmora::script::Runtime::create();
        // A failed ASSERT leaves SetUp at once, so the dereference below runs on a runtime that
        // exists. The context check further down works the same way.
        ASSERT_TRUE(runtime) << runtime.error().text();
        m_runtime = std::move(*runtime);
        auto context = m_runtime->create_context({ .name = "agent-tools-test" });
        ASSERT_TRUE(context) << context.error().text();
        m_context = std::move(*context);
        JSObjectRef agent = JSObjectMake(ctx(), nullptr, nullptr);
        ASSERT_TRUE(install_script_members(*m_context, agent, nullptr));
        ASSERT_TRUE(velmora::script::set_property(ctx(), JSContextGetGlobalObject(ctx()), "agent", agent));
        // `settle` records a fulfilled promise as `{ ok }` and a rejected one as name, code and
        // message, so a test can tell the two apart by the keys. `thrown` catches what is raised
        // during the call itself, and turns a missing code into null so that the key survives the
        // conversion to JSON. The closing `true` gives the script a plain value to compare.
        ASSERT_EQ(eval(R"j(
            globalThis.settled = {};
            globalThis.settle = (label, promise) => promise.then(
                value => { settled[label] = { ok: value }; },
                error => { settled[label] = { name: error.name, code: error.code, message: error.message }; });
            globalThis.thrown = (call) => {
                try { call(); return "nothing thrown"; } catch (error) { return { name: error.name, code: error.code ?? null }; }
            };
            true)j"),
            Value(true));
    }
    void TearDown() override
    {
        // Reverse of the order in SetUp: the context goes before the runtime that created it, and
        // both go before the base fixture is taken down.
        m_context.reset();
        m_runtime.reset();
        FakeControl::TearDown();
    }

    JSContextRef ctx() const { return velmora::script::global_context(*m_context); }

    // A script exception and a result that cannot become JSON both come back as a string starting
    // with "error: ", so a broken script shows up as a readable mismatch in the comparison.
    Value eval(std::string_view source)
    {
        auto value = velmora::script::evaluate(ctx(), source);
        if (!value)
            return Value("error: " + value.error().text());
        auto converted = velmora::script::to_json(ctx(), *value);
        return converted ? *converted : Value("error: " + converted.error().text());
    }

    // Starts the calls (label to expression) and waits, for at most 5 s, until all have settled.
    Value settle_all(std::vector<std::pair<std::string, std::string>> const& calls)
    {
        // The label is written as JSON, which quotes and escapes it into a valid script string.
        // The expression is pasted in as source.
        for (auto const& [label, expression] : calls)
            EXPECT_EQ(eval(fmt::format("settle({}, {}); true", velmora::json::write_compact(Value(label)), expression)), Value(true))
                << expression;
        // The count covers all labels settled so far in the test, not just those started here.
        // With calls still pending from earlier, the wait can end on one of them, so such calls
        // must be held back until this returns.
        auto const count = calls.size();
        bool const done = m_runtime->loop().run_for([&] { return eval("Object.keys(settled).length").get<std::size_t>() >= count; }, 5s);
        EXPECT_TRUE(done);
        return eval("settled");
    }

    std::unique_ptr<velmora::script::Runtime> m_runtime;
    std::shared_ptr<velmora::script::Context> m_context;
};

TEST_F(ScriptMembers, ToolsListsTheOfferedToolsWithTheirEffectAndConsent)
{
    auto const settled = settle_all({ { "tools", "agent.tools()" } });
    auto const& list = settled["tools"]["ok"];
    ASSERT_TRUE(list.is_array());
    // Both the number of tools and their positions are pinned here, so adding or moving a tool
    // means updating this test.
    EXPECT_EQ(list.size(), 46u);
    EXPECT_EQ(list[0]["name"], "brevon_apps_list");
    EXPECT_FALSE(list[0].contains("consent"));
    EXPECT_EQ(list[0]["inputSchema"], parsed(R"j({"type":"object","properties":{},"required":[],"additionalProperties":false})j"));
    // The description and schema are compared with themselves, so their wording is left open. What
    // is pinned is the name, the effect, the consent and that the entry has no further keys.
    EXPECT_EQ(list[5], (Value { { "name", "brevon_app_open" }, { "description", list[5]["description"] },
                           { "inputSchema", list[5]["inputSchema"] }, { "effect", "write" },
                           { "consent", { { "id", "app.open" }, { "params", { "app" } } } } }));
    for (auto const& tool : list)
        EXPECT_FALSE(tool["name"].get<std::string>().starts_with("brevon_browser_network_")) << tool["name"];
}

TEST_F(ScriptMembers, CallToolThrowsOnlyForWhatTheRuntimeRefusesAtTheCall)
{
    // Leaving out the arguments throws during the call, with a code. A number as options, on the
    // next line, also throws a TypeError but carries no code, which `thrown` reports as null.
    EXPECT_EQ(eval(R"j(thrown(() => agent.callTool("brevon_apps_list")))j"), parsed(R"j({"name":"TypeError","code":"E_INVALID_ARG"})j"));
    EXPECT_EQ(eval(R"j(thrown(() => agent.callTool("brevon_apps_list", {}, 5)))j"), parsed(R"j({"name":"TypeError","code":null})j"));
    EXPECT_EQ(eval(R"j(typeof agent.callTool("brevon_apps_list", {}, null).then)j"), Value("function"));
    // A function's `length` counts its declared parameters: 2 for `callTool` means the name and
    // arguments are counted and the options are not.
    EXPECT_EQ(eval("[agent.tools.length, agent.callTool.length]"), parsed("[0,2]"));
    // The call with null options runs on the tool pool; it is let reach the dispatcher before
    // the next test reads what was sent.
    EXPECT_TRUE(m_runtime->loop().run_for([&] { return sent().size() == 1; }, 5s));
}

TEST_F(ScriptMembers, CallToolRejectsNamesAndArgumentsItCannotRun)
{
    // These mistakes come back as rejected promises rather than exceptions. "unknown array" is
    // wrong twice, in name and in arguments, and its expected message shows that the name is
    // looked at first.
    auto const settled = settle_all({
        { "hidden", R"j(agent.callTool("brevon_browser_network_start", {}))j" },
        { "unknown array", R"j(agent.callTool("brevon_nothing", []))j" },
        { "array", R"j(agent.callTool("brevon_apps_list", []))j" },
        { "null", R"j(agent.callTool("brevon_apps_list", null))j" },
        { "string", R"j(agent.callTool("brevon_apps_list", "x"))j" },
        { "cycle", R"j(agent.callTool("brevon_apps_list", (() => { const o = {}; o.o = o; return o; })()))j" },
        { "string approved", R"j(agent.callTool("brevon_apps_list", {}, { approved: "yes" }))j" },
        { "null approved", R"j(agent.callTool("brevon_apps_list", {}, { approved: null }))j" },
    });
    // The script sees the general code E_ERROR. The tool layer's own code is found at the front of
    // the message.
    auto const agent_error = [](std::string_view text) {
        return Value { { "name", "Error" }, { "code", "E_ERROR" }, { "message", fmt::format("E_AGENT_TOOL_INVALID: {}", text) } };
    };
    EXPECT_EQ(settled["hidden"], agent_error("unknown Brevon tool `brevon_browser_network_start`"));
    EXPECT_EQ(settled["unknown array"], agent_error("unknown Brevon tool `brevon_nothing`"));
    EXPECT_EQ(settled["array"], agent_error("tool arguments must be an object"));
    // None of these three becomes a JSON object or array: null, a string, and an object that
    // contains itself. They share one message, worded differently from the one for an array.
    for (auto const* label : { "null", "string", "cycle" })
        EXPECT_EQ(settled[label], agent_error("callTool arguments must be an object")) << label;
    // Null is accepted for the options as a whole but not for `approved` inside them. The text
    // after the prefix is left unpinned.
    for (auto const* label : { "string approved", "null approved" }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(settled[label]["name"], "TypeError");
        EXPECT_EQ(settled[label]["code"], "E_TYPE");
        EXPECT_TRUE(settled[label]["message"].get<std::string>().starts_with("E_AGENT_TOOL_INVALID: invalid callTool options: "));
    }
    // All the refusals above happen before anything is sent to the dispatcher.
    EXPECT_TRUE(sent().empty());
}

TEST_F(ScriptMembers, CallToolRunsOffTheScriptThreadAndAsksBeforeChangingThings)
{
    auto const script_thread = std::this_thread::get_id();
    // The calls run on the pool's threads side by side: which thread answered is kept under a
    // lock, and the requests they send come in either order.
    std::mutex handler_lock;
    std::vector<std::thread::id> handler_threads;
    // The handler borrows the lock and the vector from this stack frame, so the calls must have
    // settled before the test returns.
    answer_with([&](std::string_view method, Value const*) -> std::expected<Value, testing::ControlError> {
        {
            std::lock_guard lock(handler_lock);
            handler_threads.push_back(std::this_thread::get_id());
        }
        if (method == "browser.tabs")
            return parsed(R"j([{"tab_id":"t1","current_url":"about:blank"}])j");
        return Value();
    });
    // "approved" first asks without approval, drops that answer and repeats the call with
    // approval, as a caller would after asking the user. "usage" is approved but names no element.
    auto const settled = settle_all({
        { "read", R"j(agent.callTool("brevon_browser_tabs", {}))j" },
        { "unapproved", R"j(agent.callTool("brevon_browser_reload", { tab: "t1" }))j" },
        { "approved", R"j(agent.callTool("brevon_browser_reload", { tab: "t1" }).then(
            () => agent.callTool("brevon_browser_reload", { tab: "t1" }, { approved: true, remember: 1 })))j" },
        { "usage", R"j(agent.callTool("brevon_browser_click", {}, { approved: true }))j" },
    });
    EXPECT_EQ(settled["read"]["ok"], (Value { { "status", "ok" }, { "text", R"j([{"tab_id":"t1","current_url":"about:blank"}])j" } }));
    // A question to the user is a fulfilled result with its own status, not a rejection, so it is
    // found under `ok`. The usage error below is delivered the same way.
    EXPECT_EQ(settled["unapproved"]["ok"],
        parsed(R"j({"status":"needs-approval","effect":"write","title":"Use the Brevon browser","detail":"On about:blank: Reload the page","action":{"id":"browser.reload","params":{},"values":{}},"page":{"tab_id":"t1","url":"about:blank","origin":"about:blank"}})j"));
    EXPECT_EQ(settled["approved"]["ok"], parsed(R"j({"status":"ok","text":"ok"})j"));
    EXPECT_EQ(settled["usage"]["ok"],
        parsed(R"j({"status":"error","code":"usage","text":"brevon_browser_click: pass `ref` (from brevon_browser_snapshot) or `selector`"})j"));
    std::vector<std::string> methods;
    for (auto const& request : sent())
        methods.push_back(request.method);
    // Sorted because the calls overlap. The five requests are one look for "read", one for
    // "unapproved", two for "approved" and its single reload; "usage" sends none.
    std::ranges::sort(methods);
    // The read, and the looks of the two questions and of the approved repeat at the tab.
    EXPECT_EQ(methods, (std::vector<std::string> { "browser.reload", "browser.tabs", "browser.tabs", "browser.tabs", "browser.tabs" }));
    std::lock_guard lock(handler_lock);
    ASSERT_EQ(handler_threads.size(), 5u);
    for (auto const& handler_thread : handler_threads)
        EXPECT_NE(handler_thread, script_thread);
}

TEST_F(ScriptMembers, LongWaitsLeaveTheHostsBlockingThreadsAndOtherToolsFree)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        int waiting = 0;
        bool open = false;
    };
    // Shared with the handler, which keeps its own copy, so a wait that is still blocked when the
    // test body ends does not touch a destroyed lock.
    auto gate = std::make_shared<Gate>();
    answer_with([gate](std::string_view method, Value const*) -> std::expected<Value, testing::ControlError> {
        if (method != "browser.wait")
            return parsed(R"j([{"id":"t1"}])j");
        std::unique_lock lock(gate->lock);
        ++gate->waiting;
        gate->changed.notify_all();
        // The 30 s limit lets the blocked threads go even if the gate is not opened.
        gate->changed.wait_for(lock, 30s, [&] { return gate->open; });
        return Value();
    });
    auto release = [&] {
        std::lock_guard lock(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
    };
    ASSERT_EQ(eval(R"j(for (let i = 0; i < 10; ++i)
            settle("wait" + i, agent.callTool("brevon_browser_wait", { condition: "loaded", timeout_ms: 3600000 }));
        true)j"),
        Value(true));
    {
        // The lock lives in its own block because `release` takes the same lock on this thread
        // later. The check is an EXPECT so that a failure still goes on to open the gate.
        std::unique_lock lock(gate->lock);
        EXPECT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->waiting == 10; })) << gate->waiting << " waits started";
    }
    // The host's blocking pool, which a mini-app's native calls such as ny.host.cache.size() use.
    auto host_job = std::make_shared<std::promise<void>>();
    velmora::base::host_executor()->spawn_blocking([host_job] { host_job->set_value(); });
    // Taken before the gate opens, so true means the job ran while the waits were still blocked.
    auto const host_answered = host_job->get_future().wait_for(5s) == std::future_status::ready;
    auto const settled = settle_all({ { "read", R"j(agent.callTool("brevon_browser_tabs", {}))j" } });
    release();
    EXPECT_TRUE(host_answered) << "the host's blocking pool was held by the waits";
    EXPECT_EQ(settled["read"]["ok"], (Value { { "status", "ok" }, { "text", R"j([{"id":"t1"}])j" } }));
    // Ten waits and the one read make 11 labels.
    EXPECT_TRUE(m_runtime->loop().run_for([&] { return eval("Object.keys(settled).length").get<std::size_t>() == 11; }, 20s));
    auto const requests = sent();
    ASSERT_FALSE(requests.empty());
    // The script asked for 3600000 ms and 60000 is what goes out. The missing tab becomes
    // "current" and the condition's name becomes an object with a `kind`.
    EXPECT_EQ(requests[0].params, R"j({"tab_id":"current","condition":{"kind":"loaded"},"timeout_ms":60000})j")
        << "every wait has its maximum";
}

// Waits on a page answer when they end and hold no thread of the tool pool meanwhile: with
// more waits pending than the pool has threads, a quick call of the same or another agent is
// answered at once, and every wait still gets its own answer when it ends.
TEST_F(ScriptMembers, PendingWaitsHoldNoThreadAndQuickCallsAreAnsweredMeanwhile)
{
    struct Held {
        std::mutex lock;
        // The selector each wait names, and its reply.
        std::vector<std::pair<std::string, velmora::control_runtime::Reply>> replies;
    };
    // Static, so the route below can reach it without a capture. It keeps its contents between
    // runs in one process, hence the clearing that follows.
    static Held held;
    {
        std::lock_guard lock(held.lock);
        held.replies.clear();
    }
    // Starts from the routes already in place and replaces one of them, leaving the others as they
    // were.
    auto routes = velmora::control_runtime::installed_routes();
    routes.browser_later = [](std::string_view method, velmora::control_protocol::OptionalValue const& params,
                               velmora::control_runtime::Reply& reply) {
        // Returning false leaves the request to be answered in the usual way, as the tabs call
        // below is. The reply is moved out only where true is returned, which promises an answer
        // later.
        if (method != "browser.wait")
            return false;
        std::lock_guard lock(held.lock);
        held.replies.emplace_back((*params)["condition"].value("selector", std::string()), std::move(reply));
        return true;
    };
    velmora::control_runtime::install_routes(routes);
    answer_value(parsed(R"j([{"id":"t1"}])j"));

    constexpr int WAITS = 40;
    // The index ties the label to the selector: "wait7" waits for "#never7". Doubled braces are
    // how fmt writes a single one.
    ASSERT_EQ(eval(fmt::format(R"j(for (let i = 0; i < {}; ++i)
            settle("wait" + i, agent.callTool("brevon_browser_wait", {{ condition: "exists", selector: "#never" + i, timeout_ms: 60000 }}));
        true)j", WAITS)),
        Value(true));
    auto const pending = [] {
        std::lock_guard lock(held.lock);
        return held.replies.size();
    };
    auto const until = std::chrono::steady_clock::now() + 10s;
    // This thread sleeps here and does not turn the event loop, so the waits have to reach the
    // route without its help.
    while (pending() < WAITS && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pending(), static_cast<std::size_t>(WAITS));

    // No wait has been answered yet, so the first label to settle is "tabs".
    auto const settled = settle_all({ { "tabs", R"j(agent.callTool("brevon_browser_tabs", {}))j" } });
    EXPECT_EQ(settled["tabs"]["ok"], (Value { { "status", "ok" }, { "text", R"j([{"id":"t1"}])j" } }));

    std::vector<std::pair<std::string, velmora::control_runtime::Reply>> replies;
    {
        std::lock_guard lock(held.lock);
        // Taken out under the lock and answered after it is released, so no reply runs while the
        // lock is held.
        replies = std::move(held.replies);
    }
    // Half end satisfied, half run out of time; each answer reaches its own call.
    for (auto& [selector, reply] : replies) {
        // The replies are stored in the order of arrival, which need not be that of the script's
        // loop, so the number is read from the selector: "#never7" gives 7.
        auto const number = std::stoi(selector.substr(std::string("#never").size()));
        // Odd numbers succeed with their selector as the value; even ones fail. The "(timeout): "
        // at the front of the failure text reaches the script as the code "timeout", and the rest
        // as the text.
        if (number % 2)
            reply(velmora::control_runtime::CommandResult(Value { { "selector", selector } }));
        else
            reply(std::unexpected(velmora::control_runtime::command_failure(
                fmt::format("(timeout): timed out after 60000ms waiting for selector exists {}", selector))));
    }
    // 40 waits and the tabs call make 41. This is an ASSERT because the loop below reads the
    // result of each wait.
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval("Object.keys(settled).length").get<std::size_t>() == WAITS + 1; }, 20s));
    auto const all = eval("settled");
    for (int i = 0; i < WAITS; ++i) {
        SCOPED_TRACE(i);
        auto const selector = "#never" + std::to_string(i);
        if (i % 2)
            EXPECT_EQ(all["wait" + std::to_string(i)]["ok"],
                (Value { { "status", "ok" }, { "text", velmora::json::write_compact(Value { { "selector", selector } }) } }));
        else
            EXPECT_EQ(all["wait" + std::to_string(i)]["ok"], (Value { { "status", "error" }, { "code", "timeout" },
                                                                  { "text", "timed out after 60000ms waiting for selector exists " + selector } }));
    }
}

}
}
