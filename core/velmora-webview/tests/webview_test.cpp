/*
 * Drives the web view layer through its free functions, sessions and view handles, with a fake
 * backend in place of a platform view. The fixture marks the test thread as the main thread,
 * installs a new backend and creates views by tag. The tests then play the platform's part by
 * handing in script messages, navigation signals and policy questions. Results are read from the
 * backend's records, a recording delegate or the answers returned. Views stay registered by tag
 * across calls, so the fixture destroys what is left after each test, while the two death tests
 * shut the host executor down in a child process.
 */
#include "fake_backend.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/platform/main_thread.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/json/text.h>
#include <velmora/webview/async_wait.h>
#include <velmora/webview/ingress.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/session.h>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include <unistd.h>

using namespace velmora::webview;
using namespace velmora::webview::testing;
using namespace std::chrono_literals;

namespace {

// Message bodies and navigation events are stored under the mutex, because messages can be
// delivered on another thread. The log lines and restored URLs are stored without it, and the test
// that fills them reads them on its own thread straight after the call that produced them.
struct RecordingDelegate : WebViewDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    std::vector<NavigationEvent> events;
    std::vector<std::pair<velmora::log::LogLevel, std::string>> logs;
    std::vector<std::string> restored;
    // Runs before the message is stored and without the mutex held. A hook may therefore block the
    // delivery, or send a further message from inside it, and the message it is handling does not
    // count in wait_messages until it returns.
    std::function<void(std::string const&)> on_message;
    bool where_received = false;

    void on_navigation_event(NavigationEvent const& e) override
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    void on_web_content_process_terminated(NativeWebViewId, bool) override { }
    void on_document_restored(NativeWebViewId, std::string const& url) override { restored.push_back(url); }
    void handle_post_message(IncomingWebMessage message) override
    {
        if (on_message)
            on_message(message.body);
        {
            std::lock_guard lock(mutex);
            messages.push_back(message.body);
        }
        changed.notify_all();
    }
    // The answer selects the delivery thread: with true the message is handled on the thread that
    // called receive_script_message, with false on another one.
    bool takes_messages_where_received() const override { return where_received; }
    void log(velmora::log::LogLevel level, std::string const& message) override { logs.emplace_back(level, message); }

    // Returns at once if enough messages are already stored, since the condition is checked before
    // sleeping, and returns false after five seconds. It accepts more than count, so a test that
    // must rule out an extra message has to check for that itself.
    bool wait_messages(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return messages.size() >= count; });
    }
};

class WebViewLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With this thread marked as main, a creation asked from it is built without running the
        // main loop. That is why create() can wait for the view on the same thread that has to
        // build it.
        velmora::platform::mark_main_thread();
        backend = std::make_shared<FakeBackend>();
        install_backend(backend);
    }
    void TearDown() override
    {
        // Each tag is looked up again so that the instance passed is the one now registered, as a
        // destroy with another instance leaves the tag alone. A view left behind would be reused
        // by, or would refuse, a later creation under its tag.
        for (auto const& tag : list_webviews())
            destroy_webview_if_matches(tag, find_webview(tag));
    }

    // The result has two layers: the outer one is empty when the time ran out, the inner one holds
    // an error when the creation failed. Both become a null pointer here, so tests that look at
    // the error call create_webview_session themselves.
    std::shared_ptr<WebView> create(std::string const& tag, WebViewCreateOptions options = {})
    {
        auto session = create_webview_session(tag, std::move(options));
        auto result = session.wait_ready(1s);
        if (!result || !*result)
            return nullptr;
        return **result;
    }

    // New for each test, so its requests and records start empty and requests[0] is the first view
    // the test built. Tests also use it to make a creation fail or to change how a view's record
    // answers.
    std::shared_ptr<FakeBackend> backend;
};

}

namespace {

// A creation whose main-thread step never runs, as after the application's main loop ended: a
// host task waiting ten minutes for it lets go once the host executor shuts down at exit, or
// the exit's join would wait it out. An alarm fails the child instead of letting it hang.
[[noreturn]] void quit_while_a_task_waits_for_a_web_view()
{
    ::alarm(60);
    install_backend(std::make_shared<FakeBackend>());
    std::promise<void> waiting;
    // Starts as true, which gives exit code 1, so the child succeeds only if the task got past its
    // wait and stored that no result came. A shutdown that returned without the task finishing
    // would leave it true.
    std::atomic<bool> settled { true };
    velmora::base::host_executor()->spawn_blocking([&] {
        auto session = create_webview_session("app.quit:pages/index#6f1c1f0e-0000-4000-8000-000000000001#1", {});
        // Signalled from inside the task, so the shutdown cannot begin before the task has
        // started. It may still begin just before or during the wait below, and the wait has to
        // end in either case.
        waiting.set_value();
        settled = session.wait_ready(10min).has_value();
    });
    waiting.get_future().wait();
    velmora::base::shut_host_executor_down();
    // Ends the child without running static destructors or exit handlers, so the exit code depends
    // on the stored flag and not on what further teardown would do.
    std::_Exit(settled ? 1 : 0);
}

}

TEST(WebViewSessionDeathTest, AWaitForACreationThatCannotRunEndsWhenTheProcessQuits)
{
    // In this style GoogleTest runs the test binary anew for the child instead of going on from a
    // plain fork, so threads and locks of the parent process are not carried over half-way.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_while_a_task_waits_for_a_web_view(), ::testing::ExitedWithCode(0), "");
}

namespace {

// A worker waiting for an answer the main thread never gives once its loop has ended (a browser
// tool's check waits up to its 60-second time-out): the exit's shutdown ends the wait before it
// joins the worker. An alarm fails the child instead of letting it hang.
[[noreturn]] void quit_while_a_worker_waits_for_a_main_thread_answer()
{
    ::alarm(60);
    // The sender stays in channel.first until the process ends. The receiver therefore never sees
    // its sender go away, and a wait that ends with Pending was not ended by a lost answer.
    auto channel = velmora::base::make_oneshot<int>();
    std::promise<void> waiting;
    // Starts as false, so a worker that was not released gives exit code 1. The ten-minute limit
    // cannot produce a success either, because the alarm ends the child after sixty seconds.
    std::atomic<bool> let_go { false };
    velmora::base::host_executor()->spawn_blocking([&] {
        waiting.set_value();
        let_go = velmora::webview::wait_for_main_thread(channel.second, 10min) == velmora::base::OneShotStatus::Pending;
    });
    waiting.get_future().wait();
    velmora::base::shut_host_executor_down();
    std::_Exit(let_go ? 0 : 1);
}

}

TEST(WebViewAsyncDeathTest, AWaitForAMainThreadAnswerEndsWhenTheProcessQuits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_while_a_worker_waits_for_a_main_thread_answer(), ::testing::ExitedWithCode(0), "");
}

