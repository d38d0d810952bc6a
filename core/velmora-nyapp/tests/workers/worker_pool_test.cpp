#include "workers/worker_fixture.h"

#include <velmora/testing/bounded_child.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/value_conversion.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::nyapp::testing {
namespace {

constexpr char const* COUNTING_LOGIC = R"JS(
globalThis.seen = [];
__registerApp({
  onLaunch(options) { seen.push("launch:" + options.reason + ":" + (this === getApp())); },
  onShow() { seen.push("show"); },
}, '["onLaunch","onShow"]');
)JS";

std::deque<std::size_t> workers(std::initializer_list<std::size_t> list) { return std::deque<std::size_t>(list); }

TEST(LogicWorkerPool, AssignsWorkersInOrderAndRefusesTheSixthApp)
{
    WorkerBed bed;
    ASSERT_EQ(bed.pool->available_workers(), workers({ 0, 1, 2, 3, 4 }));
    std::vector<std::shared_ptr<NyApp>> apps;
    for (std::size_t i = 0; i < 5; ++i) {
        apps.push_back(bed.app("globalThis.ok = 1;"));
        ASSERT_TRUE(bed.pool->create_app_svc(apps.back()));
        EXPECT_EQ(bed.pool->assignment(*apps.back())->worker, i);
    }
    auto sixth = bed.app("globalThis.ok = 1;");
    auto refused = bed.pool->create_app_svc(sixth);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Resource exhausted: No available workers for new mini-app");
    EXPECT_FALSE(bed.pool->assignment(*sixth));
    EXPECT_EQ(sixth->logic_contexts().borrow(), 0u);

    // A second creation for a served instance reuses its worker and sends nothing.
    ASSERT_TRUE(bed.pool->create_app_svc(apps[0]));
    EXPECT_EQ(apps[0]->logic_contexts().borrow(), 1u);
    EXPECT_EQ(bed.pool->available_workers(), workers({}));
}

// A worker whose service task cannot start costs the pool that worker only: it is logged with its
// reason and never assigned, and the apps go to the others in order.
TEST(LogicWorkerPool, AWorkerThatCannotStartIsLeftOutAndTheOthersServe)
{
    LogCapture logs;
    WorkerBed bed { WorkerPoolOptions { .workers = 3,
        .service_start = [](std::size_t worker) -> std::expected<void, std::string> {
            if (worker == 1)
                return std::unexpected(std::string("no room for its engine"));
            return {};
        } } };
    ASSERT_TRUE(bed.pool);
    EXPECT_TRUE(logs.wait_for("Failed to spawn JS worker 1: no room for its engine"));
    EXPECT_EQ(bed.pool->available_workers(), workers({ 0, 2 }));
    std::vector<std::shared_ptr<NyApp>> apps;
    for (std::size_t expected : { 0, 2 }) {
        apps.push_back(bed.app("globalThis.ok = 1;"));
        ASSERT_TRUE(bed.pool->create_app_svc(apps.back()));
        EXPECT_EQ(bed.pool->assignment(*apps.back())->worker, expected);
        EXPECT_EQ(bed.eval(apps.back(), "typeof ok"), EvalReply(R"("number")"));
    }
    auto third = bed.app("globalThis.ok = 1;");
    EXPECT_EQ(bed.pool->create_app_svc(third).error().to_string(), "Resource exhausted: No available workers for new mini-app");
}

// With no worker that starts the pool cannot serve at all, and says so.
TEST(LogicWorkerPool, APoolWhoseWorkersAllFailToStartIsNotBuilt)
{
    auto made = LogicWorkerPool::init({ .workers = 2,
        .service_start = [](std::size_t) -> std::expected<void, std::string> { return std::unexpected(std::string("refused")); } });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "Runtime error: Failed to build the shared worker pool: no worker could be started");
}

// An idle pool warms only the engine of the worker the next app gets: the others would hold
// their compiled scripts and spare contexts for apps that may never come. Giving that worker
// to an app warms the next free one, so the app after it finds its engine warm too.
TEST(LogicWorkerPool, OnlyTheNextFreeWorkerWarmsUpAhead)
{
    LogCapture logs;
    WorkerBed bed { WorkerPoolOptions { .workers = 3, .warm_ahead = 1 } };
    ASSERT_TRUE(logs.wait_for("[Worker 0] Warmed up"));
    auto app = bed.app("globalThis.ok = 1;");
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    EXPECT_EQ(bed.pool->assignment(*app)->worker, 0u);
    ASSERT_TRUE(logs.wait_for("[Worker 1] Warmed up"));
    // Worker 1's warm-up began only after the app took worker 0, and nothing asked worker 2.
    EXPECT_FALSE(logs.contains("[Worker 2] Warmed up"));
    EXPECT_EQ(bed.eval(app, "typeof ok"), EvalReply(R"("number")"));
}

