/*
 * Drives the page-work tasks of a script context from C++ and checks the order, the answers and
 * the log lines they leave. The tests put JavaScript handlers in globals such as `__handlers`,
 * `__page` and `__channel`, start work with calls such as `enqueue_lifecycle_event` or
 * `run_channel_open`, and turn the runtime's loop until the work has ended. Handlers report by
 * pushing onto the global `__log`, which a test reads back as JSON, while `LogCapture` gathers
 * what the native side logged. Fake page targets and channel tables stand between the tasks and
 * those globals, so a test can flip a flag, such as termination, while work is in progress. Work
 * that must be cut off mid-script is stopped from a second thread by `ScriptStopper`.
 */
#include "workers/page_runtime_script_fixture.h"

#include <velmora/log/log_manager.h>
#include <velmora/nyapp/workers/channel_work.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/workers/page_work.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <variant>

namespace velmora::nyapp::testing::page_work_test {
namespace {

// The records logged while it lives (records are dispatched before the log call returns).
class LogCapture {
public:
    // The subscription is taken at construction, so a capture made inside a loop reports
    // separately from the fixture's own `m_logs`.
    LogCapture()
        : m_receiver(log::LogManager::init([](log::LogMessage const&) { }).subscribe())
    {
    }
    // "level|app|path|message" of each record at `level` or above.
    std::vector<std::string> lines(log::LogLevel level)
    {
        // Empties the receiver without blocking. A Lagged answer means that some records were
        // lost, not that none are left, so reading goes on after it; an answer that is neither a
        // record nor Lagged ends the loop.
        for (;;) {
            auto received = m_receiver.try_recv();
            auto* record = std::get_if<log::LogMessage>(&received);
            if (!record) {
                if (std::holds_alternative<base::Broadcast<log::LogMessage>::Lagged>(received))
                    continue;
                break;
            }
            m_records.push_back(*record);
        }
        // Output is built from the whole of `m_records`, not just from what this call received, so
        // asking twice gives the earlier lines again. Tests rely on this when they poll for an
        // error and later compare the full list.
        std::vector<std::string> out;
        // The app id is only a filter here and is not printed. A line holds the path, or "-" when
        // there is none, then the level as a number, then the message, as in
        // "pages/index|4|channel 'c1' data handler failed: BRIDGE_INTERNAL_ERROR".
        for (auto const& r : m_records)
            if (r.level >= level && r.appid == "app.work")
                out.push_back(fmt::format("{}|{}|{}", r.path.value_or("-"), static_cast<int>(r.level), r.message));
        return out;
    }

    // The messages at `level` or above, whichever app logged them.
    std::vector<std::string> messages(log::LogLevel level)
    {
        (void)lines(level);
        // The call above is made only because it drains the receiver into `m_records`; its
        // filtered result is of no use here, since records of other apps must be kept too.
        std::vector<std::string> out;
        for (auto const& r : m_records)
            if (r.level >= level)
                out.push_back(r.message);
        return out;
    }
    void clear()
    {
        (void)lines(log::LogLevel::Error);
        // Draining comes first, because records still waiting in the receiver would otherwise turn
        // up in the next call and be counted against the next case.
        m_records.clear();
    }

private:
    log::LogReceiver m_receiver;
    // Grows with each drain and is emptied only by `clear()`.
    std::vector<log::LogMessage> m_records;
};

// A page service whose handlers are the members of the global `__handlers` and whose page object
// is the global `__page`.
class RecordingPageTarget final : public PageTaskTarget {
public:
    std::string const& app_id() const override { return m_app_id; }
    std::string const& page_path() const override { return m_path; }
    std::string const& instance_id() const override { return m_instance; }
    // Looks the name up in `__handlers` at each call, so handlers assigned by a later script are
    // found. A missing `__handlers`, a missing member and a member that is not callable all give
    // null, which the lifecycle test expects to be skipped without a log line. The returned value
    // is not protected; it stays alive through the `__handlers` object that holds it.
    JSValueRef handler(JSContextRef ctx, std::string_view name) override
    {
        auto handlers = script::get_property(ctx, JSContextGetGlobalObject(ctx), "__handlers");
        if (!handlers || !JSValueIsObject(ctx, *handlers))
            return nullptr;
        auto found = script::get_property(ctx, JSValueToObject(ctx, *handlers, nullptr), name);
        return found && script::is_callable(ctx, *found) ? *found : nullptr;
    }
    std::expected<JSValueRef, script::ScriptError> page_object(JSContextRef ctx) override
    {
        // After `release_js()` the page object is refused with the released error, even though the
        // global `__page` still exists.
        if (released_js)
            return std::unexpected(page_service_released());
        // Dereferenced without a check, which relies on `SetUp` having defined `__page` before
        // work can ask for it.
        return *script::get_property(ctx, JSContextGetGlobalObject(ctx), "__page");
    }
    PageLifecycleQueue& lifecycle() override { return queue; }
    bool terminated() const override { return terminated_flag; }
    bool released() const override { return released_js; }
    void release_js() override
    {
        released_js = true;
        // Counted as well as flagged, so that a test can tell one release from two.
        ++releases;
    }
    bool document_is_departing() const override { return departing; }