// Until then an answer, or its loss, ends the wait at once.
TEST(WebViewAsync, AWaitForAMainThreadAnswerEndsWithTheAnswerOrItsLoss)
{
    // The two ways the sending side can end: a value sent is heard as Ready, and a sender
    // destroyed without sending is heard as Closed.
    struct Case {
        char const* name;
        bool answers;
        velmora::base::OneShotStatus heard;
    };
    for (auto const& c : { Case { "answered", true, velmora::base::OneShotStatus::Ready },
             Case { "dropped unanswered", false, velmora::base::OneShotStatus::Closed } }) {
        auto channel = velmora::base::make_oneshot<int>();
        // The sender is moved into the thread's function and is destroyed with it. In the second
        // case that destruction is the whole event under test; a sender left in channel.first
        // would keep the channel open for the full ten minutes.
        std::thread main_thread([&c, sender = std::move(channel.first)]() mutable {
            // Gives the waiting side time to get into its wait, so that the answer or the loss has
            // to wake it and is not simply found there.
            std::this_thread::sleep_for(50ms);
            if (c.answers)
                sender.send(7);
        });
        auto const began = std::chrono::steady_clock::now();
        EXPECT_EQ(velmora::webview::wait_for_main_thread(channel.second, 10min), c.heard) << c.name;
        // Half the time-out is a loose bound on purpose of telling the two outcomes apart: a wait
        // that ended early passes even on a very slow machine, and one that ran its ten minutes
        // fails.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5min) << c.name;
        main_thread.join();
    }
}

// Continuations of creations hold no thread while they wait: more of them than the host
// executor has workers leave a host task answered at once; each hears its view once the main
// thread built it, off the main thread, and one whose time ran out hears nothing.
TEST_F(WebViewLayer, ContinuationsWaitForTheirViewsWithoutAHostWorker)
{
    auto executor = velmora::base::host_executor();
    // Two more than the workers, so if each waiting continuation held a worker, none would be left
    // for the task spawned further down and its two-second wait would fail.
    auto const count = executor->worker_count() + 2;
    struct Heard {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<SessionResult>> results;
        bool on_main_thread = false;
    };
    auto heard = std::make_shared<Heard>();
    // Holds the shared state by value, so a continuation that runs after the test has returned
    // early from a failed assertion still finds it alive. The main-thread flag stays set once one
    // continuation has run there.
    auto listen = [heard](std::optional<SessionResult> result) {
        std::lock_guard lock(heard->mutex);
        heard->on_main_thread = heard->on_main_thread || velmora::platform::is_main_thread();
        heard->results.push_back(std::move(result));
        heard->changed.notify_all();
    };
    // Asked off the main thread, the views are built only when this thread runs the main loop.
    std::thread([&] {
        for (std::size_t index = 0; index < count; ++index)
            create_webview_session("app.wait:pages/index#6f1c1f0e-0000-4000-8000-00000000001" + std::to_string(index) + "#1", {})
                .when_ready(30s, listen);
        // The main loop does not run until later in the test, so this creation cannot be built
        // within its 50 ms and its continuation gets an empty result.
        create_webview_session("app.wait:pages/late#6f1c1f0e-0000-4000-8000-000000000020#1", {}).when_ready(50ms, listen);
    }).join();

    auto answered = std::make_shared<std::promise<void>>();
    executor->spawn([answered] { answered->set_value(); });
    EXPECT_EQ(answered->get_future().wait_for(2s), std::future_status::ready);
    {
        std::unique_lock lock(heard->mutex);
        // Exactly one result can be there: the main loop has not run, so no view is built, and the
        // other continuations have 30 seconds. This puts the timed-out one at index 0, which the
        // loop over the results relies on.
        ASSERT_TRUE(heard->changed.wait_for(lock, 5s, [&] { return heard->results.size() == 1; }));
        EXPECT_FALSE(heard->results[0]) << "the late one timed out";
    }
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    auto all_heard = [&] {
        std::lock_guard lock(heard->mutex);
        return heard->results.size() == count + 1;
    };
    // The iteration does not block when nothing is due, so the deadline is looked at again each
    // time round. The 1 ms sleep is taken only when nothing was dispatched, which keeps the wait
    // from spinning.
    while (!all_heard() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    std::lock_guard lock(heard->mutex);
    ASSERT_EQ(heard->results.size(), count + 1);
    // Starts at 1 because index 0 is the creation that timed out. With count at 6, for example,
    // the indexes 1 to 6 must each hold a view.
    for (std::size_t index = 1; index <= count; ++index)
        EXPECT_TRUE(heard->results[index] && *heard->results[index]);
    EXPECT_FALSE(heard->on_main_thread);
    // A settled creation is heard at once.
    auto settled = std::make_shared<std::promise<bool>>();
    // The tag is the one the loop made for index 0, where the text ending in 1 was followed by a
    // 0. That view exists by now, so the session is settled without another turn of the main loop.
    create_webview_session("app.wait:pages/index#6f1c1f0e-0000-4000-8000-000000000010#1", {})
        .when_ready(30s, [settled](std::optional<SessionResult> result) { settled->set_value(result && *result); });
    auto reused = settled->get_future();
    ASSERT_EQ(reused.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(reused.get());
}

TEST(WebTagTest, TextAndSessionNumber)
{
    EXPECT_EQ(WebTag::make("app", "/pages/index", std::nullopt).text(), "app:/pages/index");
    EXPECT_EQ(WebTag::make("app", "/pages/index", 7).text(), "app:/pages/index#7");
    struct Case {
        std::string tag;
        std::optional<std::uint64_t> session;
    };
    // The session number is what follows the # if it reads as a 64-bit unsigned number. A leading
    // plus is accepted, so "#+12" gives 12, while letters or nothing give no number. The largest
    // value, 18446744073709551615, is kept, and one more overflows and gives none instead of
    // wrapping to 0.
    for (auto const& c : { Case { "app:/pages/index#7", 7 }, Case { "a:b#x", std::nullopt }, Case { "a:b#+12", 12 },
             Case { "a:b#", std::nullopt }, Case { "a:b#18446744073709551616", std::nullopt },
             Case { "a:b#18446744073709551615", 18446744073709551615ull } }) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(WebTag(c.tag).session_id(), c.session);
    }
    // The session is split off at the last #, so an instance may contain one itself: "app:/p#id#3"
    // gives the instance "/p#id" and session 3.
    auto parts = split_tag("app:/p#id#3");
    EXPECT_EQ(parts.owner, "app");
    EXPECT_EQ(parts.instance, "/p#id");
    EXPECT_EQ(parts.session, 3u);
}

TEST(UserAgentOverrideTest, BlankOrControlCharactersAreRefused)
{
    // An override with no value is valid and differs from one holding only spaces, which is
    // refused. OperationsForwardToThePlatformView shows the first reaching the platform as the
    // default user agent.
    EXPECT_TRUE(UserAgentOverride {}.validate());
    EXPECT_EQ(UserAgentOverride { "   " }.validate().error().message(), "custom user-agent override must not be empty");
    EXPECT_EQ(UserAgentOverride { "a\nb" }.validate().error().message(),
        "custom user-agent override must not contain CR, LF, or NUL");
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold just "a", which has no control character to refuse.
    EXPECT_EQ(UserAgentOverride { std::string("a\0b", 3) }.validate().error().message(),
        "custom user-agent override must not contain CR, LF, or NUL");
}

TEST(WebViewCreateOptionsTest, ReassigningFromItsOwnSetterKeepsEveryHandler)
{
    // The form a builder uses when it adds handlers one statement at a time.
    WebViewCreateOptions options;
    // Assigning a setter's result back to the object it was called on can amount to a self-move,
    // after which standard containers need not keep their contents. Each of the three statements
    // must therefore leave the earlier handlers in place.
    options = std::move(options).on_contextual_scheme("ny", [](auto const&, auto const&) { return SchemeOutcome {}; });
    options = std::move(options).on_navigation([](NavigationRequest const&) { return false; });
    options = std::move(options).on_contextual_scheme("velmora", [](auto const&, auto const&) { return SchemeOutcome {}; });
    auto summary = EffectiveWebViewCreateOptions::of(options);
    EXPECT_EQ(summary.registered_schemes, (std::vector<std::string> { "ny", "velmora" }));
    EXPECT_TRUE(summary.has_navigation_handler);
}

TEST_F(WebViewLayer, CreationRegistersAndServesTheDefaultSchemes)
{
    auto webview = create("app:/pages/index#1");
    ASSERT_TRUE(webview);
    EXPECT_EQ(find_webview("app:/pages/index#1"), webview);
    ASSERT_EQ(backend->requests.size(), 1u);
    EXPECT_EQ(backend->requests[0].schemes, (std::vector<std::string> { "ny", "ny-apple" }));

    auto other = create("app:/pages/other",
        WebViewCreateOptions {}
            .on_contextual_scheme("velmora", [](auto const&, auto const&) { return SchemeOutcome {}; })
            .on_contextual_scheme("https", [](auto const&, auto const&) { return SchemeOutcome {}; }));
    ASSERT_TRUE(other);
    // A scheme handler of the caller's own takes the place of the default "ny", while "ny-apple"
    // is still added. The "https" handler is not passed to the platform as a scheme; the
    // navigation policy asks it instead, as the NavigationPolicy test shows.
    EXPECT_EQ(backend->requests[1].schemes, (std::vector<std::string> { "ny-apple", "velmora" }));
    // The summary keeps both registered names, sorted and not in the order of registration:
    // "velmora" was added first but comes second.
    EXPECT_EQ(other->options().registered_schemes, (std::vector<std::string> { "https", "velmora" }));
}

TEST_F(WebViewLayer, AnEqualRequestReusesAndACallbackOrDifferentRequestIsRefused)
{
    auto first = create("app:/r", WebViewCreateOptions {}.delegate(std::make_shared<RecordingDelegate>()));
    ASSERT_TRUE(first);
    auto plain = create("app:/plain");
    // Same tag and same options, with no callbacks in the request, give back the live instance.
    // The backend count stays at 2, one for each of the two tags, so nothing was built again.
    EXPECT_EQ(create("app:/plain"), plain);
    EXPECT_EQ(backend->requests.size(), 2u);

    // Callbacks cannot be compared for equality, so a request that carries a delegate is refused
    // for a live tag even though the first one carried a delegate of the same type.
    auto with_delegate = create_webview_session("app:/r", WebViewCreateOptions {}.delegate(std::make_shared<RecordingDelegate>()));
    auto refused = with_delegate.wait_ready(1s);
    ASSERT_TRUE(refused && !*refused);
    EXPECT_TRUE(refused->error().message().starts_with("webview already exists and callback registrations are immutable: key=app:/r"));

    // This request has no callbacks, so it gets past that refusal and fails on the profile, with a
    // message of its own.
    WebViewCreateOptions browser;
    browser.profile = SecurityProfile::BrowserRelaxed;
    auto different = create_webview_session("app:/r", std::move(browser)).wait_ready(1s);
    ASSERT_TRUE(different && !*different);
    EXPECT_TRUE(different->error().message().starts_with("webview already exists with different options: key=app:/r"));
    EXPECT_EQ(different->error().kind(), WebViewError::Kind::InvalidCreateOptions);
    // The live web view keeps its registration and its lifecycle.
    EXPECT_EQ(find_webview("app:/r"), first);
    EXPECT_EQ(normalizer::normalizer_for("app:/r")->native_id(), first->native_id());
}

TEST_F(WebViewLayer, InvalidOptionsFailWithoutBuilding)
{
    auto strict_download = create_webview_session("app:/d", WebViewCreateOptions {}.on_download([](auto const&) { }));
    auto result = strict_download.wait_ready(1s);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().display(), "Invalid WebView create options: download callback is only supported in browser "
                                         "profile; use WebViewBuilder::browser(webtag).on_download(...).create()");
    // Uses the tag of the failed creation above. The error is about the reserved scheme and not
    // about an existing view, which shows that the first failure left nothing registered.
    auto reserved = create_webview_session("app:/d",
        WebViewCreateOptions {}.on_contextual_scheme("ny-apple", [](auto const&, auto const&) { return SchemeOutcome {}; }));
    EXPECT_EQ(reserved.wait_ready(1s)->error().message(), "scheme 'ny-apple' is reserved for Velmora Apple bridge transport");
    // Both requests were refused before the backend was asked, so there is no platform view to
    // take down and no normalizer for the tag.
    EXPECT_TRUE(backend->requests.empty());
    EXPECT_EQ(normalizer::normalizer_for("app:/d"), nullptr);
}