TEST(LogicWorkerPool, IsFreedWithItsWorkersAndAppsWhenItsOwnersGo)
{
    // Apps hold the pool and the pool's workers serve the apps: none of that may keep the
    // others alive once the test bed and its apps are gone.
    std::weak_ptr<LogicWorkerPool> weak_pool;
    std::weak_ptr<NyApp> weak_app;
    {
        WorkerBed bed;
        weak_pool = bed.pool;
        auto app = bed.app("globalThis.ok = 1;");
        weak_app = app;
        ASSERT_TRUE(bed.pool->create_app_svc(app));
        EXPECT_TRUE(bed.eval(app, "ok"));
        // The worker's thread consulted the app's network guard.
        EXPECT_FALSE(bed.eval(app, "fetch('https://example.invalid/').then(() => 1)"));
    }
    EXPECT_TRUE(eventually([&] { return weak_app.expired(); })) << weak_app.use_count();
    EXPECT_TRUE(eventually([&] { return weak_pool.expired(); })) << weak_pool.use_count();
}

// Written to standard error when the last copy of an evaluator goes, which happens once the
// pool's executor has joined its workers and let go of its state.
struct TeardownMark {
    ~TeardownMark() { std::fputs("pool threads finished\n", stderr); }
};

// The process exits with a pool that only its own threads still hold: released on its worker
// just before, held by the message the worker is handling, or held by a message whose script
// never yields, whether it began before the process set out to exit or only after the pool was
// closed. The pool's threads must have ended before the process exits, and their teardown must
// not run into the exit.
enum class HeldBy { NothingAnyMore, AMessage, ASpinningScript, AScriptStartedAfterTheClose };

void exit_with_a_pool_held_by_its_worker(HeldBy held)
{
    // A hang fails the test rather than the whole run.
    ::alarm(30);
    // The evaluator holds the worker until the test has dropped its references, so the message
    // it runs for keeps the last reference to the app, and with it the pool.
    std::promise<void> released;
    auto released_future = released.get_future().share();
    std::weak_ptr<LogicWorkerPool> weak_pool;
    {
        auto mark = std::make_shared<TeardownMark>();
        WorkerBed bed({ .evaluator = [mark, released_future, held](std::shared_ptr<ContextTask> const& task,
                                         std::string script, std::move_only_function<void(EvalReply)> answer) {
            released_future.wait_for(5s);
            if (held == HeldBy::AScriptStartedAfterTheClose)
                std::this_thread::sleep_for(500ms);
            evaluate_for_task(task, std::move(script), std::move(answer));
        } });
        mark.reset();
        auto app = bed.app("globalThis.ok = 1;");
        if (!bed.pool->create_app_svc(app))
            std::exit(2);
        bool const spins = held == HeldBy::ASpinningScript || held == HeldBy::AScriptStartedAfterTheClose;
        bed.pool->eval_app_service(app, spins ? "for (;;) {}" : "ok", [](EvalReply) { });
        weak_pool = bed.pool;
    }
    released.set_value();
    if (held == HeldBy::NothingAnyMore && !eventually([&] { return weak_pool.expired(); }))
        std::exit(3);
    if (held == HeldBy::ASpinningScript)
        std::this_thread::sleep_for(100ms);
    std::exit(0);
}

TEST(LogicWorkerPoolDeathTest, ThePoolsThreadsEndBeforeTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (auto held : { HeldBy::NothingAnyMore, HeldBy::AMessage, HeldBy::ASpinningScript, HeldBy::AScriptStartedAfterTheClose })
        EXPECT_EXIT(exit_with_a_pool_held_by_its_worker(held), ::testing::ExitedWithCode(0), "pool threads finished")
            << static_cast<int>(held);
}

TEST(LogicWorkerPool, RunsTheLogicScriptAndDeliversLifecycleEvents)
{
    WorkerBed bed;
    auto app = bed.app(COUNTING_LOGIC);
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    ASSERT_TRUE(bed.pool->notify_app_event(app, AppServiceEvent::OnLaunch, R"({"reason":"open"})"));
    ASSERT_TRUE(bed.pool->notify_app_event(app, AppServiceEvent::OnShow, std::nullopt));
    auto seen = bed.eval(app, "seen");
    ASSERT_TRUE(seen) << seen.error().to_string();
    EXPECT_EQ(*seen, R"(["launch:open:true","show"])");
    EXPECT_TRUE(eventually([&] { return app->logic_ready().borrow(); }));

    // Evaluation reports script failures as errors, and results as JSON text: an expression
    // first, then once more as statements; numbers as doubles.
    EXPECT_EQ(bed.eval(app, "1 + 1"), EvalReply("2.0"));
    EXPECT_EQ(bed.eval(app, "const n = 4; return n + 1;"), EvalReply("5.0"));
    EXPECT_EQ(bed.eval(app, "await Promise.resolve(1)"), EvalReply("null"));
    EXPECT_EQ(bed.eval(app, "1/0"), EvalReply(std::unexpected(NyAppError::runtime("eval returned invalid number"))));
    EXPECT_FALSE(bed.eval(app, "throw new TypeError('nope')"));
}