    // Public so that a test can append entries directly and read `draining`, without going through
    // `enqueue_lifecycle_event`.
    PageLifecycleQueue queue;
    bool terminated_flag = false;
    bool released_js = false;
    // Set by a test to make handler failures count as those of a document on its way out, which
    // must not reach the error level.
    bool departing = false;
    int releases = 0;

private:
    std::string m_app_id = "app.work";
    std::string m_path = "pages/index";
    std::string m_instance = "inst-1";
};

class PageWorkTest : public LogicScriptTest {
protected:
    // The base set-up must run first, since the context checked here and the script run below
    // depend on it. A fatal failure in `SetUp` makes GoogleTest skip the test body, so no test
    // runs without these globals.
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        ASSERT_TRUE(m_context);
        // `__sleep` settles through a timer, so a handler awaiting it stays suspended until the
        // loop is turned. That is how tests hold work open while they queue more behind it.
        run("globalThis.__log = []; globalThis.__page = { name: 'page' }; globalThis.__handlers = {};"
            "globalThis.__sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));");
    }

    // Turns the loop until no context task is live, and gives false if that has not happened
    // within 5 seconds. Tests assert on it, so a task that never ends fails the test instead of
    // hanging it.
    bool idle() { return m_runtime->loop().run_for([&] { return live_context_tasks(*m_context) == 0; }, 5s); }

    // The result is protected from garbage collection, because a function made by an expression
    // may be held by nothing in the script while the loop turns. If evaluation fails, the failure
    // is recorded and undefined is returned, so the caller still has a usable value.
    script::Protected global(std::string_view expression)
    {
        auto value = script::evaluate(ctx(), expression);
        EXPECT_TRUE(value);
        return script::Protected(ctx(), value ? *value : JSValueMakeUndefined(ctx()));
    }

    std::shared_ptr<RecordingPageTarget> m_page = std::make_shared<RecordingPageTarget>();
    LogCapture m_logs;
};

TEST_F(PageWorkTest, LifecycleEventsRunOneAfterAnotherInQueueOrder)
{
    run(R"JS(
        __handlers.onLoad = async function (arg) { __log.push('load:' + JSON.stringify(arg) + ':' + this.name); await __sleep(5); __log.push('load-end'); };
        __handlers.onShow = function () { __log.push('show:' + arguments.length); throw new TypeError('show broke'); };
        __handlers.onReady = function (arg) { __log.push('ready:' + arg); };
    )JS");
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnLoad, R"({"q":1})");
    // This payload does not parse as JSON. The handler still runs, but with no argument at all,
    // which is why it logs "show:0".
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnShow, "{not json");
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnHide, std::nullopt); // no handler: skipped
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnReady, "5");
    // Four events were queued, yet one task is live: the first call started the drain, and the
    // later events joined its queue instead of starting tasks of their own.
    EXPECT_EQ(live_context_tasks(*m_context), 1u);
    ASSERT_TRUE(idle());
    // "load-end" comes before "show:0" although onLoad sleeps in between, so the drain waits for a
    // handler's promise before it takes the next event. The throw in onShow does not keep onReady
    // from running.
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["load:{\"q\":1}:page","load-end","show:0","ready:5"])"));
    EXPECT_FALSE(m_page->queue.draining);
    // The 4 in these expected lines is the numeric value of the error level.
    EXPECT_EQ(m_logs.lines(log::LogLevel::Error),
        std::vector<std::string> { "pages/index|4|PageInstance event 'onShow' failed: JavaScriptCore Error: TypeError: show broke" });
}

// A lifecycle handler's throw is logged at the file and line of the logic that threw, as the
// logic's other errors are, whether the handler throws at once or its promise rejects later.
TEST_F(PageWorkTest, AHandlersThrowIsLoggedAtItsFileAndLine)
{
    ASSERT_TRUE(script::evaluate(ctx(),
        "__handlers.onLoad = function () {\n"
        "  throw new Error('load broke');\n"
        "};\n"
        "__handlers.onShow = async function () {\n"
        "  await __sleep(1);\n"
        "  throw new Error('show broke');\n"
        "};\n",
        "logic.js"));
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnLoad, std::nullopt);
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnShow, std::nullopt);
    ASSERT_TRUE(idle());
    auto const lines = m_logs.lines(log::LogLevel::Error);
    ASSERT_EQ(lines.size(), 2u);
    // Compares a prefix that ends after the line number and its colon, so the column that follows
    // is left open.
    EXPECT_TRUE(lines[0].starts_with("pages/index|4|PageInstance event 'onLoad' failed: JavaScriptCore Error: Error: load broke at logic.js:2:"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("pages/index|4|PageInstance event 'onShow' failed: JavaScriptCore Error: Error: show broke at logic.js:6:"))
        << lines[1];
}