TEST_F(WebViewLayer, ABackendFailureFailsTheSession)
{
    backend->fail_next = true;
    auto result = create_webview_session("app:/f", {}).wait_ready(1s);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message(), "Failed to initialize WKWebView");
    // A creation that fails in the backend must not keep its tag, or a later attempt would meet a
    // half-made view.
    EXPECT_EQ(find_webview("app:/f"), nullptr);
}

TEST_F(WebViewLayer, ListIsSortedAndDestroyOnlyRemovesTheSameInstance)
{
    for (auto tag : { "b:1", "a:2", "a:10" })
        ASSERT_TRUE(create(tag));
    // The order is that of the text and not of the numbers: "a:10" comes before "a:2" because the
    // character 1 sorts before 2.
    EXPECT_EQ(list_webviews(), (std::vector<std::string> { "a:10", "a:2", "b:1" }));

    auto old = find_webview("a:2");
    destroy_webview_if_matches("a:2", old);
    EXPECT_EQ(find_webview("a:2"), nullptr);
    auto renewed = create("a:2");
    ASSERT_TRUE(renewed);
    // The old handle is still held, so it is a real instance that merely no longer owns the tag.
    // Destroying by tag alone would remove the renewed view here; the comparison of instances
    // prevents it.
    destroy_webview_if_matches("a:2", old);
    EXPECT_EQ(find_webview("a:2"), renewed);
    EXPECT_TRUE(old->ingress()->closed());
    EXPECT_FALSE(renewed->ingress()->closed());
}

// A view's last requested URL goes with the view, and a view that replaced it under the same tag
// keeps its own.
TEST_F(WebViewLayer, TheLastRequestedUrlGoesWithItsView)
{
    auto closed = create("app:/closed");
    ASSERT_TRUE(closed->load_url("ny://nyapp/closed.html"));
    destroy_webview_if_matches("app:/closed", closed);
    EXPECT_EQ(last_requested_url("app:/closed"), std::nullopt);

    auto old = create("app:/renewed");
    destroy_webview_if_matches("app:/renewed", old);
    auto renewed = create("app:/renewed");
    ASSERT_TRUE(renewed->load_url("ny://nyapp/renewed.html"));
    // A second destroy with the old instance must not clear the URL that is now stored under the
    // same tag for the renewed view.
    destroy_webview_if_matches("app:/renewed", old);
    EXPECT_EQ(last_requested_url("app:/renewed"), "ny://nyapp/renewed.html");
}