TEST(LogicWorkerPool, AnswersWhatItCannotServe)
{
    WorkerBed bed;
    // No assignment: the router drops the evaluation and its reply channel closes.
    auto unassigned = bed.app("globalThis.ok = 1;");
    auto reply = bed.eval(unassigned, "1");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "Channel error: channel closed");

    // Without logic no worker is taken, and a page creation is acknowledged at once.
    auto plain = bed.app("", false);
    EXPECT_TRUE(bed.pool->create_app_svc(plain));
    EXPECT_FALSE(bed.pool->assignment(*plain));
    auto [ack, ack_receiver] = base::make_oneshot<CreatePageResult>();
    EXPECT_TRUE(bed.pool->create_page_svc_with_ack(plain, "pages/home/index", std::nullopt, std::move(ack)));
    EXPECT_EQ(ack_receiver.status(), base::OneShotStatus::Ready);

    // Terminating an instance that never had a worker is complete at once.
    auto termination = bed.pool->terminate_app_svc(unassigned);
    ASSERT_TRUE(termination);
    EXPECT_TRUE((*termination)->is_complete());
    EXPECT_EQ(bed.wait(*termination), WorkerTermination::Outcome {});
}

TEST(LogicWorkerPool, AcknowledgedTerminationsFreeWorkersToTheBack)
{
    LogCapture logs;
    WorkerBed bed;
    std::vector<std::shared_ptr<NyApp>> apps;
    for (int i = 0; i < 5; ++i) {
        apps.push_back(bed.app("globalThis.ok = 1;"));
        ASSERT_TRUE(bed.pool->create_app_svc(apps.back()));
    }
    for (std::size_t freed : { 2u, 4u }) {
        auto termination = bed.pool->terminate_app_svc(apps[freed]);
        ASSERT_TRUE(termination);
        EXPECT_EQ(bed.wait(*termination), WorkerTermination::Outcome {});
        EXPECT_FALSE(bed.pool->assignment(*apps[freed]));
        EXPECT_EQ(apps[freed]->logic_contexts().borrow(), 0u);
    }
    EXPECT_EQ(bed.pool->available_workers(), workers({ 2, 4 }));
    EXPECT_TRUE(logs.contains("Terminate ACK received"));
    EXPECT_TRUE(logs.contains("Released dedicated worker 2 from app " + apps[2]->appid()));

    auto next = bed.app("globalThis.ok = 1;");
    auto after = bed.app("globalThis.ok = 1;");
    ASSERT_TRUE(bed.pool->create_app_svc(next));
    ASSERT_TRUE(bed.pool->create_app_svc(after));
    EXPECT_EQ(bed.pool->assignment(*next)->worker, 2u);
    EXPECT_EQ(bed.pool->assignment(*after)->worker, 4u);
    // The reused worker serves the new instance's own logic.
    EXPECT_EQ(bed.eval(next, "typeof ok"), EvalReply(R"("number")"));
}

// A worker readies a context while it has nothing to do; an app given it sees a context of its
// own, made for it: none of an earlier app's globals, and its time counting from its start.
TEST(LogicWorkerPool, AnAppsContextIsItsOwnWhenTheWorkerMadeItAhead)
{
    WorkerBed bed { WorkerPoolOptions { .workers = 1 } };
    auto start = [&](std::shared_ptr<NyApp> const& app) {
        // Time for the idle worker to ready its next context.
        std::this_thread::sleep_for(200ms);
        auto const asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(bed.pool->create_app_svc(app));
        auto stamp = bed.eval(app, "new Event('x').timeStamp");
        auto const since = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_TRUE(stamp) << stamp.error().to_string();
        // Date.now() counts whole milliseconds.
        EXPECT_LE(std::stod(*stamp), since + 1);
    };
    auto first = bed.app("globalThis.left = 1;");
    start(first);
    EXPECT_EQ(bed.eval(first, "typeof left"), EvalReply(R"("number")"));
    auto termination = bed.pool->terminate_app_svc(first);
    ASSERT_TRUE(termination);
    EXPECT_EQ(bed.wait(*termination), WorkerTermination::Outcome {});

    auto next = bed.app("globalThis.mine = 1;");
    start(next);
    EXPECT_EQ(bed.eval(next, "[typeof left, typeof mine]"), EvalReply(R"(["undefined","number"])"));
}