// Compares a plain value, a throw, a promise and a thenable by one measure: what had been logged,
// and how often "then" had been read, at the moment the callback ran.
TEST_F(PageWorkTest, OutermostCallsSettleAsAwaitWouldAndAfterTheHandlersOwnMicrotasks)
{
    // Each handler first queues a microtask that logs; whatever the result, the answer comes
    // after it, and "then" is read exactly once, as `await` reads it.
    run(R"JS(
        globalThis.__thenReads = 0;
        globalThis.__make = (result) => function () { Promise.resolve().then(() => __log.push('micro')); return result(); };
    )JS");
    struct Case {
        char const* result;
        char const* expected; // the JSON of the value, or "error:" and the message
        int then_reads;
    };
    // A `then` that is not callable leaves the object a plain value, so `{ i: 1, then: 2 }` is
    // answered whole. A getter that throws turns the answer into an error, as it would under
    // `await`. Undefined becomes "null" in the JSON conversion.
    Case const cases[] = {
        { "() => 5", "5", 0 },
        { "() => undefined", "null", 0 },
        { "() => ({ i: 1 })", R"({"i":1})", 0 },
        { "() => ({ i: 1, then: 2 })", R"({"i":1,"then":2})", 0 },
        { "() => ({ get then() { __thenReads++; return undefined; }, i: 2 })", R"({"i":2})", 1 },
        { "() => ({ get then() { __thenReads++; throw new Error('then broke'); } })", "error:then broke", 1 },
        { "() => { throw new Error('handler broke'); }", "error:handler broke", 0 },
        { "() => Promise.resolve(7)", "7", 0 },
        { "() => (async () => { await __sleep(2); return 8; })()", "8", 0 },
        { "() => Promise.reject(new Error('rejected'))", "error:rejected", 0 },
        { "() => ({ then(resolve) { resolve(9); } })", "9", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        run("__log = []; __thenReads = 0;");
        // `__make` wraps the case, so "() => 5" becomes a handler that first queues the logging
        // microtask and then returns 5.
        auto handler = global(fmt::format("__make({})", c.result));
        std::optional<std::string> answer;
        std::optional<json::Value> log_when_answered;
        std::optional<json::Value> then_reads; // before the value's conversion reads it again
        call_outermost_and_await(ctx(), handler.get(), JSValueMakeUndefined(ctx()), {},
            [&](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) {
                // Both globals are read before the conversion below, since serialising the result
                // touches a `then` getter once more and would make an expected count of 1 come out
                // as 2.
                log_when_answered = eval("__log");
                then_reads = eval("__thenReads");
                if (!result) {
                    answer = "error:" + result.error().message;
                    return;
                }
                auto value = script::to_json(ctx, *result);
                answer = value ? value->dump() : "unconvertible";
            });
        // The callback writes to locals of this loop body, so the loop is turned until it has
        // answered and only then are they read.
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return answer.has_value(); }, 5s));
        EXPECT_EQ(*answer, c.expected);
        // Exactly one "micro" must be present: an empty log would mean the answer overtook the
        // microtask the handler had queued.
        EXPECT_EQ(*log_when_answered, json::Value::parse(R"(["micro"])"));
        EXPECT_EQ(*then_reads, json::Value(c.then_reads));
    }
}