TEST_F(WebViewLayer, DroppingTheLastHandleReleasesThePlatformView)
{
    auto webview = create("app:/gone");
    auto record = backend->records.back();
    destroy_webview_if_matches("app:/gone", webview);
    // The registry has already let go of the view, so this drops the last handle. The record is
    // held by the test and can still be read after the view has gone.
    webview.reset();
    EXPECT_TRUE(record->destroyed);
}

TEST_F(WebViewLayer, EvalJsWrapsTheScriptAndDecodesTheEnvelope)
{
    auto webview = create("app:/eval");
    auto record = backend->records.back();
    struct Case {
        std::string envelope;
        std::string expected; // value text or error display
    };
    // The page answers with a JSON object whose "ok" decides how the rest is read. With true the
    // value is the result, and a missing value becomes null. With false the error text is used, or
    // a general one if there is none. Without "ok" the answer counts as a platform failure and not
    // as a script error.
    for (auto const& c : { Case { R"({"ok":true,"value":2})", "2" }, Case { R"({"ok":true})", "null" },
             Case { R"({"ok":false,"error":"E: x"})", "JavaScript error: E: x" },
             Case { R"({"ok":false})", "JavaScript error: JavaScript evaluation failed" },
             Case { R"({"value":1})", "Platform JavaScript evaluation error: Failed to decode JavaScript result envelope: missing field `ok`" } }) {
        SCOPED_TRACE(c.envelope);
        // The function refers to the loop's current case, so the evaluation has to finish within
        // the iteration; the wait below ensures that before the next case replaces it.
        record->envelope = [&](std::string const&) { return ScriptText(c.envelope); };
        auto pending = webview->eval_js("1 + 1");
        ASSERT_EQ(pending.wait_for(1s), velmora::base::OneShotStatus::Ready);
        auto result = *pending.take();
        EXPECT_EQ(result ? velmora::json::write_compact(*result) : result.error().display(), c.expected);
    }
    EXPECT_TRUE(wrap_eval_script("1 + 1").starts_with("let __nyR; try { const __nyV = await (1 + 1); __nyR"));
    // A script that begins with a return, leading spaces aside, is no expression, so it becomes
    // the body of an async function that is called at once. A plain call such as functionName()
    // stays an expression and is awaited directly.
    EXPECT_NE(wrap_eval_script("  return 42").find("await (async () => {   return 42 })()"), std::string::npos);
    EXPECT_NE(wrap_eval_script("functionName()").find("await (functionName())"), std::string::npos);
    EXPECT_NE(wrap_eval_script("if(x) y").find("await (if(x) y)"), std::string::npos);
}

TEST_F(WebViewLayer, DocumentMessagesReachOnlyTheCommittedGeneration)
{
    auto webview = create("app:/doc");
    auto record = backend->records.back();
    normalizer::submit("app:/doc", webview->native_id(), NativeSignal::started(1, "ny://a"));
    normalizer::submit("app:/doc", webview->native_id(), NativeSignal::committed(1));
    auto generation = *normalizer::current_document_binding(webview->native_id());
    ASSERT_TRUE(webview->post_message_to_document(generation, nullptr, "he said \"</script>\""));
    // Posting to a generation that is not the bound one reports success and sends nothing. Callers
    // cannot learn from the return value that the document has changed; the single recorded script
    // shows it.
    ASSERT_TRUE(webview->post_message_to_document(generation + 1, nullptr, "stale"));
    ASSERT_EQ(record->document_scripts.size(), 1u);
    // The text goes in as a JSON string literal, so its quotes are escaped and cannot end the
    // argument early.
    EXPECT_EQ(record->document_scripts[0],
        R"JS(__VelmoraRecvMessage("he said \"</script>\""))JS");
}

// A message of megabytes goes to the page in pieces of whole characters, numbered, the last one
// marked, which joined give the message.
TEST_F(WebViewLayer, ALargeDocumentMessageGoesInPiecesOfWholeCharacters)
{
    auto webview = create("app:/pieces");
    auto record = backend->records.back();
    normalizer::submit("app:/pieces", webview->native_id(), NativeSignal::started(1, "ny://a"));
    normalizer::submit("app:/pieces", webview->native_id(), NativeSignal::committed(1));
    auto generation = *normalizer::current_document_binding(webview->native_id());
    // The first piece's end would fall inside the two bytes of an "é".
    std::string message = "xx";
    // Each round adds 5 bytes after the first 2, so the two bytes of an "é" sit at offsets 5k + 5
    // and 5k + 6. A cut at 1048576 bytes would part offsets 1048575 and 1048576, which is k =
    // 209714. The loop stops at 2621442 bytes, enough for two pieces of about 1 MiB and a shorter
    // third.
    while (message.size() < (5u << 19))
        message += "ab\"\xc3\xa9";
    ASSERT_TRUE(webview->post_message_to_document(generation, nullptr, message));
    ASSERT_EQ(record->document_scripts.size(), 3u);
    // Each script carries an array of message id, piece number, text and a flag for the last
    // piece. The page needs the id to keep the pieces of different messages apart and the number
    // to put them in order.
    std::string_view const head = "__VelmoraRecvPiece([";
    std::string joined;
    std::string id;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string_view script = record->document_scripts[i];
        std::string_view const tail = i == 2 ? ",true])" : ",false])";
        ASSERT_TRUE(script.starts_with(head));
        ASSERT_TRUE(script.ends_with(tail));
        script = script.substr(head.size(), script.size() - head.size() - tail.size());
        // The first two commas end the id and the piece number. Whatever follows is the JSON
        // string, so commas within a message would not disturb the split.
        auto const id_end = script.find(',');
        auto const index_end = script.find(',', id_end + 1);
        if (i == 0)
            id = script.substr(0, id_end);
        EXPECT_EQ(script.substr(0, id_end), id);
        EXPECT_EQ(script.substr(id_end + 1, index_end - id_end - 1), std::to_string(i));
        auto piece = velmora::json::parse(script.substr(index_end + 1));
        ASSERT_TRUE(piece && piece->is_string());
        // The size is measured on the decoded text. The script itself is longer, because each
        // quote in the message takes an escape.
        EXPECT_LE(piece->get_ref<std::string const&>().size(), 1u << 20);
        joined += piece->get_ref<std::string const&>();
    }
    EXPECT_EQ(joined, message);
}

TEST_F(WebViewLayer, MessagesThatAreNoTextAreWarnedOfAtPowersOfTwo)
{
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_TRUE(logger);
    auto webview = create("app:/objects", WebViewCreateOptions {});
    ASSERT_TRUE(webview);
    // An empty body stands for a value that is not a string. Warnings at 1, 2, 4, 8, 16, 32 and 64
    // make seven for 64 drops, so a page that keeps sending such values cannot flood the log.
    for (int i = 0; i < 64; ++i)
        receive_script_message("app:/objects", webview->native_id(), { "Velmora", std::nullopt });
    auto const messages = logger->messages();
    auto const warned = std::ranges::count_if(messages, [](auto const& m) { return m.find("non-string body") != std::string::npos; });
    EXPECT_GE(warned, 1);
    EXPECT_LE(warned, 7) << "64 drops are warned of at most at 1, 2, 4, ... 64";
}