TEST(LogicWorkerPool, TerminationInterruptsAnEndlessLoopAndReusesTheWorker)
{
    WorkerBed bed;
    auto stuck = bed.app(R"JS(__registerApp({ onShow() { while (true) {} } });)JS");
    ASSERT_TRUE(bed.pool->create_app_svc(stuck));
    ASSERT_TRUE(bed.pool->notify_app_event(stuck, AppServiceEvent::OnShow, std::nullopt));
    auto worker = bed.pool->assignment(*stuck)->worker;

    auto termination = bed.pool->terminate_app_svc(stuck);
    ASSERT_TRUE(termination);
    // Well within the acknowledgement deadline of 3 s, which the pool enforces on its own.
    EXPECT_EQ(bed.wait(*termination, 10s), WorkerTermination::Outcome {});
    EXPECT_EQ(bed.pool->available_workers().back(), worker);

    // No interruption leaks into the next app on that worker.
    std::vector<std::shared_ptr<NyApp>> fillers;
    for (std::size_t i = 0; i < 4; ++i) {
        fillers.push_back(bed.app("globalThis.ok = 1;"));
        ASSERT_TRUE(bed.pool->create_app_svc(fillers.back()));
    }
    auto next = bed.app(R"JS(let n = 0; for (let i = 0; i < 3e6; ++i) n += i; globalThis.total = n;)JS");
    ASSERT_TRUE(bed.pool->create_app_svc(next));
    EXPECT_EQ(bed.pool->assignment(*next)->worker, worker);
    EXPECT_EQ(bed.eval(next, "total"), EvalReply("4499998500000.0"));
}

// Evaluations sent while the worker is busy, so that they wait in its queue together; each
// answer is kept under the position of its request.
class QueuedEvaluations {
public:
    QueuedEvaluations(WorkerBed& bed, std::shared_ptr<NyApp> app)
        : m_bed(bed)
        , m_app(std::move(app))
    {
        // The worker spins for a while, so that everything sent meanwhile queues up behind it.
        send("{ const end = Date.now() + 150; while (Date.now() < end) {} 0 }");
    }
    void send(std::string code)
    {
        std::size_t const index = m_sent++;
        m_bed.pool->eval_app_service(m_app, std::move(code), [this, index](EvalReply reply) {
            std::lock_guard lock(m_mutex);
            m_replies.emplace(index, std::move(reply));
            m_arrived.notify_all();
        });
    }
    // Every answer after the spinning one, in request order; empty after 10 s without them.
    std::vector<EvalReply> wait()
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, 10s, [&] { return m_replies.size() == m_sent; }))
            return {};
        std::vector<EvalReply> replies;
        for (std::size_t i = 1; i < m_sent; ++i)
            replies.push_back(m_replies.at(i));
        return replies;
    }

private:
    WorkerBed& m_bed;
    std::shared_ptr<NyApp> m_app;
    std::size_t m_sent = 0;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<std::size_t, EvalReply> m_replies;
};

TEST(LogicWorkerPool, QueuedEvaluationsRunInOrderEachWithItsOwnOutcome)
{
    WorkerBed bed;
    auto app = bed.app("globalThis.count = 0;");
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    ASSERT_EQ(bed.eval(app, "count"), EvalReply("0.0"));

    QueuedEvaluations queued(bed, app);
    for (auto const* code : {
             "++count",
             "throw new TypeError('nope')",
             "++count",
             // Promise work a snippet starts is done before the next snippet runs.
             "Promise.resolve().then(() => 0).then(() => { globalThis.late = count; }); 'queued'",
             "late",
             // A snippet whose value is still pending does not hold up the ones after it.
             "new Promise((resolve) => { globalThis.release = resolve; })",
             "release(count * 10), ++count",
             "(",
             "({ count, list: [1, 'a'] })",
             "count",
         })
        queued.send(code);
    auto replies = queued.wait();
    ASSERT_EQ(replies.size(), 10u);
    EXPECT_EQ(replies[0], EvalReply("1.0"));
    ASSERT_FALSE(replies[1]);
    EXPECT_EQ(replies[1].error().to_string(), "JavaScriptCore Error: TypeError: nope");
    EXPECT_EQ(replies[2], EvalReply("2.0"));
    EXPECT_EQ(replies[3], EvalReply(R"("queued")"));
    EXPECT_EQ(replies[4], EvalReply("2.0"));
    EXPECT_EQ(replies[5], EvalReply("20.0"));
    EXPECT_EQ(replies[6], EvalReply("3.0"));
    EXPECT_FALSE(replies[7]);
    EXPECT_EQ(replies[8], EvalReply(R"({"count":3,"list":[1,"a"]})"));
    EXPECT_EQ(replies[9], EvalReply("3.0"));
}