TEST_F(PageWorkTest, AHandlersRejectedPromiseIsNotLoggedAsUncaughtWhileOneItLeftIs)
{
    // The wait for a handler's promise takes it over before the engine's checkpoint, so only a
    // rejection nobody handles is logged as uncaught: called from outside the loop, and from a
    // loop task, whose run drains the microtasks inside the call's own entry.
    struct Case {
        char const* handler;
        char const* expected;
        bool uncaught;
    };
    // The first two reject the promise the handler returns, so the error is the answer and nothing
    // may be logged. The last two reject a promise that is never returned and answer normally, so
    // the rejection must be logged once.
    Case const cases[] = {
        { "async () => { await null; throw new Error('later no'); }", "error:later no", false },
        { "() => Promise.reject(new Error('at once no'))", "error:at once no", false },
        { "() => { Promise.reject(new Error('left alone')); return 1; }", "1", true },
        { "async () => { await null; Promise.reject(new Error('left later')); return 2; }", "2", true },
    };
    // Each case runs four times: outside and inside a loop task, and through each of the two call
    // functions.
    for (bool const in_task : { false, true })
    for (auto const& call : { call_outermost_and_await, call_and_await }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.handler) + (in_task ? " in a loop task" : ""));
            auto handler = global(fmt::format("({})", c.handler));
            std::optional<std::string> answer;
            auto run = [&] {
                call(ctx(), handler.get(), JSValueMakeUndefined(ctx()), {},
                    [&](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) {
                        if (!result) {
                            answer = "error:" + result.error().message;
                            return;
                        }
                        auto value = script::to_json(ctx, *result);
                        answer = value ? value->dump() : "unconvertible";
                    });
            };
            if (in_task)
                m_runtime->loop().post(run);
            else
                run();
            ASSERT_TRUE(m_runtime->loop().run_for([&] { return answer.has_value(); }, 5s));
            // The answer can arrive before the engine has reported an unhandled rejection, so the
            // loop is run dry before the log lines are counted.
            m_runtime->loop().run_until_idle();
            EXPECT_EQ(*answer, c.expected);
            std::size_t uncaught = 0;
            // Uses `messages()` rather than `lines()`, so a report counts whichever app id it was
            // logged under.
            for (auto const& line : m_logs.messages(log::LogLevel::Error))
                uncaught += line.find("Uncaught (in promise)") != std::string::npos;
            EXPECT_EQ(uncaught, c.uncaught ? 1u : 0u);
            // Without this, the uncaught line of one case would be counted again in the next,
            // because the capture keeps its records.
            m_logs.clear();
        }
    }
}

// Asks from another thread that the runtime's running script be stopped, as the process asks of
// a worker whose script runs when the process exits: from the moment a script calls
// `__stopMe()` until the stopper goes, so that nothing the script did before can be hit.
class ScriptStopper {
public:
    ScriptStopper(script::Runtime& runtime, JSContextRef ctx)
    {
        // Defines `__stopMe` as a global again for each stopper, with a fresh flag. The function
        // can outlive the stopper, so the flag is shared between the two instead of being owned by
        // the object alone.
        auto defined = script::define_function(ctx, JSContextGetGlobalObject(ctx), "__stopMe", 0,
            [asked = m_asked](script::CallArgs const& call) -> std::expected<JSValueRef, script::ScriptError> {
                asked->store(true);
                return JSValueMakeUndefined(call.ctx);
            });
        EXPECT_TRUE(defined);
        m_thread = std::jthread([handle = runtime.termination_handle(), asked = m_asked](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // Once set, the flag stays set, and the stop is requested again about every 5 ms
                // while the stopper lives. Script meant to run to its end must therefore wait
                // until the stopper is gone.
                if (asked->load())
                    handle.request();
                std::this_thread::sleep_for(5ms);
            }
        });
    }

private:
    std::shared_ptr<std::atomic<bool>> m_asked = std::make_shared<std::atomic<bool>>(false);
    // Destroying a `std::jthread` requests its stop and joins it, so no further request is made
    // after the stopper's scope closes.
    std::jthread m_thread;
};

TEST_F(PageWorkTest, ACallStoppedInItsMicrotasksAfterItsAnswerIsAwaitedAnswersOnce)
{
    // The handler answers, the wait for its answer is attached, and then a microtask it queued
    // spins until the run is stopped. In a loop task the microtasks run inside the call's own
    // entry, so the call fails after the wait took the callback: the callback still answers,
    // once, with the stop, or with the answer when the wait settled before the stop came.
    run("globalThis.__spin = () => { __stopMe(); for (;;) {} };");
    struct Case {
        char const* handler;
        char const* expected;
    };
    // In the first case the returned promise never settles, so only the stop can answer. In the
    // second, the spin is queued by another microtask and so lands behind the wait on the resolved
    // promise: the wait answers 4 first, and the later stop must not answer again.
    Case const cases[] = {
        { "() => { Promise.resolve().then(__spin); return new Promise(() => {}); }", "stopped" },
        { "() => { Promise.resolve().then(() => Promise.resolve().then(__spin)); return Promise.resolve(4); }", "4" },
    };
    for (auto const& call : { call_outermost_and_await, call_and_await }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.handler);
            auto handler = global(fmt::format("({})", c.handler));
            // A list and not a single optional, so that a second answer shows up as an extra
            // element.
            std::vector<std::string> answers;
            {
                ScriptStopper stopper(*m_runtime, ctx());
                // Posted to the loop so that the handler's microtasks run inside the call's own
                // entry, where the spinning one makes the call itself fail.
                m_runtime->loop().post([&] {
                    call(ctx(), handler.get(), JSValueMakeUndefined(ctx()), {},
                        [&](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) {
                            if (!result)
                                answers.push_back(result.error().kind == script::ErrorKind::Terminated
                                        ? "stopped"
                                        : "error:" + result.error().message);
                            else
                                answers.push_back(fmt::format("{}", JSValueToNumber(ctx, *result, nullptr)));
                        });
                });
                ASSERT_TRUE(m_runtime->loop().run_for([&] { return !answers.empty(); }, 10s));
            }
            // Runs what is left after the stopper has gone, giving a wrongly repeated callback the
            // chance to appear before the list is compared.
            m_runtime->loop().run_until_idle();
            EXPECT_EQ(answers, (std::vector<std::string> { c.expected }));
        }
    }
}