TEST_F(WebViewLayer, BridgeMessagesReachTheDelegateInOrderAndStaleGenerationsAreDropped)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto webview = create("app:/msg", WebViewCreateOptions {}.delegate(delegate));
    ASSERT_TRUE(webview);
    auto id = webview->native_id();
    for (int i = 0; i < 50; ++i)
        receive_script_message("app:/msg", id, { "Velmora", std::to_string(i) });
    ASSERT_TRUE(delegate->wait_messages(50));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(delegate->messages[i], std::to_string(i));

    // A message queued for generation 1 is dropped when generation 2 is bound by delivery time.
    normalizer::submit("app:/msg", id, NativeSignal::started(1, "a"));
    normalizer::submit("app:/msg", id, NativeSignal::committed(1));
    std::atomic<bool> release { false }, blocked { false };
    // Set once the fifty messages have arrived, when no delivery is under way that could be
    // reading the hook. It holds up the delivery of "block" alone and lets the others through.
    delegate->on_message = [&](std::string const& body) {
        if (body != "block")
            return;
        blocked = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    receive_script_message("app:/msg", id, { "Velmora", "block" });
    // Delivery of "block" must have begun before the generation changes. If it were still queued
    // then, it would itself be dropped as stale, and the hook would never report it.
    while (!blocked)
        std::this_thread::sleep_for(1ms);
    receive_script_message("app:/msg", id, { "Velmora", "stale" });
    // The message "stale" is now in the queue behind the blocked one and belongs to generation 1.
    // Binding generation 2 before the release means the check at delivery finds it out of date.
    normalizer::submit("app:/msg", id, NativeSignal::started(2, "b"));
    normalizer::submit("app:/msg", id, NativeSignal::committed(2));
    receive_script_message("app:/msg", id, { "Velmora", "fresh" });
    release = true;
    // The count is the first fifty plus "block" and "fresh". The short sleep after it leaves time
    // for a wrongly delivered extra message to show up before the checks.
    ASSERT_TRUE(delegate->wait_messages(52));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(delegate->messages.back(), "fresh");
    EXPECT_EQ(std::count(delegate->messages.begin(), delegate->messages.end(), "stale"), 0);
}

TEST_F(WebViewLayer, ADelegateThatTakesMessagesWhereReceivedHasThemBeforeTheReceiptReturns)
{
    for (bool where_received : { false, true }) {
        SCOPED_TRACE(where_received);
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->where_received = where_received;
        // Two tags are needed because a request with a delegate is refused for a tag whose view is
        // still registered.
        std::string const tag = where_received ? "app:/here" : "app:/worker";
        auto webview = create(tag, WebViewCreateOptions {}.delegate(delegate));
        ASSERT_TRUE(webview);
        auto const id = webview->native_id();
        std::mutex threads_mutex;
        std::vector<std::thread::id> threads;
        // The hook runs before its message is stored. If "second" were delivered from inside the
        // handling of "first", it would be stored ahead of it, so the order of the messages shows
        // that it waited.
        delegate->on_message = [&](std::string const& body) {
            {
                std::lock_guard lock(threads_mutex);
                threads.push_back(std::this_thread::get_id());
            }
            // A message that comes while another is being delivered waits for it, here too.
            if (body == "first")
                receive_script_message(tag, id, { "Velmora", "second" });
        };
        receive_script_message(tag, id, { "Velmora", "first" });
        // Checked without waiting, as both messages must have been handled by the time the outer
        // receive_script_message returned. The lock is confined to this block because
        // wait_messages takes the same mutex.
        if (where_received) {
            std::lock_guard lock(delegate->mutex);
            EXPECT_EQ(delegate->messages, (std::vector<std::string> { "first", "second" }));
        }
        ASSERT_TRUE(delegate->wait_messages(2));
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->messages, (std::vector<std::string> { "first", "second" }));
        std::lock_guard threads_lock(threads_mutex);
        ASSERT_EQ(threads.size(), 2u);
        for (auto const& thread : threads)
            EXPECT_EQ(thread == std::this_thread::get_id(), where_received);
    }
}

TEST_F(WebViewLayer, IngressLimitsRefuseAndCount)
{
    auto webview = create("app:/lim");
    // A queue of its own, apart from the one that belongs to the view, so closing it and its
    // refusals do not affect the counters checked at the end.
    auto ingress = std::make_shared<WebMessageIngress>("app:/lim");
    std::weak_ptr<WebView> none; // no worker delivery: the queue only fills
    auto message = [](std::size_t size) { return IncomingWebMessage { {}, std::string(size, 'x') }; };
    EXPECT_EQ(ingress->enqueue(message(MAX_MESSAGE_BYTES + 1), none), DropReason::MessageTooLarge);
    ingress->close();
    EXPECT_EQ(ingress->enqueue(message(1), none), DropReason::IngressClosed);

    // Oversized bodies are refused on every channel while the web view is registered.
    receive_script_message("app:/lim", webview->native_id(), { "Nope", std::string(MAX_MESSAGE_BYTES + 1, 'x') });
    receive_script_message("app:/lim", webview->native_id(), { "Velmora", std::string(MAX_MESSAGE_BYTES + 1, 'x') });
    // Both oversized bodies are counted, including the one for a channel name that is not among
    // those used elsewhere, so the size is checked before the channel decides what happens.
    EXPECT_EQ(webview->ingress()->drops(DropReason::MessageTooLarge), 2u);
}

TEST_F(WebViewLayer, QueueCountAndByteLimitsAreExact)
{
    for (bool bytes : { false, true }) {
        SCOPED_TRACE(bytes);
        auto delegate = std::make_shared<RecordingDelegate>();
        std::atomic<bool> release { false }, blocked { false };
        delegate->on_message = [&](std::string const& body) {
            if (body != "block")
                return;
            blocked = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        };
        auto tag = bytes ? std::string("app:/bytes") : std::string("app:/count");
        auto webview = create(tag, WebViewCreateOptions {}.delegate(delegate));
        auto id = webview->native_id();
        receive_script_message(tag, id, { "Velmora", "block" });
        // Once the hook has "block" in hand, that message has left the queue and no longer counts
        // towards its limits. Without this wait, the number of messages that still fit could
        // differ by one.
        while (!blocked)
            std::this_thread::sleep_for(1ms);
        auto const size = bytes ? MAX_MESSAGE_BYTES : 1;
        // For the byte limit the queue is filled with messages of the largest size, and a single
        // further byte must be refused. That works only if the total limit is a whole multiple of
        // the message limit and the count limit is not reached first.
        auto const fits = bytes ? MAX_QUEUED_BYTES / MAX_MESSAGE_BYTES : MAX_QUEUED_MESSAGES;
        for (std::size_t i = 0; i < fits; ++i)
            receive_script_message(tag, id, { "Velmora", std::string(size, 'x') });
        receive_script_message(tag, id, { "Velmora", "y" });
        auto reason = bytes ? DropReason::QueueByteLimit : DropReason::QueueCountLimit;
        EXPECT_EQ(webview->ingress()->drops(reason), 1u);
        EXPECT_EQ(webview->ingress()->queued(), fits);
        release = true;
        // The hook refers to variables of this iteration, so every accepted message has to be
        // handled before they go out of scope. The count is the queued messages plus "block"; the
        // refused "y" is not among them.
        ASSERT_TRUE(delegate->wait_messages(fits + 1));
    }
}

