/*
 * Exercises the logic side of an app on the test's own thread: app registration, lifecycle events,
 * the event bus, tasks tied to a script context, and the lookup from a context to its app. The
 * fixture builds a script runtime and context, binds the context to an opened app, and adds script
 * hooks for the bus. Tests run source through eval, and emit turns the event loop until a dispatch
 * has ended, so timers and promises make progress only while it runs. The last test needs no
 * script and checks how surface records are listed.
 */
#include "workers/worker_fixture.h"

#include <velmora/base/threads/oneshot.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_surface_info.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/app_service.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <nlohmann/json.hpp>

namespace velmora::nyapp::testing {
namespace {

// Hands a failed open back to the caller as an error, so SetUp can assert on it. The unique id
// keeps the packages of different tests apart.
std::expected<std::shared_ptr<NyApp>, NyAppError> open_app(AppBed& bed, std::string_view stem)
{
    auto id = AppBed::unique_id(stem);
    bed.write_package(bed.installed_dir(id), id);
    return bed.open(id);
}

// A logic context on the test's thread, bound to a real app, with the app bootstrap and two
// test hooks for the event bus: `subscribe(name, fn)` and `unsubscribe(name, token)`.
class LogicContextTest : public ::testing::Test {
protected:
    // The order matters: the context comes from the runtime, the record needs both the context and
    // the app, and the bootstrap goes into a context that is already bound. A failed assertion
    // here makes the test framework skip the test body.
    void SetUp() override
    {
        auto runtime = script::Runtime::create();
        ASSERT_TRUE(runtime);
        m_runtime = std::move(*runtime);
        auto context = m_runtime->create_context({ .name = "logic-test" });
        ASSERT_TRUE(context);
        m_context = *context;
        auto app = open_app(bed, "app.logic");
        ASSERT_TRUE(app);
        m_app = *app;
        // Ties the context to the app. Registration, current_nyapp and mark_plugin_loaded all
        // depend on this record and fail once it is deactivated.
        m_record = NyAppRuntimeCtx::install(*m_context, m_app);
        ASSERT_TRUE(install_app_service(*m_context));
        JSContextRef c = ctx();
        JSObjectRef global = JSContextGetGlobalObject(c);
        // Returns the registration's token to the script as a number, which unsubscribe later
        // turns back into an integer. Doubles hold integers exactly up to 2^53, far above what a
        // test hands out.
        ASSERT_TRUE(script::define_function(c, global, "subscribe", 2, [](script::CallArgs const& call)
            -> std::expected<JSValueRef, script::ScriptError> {
            auto name = script::to_string(call.ctx, call.arg(0));
            auto token = register_app_handler(*call.context, *name, call.arg(1));
            if (!token)
                return std::unexpected(token.error());
            return JSValueMakeNumber(call.ctx, static_cast<double>(*token));
        }));
        ASSERT_TRUE(script::define_function(c, global, "unsubscribe", 2, [](script::CallArgs const& call)
            -> std::expected<JSValueRef, script::ScriptError> {
            auto name = script::to_string(call.ctx, call.arg(0));
            // The result is the number of handlers still registered under the name, whether or not
            // the token matched one.
            auto left = unregister_app_handler_token(*call.context, *name,
                static_cast<std::uint64_t>(JSValueToNumber(call.ctx, call.arg(1), nullptr)));
            return JSValueMakeNumber(call.ctx, static_cast<double>(left));
        }));
    }
    void TearDown() override
    {
        // The context is released before the runtime that created it.
        m_context.reset();
        m_runtime.reset();
    }

    JSContextRef ctx() const { return script::global_context(*m_context); }

    // A script error comes back as a string starting with "error: ", so a test can compare
    // failures and results in the same way.
    json::Value eval(std::string_view source)
    {
        auto value = script::evaluate(ctx(), source);
        if (!value)
            return json::Value("error: " + value.error().text());
        return *script::to_json(ctx(), *value);
    }