TEST_F(PageWorkTest, ALifecycleHandlerStoppedAfterItAnsweredIsReportedAndTheNextEventRuns)
{
    // onLoad returns a promise that never settles, so the queue can only move on if the stopped
    // call is treated as the end of that event.
    run(R"JS(
        __handlers.onLoad = function () {
            __log.push('load');
            Promise.resolve().then(() => { __stopMe(); for (;;) {} });
            return new Promise(() => {});
        };
        __handlers.onShow = function () { __log.push('show'); };
    )JS");
    {
        ScriptStopper stopper(*m_runtime, ctx());
        m_runtime->loop().post([&] { enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnLoad, std::nullopt); });
        // Polls for the error line while the stopper is still alive. Leaving the block then ends
        // the requests, so that onShow is not stopped as well.
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return !m_logs.lines(log::LogLevel::Error).empty(); }, 10s));
    }
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnShow, std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["load","show"])"));
    EXPECT_EQ(m_logs.lines(log::LogLevel::Error), (std::vector<std::string> {
        "pages/index|4|PageInstance event 'onLoad' failed: JavaScriptCore Error: Error: script execution was terminated",
    }));
}

TEST_F(PageWorkTest, TerminatedPageDeliversOnlyItsFirstUnloadThenIsReleased)
{
    run(R"JS(
        __page._abortLifetime = function () { __log.push('abort'); };
        __handlers.onLoad = async function () { await __sleep(5); __log.push('load'); };
        for (const name of ['onHide', 'onUnload', 'onShow']) __handlers[name] = function () { __log.push(name); };
    )JS");
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnLoad, std::nullopt);
    // While onLoad waits, the page service is terminated and more events arrive behind it.
    for (auto event : { PageLifecycleEvent::OnHide, PageLifecycleEvent::OnUnload, PageLifecycleEvent::OnShow })
        m_page->queue.entries.emplace_back(event, std::nullopt);
    m_page->terminated_flag = true;
    ASSERT_TRUE(idle());
    // The handler already running finishes. After it, the page's `_abortLifetime` is called, and
    // of the three waiting events only onUnload is delivered; onHide is dropped although it stood
    // ahead of it.
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["load","abort","onUnload"])"));
    EXPECT_EQ(m_page->releases, 1);
    // Refused once terminated.
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnShow, std::nullopt);
    // Checked without turning the loop: a refused event must not start a task at all.
    EXPECT_EQ(live_context_tasks(*m_context), 0u);
}

TEST_F(PageWorkTest, HandlerFailuresWhileTheDocumentDepartsAreOnlyDebugLines)
{
    run("__handlers.onHide = function () { throw new Error('late'); };");
    m_page->departing = true;
    enqueue_lifecycle_event(m_context, m_page, PageLifecycleEvent::OnHide, std::nullopt);
    ASSERT_TRUE(idle());
    // The check covers records at error level and above, so the same throw that is an error line
    // for a page that stays must leave none here.
    EXPECT_TRUE(m_logs.lines(log::LogLevel::Error).empty());
}

TEST_F(PageWorkTest, NativeCallsReachTheNamedMethod)
{
    run("__handlers.refresh = async function (arg) { __log.push(this.name + ':' + JSON.stringify(arg)); };"
        "__handlers.broken = function () { throw new RangeError('no'); };");
    // The JSON array arrives as one argument, not spread over two, and `this` is the page object,
    // hence "page:" in front of the logged value.
    run_native_call(m_context, m_page, "refresh", R"([1,"a"])");
    run_native_call(m_context, m_page, "missing", std::nullopt);
    run_native_call(m_context, m_page, "broken", std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["page:[1,\"a\"]"])"));
    // Service call failures are logged under the instance id instead of the page path, and an
    // unknown name is reported as a failure, unlike a lifecycle event without a handler.
    EXPECT_EQ(m_logs.lines(log::LogLevel::Error), (std::vector<std::string> {
        "inst-1|4|PageInstance service call 'missing' failed: No service: missing",
        "inst-1|4|PageInstance service call 'broken' failed: RangeError: no",
    }));
}

