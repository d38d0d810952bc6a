/*
 * Checks the life of a script context: its typed service slots, shutdown order, separate globals,
 * error reporting, and use from another thread. Most tests share the fixture's runtime and
 * context, and note shutdown calls in a local vector whose order is then compared. The last test
 * builds its own runtime on a worker thread, hands out the loop and a context pointer through a
 * promise, and posts work to that loop. It then quits the loop and joins the worker before
 * checking that posting is refused.
 */
#include "script_fixture.h"

#include <future>
#include <thread>

namespace velmora::script::testing {
namespace {

// Appends its name to the shared vector when its context shuts down. It holds the vector by
// reference, so the vector must outlive the shutdown call.
struct Recorder : ContextService {
    explicit Recorder(std::vector<std::string>& log, std::string name)
        : log(log)
        , name(std::move(name))
    {
    }
    void on_context_shutdown(Context&) override { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
};

struct Other : ContextService { };

using ContextTest = ScriptTest;

TEST_F(ContextTest, ServicesAreTypedSlotsReplacedByTypeAndCreatedOnDemand)
{
    std::vector<std::string> log;
    EXPECT_EQ(m_context->service<Recorder>(), nullptr);
    auto first = std::make_shared<Recorder>(log, "first");
    EXPECT_TRUE(m_context->set_service(first));
    EXPECT_EQ(m_context->service<Recorder>(), first);
    EXPECT_EQ(m_context->service<Other>(), nullptr);

    // Same type as the first service, so it takes over that slot; lookup goes by type and the name
    // plays no part.
    auto second = std::make_shared<Recorder>(log, "second");
    EXPECT_TRUE(m_context->set_service(second));
    EXPECT_EQ(m_context->service<Recorder>(), second);

    int made = 0;
    // The factory runs only when the slot is empty. The second call finds the stored object, so
    // the counter stays at 1 and both pointers are equal.
    auto other = m_context->ensure_service<Other>([&] { ++made; return std::make_shared<Other>(); });
    auto again = m_context->ensure_service<Other>([&] { ++made; return std::make_shared<Other>(); });
    EXPECT_EQ(other, again);
    EXPECT_EQ(made, 1);
    m_context->shutdown(); // while `log` still exists
}

TEST_F(ContextTest, ShutdownRunsHooksThenServicesNewestFirstOnceAndRefusesNewServices)
{
    std::vector<std::string> log;
    // Two distinct types are needed to fill two slots; two plain Recorder objects would replace
    // one another and leave a single entry in the log.
    struct A : Recorder { using Recorder::Recorder; };
    struct B : Recorder { using Recorder::Recorder; };
    m_context->set_service(std::make_shared<A>(log, "service a"));
    m_context->set_service(std::make_shared<B>(log, "service b"));
    // Registered after both services yet run before them, which gives the order hook, b, a. The
    // flag is already set when the hook runs, so it can tell that shutdown has begun.
    m_context->add_shutdown_hook([&](Context& context) {
        log.push_back("hook");
        EXPECT_TRUE(context.is_shutting_down());
        // A service made while the context shuts down is refused, as the app runtime needs.
        EXPECT_FALSE(context.set_service(std::make_shared<Other>()));
    });

    m_context->shutdown();
    // The repeated call must add nothing, so the log still holds three entries.
    m_context->shutdown();
    EXPECT_EQ(log, (std::vector<std::string> { "hook", "service b", "service a" }));
    EXPECT_EQ(m_context->service<A>(), nullptr);
    // With the context closed, even creation on demand yields null, so callers have to handle a
    // null result.
    EXPECT_EQ(m_context->ensure_service<Other>([] { return std::make_shared<Other>(); }), nullptr);
}

TEST_F(ContextTest, EvaluationAfterShutdownFailsAsClosed)
{
    m_context->shutdown();
    auto result = m_context->evaluate("1");
    ASSERT_FALSE(result);
    // The separate kind lets callers tell a closed context from a script that threw, which reports
    // Thrown.
    EXPECT_EQ(result.error().kind, ErrorKind::ContextClosed);
}

TEST_F(ContextTest, RuntimeDestructionShutsLiveContextsDown)
{
    std::vector<std::string> log;
    m_context->set_service(std::make_shared<Recorder>(log, "service"));
    // The test still holds its context while the runtime goes away. The service is notified during
    // the reset, and the context object remains usable for asking its state.
    m_runtime.reset();
    EXPECT_EQ(log, (std::vector<std::string> { "service" }));
    EXPECT_TRUE(m_context->is_shutting_down());
}

TEST_F(ContextTest, OneRuntimePerThread)
{
    // The fixture already has a runtime on this thread, so creation reports failure through its
    // result.
    auto second = Runtime::create();
    EXPECT_FALSE(second);
}

TEST_F(ContextTest, ContextsAreSeparateGlobalsAndKnowTheirHandle)
{
    auto other = m_runtime->create_context({ .name = "other" });
    ASSERT_TRUE(other);
    ASSERT_TRUE(m_context->evaluate("globalThis.marker = 1"));
    // typeof on an undeclared name gives the string "undefined" instead of throwing, so the
    // evaluation succeeds and the text shows that marker did not leak across.
    auto seen = script::evaluate(global_context(**other), "typeof marker");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*to_json(global_context(**other), *seen), "undefined");
    EXPECT_EQ(context_of(ctx()), m_context.get());
    EXPECT_EQ(context_of(global_context(**other)), other->get());
}

TEST_F(ContextTest, EvaluateReportsScriptErrorsWithTheirFields)
{
    auto syntax = m_context->evaluate("(", "app.js");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, ErrorKind::Thrown);
    EXPECT_EQ(syntax.error().name, "SyntaxError");