    // Dispatches one event and runs the loop until the dispatch has ended.
    void emit(std::string const& name, std::optional<std::string> payload)
    {
        // The callback below writes to this local by reference, so emit has to stay until the
        // dispatch ends. If the five seconds run out, the assertion fails and leaves emit only,
        // not the calling test.
        bool finished = false;
        emit_to_handlers(m_context, AppBusScope::app(), name, payload,
            [&](std::expected<void, script::ScriptError>) { finished = true; });
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return finished; }, 5s));
    }

    AppBed bed;
    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> m_context;
    std::shared_ptr<NyApp> m_app;
    std::shared_ptr<NyAppRuntimeCtx> m_record;
};

TEST_F(LogicContextTest, RegisterAppBuildsTheAppObjectAndFindsItsHandlers)
{
    // The four members cover different cases: custom is named in the handler list, onShow is a
    // lifecycle handler, onHide has the right name but holds a number, and _onHide is a function
    // under a name that must not stand in for it.
    eval(R"JS(
        globalThis.config = { globalData: { n: 1 }, onShow() { return this; }, _onHide() {}, onHide: 5, custom() {} };
        globalThis.app = __registerApp(config, '["custom","onShow"]');
    )JS");
    // The app object is a new one, but it shares globalData with the configuration by reference.
    EXPECT_EQ(eval("app !== config && getApp() === app && app.globalData === config.globalData"), json::Value(true));
    auto service = m_record->app_service();
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->handler(AppServiceEvent::OnShow));
    EXPECT_FALSE(service->handler(AppServiceEvent::OnHide)); // not a function
    EXPECT_FALSE(service->handler(AppServiceEvent::OnLaunch));
    // A configuration without globalData gets a plain empty object. This call also replaces the
    // registered app, which the last check of this test relies on.
    EXPECT_EQ(eval("__registerApp({}).globalData.constructor === Object"), json::Value(true));

    struct Case {
        std::string_view source, error;
    };
    for (auto const& c : {
             Case { "__registerApp(null)", "error: Error: App registration requires a configuration object" },
             Case { "App()", "error: Error: App() should be transformed at build time. Rebuild the logic bundle with the Velmora CLI." },
         }) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(eval(c.source), json::Value(c.error));
    }
    // A handler list that is not JSON leaves the app registered before.
    EXPECT_TRUE(eval("__registerApp({}, '[oops')").get<std::string>().starts_with("error: "));
    EXPECT_EQ(eval("getApp() !== app"), json::Value(true)); // the second registration above stands
}

TEST_F(LogicContextTest, LaunchWithoutHandlerStillCompletesAndShowCallsWithTheAppObject)
{
    eval(R"JS(globalThis.app = __registerApp({ onShow(arg) { globalThis.shown = [this === app, arg]; } });)JS");
    // The configuration has no onLaunch, yet the launch must still mark the logic as ready;
    // otherwise whoever waits for logic_ready would wait for good.
    deliver_app_service_event(0, m_app->appid(), m_context, AppServiceEvent::OnLaunch, "{}", m_app);
    EXPECT_TRUE(m_app->logic_ready().borrow());
    deliver_app_service_event(0, m_app->appid(), m_context, AppServiceEvent::OnShow, "not json", nullptr);
    // A payload that is not JSON reaches a lifecycle handler as null. On the event bus the same
    // text arrives as an empty object.
    EXPECT_EQ(eval("shown"), json::Value::parse(R"([true, null])"));
}