TEST_F(PageWorkTest, NotificationsStopWhenTheirWorkIsCancelled)
{
    run("__handlers.topic = async function (p) { __log.push('start:' + (p && p.v)); await __sleep(5); __log.push('end'); };"
        "__handlers.bad = function () { throw new Error('x'); };");
    // Handler, `this` and parameters are passed as protected values, so they stay alive for as
    // long as the task holds them.
    auto notify = [&](std::string_view handler, std::shared_ptr<WorkCancellation> cancellation) {
        run_view_notification(m_context,
            { .document = {}, .instance_id = "inst-1", .topic = std::string(handler),
                .handler = global(std::string("__handlers.") + std::string(handler)), .this_value = global("__page"),
                .params = global("({v: 7})"), .cancellation = std::move(cancellation), .app_id = "app.work", .page_path = "pages/index" });
    };
    auto before = std::make_shared<WorkCancellation>();
    before->cancel();
    // Cancelled before the start, so the handler is not entered. The single "start:7" in the log
    // comes from the second call.
    notify("topic", before);
    auto during = std::make_shared<WorkCancellation>();
    notify("topic", during);
    during->cancel();
    // Read before the loop turns: cancelling ends the task at once, without waiting for the
    // handler's 5 ms sleep.
    EXPECT_EQ(live_context_tasks(*m_context), 0u);
    notify("bad", std::make_shared<WorkCancellation>());
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["start:7"])"));
    EXPECT_EQ(m_logs.lines(log::LogLevel::Error), std::vector<std::string> { "pages/index|4|[inst-1] notify 'bad' failed: Error: x" });
}

TEST_F(PageWorkTest, ViewRequestsAnswerOrLogWhyTheyCouldNot)
{
    struct Case {
        std::expected<std::string, BridgeError> result;
        bool send_fails;
        bool departed;
        std::vector<std::string> errors;
    };
    // A failed send is logged only when it tells something new. It stays silent when the page has
    // departed, and also when the answer was itself a cancellation, even though the page is still
    // there in that case.
    Case const cases[] = {
        { "{\"ok\":1}", false, false, {} },
        { "1", true, false, { "pages/index|4|Bridge response failed: not current" } },
        { "1", true, true, {} },
        { std::unexpected(BridgeError { "BRIDGE_CANCELED", "", nullptr }), true, false, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.send_fails);
        // A capture of its own for each case, so that the errors of an earlier case are not
        // compared with this one's.
        LogCapture logs;
        std::vector<std::string> steps;
        // A work only identified by its owner: the page layer's type stays opaque here.
        DocumentCallbackWork const document { std::shared_ptr<CallbackWork>(std::make_shared<int>(1), nullptr), nullptr };
        auto const in_scope = [&] {
            // The stored pointer is null, so comparing addresses would prove nothing. Two shared
            // pointers have the same owner when neither orders before the other by `owner_before`.
            auto const* current = current_document_callback_work();
            return current && !current->work.owner_before(document.work) && !document.work.owner_before(current->work);
        };
        run_view_request(m_context,
            { .document = document,
                .handle = [&, result = c.result](auto answer) {
                    steps.push_back(in_scope() ? "handled in scope" : "handled");
                    answer(result);
                },
                .release_guard = [&] { steps.push_back("released"); },
                .send = [&, fails = c.send_fails](auto const&) -> std::expected<void, std::string> {
                    steps.push_back("sent");
                    if (fails)
                        return std::unexpected("not current");
                    return {};
                },
                .page_departed = [departed = c.departed] { return departed; },
                .app_id = "app.work",
                .page_path = "pages/index" });
        ASSERT_TRUE(idle());
        // The guard is released after the handler has answered but before the answer is sent, and
        // this order holds when the send fails too.
        EXPECT_EQ(steps, (std::vector<std::string> { "handled in scope", "released", "sent" }));
        EXPECT_EQ(logs.lines(log::LogLevel::Error), c.errors);
        // The document's work is current only while the handler is called; it must not leak into
        // whatever runs next.
        EXPECT_EQ(current_document_callback_work(), nullptr);
    }
}

TEST_F(PageWorkTest, PendingCallbacksHearDroppedAndHangingIteratorsAreLeft)
{
    // The callback is told "dropped", and its own throw is swallowed, so the task still ends.
    run_pending_work_cancellation(m_context, {}, global("(status) => { __log.push(status); throw new Error('ignored'); }"));
    // The `return` method gives a promise that never settles. The limit of 20 ms ends the wait,
    // and without it `idle()` would run into its own timeout.
    run_async_iterator_close(m_context, global("({})"), global("(function () { __log.push('return'); return new Promise(() => {}); })"),
        std::chrono::milliseconds(20));
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["dropped","return"])"));
}