    // A thrown string has no name or message fields, so the error records the value's type and
    // uses the string itself as its text.
    auto thrown = m_context->evaluate("throw 'plain text'");
    ASSERT_FALSE(thrown);
    ASSERT_TRUE(thrown.error().thrown);
    EXPECT_EQ(thrown.error().thrown->type, ThrownValue::Type::String);
    EXPECT_EQ(thrown.error().text(), "plain text");

    // Values with nothing to read still say what happened; an error object reads as script
    // shows it.
    struct Case {
        char const* source;
        char const* text;
    };
    // The fallback text covers undefined, null, an empty string and objects without a message.
    // Zero is falsy but still prints as "0". A message without a name gets the "Error" prefix, and
    // an Error without a message prints its name with no colon.
    for (auto const& c : { Case { "throw undefined", "JavaScript threw a value" }, Case { "throw null", "JavaScript threw a value" },
             Case { "throw ''", "JavaScript threw a value" }, Case { "throw {}", "JavaScript threw a value" },
             Case { "throw Object.create(null)", "JavaScript threw a value" }, Case { "throw 0", "0" },
             Case { "throw new Error()", "Error" }, Case { "throw { message: 'm' }", "Error: m" } }) {
        SCOPED_TRACE(c.source);
        auto error = m_context->evaluate(c.source);
        ASSERT_FALSE(error);
        EXPECT_EQ(error.error().text(), c.text);
    }
}

}
}

namespace velmora::script::testing {
namespace {

TEST(RuntimeThread, RuntimeOnItsOwnThreadTakesWorkPostedFromOthers)
{
    // The shared pointer keeps the loop object alive after the worker's runtime is gone, which the
    // final post relies on. The context pointer owns nothing and is valid only while the worker's
    // locals exist.
    struct Published {
        std::shared_ptr<EventLoop> loop;
        Context* context; // used only by tasks running on the worker
    };
    std::promise<Published> ready;
    std::promise<json::Value> answer;
    // The runtime is created inside the thread so that this thread owns its loop.
    std::thread worker([&] {
        auto runtime = Runtime::create();
        auto context = (*runtime)->create_context({ .name = "worker" });
        // Publish before run(), which blocks until quit; in the other order the test thread would
        // never receive the loop.
        ready.set_value({ (*runtime)->shared_loop(), context->get() });
        (*runtime)->loop().run();
    });
    auto published_future = ready.get_future();
    ASSERT_EQ(published_future.wait_for(5s), std::future_status::ready);
    auto published = published_future.get();
    EXPECT_FALSE(published.loop->is_owner_thread());

    // Work reaches the context only through its loop, and the reply travels as plain data.
    ASSERT_TRUE(published.loop->post([&] {
        // The callback receives the settled value, 42, and not the promise. A script error is sent
        // as its text, so it shows up as a mismatch below instead of leaving the future
        // unanswered.
        published.context->evaluate_async("Promise.resolve(6 * 7)", "", [&](std::expected<json::Value, ScriptError> value) {
            answer.set_value(value ? *value : json::Value(value.error().text()));
        });
    }));
    auto answer_future = answer.get_future();
    ASSERT_EQ(answer_future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer_future.get(), 42);

    // Quitting makes run() return, and the worker then destroys its context and runtime. The join
    // must come before the last post, or that post could still find the loop open.
    published.loop->quit();
    worker.join();
    EXPECT_FALSE(published.loop->post([] { })); // the runtime closed its loop when it ended
}

}
}