TEST(LogicWorkerPool, AnInterruptedEvaluationLeavesTheQueuedOnesAnswered)
{
    // The pool interrupts a terminating app's script after the default grace of 1 s, long
    // after the spinning snippet has ended and the endless one has begun.
    WorkerBed bed;
    auto app = bed.app("globalThis.count = 0;");
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    ASSERT_EQ(bed.eval(app, "count"), EvalReply("0.0"));

    QueuedEvaluations queued(bed, app);
    queued.send("++count");
    queued.send("for (;;) {}");
    queued.send("++count");
    queued.send("count");
    // The termination queues behind them; the pool interrupts the endless loop when the
    // worker does not acknowledge in time.
    auto termination = bed.pool->terminate_app_svc(app);
    ASSERT_TRUE(termination);
    auto replies = queued.wait();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0], EvalReply("1.0"));
    EXPECT_FALSE(replies[1]);
    EXPECT_EQ(replies[2], EvalReply("2.0"));
    EXPECT_EQ(replies[3], EvalReply("2.0"));
    EXPECT_EQ(bed.wait(*termination, 10s), WorkerTermination::Outcome {});
}

TEST(LogicWorkerPool, AnUnacknowledgedWorkerIsQuarantinedUntilItsLateAcknowledgement)
{
    LogCapture logs;
    // The deadline passes before the pool interrupts the script, long enough before it that the
    // worker is still quarantined when the next app asks for one on a loaded machine (with 400 ms
    // between them the test's own thread sometimes came back only after the late acknowledgement).
    WorkerBed bed({ .workers = 1, .termination_ack_timeout = 200ms, .interrupt_grace = 3s });
    auto stuck = bed.app(R"JS(__registerApp({ onShow() { while (true) {} } });)JS");
    ASSERT_TRUE(bed.pool->create_app_svc(stuck));
    ASSERT_TRUE(bed.pool->notify_app_event(stuck, AppServiceEvent::OnShow, std::nullopt));

    auto termination = bed.pool->terminate_app_svc(stuck);
    ASSERT_TRUE(termination);
    auto outcome = bed.wait(*termination);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().to_string(), "Runtime error: Worker termination ACK timed out");
    EXPECT_FALSE(bed.pool->assignment(*stuck));
    EXPECT_TRUE(logs.contains("Terminate ACK timeout; quarantining worker 0"));

    auto other = bed.app("globalThis.ok = 1;");
    auto refused = bed.pool->create_app_svc(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "No available workers for new mini-app");

    ASSERT_TRUE(logs.wait_for("Released quarantined worker 0 after late ACK for app " + stuck->appid(), 10s));
    EXPECT_EQ(bed.pool->available_workers(), workers({ 0 }));
    EXPECT_TRUE(bed.pool->create_app_svc(other));
}

TEST(LogicWorkerPool, CreatingAgainBeforeTheAcknowledgementReactivatesTheWorker)
{
    LogCapture logs;
    WorkerBed bed;
    // The worker stays busy long enough for both calls to happen before it acknowledges.
    auto app = bed.app(R"JS(
globalThis.generation = (globalThis.generation || 0) + 1;
__registerApp({ onShow() { const end = Date.now() + 300; while (Date.now() < end) {} } });)JS");
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    ASSERT_TRUE(bed.pool->notify_app_event(app, AppServiceEvent::OnShow, std::nullopt));
    auto worker = bed.pool->assignment(*app)->worker;
    auto free_before = bed.pool->available_workers();

    auto termination = bed.pool->terminate_app_svc(app);
    ASSERT_TRUE(termination);
    // Terminating again while the first is pending hands out the same termination.
    EXPECT_EQ(*bed.pool->terminate_app_svc(app), *termination);
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    EXPECT_EQ(bed.pool->assignment(*app)->state, WorkerAssignment::State::Active);

    auto outcome = bed.wait(*termination);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text(), "Worker termination was superseded");
    EXPECT_TRUE(logs.contains("Reactivating worker for app " + app->appid()));
    EXPECT_EQ(bed.pool->assignment(*app)->worker, worker);
    EXPECT_EQ(bed.pool->available_workers(), free_before);
    // The worker ended the old context and created a fresh one behind it.
    EXPECT_EQ(bed.eval(app, "generation"), EvalReply("1.0"));
    EXPECT_EQ(app->logic_contexts().borrow(), 1u);
}