// A channel table over the global `__channel` ({data, close} handlers) that records removals.
class FakeChannels final : public ChannelTable {
public:
    std::string const& app_id() const override { return m_app; }
    std::string const& page_path() const override { return m_path; }
    // Leaves the handler in place, since a channel can receive many frames, whereas the close
    // handler is taken away when it is fetched.
    script::Protected data_handler(JSContextRef ctx, std::string const&, std::uint64_t token) override
    {
        return member(ctx, token, "data", false);
    }
    script::Protected take_close_handler(JSContextRef ctx, std::string const&, std::uint64_t token) override
    {
        return member(ctx, token, "close", true);
    }
    void remove_channel_if_token(std::string const& key, std::uint64_t token) override
    {
        // Records the request without comparing the token with `live_token`, so tests see each
        // removal that was asked for, repeated ones included.
        removed.push_back(fmt::format("{}#{}", key, token));
    }

    // Matches the default token of `op()`; an operation made with another token stands for an
    // earlier or later open of the same key.
    std::uint64_t live_token = 1;
    std::vector<std::string> removed;

private:
    script::Protected member(JSContextRef ctx, std::uint64_t token, char const* name, bool take)
    {
        // A stale token, a missing `__channel` and a member that is not callable all give an empty
        // handle, so the caller sees one kind of "no handler".
        if (token != live_token)
            return {};
        auto channel = script::get_property(ctx, JSContextGetGlobalObject(ctx), "__channel");
        if (!channel || !JSValueIsObject(ctx, *channel))
            return {};
        auto object = JSValueToObject(ctx, *channel, nullptr);
        auto found = script::get_property(ctx, object, name);
        if (!found || !script::is_callable(ctx, *found))
            return {};
        // Protected before the property is overwritten, because afterwards `__channel` no longer
        // keeps the function alive.
        script::Protected handler(ctx, *found);
        if (take)
            (void)script::set_property(ctx, object, name, JSValueMakeUndefined(ctx));
        return handler;
    }
    std::string m_app = "app.work";
    std::string m_path = "pages/index";
};

class ChannelWorkTest : public PageWorkTest {
protected:
    // Takes the next turn at the moment it is called, so the order in which a test makes its
    // operations is the order in which they are due to run.
    ChannelOp op(std::uint64_t token = 1)
    {
        return { .table = m_table, .key = "k", .token = token, .channel_id = "c1", .turn = m_turns->next(),
            .cancellation = m_cancellation, .document = {} };
    }
    // Without `params` an empty handle is passed, which the open handler receives as `{}`. The
    // acknowledgement is stored as "ok" or as "code:message", so a cancellation with no message
    // reads "BRIDGE_CANCELED:".
    void open(std::string_view handler, std::optional<std::string_view> params = std::nullopt)
    {
        run_channel_open(m_context, op(), global(handler), global("__page"), global("({ id: 'c1' })"),
            params ? global(*params) : script::Protected(),
            [this](ChannelResult const& result) { acks.push_back(result ? "ok" : result.error().code + ":" + result.error().message); });
    }

    std::shared_ptr<FakeChannels> m_table = std::make_shared<FakeChannels>();
    std::shared_ptr<WorkCancellation> m_cancellation = std::make_shared<WorkCancellation>();
    // Must be declared after `m_cancellation`, which its initialiser reads. Operations and turns
    // share that one object, so a single `cancel()` reaches them all.
    std::shared_ptr<ChannelTurns> m_turns = ChannelTurns::create(m_cancellation);
    std::vector<std::string> acks;
};

TEST_F(ChannelWorkTest, FramesRunInOrderAfterTheOpenSettles)
{
    run("globalThis.__channel = { data(d) { __log.push('data:' + d); }, close(e) { __log.push('close:' + e.code + ':' + e.reason); } };");
    // Returning an Error object is not a failure; only a throw or a rejection is. The expected
    // acknowledgement is therefore "ok".
    open("(async (params, channel) => { __log.push('open:' + JSON.stringify(params) + ':' + channel.id); await __sleep(5); __log.push('opened'); return new Error('value'); })");
    run_channel_data(m_context, op(), global("'a'"));
    run_channel_data(m_context, op(), global("'b'"));
    run_channel_close(m_context, op(), "1000", "done");
    ASSERT_TRUE(idle());
    // Both frames and the close were queued while the open was asleep, yet they come after
    // "opened" and in the order they were queued.
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["open:{}:c1","opened","data:a","data:b","close:1000:done"])"));
    EXPECT_EQ(acks, std::vector<std::string> { "ok" });
    EXPECT_EQ(m_table->removed, std::vector<std::string> { "k#1" });
}