TEST_F(LogicContextTest, EventBusCallsHandlersInOrderOnASnapshot)
{
    LogCapture logs;
    eval(R"JS(
        globalThis.calls = [];
        const first = (p) => { calls.push("first:" + JSON.stringify(p)); subscribe("tick", () => calls.push("late")); };
        globalThis.t1 = subscribe("tick", first);
        globalThis.t2 = subscribe("tick", first);
        subscribe("other", () => calls.push("other"));
        subscribe(" tick", () => calls.push("blank"));
    )JS");
    emit("tick", "not json");
    // Each of the two handlers subscribed a "late" one during the dispatch. Neither ran, because
    // the handlers were fixed when the dispatch began. The same function registered twice is
    // called twice, and " tick" is a different name from "tick".
    EXPECT_EQ(eval("calls"), json::Value::parse(R"(["first:{}", "first:{}"])"));
    EXPECT_TRUE(logs.contains("Dispatching tick scope=App handlers=4"));

    eval("calls = []");
    emit("tick", R"({"n":1})");
    // The two "late" handlers from the first dispatch now run, after the older ones. The two added
    // during this dispatch wait for the next.
    EXPECT_EQ(eval("calls"), json::Value::parse(R"(["first:{\"n\":1}", "first:{\"n\":1}", "late", "late"])"));

    // Tokens remove one registration each (six "tick" handlers now: two calls added two "late"
    // ones each); the count is that of the name, and a token of another name removes nothing.
    EXPECT_EQ(eval("[unsubscribe('tick', t1), unsubscribe('other', t2), unsubscribe('tick', t1)]"),
        json::Value::parse("[5, 1, 5]"));
    auto blank = register_app_handler(*m_context, "  ", JSValueMakeUndefined(ctx()));
    ASSERT_FALSE(blank);
    // The handler passed is not a function either, but the error names the event, so the name is
    // checked first.
    EXPECT_EQ(blank.error().message, "event_name is required");
}

TEST_F(LogicContextTest, EventBusWaitsForPromisesOfEarlierHandlers)
{
    // The first handler resolves only after 20 ms. A dispatch that did not wait for its promise
    // would record "next" before "slow".
    eval(R"JS(
        globalThis.order = [];
        subscribe("e", () => new Promise((resolve) => setTimeout(() => { order.push("slow"); resolve(); }, 20)));
        subscribe("e", () => { order.push("next"); });
    )JS");
    emit("e", std::nullopt);
    EXPECT_EQ(eval("order"), json::Value::parse(R"(["slow", "next"])"));
}

// A handler's throw, at once or from its promise, is logged at the place in the logic that
// threw, and the handlers after it still run.
TEST_F(LogicContextTest, AHandlersThrowIsLoggedAtItsFileAndLineAndTheNextStillRuns)
{
    LogCapture logs;
    ASSERT_TRUE(script::evaluate(ctx(),
        "globalThis.order = [];\n"
        "subscribe('e', () => { throw new TypeError('click broke'); });\n"
        "subscribe('e', async () => {\n"
        "  await new Promise((resolve) => setTimeout(resolve, 1));\n"
        "  throw new Error('later broke');\n"
        "});\n"
        "subscribe('e', () => { order.push('next'); });\n",
        "logic.js"));
    emit("e", std::nullopt);
    EXPECT_EQ(eval("order"), json::Value::parse(R"(["next"])"));
    std::vector<std::string> failures;
    // Other messages may be logged as well, so only those with the prefix for a failed handler are
    // kept.
    for (auto const& message : logs.messages())
        if (message.starts_with("App event 'e' handler failed: "))
            failures.push_back(message);
    ASSERT_EQ(failures.size(), 2u) << ::testing::PrintToString(logs.messages());
    // The match stops at the colon after the line number and leaves the column open.
    EXPECT_TRUE(failures[0].find("TypeError: click broke at logic.js:2:") != std::string::npos) << failures[0];
    EXPECT_TRUE(failures[1].find("Error: later broke at logic.js:5:") != std::string::npos) << failures[1];
}

TEST_F(LogicContextTest, ShutdownRefusesNewTasksAndReleasesWhatTasksHeld)
{
    // The pair serves as a probe: when the last reference to the sender goes, the receiver's
    // status turns to Closed, which shows whether the task still holds it.
    auto [reply, receiver] = base::make_oneshot<int>();
    auto held = std::make_shared<base::OneShotSender<int>>(std::move(reply));
    auto task = spawn_context_task(m_context, [&](std::shared_ptr<ContextTask> const& t) { t->hold(held); });
    // Drops the test's own reference so that the task is the sole owner. That the receiver is
    // still pending afterwards shows that the start function ran within the spawn call and that
    // its hold took effect.
    held.reset();
    ASSERT_TRUE(task);
    EXPECT_EQ(receiver.status(), base::OneShotStatus::Pending);

    shutdown_context_tasks(*m_context);
    EXPECT_TRUE(task->aborted());
    EXPECT_EQ(receiver.status(), base::OneShotStatus::Closed);
    EXPECT_FALSE(task->context());

    bool ran = false;
    // After the shutdown no task is returned, and the start function is not called at all.
    EXPECT_FALSE(spawn_context_task(m_context, [&](std::shared_ptr<ContextTask> const&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST_F(LogicContextTest, FinishedTasksDoNotAccumulate)
{
    // Each task finishes inside its own start function, so it must already be gone from the
    // context's list when the spawn call returns.
    for (int i = 0; i < 10000; ++i)
        spawn_context_task(m_context, [](std::shared_ptr<ContextTask> const& task) { task->finish(); });
    EXPECT_EQ(live_context_tasks(*m_context), 0u);
    auto pending = spawn_context_task(m_context, [](std::shared_ptr<ContextTask> const&) { });
    // A task that has not finished is counted, so the zero above does not come from a counter that
    // stands still.
    EXPECT_EQ(live_context_tasks(*m_context), 1u);
}

TEST_F(LogicContextTest, CurrentAppLookupFollowsTheRecordAndTheSession)
{
    ASSERT_TRUE(current_nyapp(*m_context));
    EXPECT_EQ(mark_plugin_loaded(*m_context, "chart"), true);
    // False is a regular answer here, meaning the plugin was marked before; an inactive context
    // gives an error instead.
    EXPECT_EQ(mark_plugin_loaded(*m_context, "chart"), false);

    // The record is still active at this point, so the failure comes from the session alone.
    m_app->session().signal_shutdown();
    auto cancelled = current_nyapp(*m_context);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "E_ABORT");
    EXPECT_EQ(cancelled.error().message, "NyApp session has been terminated");

    m_record->deactivate();
    // Deactivating twice must do no harm.
    m_record->deactivate();
    auto expected = "NyApp runtime context is inactive for " + m_app->appid();
    // Both conditions hold now, the ended session and the inactive record, and the inactive record
    // is the one reported.
    EXPECT_EQ(current_nyapp(*m_context).error().message, expected);
    EXPECT_EQ(mark_plugin_loaded(*m_context, "chart").error().message, expected);
    // The same text reaches the script as the message of an exception it can catch.
    EXPECT_EQ(eval("try { __registerApp({}); 'registered' } catch (e) { e.message }"), json::Value(expected));
}

TEST(RuntimeSurfaceInfo, SortsByIdBytesAndNamesTheCodes)
{
    // The ids are picked for their order: by bytes the capital B comes before the small letters,
    // and "a" before the longer "ab". An order that ignored case would put B after "ab".
    std::map<std::string, SurfaceRecord> registry {
        { "b", { .target = "pages/a", .page_instance_id = "p1", .content_kind = 0, .kind = 1, .role = 2 } },
        { "B", { .target = "https://example.com", .content_kind = 1, .kind = 0, .role = 1, .url_callback = true } },
        { "ab", { .target = "pages/a", .page_instance_id = "p1" } },
        { "a", { .target = "pages/c", .page_instance_id = "p2", .ephemeral_web_data = true } },
    };
    auto records = runtime_surface_info("app.x", registry);
    std::vector<std::string> ids;
    for (auto const& record : records) {
        ids.push_back(record.surface_id);
        EXPECT_EQ(record.appid, "app.x");
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "B", "a", "ab", "b" }));
    EXPECT_EQ(records[0].content_kind, "url");
    EXPECT_EQ(records[0].role, "aside");
    // A surface without a page id is reported as having no page, and not as one with an empty id.
    EXPECT_FALSE(records[0].page_instance_id);
    EXPECT_EQ(records[3].kind, "overlay");
    EXPECT_EQ(records[3].role, "float");
    // The ids come out in the order of the records, and an id that no record carries gives an
    // empty list.
    EXPECT_EQ(surface_ids_for_page(records, "p1"), (std::vector<std::string> { "ab", "b" }));
    EXPECT_TRUE(surface_ids_for_page(records, "none").empty());
}

}
}