TEST(LogicWorkerPool, ACancelledSessionCannotStartLogic)
{
    WorkerBed bed;
    auto app = bed.app("globalThis.ok = 1;");
    ASSERT_TRUE(bed.pool->create_app_svc(app));
    app->session().signal_shutdown();
    auto refused = bed.pool->create_app_svc(app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Runtime error: Cannot start a terminated NyApp session");
}

TEST(LogicWorkerPool, MessagesFromManyThreadsArriveInOrderPerSender)
{
    // A roomy queue takes the messages straight from their senders; a small one keeps filling,
    // which sends them through the pool's router and back to the direct way in turn.
    for (std::size_t capacity : { std::size_t(512), std::size_t(3) }) {
        SCOPED_TRACE(capacity);
        WorkerBed bed({ .queue_capacity = capacity });
        auto app = bed.app(R"JS(
globalThis.got = {};
globalThis.bad = 0;
__registerApp({});)JS");
        ASSERT_TRUE(bed.pool->create_app_svc(app));
        ASSERT_TRUE(bed.eval(app, R"(ny.__probe = 1; 1)"));
        constexpr int SENDERS = 4, EACH = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < SENDERS; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < EACH; ++i)
                    bed.pool->eval_app_service(app,
                        "if ((got[" + std::to_string(t) + "] ?? -1) !== " + std::to_string(i - 1) + ") bad++; got["
                            + std::to_string(t) + "] = " + std::to_string(i) + ";",
                        [](EvalReply) { });
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(bed.eval(app, "[bad, Object.values(got)]", 20s), EvalReply("[0,[199,199,199,199]]"));
    }
}

}
}

namespace velmora::nyapp::testing {
namespace {

TEST(LogicWorkerPool, AnAppFloodedPastItsQueueHoldsUpNoOtherApp)
{
    constexpr std::size_t CAPACITY = 4, OVERFLOW = 8, SENT = 20;
    WorkerBed bed({ .interrupt_grace = 50ms, .queue_capacity = CAPACITY, .overflow_capacity = OVERFLOW });
    auto stuck = bed.app(R"JS(globalThis.seen = []; __registerApp({});)JS");
    auto other = bed.app(R"JS(globalThis.ok = 1; __registerApp({});)JS");
    ASSERT_TRUE(bed.pool->create_app_svc(stuck));
    ASSERT_TRUE(bed.pool->create_app_svc(other));
    ASSERT_EQ(bed.eval(stuck, "1"), EvalReply("1.0"));
    ASSERT_EQ(bed.eval(other, "ok"), EvalReply("1.0"));

    // The stuck app's script never yields; everything sent to it afterwards queues up.
    LogCapture logs;
    bed.pool->eval_app_service(stuck, "console.log('spinning from now on'); while (true) {}", [](EvalReply) { });
    ASSERT_TRUE(logs.wait_for("spinning from now on"));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::optional<EvalReply>> replies(SENT);
    for (std::size_t i = 0; i < SENT; ++i)
        bed.pool->eval_app_service(stuck, "seen.push(" + std::to_string(i) + ")", [&, i](EvalReply reply) {
            std::lock_guard lock(mutex);
            replies[i] = std::move(reply);
            arrived.notify_all();
        });

    // The other app answers while the stuck one holds its worker.
    EXPECT_EQ(bed.eval(other, "ok + 1", 10s), EvalReply("2.0"));
    EXPECT_EQ(bed.eval(other, "ok + 2", 10s), EvalReply("3.0"));

    // What found no room was answered at once; it is the tail, so the queued ones keep their
    // order.
    std::size_t const refused = SENT - CAPACITY - OVERFLOW;
    auto full = "Resource exhausted: Logic queue of app " + stuck->appid() + " is full";
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] {
            return std::count_if(replies.begin(), replies.end(), [](auto const& reply) { return reply.has_value(); })
                == static_cast<std::ptrdiff_t>(refused);
        }));
        for (std::size_t i = 0; i < SENT; ++i) {
            SCOPED_TRACE(i);
            if (i < SENT - refused) {
                EXPECT_FALSE(replies[i].has_value());
            } else {
                ASSERT_TRUE(replies[i].has_value());
                ASSERT_FALSE(*replies[i]);
                EXPECT_EQ(replies[i]->error().to_string(), full);
            }
        }
    }

    // Ending the stuck app frees its worker; the queued messages are answered on the way.
    auto termination = bed.pool->terminate_app_svc(stuck);
    ASSERT_TRUE(termination);
    EXPECT_EQ(bed.wait(*termination, 10s), WorkerTermination::Outcome {});
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] {
        return std::all_of(replies.begin(), replies.end(), [](auto const& reply) { return reply.has_value(); });
    }));
}

}
}