TEST_F(ChannelWorkTest, TheOpenHandlerRunsAsAMethodOfThePage)
{
    // An ordinary function, because an arrow function would ignore the `this` it is called with.
    open("(function (params, channel) { __log.push('open this:' + this.name); })");
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["open this:page"])"));
    EXPECT_EQ(acks, std::vector<std::string> { "ok" });
}

TEST_F(ChannelWorkTest, FailedOpensAreAcknowledgedWithTheErrorAndRemoved)
{
    run("globalThis.__channel = { data() { __log.push('data'); } };");
    open("(() => { const e = new Error('denied'); e.code = 'E_DENIED'; throw e; })", "({ x: 1 })");
    ASSERT_TRUE(idle());
    open("(() => { throw new TypeError('plain'); })");
    ASSERT_TRUE(idle());
    open("(() => { throw undefined; })");
    ASSERT_TRUE(idle());
    // A thrown error with a `code` keeps it and its bare message. Without one the code falls back
    // to BRIDGE_INTERNAL_ERROR and the message gains the error's name, as in "TypeError: plain".
    // Throwing undefined still gives a complete error.
    EXPECT_EQ(acks, (std::vector<std::string> { "E_DENIED:denied", "BRIDGE_INTERNAL_ERROR:TypeError: plain",
                        "BRIDGE_INTERNAL_ERROR:JavaScriptCore Error: JavaScript threw a value" }));
    EXPECT_EQ(m_table->removed, (std::vector<std::string> { "k#1", "k#1", "k#1" }));
}

TEST_F(ChannelWorkTest, CancellationDuringTheOpenStopsEveryWaitingOperation)
{
    run("globalThis.__channel = { data() { __log.push('data'); }, close() { __log.push('close'); } };");
    // This open never settles, so the operations behind it can finish only through the
    // cancellation.
    open("(() => new Promise(() => {}))");
    run_channel_data(m_context, op(), global("'a'"));
    run_channel_close(m_context, op(), "c", "r");
    m_cancellation->cancel();
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::array());
    EXPECT_EQ(acks, std::vector<std::string> { "BRIDGE_CANCELED:" });
    // Three operations were pending but two removals are recorded, for the failed open and for the
    // close; a data frame asks for none.
    EXPECT_EQ(m_table->removed, (std::vector<std::string> { "k#1", "k#1" }));
}

TEST_F(ChannelWorkTest, OpensRefusedByAClosedContextAreCancelled)
{
    shutdown_context_tasks(*m_context);
    open("(() => {})");
    // No loop turn comes before this check, so the refusal has to acknowledge the open before the
    // call returns.
    EXPECT_EQ(acks, std::vector<std::string> { "BRIDGE_CANCELED:" });
}

TEST_F(ChannelWorkTest, DataForAnotherOpenIsDroppedAndFailuresAreLogged)
{
    run("globalThis.__channel = { data(d) { __log.push(d); throw new Error('bad data'); } };");
    open("(() => {})");
    // Token 2 does not match the table's live token 1, so no handler is found. The frame vanishes
    // without a log line and does not hold up the next one.
    run_channel_data(m_context, op(2), global("'stale'"));
    run_channel_data(m_context, op(1), global("'fresh'"));
    run_channel_close(m_context, op(), "c", "r"); // no close handler: removed all the same
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["fresh"])"));
    // For a failing data handler the line carries the error's code and not the thrown "bad data".
    EXPECT_EQ(m_logs.lines(log::LogLevel::Error),
        std::vector<std::string> { "pages/index|4|channel 'c1' data handler failed: BRIDGE_INTERNAL_ERROR" });
    EXPECT_EQ(m_table->removed, std::vector<std::string> { "k#1" });
}

TEST_F(ChannelWorkTest, DepartureRunsEveryCloseHandler)
{
    // The doubled braces are fmt escapes for the literal braces of the function body; only the
    // single pair is filled, with "a" and then "b".
    for (auto name : { "a", "b" })
        run_channel_close_on_departure(m_context, {}, global(fmt::format("((e) => {{ __log.push('{}:' + e.code + ':' + e.reason); }})", name)),
            "BRIDGE_CANCELED", "Page terminated");
    ASSERT_TRUE(idle());
    EXPECT_EQ(eval("__log"), json::Value::parse(R"(["a:BRIDGE_CANCELED:Page terminated","b:BRIDGE_CANCELED:Page terminated"])"));
}

}
}