TEST_F(WebViewLayer, ConsoleLifecycleAndFileInputChannels)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto webview = create("app:/ch", WebViewCreateOptions {}.delegate(delegate));
    auto id = webview->native_id();
    // The channel knows "error", "warn", "info" and "debug"; any other word, "verbose" too, is info.
    using enum velmora::log::LogLevel;
    std::vector<std::pair<velmora::log::LogLevel, std::string>> expected;
    for (auto [word, level] : { std::pair { "warn", Warn }, std::pair { "odd", Info }, std::pair { "verbose", Info },
             std::pair { "debug", Debug }, std::pair { "info", Info }, std::pair { "error", Error } }) {
        receive_script_message("app:/ch", id,
            { "VelmoraConsole", fmt::format(R"({{"level":"{}","message":"{}"}})", word, word) });
        expected.emplace_back(level, word);
    }
    // A level that is no text and a body that is no JSON are dropped without a log line, so the
    // list below still holds just the six earlier entries.
    receive_script_message("app:/ch", id, { "VelmoraConsole", R"({"level":1})" });
    receive_script_message("app:/ch", id, { "VelmoraConsole", "not json" });
    EXPECT_EQ(delegate->logs, expected);

    // bfcache restore acts only for the main frame with a bound document.
    receive_script_message("app:/ch", id, { "VelmoraLifecycle", "bfcache-restored", FrameKind::Main, "ny://a", "" });
    EXPECT_TRUE(delegate->restored.empty());
    normalizer::submit("app:/ch", id, NativeSignal::started(1, "a"));
    normalizer::submit("app:/ch", id, NativeSignal::committed(1));
    receive_script_message("app:/ch", id, { "VelmoraLifecycle", "bfcache-restored", FrameKind::Sub, "ny://a", "" });
    EXPECT_TRUE(delegate->restored.empty());
    receive_script_message("app:/ch", id, { "VelmoraLifecycle", "bfcache-restored", FrameKind::Main, "ny://a", "" });
    EXPECT_EQ(delegate->restored, (std::vector<std::string> { "ny://a" }));
    // A restore takes the document binding away as well. Until a new document is committed the
    // view has no current generation, so the one bound before the restore no longer holds.
    EXPECT_EQ(normalizer::current_document_binding(id), std::nullopt);

    // The list is split at commas, each entry is trimmed, and empty ones are left out: " image/png
    // , ,.jpg " gives two entries. Taking the hint also clears it, so it serves one file dialog
    // and does not leak into the next.
    receive_script_message("app:/ch", id, { "VelmoraFileInput", R"({"accept":" image/png , ,.jpg "})" });
    EXPECT_EQ(take_file_input_hint(id), (std::vector<std::string> { "image/png", ".jpg" }));
    EXPECT_TRUE(take_file_input_hint(id).empty());
    // Entries may hold several types separated by commas. "image/png" names no extension and gives
    // none, ".JPG" becomes "jpg", a lone dot is dropped, and "txt" is accepted without a dot.
    EXPECT_EQ(accept_extensions({ "image/png,.JPG", ".", "txt" }), (std::vector<std::string> { "jpg", "txt" }));
}

TEST_F(WebViewLayer, BrowserConsoleLinesAreIgnored)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    WebViewCreateOptions options;
    options.profile = SecurityProfile::BrowserRelaxed;
    auto webview = create("app.velmora.browser:tab1", std::move(options).delegate(delegate));
    // A well-formed line like this reaches the delegate as a Warn entry in a view with the default
    // options, as the test before shows.
    receive_script_message("app.velmora.browser:tab1", webview->native_id(),
        { "VelmoraConsole", R"({"level":"warn","message":"hi"})" });
    EXPECT_TRUE(delegate->logs.empty());
}

TEST_F(WebViewLayer, TrustedDataLoadIsAdmittedThroughTheNormaliser)
{
    struct Admissions final : RecordingDelegate {
        std::vector<TrustedDocumentAdmitted> admitted;
        void on_trusted_document_admitted(TrustedDocumentAdmitted const& a) override { admitted.push_back(a); }
    };
    auto delegate = std::make_shared<Admissions>();
    auto webview = create("app:/trusted", WebViewCreateOptions {}.delegate(delegate));
    auto reservation = TrustedDataLoadReservation::reserve(webview);
    ASSERT_TRUE(reservation);
    // The key ties the load to the signals that follow. The started and committed signals must
    // carry it, or the normalizer could not tell this trusted document from another navigation.
    auto key = reservation->load("<p>hi</p>", "ny://nyapp/app/index");
    ASSERT_TRUE(key);
    normalizer::submit("app:/trusted", webview->native_id(), NativeSignal::started(*key, "ny://nyapp/app/index"));
    normalizer::submit("app:/trusted", webview->native_id(), NativeSignal::committed(*key));
    ASSERT_EQ(delegate->admitted.size(), 1u);
    EXPECT_EQ(delegate->admitted[0].native_id, webview->native_id());
    // The two signals together give one navigation event, and the admission is reported through
    // its own callback on top of that.
    EXPECT_EQ(delegate->events.size(), 1u);
}