namespace velmora::nyapp::testing {
namespace {

TEST(LogicWorkerPool, TerminationStopsEndlessMicrotaskChainsAndTheWorkerServesAgain)
{
    for (auto const* chain : {
             "function f() { queueMicrotask(f) } f();",
             "function f() { Promise.resolve().then(f) } f();",
             "(async () => { const kept = []; for (;;) { kept.push({ at: kept.length }); await null } })();",
         }) {
        SCOPED_TRACE(chain);
        WorkerBed bed({ .interrupt_grace = 50ms });
        auto stuck = bed.app(std::string("__registerApp({ onShow() { ") + chain + " } });");
        ASSERT_TRUE(bed.pool->create_app_svc(stuck));
        ASSERT_TRUE(bed.pool->notify_app_event(stuck, AppServiceEvent::OnShow, std::nullopt));
        auto worker = bed.pool->assignment(*stuck)->worker;

        auto termination = bed.pool->terminate_app_svc(stuck);
        ASSERT_TRUE(termination);
        // Acknowledged, not quarantined after the deadline of 3 s.
        EXPECT_EQ(bed.wait(*termination, 10s), WorkerTermination::Outcome {});
        EXPECT_EQ(bed.pool->available_workers().back(), worker);

        // Every worker admits an app again, the one that was stuck among them.
        std::vector<std::shared_ptr<NyApp>> apps;
        for (std::size_t i = 0; i < bed.pool->worker_count(); ++i) {
            apps.push_back(bed.app("globalThis.ok = 1;"));
            ASSERT_TRUE(bed.pool->create_app_svc(apps.back()));
        }
        EXPECT_EQ(bed.pool->assignment(*apps.back())->worker, worker);
        EXPECT_EQ(bed.eval(apps.back(), "ok"), EvalReply("1.0"));
    }
}

}
}

namespace velmora::nyapp::testing {
namespace {

TEST(LogicWorkerPool, AnAppPastItsHeapLimitIsStoppedWhileAnotherAnswers)
{
    LogCapture logs;
    WorkerBed bed({ .logic_heap_limit = std::size_t(64) << 20 });
    // About 320 MB in a few large arrays, then a loop that never ends.
    auto bomb = bed.app(R"JS(__registerApp({ onShow() {
        const kept = [];
        for (let i = 0; i < 40; ++i) kept.push(new Array(1e6).fill(1.5));
        globalThis.kept = kept;
        while (true) {}
    } });)JS");
    auto other = bed.app("globalThis.ok = 1;");
    ASSERT_TRUE(bed.pool->create_app_svc(bomb));
    ASSERT_TRUE(bed.pool->create_app_svc(other));
    auto const worker = bed.pool->assignment(*bomb)->worker;
    ASSERT_TRUE(bed.pool->notify_app_event(bomb, AppServiceEvent::OnShow, std::nullopt));
    EXPECT_EQ(bed.eval(other, "ok"), EvalReply("1.0"));

    auto const line = fmt::format("[Worker {}] Logic exceeded its heap limit of 64 MB (", worker);
    EXPECT_TRUE(eventually([&] {
        auto all = logs.messages();
        return std::any_of(all.begin(), all.end(), [&](auto const& text) { return text.starts_with(line); });
    }, 20s));
    EXPECT_EQ(bed.eval(bomb, "1", 10s), EvalReply(std::unexpected(NyAppError::runtime("logic runtime is not ready for " + bomb->appid()))));
    EXPECT_EQ(bed.eval(other, "ok + 1"), EvalReply("2.0"));
}

// The heap is counted when a worker's loop falls quiet, and at the end of a task once a count
// has waited a whole interval: an app that fills its heap while it loads and then waits is
// stopped, and so is one whose timers keep the loop busy without a quiet moment.
TEST(LogicWorkerPool, AnAppPastItsHeapLimitIsStoppedWhetherItsWorkerIsQuietOrBusy)
{
    struct Case {
        char const* name;
        char const* logic;
    };
    Case const cases[] = {
        { "filled while loading, then quiet",
            "globalThis.kept = []; for (let i = 0; i < 40; ++i) kept.push(new Array(1e6).fill(1.5));" },
        { "filled by a timer that never lets the loop rest",
            "globalThis.kept = []; setInterval(() => { if (kept.length < 40) kept.push(new Array(1e6).fill(1.5)); }, 0);" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        WorkerBed bed({ .logic_heap_limit = std::size_t(64) << 20 });
        auto app = bed.app(c.logic);
        ASSERT_TRUE(bed.pool->create_app_svc(app));
        auto const worker = bed.pool->assignment(*app)->worker;
        auto const line = fmt::format("[Worker {}] Logic exceeded its heap limit of 64 MB (", worker);
        EXPECT_TRUE(eventually([&] {
            auto all = logs.messages();
            return std::any_of(all.begin(), all.end(), [&](auto const& text) { return text.starts_with(line); });
        }, 20s));
        EXPECT_EQ(bed.eval(app, "1", 10s), EvalReply(std::unexpected(NyAppError::runtime("logic runtime is not ready for " + app->appid()))));
    }
}

// The memory of an app stopped for its heap is collected once the pool has let the app go:
// the next app on its worker is not stopped for it.
TEST(LogicWorkerPool, TheHeapOfAStoppedAppIsGivenBackToTheWorker)
{
    LogCapture logs;
    WorkerBed bed({ .workers = 1, .logic_heap_limit = std::size_t(64) << 20 });
    auto bomb = bed.app("globalThis.kept = []; const grow = () => { for (let i = 0; i < 1e4; ++i) kept.push({ i }); "
                        "kept.push(new Array(1e5).fill(1.5)); return Promise.resolve().then(grow); }; grow();");
    ASSERT_TRUE(bed.pool->create_app_svc(bomb));
    auto const line = std::string("[Worker 0] Logic exceeded its heap limit of 64 MB (");
    auto const stops = [&] {
        auto all = logs.messages();
        return std::count_if(all.begin(), all.end(), [&](auto const& text) { return text.starts_with(line); });
    };
    ASSERT_TRUE(eventually([&] { return stops() == 1; }, 20s));
    auto termination = bed.pool->terminate_app_svc(bomb);
    ASSERT_TRUE(termination);
    bed.wait(*termination);
    auto calm = bed.app("globalThis.small = [1, 2, 3];");
    ASSERT_TRUE(bed.pool->create_app_svc(calm));
    // The next app works on for over a second, through several looks at the heap.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(bed.eval(calm, "small.length"), EvalReply("3.0"));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(stops(), 1);
}

}
}