TEST_F(WebViewLayer, ScriptFallbacksRunWhenTheWebViewIsNotInAWindow)
{
    auto webview = create("app:/input");
    auto record = backend->records.back();
    // Two envelopes are nested here. The outer "ok" says that the script ran, the inner one
    // whether the action worked. An inner failure with "interactable" false becomes "not
    // interactable", and one with "count" 0 becomes "not found".
    record->envelope = [](std::string const&) { return ScriptText(R"({"ok":true,"value":{"ok":false,"error":"not visible","interactable":false}})"); };
    auto clicked = webview->click("#b", std::nullopt, false);
    ASSERT_EQ(clicked.wait_for(2s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(clicked.take()->error().display(), "Element not interactable: not visible");

    record->envelope = [](std::string const&) { return ScriptText(R"({"ok":true,"value":{"ok":false,"error":"no match","count":0}})"); };
    auto typed = webview->type_text("#t", 3, "x", false);
    ASSERT_EQ(typed.wait_for(2s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(typed.take()->error().display(), "Element not found: no match");

    auto press = webview->press("Enter", std::nullopt, 1);
    // Taken without waiting, since an index with no selector is refused before any work is
    // started.
    EXPECT_EQ(press.take()->error().display(), "Platform input error: press index requires a selector");
}

TEST_F(WebViewLayer, NativePressSendsKeyValuesWhenInAWindow)
{
    auto webview = create("app:/keys");
    auto record = backend->records.back();
    record->attached = true;
    struct Case {
        std::string key;
        std::string call;
    };
    // Key names are trimmed and matched without regard to case, so " enter " is the named key. A
    // lone space is left as it is and sent as a character, as trimming it would leave nothing.
    // Characters are sent with key value 0 and their text.
    for (auto const& c : { Case { " enter ", "key 65293 \r" }, Case { "Delete", "key 65288 \x7f" }, Case { "a", "key 0 a" },
             Case { " ", "key 0  " } }) {
        SCOPED_TRACE(c.key);
        auto pressed = webview->press(c.key, std::nullopt, std::nullopt);
        ASSERT_EQ(pressed.wait_for(2s), velmora::base::OneShotStatus::Ready);
        EXPECT_TRUE(*pressed.take());
        EXPECT_EQ(record->calls.back(), c.call);
    }
    auto unsupported = webview->press("F5", std::nullopt, std::nullopt);
    ASSERT_EQ(unsupported.wait_for(2s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(unsupported.take()->error().display(), "Input unsupported: unsupported macOS key name");
}

// An approved key press or scroll is sent only when its guard holds of the document the view
// shows as it is sent, and never as a script to a page in a view with no window, which would
// act wherever the page has gone by then.
TEST_F(WebViewLayer, AGuardedKeyOrScrollIsSentOnlyWhileItsGuardHoldsOfTheShownDocument)
{
    auto webview = create("app:/guarded");
    auto record = backend->records.back();
    InputGuard const on_first = [](ShownDocument const& shown) { return shown.origin == "https://first.example"; };
    struct Case {
        std::string what;
        // Takes the guard as its argument, so that key press and scroll go through the same steps
        // below and differ only in the call the platform should record.
        std::function<Async<InputResult>(InputGuard)> send;
        std::string call;
    };
    for (auto const& c : {
             Case { "key press", [&](InputGuard guard) { return webview->press("a", std::nullopt, std::nullopt, std::move(guard)); },
                 "key 0 a" },
             Case { "scroll", [&](InputGuard guard) { return webview->scroll(0, 40, std::move(guard)); }, "scroll 0 40" },
         }) {
        SCOPED_TRACE(c.what);
        // Clears the recorded calls first, so the count that follows belongs to this one send and
        // not to an earlier step.
        auto sent = [&](InputGuard guard) {
            record->calls.clear();
            auto pending = c.send(std::move(guard));
            EXPECT_EQ(pending.wait_for(2s), velmora::base::OneShotStatus::Ready);
            return *pending.take();
        };
        auto const made = [&] { return std::ranges::count(record->calls, c.call); };
        record->attached = true;
        record->shown = { "https://first.example/a", "https://first.example" };
        EXPECT_TRUE(sent(on_first));
        EXPECT_EQ(made(), 1);
        record->shown = { "https://second.example/a", "https://second.example" };
        // The guard is asked about the document shown at sending time. The view has moved to the
        // second origin, so the input is refused with an error and no call reaches the platform.
        EXPECT_EQ(sent(on_first), std::unexpected(WebViewInputError::navigation_changed()));
        EXPECT_EQ(made(), 0);
        // An empty guard means that no condition was set, so the same input goes through although
        // the origin has changed.
        EXPECT_TRUE(sent({}));
        EXPECT_EQ(made(), 1);
        record->attached = false;
        EXPECT_EQ(sent(on_first).error().display(), "Input unsupported: an approved " + c.what + " in a view with no window");
        // The whole list has to be empty and not just free of this call, since a script run in
        // place of the native input would leave the page acted upon all the same.
        EXPECT_EQ(record->calls, std::vector<std::string> {});
    }
}

TEST_F(WebViewLayer, OperationsForwardToThePlatformView)
{
    auto webview = create("app:/ops");
    auto record = backend->records.back();
    // The URL is passed on unchecked and remembered as the last one requested; judging it is left
    // to the platform.
    EXPECT_TRUE(webview->load_url("not a url"));
    EXPECT_EQ(last_requested_url("app:/ops"), "not a url");
    EXPECT_FALSE(webview->set_user_agent_override({ " " }));
    EXPECT_TRUE(webview->set_user_agent_override({}));
    // The platform is given 100,100 for a rectangle at 100,1100, which fits the last two values
    // being taken off: 100 - 0 and 1100 - 1000.
    auto shot = webview->take_screenshot_region({ ScreenshotRegion::Kind::Rect, 100, 1100, 10, 10, 0, 1000 });
    EXPECT_TRUE(*shot.take());
    auto cleared = webview->clear_site_data("ftp://x", true, true);
    EXPECT_EQ(cleared.take()->error().message(), "site data URL must use HTTP or HTTPS");
    auto cookie = webview->set_cookie({ .url = "", .name = "" });
    EXPECT_EQ(cookie.take()->error().message(), "cookie url is required");
    (void)webview->delete_cookie("n", "Example.COM", " ").take();
    auto capture = webview->network_entries();
    EXPECT_EQ(capture.take()->error().display(), "WebView error: network capture is not implemented for this platform");
    // The list holds just what reached the platform. The blank user agent, the ftp address and the
    // cookie without a URL were refused earlier and leave no entry. The blank cookie path arrives
    // as "/", and the domain keeps its capitals.
    EXPECT_EQ(record->calls, (std::vector<std::string> { "load_url not a url", "ua <default>", "snapshot 100,100",
                                 "delete_cookie n Example.COM /" }));
}

#include <velmora/webview/policy.h>
#include <velmora/webview/url_callback.h>

TEST_F(WebViewLayer, NavigationPolicy)
{
    std::vector<NavigationRequest> asked;
    auto strict = create("app:/nav", WebViewCreateOptions {}
            .on_navigation([&](NavigationRequest const& r) {
                asked.push_back(r);
                return r.url.starts_with("mailto:");
            })
            .on_contextual_scheme("https", [](SchemeRequest const& r, auto const&) -> SchemeOutcome {
                if (r.uri.starts_with("https://served/"))
                    return WebResourceResponse {};
                return std::nullopt;
            }));
    auto id = strict->native_id();
    policy::PendingDownload pending;
    using policy::Decision;
    struct Case {
        std::optional<std::string> url;
        Decision decision;
    };
    for (auto const& c : { Case { std::nullopt, Decision::Allow }, Case { "ABOUT:BLANK#x", Decision::Allow },
             Case { "mailto:x", Decision::Cancel }, Case { "https://served/a", Decision::Cancel },
             Case { "HTTPS://served/a", Decision::Allow }, Case { "https://other/", Decision::Allow } }) {
        SCOPED_TRACE(c.url.value_or("<none>"));
        EXPECT_EQ(policy::navigation_action("app:/nav", id, true, { c.url, true, true, false }, pending), c.decision);
    }
    // Six navigations less the two that are allowed unasked. The address served by the scheme
    // handler is among the four, so the navigation handler is asked about that one too.
    EXPECT_EQ(asked.size(), 4u);

    // A registered callback address also matches when a query follows it. The navigation is
    // cancelled, and the waiter has the full URL, query included, by the time the decision is
    // returned.
    auto waiter = url_callback::UrlCallbackChannel::register_url("https://signin.example/cb");
    EXPECT_EQ(policy::navigation_action("app:/nav", id, true, { "https://signin.example/cb?code=1", true, true, false }, pending),
        Decision::Cancel);
    EXPECT_EQ(waiter->receiver().try_recv().value, "https://signin.example/cb?code=1");
}

TEST_F(WebViewLayer, NewWindowsLoadInPlaceOnlyWhereAllowed)
{
    auto page = create("app:/nw", WebViewCreateOptions {}.on_new_window([](std::string const& url) {
        return url.find("deny") != std::string::npos ? NewWindowPolicy::Cancel : NewWindowPolicy::LoadInSelf;
    }));
    // The handler allows loading in place, and an http address is then turned into https, whatever
    // the case of its scheme. An address with the scheme "ny" comes back as it was.
    EXPECT_EQ(policy::new_window("app:/nw", page->native_id(), "HTTP://x.example/a"), "https://x.example/a");
    EXPECT_EQ(policy::new_window("app:/nw", page->native_id(), "ny://x"), "ny://x");
    EXPECT_EQ(policy::new_window("app:/nw", page->native_id(), "https://deny"), std::nullopt);
    // The tag is right but the native id is not that of the live view, so the request is treated
    // as coming from a view that is gone.
    EXPECT_EQ(policy::new_window("app:/nw", page->native_id() + 1, "https://x"), std::nullopt);

    auto bare = create("app:/bare");
    // With no handler, a page with the default options opens nothing, while a browser tab loads an
    // https address in place and still refuses the "ny" scheme.
    EXPECT_EQ(policy::new_window("app:/bare", bare->native_id(), "https://x"), std::nullopt);
    WebViewCreateOptions browser;
    browser.profile = SecurityProfile::BrowserRelaxed;
    auto tab = create("app.velmora.browser:t", std::move(browser));
    EXPECT_EQ(policy::new_window("app.velmora.browser:t", tab->native_id(), "https://x"), "https://x");
    EXPECT_EQ(policy::new_window("app.velmora.browser:t", tab->native_id(), "ny://x"), std::nullopt);
}

TEST_F(WebViewLayer, BrowserResponsesBecomeDownloadsWhenMarkedOrAttachments)
{
    std::vector<std::string> downloads;
    WebViewCreateOptions browser;
    browser.profile = SecurityProfile::BrowserRelaxed;
    auto tab = create("app.velmora.browser:dl", std::move(browser).on_download([&](DownloadRequest const& r) {
        downloads.push_back(r.url);
    }));
    auto id = tab->native_id();
    policy::PendingDownload pending;
    using policy::Decision;
    // A navigation marked as a download is let through at first, because the response has to
    // arrive before it can be turned into one. Its URL is remembered in pending, which must be the
    // same object in the response calls.
    EXPECT_EQ(policy::navigation_action("app.velmora.browser:dl", id, false, { "https://f/x.zip", true, true, true }, pending),
        Decision::Allow);
    auto response = [](std::string url, bool show, std::optional<std::string> cd) {
        policy::NavigationResponse r;
        r.url = url;
        r.can_show_mime_type = show;
        r.request.url = url;
        r.request.content_disposition = cd;
        return r;
    };
    // The remembered URL makes this response a download, so showing it is cancelled. The mark is
    // used up by that, and the identical response in the next check is allowed.
    EXPECT_EQ(policy::navigation_response("app.velmora.browser:dl", id, response("https://f/x.zip", true, {}), pending), Decision::Cancel);
    EXPECT_EQ(policy::navigation_response("app.velmora.browser:dl", id, response("https://f/x.zip", true, {}), pending), Decision::Allow);
    // An attachment header is enough with no mark, and its first word is compared without regard
    // to case.
    EXPECT_EQ(policy::navigation_response("app.velmora.browser:dl", id, response("https://f/a", true, "ATTACHMENT; x"), pending),
        Decision::Cancel);
    EXPECT_EQ(downloads, (std::vector<std::string> { "https://f/x.zip", "https://f/a" }));
    auto page = create("app:/resp");
    // A page with the default options does not turn responses into downloads, even when the
    // content cannot be shown and is sent as an attachment.
    EXPECT_EQ(policy::navigation_response("app:/resp", page->native_id(), response("https://f/b", false, "attachment"), pending),
        Decision::Allow);
}

// The engine's own downloads (a download link, clicked by the page's script) go to the tab's
// download handler when the handler can fetch them again, and nowhere else.
TEST_F(WebViewLayer, EngineDownloadsOfBrowserTabsGoToTheDownloadHandlerOnly)
{
    std::vector<DownloadRequest> downloads;
    WebViewCreateOptions browser;
    browser.profile = SecurityProfile::BrowserRelaxed;
    auto tab = create("app.velmora.browser:own", std::move(browser).on_download([&](DownloadRequest const& r) {
        downloads.push_back(r);
    }));
    ASSERT_TRUE(tab);
    auto engine = [](std::string url, std::string method = "GET") {
        policy::EngineDownload d;
        d.method = std::move(method);
        d.request.url = std::move(url);
        d.request.suggested_file_name = "precious.txt";
        return d;
    };
    // Of the six, the two GET requests over http or https are passed on. The scheme is matched
    // without regard to case, and the handler gets the URL as written. Blob, data and file
    // addresses and the POST are left out, since repeating them as a plain fetch would not give
    // the same content.
    for (auto const& d : { engine("https://f/data.bin"), engine("HTTP://127.0.0.1:8/d"), engine("blob:https://f/1"),
             engine("data:text/plain,x"), engine("file:///etc/passwd"), engine("https://f/form", "POST") })
        policy::engine_download("app.velmora.browser:own", tab->native_id(), d);
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].url, "https://f/data.bin");
    EXPECT_EQ(downloads[0].suggested_file_name, "precious.txt");
    EXPECT_EQ(downloads[1].url, "HTTP://127.0.0.1:8/d");

    // A mini-app's page has no download handler, and a stale view is nobody's.
    auto page = create("app:/own");
    ASSERT_TRUE(page);
    policy::engine_download("app:/own", page->native_id(), engine("https://f/x"));
    // The id no longer matches the tag's view, so the tab's handler must not be called although
    // the tag is registered and has one.
    policy::engine_download("app.velmora.browser:own", tab->native_id() + 1, engine("https://f/x"));
    EXPECT_EQ(downloads.size(), 2u);
}

#include <velmora/webview/data_store.h>

TEST_F(WebViewLayer, DataStoreWaitsReportCancellationAndUnsupportedBackends)
{
    auto pending = data_store::clear_cache(std::nullopt);
    ASSERT_EQ(pending.wait_for(2s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(pending.take()->error().display(), "website data store is not supported on this platform");

    // Stands for a backend that takes a count request and then loses it, unlike the fake backend
    // above, which does not support the operation at all.
    struct Dropping final : WebViewBackend {
        std::expected<std::unique_ptr<PlatformWebView>, WebViewError> create(PlatformViewRequest const&) override
        {
            return std::unexpected(WebViewError::generic("unused"));
        }
        Async<std::expected<std::uint64_t, WebViewError>> count_default_store(DataKinds) override
        {
            auto [sender, receiver] = velmora::base::make_oneshot<std::expected<std::uint64_t, WebViewError>>();
            // The sender is destroyed when this function returns, so the caller gets a receiver
            // whose channel is already closed. The move is needed because a name from a structured
            // binding is not moved implicitly on return.
            return std::move(receiver); // the sender goes unanswered
        }
    };
    install_backend(std::make_shared<Dropping>());
    auto count = data_store::cache_site_count();
    ASSERT_EQ(count.wait_for(2s), velmora::base::OneShotStatus::Ready);
    // The lost answer becomes an error that names the query, so a caller that waits gets a result
    // in place of a wait without end.
    EXPECT_EQ(count.take()->error().message(), "cache usage query was canceled");
    auto usage = data_store::site_data_usage();
    ASSERT_EQ(usage.wait_for(2s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(usage.take()->error().message(), "site data usage query was canceled");
}