namespace velmora::nyapp::testing {
namespace {

// Untouched array buffers take no resident memory, only address space, and the engine takes
// every app's buffers from one reserved range of the process: an app that allocates them in a
// loop until it is stopped must leave room for the others. Its neighbour and an app created
// after the stop allocate as they would have before.
TEST(LogicWorkerPool, AnAppStoppedForItsArrayBuffersLeavesTheOthersTheirMemory)
{
    LogCapture logs;
    // Each app has a worker of its own.
    WorkerBed bed({ .workers = 3 });
    auto bomb = bed.app(R"JS(__registerApp({ onShow() {
        globalThis.kept = [];
        while (true) kept.push(new ArrayBuffer(16 << 20));
    } });)JS");
    auto neighbour = bed.app("globalThis.ready = 1;");
    ASSERT_TRUE(bed.pool->create_app_svc(bomb));
    ASSERT_TRUE(bed.pool->create_app_svc(neighbour));
    auto const worker = bed.pool->assignment(*bomb)->worker;
    ASSERT_TRUE(bed.pool->notify_app_event(bomb, AppServiceEvent::OnShow, std::nullopt));
    auto const line = fmt::format("[Worker {}] Logic exceeded its heap limit of 1024 MB (", worker);
    ASSERT_TRUE(eventually([&] {
        auto all = logs.messages();
        return std::any_of(all.begin(), all.end(), [&](auto const& text) { return text.starts_with(line); });
    }));
    auto const allocate = "(() => { const held = []; for (let i = 0; i < 8; ++i) held.push(new ArrayBuffer(16 << 20)); "
                          "return held.length * held[0].byteLength; })()";
    auto const shown = [](EvalReply const& reply) { return reply ? *reply : reply.error().to_string(); };
    EXPECT_EQ(shown(bed.eval(neighbour, allocate)), "134217728.0");
    auto later = bed.app("globalThis.ready = 1;");
    auto created = bed.pool->create_app_svc(later);
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(shown(bed.eval(later, allocate)), "134217728.0");
}

// In a process whose address space is bounded the engine reserves no range of its own, and the
// buffers take the process's: the app is stopped before it takes all of it, and its neighbour
// still allocates. In a child that may grow by 6 GiB, this program started anew: a fork copies
// the engine of the earlier tests without its threads, and can copy a lock one of them held.
TEST(LogicWorkerPool, AnAppAllocatingArrayBuffersInABoundedProcessLeavesItsNeighbourRoom)
{
    auto const outcome = velmora::testing::run_anew_with_address_space(std::size_t(6) << 30, [] () -> std::string {
        LogCapture logs;
        WorkerBed bed({ .workers = 2 });
        auto bomb = bed.app(R"JS(__registerApp({ onShow() {
            globalThis.kept = [];
            while (true) kept.push(new ArrayBuffer(16 << 20));
        } });)JS");
        auto neighbour = bed.app("globalThis.ready = 1;");
        if (!bed.pool->create_app_svc(bomb) || !bed.pool->create_app_svc(neighbour))
            return "the apps did not start";
        auto const line = fmt::format("[Worker {}] Logic exceeded its heap limit of 1024 MB (", bed.pool->assignment(*bomb)->worker);
        if (!bed.pool->notify_app_event(bomb, AppServiceEvent::OnShow, std::nullopt))
            return "the app was not shown";
        bool const stopped = eventually([&] {
            auto all = logs.messages();
            return std::any_of(all.begin(), all.end(), [&](auto const& text) { return text.starts_with(line); });
        });
        if (!stopped)
            return "the app was not stopped";
        auto reply = bed.eval(neighbour, "new ArrayBuffer(16 << 20).byteLength");
        return reply && *reply == "16777216.0" ? std::string() : "the neighbour answered " + (reply ? *reply : reply.error().to_string());
    }, 3 * NEVER);
    EXPECT_EQ(outcome, "");
}

}
}
