/*
 * Exercises a page from creation through web view set-up, the bridge handshake, calls into the
 * view, and unloading, against a fake web view backend. The test bed lists a page in its app and
 * then spawns its web view; tests that need a live document wait for the set-up result before they
 * post messages. Bridge calls into the view also need a hello that carries the page's nonce, so
 * those tests post one and wait for the bridge to become ready. Results come back through page
 * state, callbacks that may run on other threads, and captured log lines, which is why many checks
 * poll or take a lock.
 */
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/view_call.h>

#include "workers/worker_fixture.h"
#include "../../../velmora-webview/tests/fake_backend.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/pages/control_document.h>
#include <velmora/platform/main_thread.h>
#include <velmora/testing/nyapp_manager_doubles.h>
#include <velmora/webview/bridge_transport.h>
#include <velmora/webview/ingress.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/session.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

using namespace velmora;
using namespace velmora::nyapp;
using velmora::nyapp::bridge::BoundV3Protocol;
using namespace velmora::nyapp::testing;

namespace {

// Registers the same path that start() opens by default, so a page started without an argument has
// logic to go with it.
constexpr char const* PAGE_LOGIC = R"JS(
__registerPage("pages/index", {
    data: { count: 1 },
    onTap(event) { this.setData({ count: this.data.count + event.by }); return { count: this.data.count }; },
});
)JS";

// A logic worker pool whose page service finds pages in the app's page registry, and the web
// view layer over a platform double.
class PageTestBed {
public:
    // The members are already built when this body runs, so the app exists but its session is not
    // open yet. The main thread is marked and the backend installed here, before a test can ask
    // for a web view.
    PageTestBed()
    {
        platform::mark_main_thread();
        webview::install_backend(backend);
        EXPECT_TRUE(workers.pool->create_app_svc(app));
        app->session().set_status(NyAppSessionStatus::Opened);
    }
    // The web view list is reached through free functions rather than through this object, so
    // views left over from one test would still be listed in the next. The body runs before the
    // members are destroyed, so views and pages are let go while the app and the worker pool still
    // exist.
    ~PageTestBed()
    {
        for (auto const& tag : webview::list_webviews())
            webview::destroy_webview_if_matches(tag, webview::find_webview(tag));
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        // The map holds shared pointers, so clearing it drops the app's own hold on its pages.
        guard.state.page_instances.value.clear();
    }

    // Creates a page, lists it under its instance id and starts its set-up without waiting for the
    // outcome. The page is not put on the page stack; a test that needs a current page pushes the
    // id itself.
    std::shared_ptr<pages::Page> start(std::string path = "pages/index")
    {
        auto page = pages::Page::create(app, std::move(path), false);
        {
            // Both locks end with this block, so neither is held while the web view is spawned.
            // Listing comes first because a page that its app does not list counts as gone to
            // those waiting for its view.
            auto guard = app->lock_state();
            std::lock_guard lock(guard.state.page_instances.mutex);
            guard.state.page_instances.value[page->instance_id()] = page;
        }
        page->spawn_strict_webview();
        return page;
    }

    // Feeds a message in at the web view layer's own entry point, addressed by tag and native id,
    // so it takes the whole route from there to the page. The assertion returns from this helper
    // only: a test goes on after a failed post.
    void post(pages::Page const& page, std::string body)
    {
        auto view = page.webview();
        ASSERT_TRUE(view);
        webview::receive_script_message(view->tag(), view->native_id(), { "Velmora", std::move(body) });
    }

    std::shared_ptr<webview::testing::FakeBackend> backend = std::make_shared<webview::testing::FakeBackend>();
    // Has to stay above the app, whose initialiser calls into it. Members are destroyed in reverse
    // order, so the bed lets go of its app before the workers go.
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    std::shared_ptr<NyApp> app = workers.app(PAGE_LOGIC);
};

}

// A hundred ids are drawn to check the shape repeatedly and to show that none is repeated; the set
// would end up smaller than 100 if one were.
TEST(PageIdentity, IdsAreLowerCaseVersionFourUuidsAndParseFromEveryStandardForm)
{
    // The fixed 4 is the UUID version and [89ab] the variant. regex_match has to match the whole
    // string, so the pattern needs no anchors.
    std::regex const shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = pages::new_page_instance_id();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);

    std::string const canonical = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    // Upper case, surrounding white space, missing hyphens, braces and the urn prefix are
    // accepted, and they all come out as the one canonical spelling. Ids can therefore be compared
    // as plain strings once parsed.
    for (std::string text : { "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", " 6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b\n",
             "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", "urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b" })
        EXPECT_EQ(pages::parse_page_instance_id(text), canonical) << text;
    // Refused are empty and blank text, a last group one digit short, a non-hex letter and an
    // unclosed brace. The fourth text lacks its first hyphen but has an extra digit, so it is
    // still 36 characters long: a check of the length alone would let it through.
    for (std::string text : { "", "   ", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4", "6f1c2a3b4d5e-4f60-8a7b-9c0d1e2f3a4b0",
             "gf1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b" })
        EXPECT_EQ(pages::parse_page_instance_id(text), std::nullopt) << text;
}

TEST(PageIdentity, NoncesAreTwentyTwoUrlSafeCharacters)
{
    // The whole string must match, so padding characters or a longer nonce would fail here.
    std::regex const shape("[A-Za-z0-9_-]{22}");
    auto a = pages::generate_bridge_nonce();
    auto b = pages::generate_bridge_nonce();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
}

// Only create() is called, so these are the values a page has before it is listed or spawned.
TEST(Page, ANewPageCarriesItsTagNonceAndDefaultsAndHasNoWebViewYet)
{
    PageTestBed bed;
    auto page = pages::Page::create(bed.app, "pages/index", false);
    // The tag joins app id, path, instance id and session id. Two pages on the same path still
    // differ by their instance id.
    EXPECT_EQ(page->webtag(),
        bed.app->appid() + ":pages/index#" + page->instance_id() + "#" + std::to_string(bed.app->session().id()));
    EXPECT_EQ(page->bridge_nonce()->size(), 22u);
    EXPECT_EQ(page->base_url(), "ny://nyapp/" + bed.app->appid() + "/pages/index");
    EXPECT_FALSE(page->has_webview());
    // Already true although nothing was spawned: set-up counts as in progress until it has an
    // outcome, and the next test sees it turn false.
    EXPECT_TRUE(page->webview_setup_in_progress());
    auto automation = page->automation_state();
    EXPECT_EQ(automation.render_state, "unstarted");
    EXPECT_EQ(automation.query, "{}");
    EXPECT_FALSE(automation.webview_attached);
    EXPECT_FALSE(automation.webview_ready);
    EXPECT_FALSE(automation.webview_error);
    EXPECT_TRUE(page->state_snapshot().needs_page_svc);

    // Plugin paths follow the scheme directly, without the "nyapp" part and the app id that an
    // ordinary page gets.
    auto plugin = pages::Page::create(bed.app, "plugin/maps", false);
    EXPECT_EQ(plugin->base_url(), "ny://plugin/maps");
    auto inner = pages::Page::create(bed.app, "plugin/maps/pages/a", false);
    EXPECT_EQ(inner->base_url(), "ny://plugin/maps/pages/a");
}

// Follows the successful path in order: set-up result, one view with one document load, the view's
// hello, then the reset when the document leaves.
TEST(Page, SetUpCreatesThePageServiceThenLoadsTheDocumentAndTheHandshakeMarksTheViewReady)
{
    PageTestBed bed;
    auto page = bed.start();
    auto setup = page->wait_setup(5s);
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->ready) << setup->message;
    EXPECT_FALSE(page->webview_setup_in_progress());
    EXPECT_TRUE(page->webview_ready());
    ASSERT_EQ(bed.backend->records.size(), 1u);
    {
        auto& record = *bed.backend->records[0];
        // The fake guards its call list with a mutex of its own, so the calls are counted under
        // it.
        std::lock_guard lock(record.mutex);
        auto loads = std::count_if(record.calls.begin(), record.calls.end(),
            [&](auto const& call) { return call == "load_data " + page->base_url(); });
        // Exactly one load is wanted: a second would replace the document that the handshake is
        // about to run in.
        EXPECT_EQ(loads, 1);
    }
    ASSERT_EQ(bed.backend->requests.size(), 1u);
    EXPECT_TRUE(std::ranges::count(bed.backend->requests[0].schemes, "ny"));
    // The page's own "ny" handler is installed (not only the layer's default registration).
    EXPECT_TRUE(std::ranges::count(page->webview()->options().registered_schemes, "ny"));

    auto view = page->webview();
    // Taken before the hello is posted, because only the growth counts. The acknowledgement and
    // the snapshot make the two further messages expected below.
    auto before = view->transport()->retained();
    bed.post(*page,
        std::string(R"({"v":2,"kind":"hello","nonce":")") + *page->bridge_nonce()
            + R"(","role":"view","protocolsSupported":[2]})");
    // The hello is acknowledged, the logic sends the snapshot and the page service marks the
    // view ready.
    EXPECT_TRUE(eventually([&] { return page->state_snapshot().page_svc_ready; }));
    EXPECT_TRUE(eventually([&] { return view->transport()->retained() >= before + 2; }));
    EXPECT_TRUE(page->automation_state().bridge_ready);

    // The document departs: the bridge is reset, so the next request without a new hello
    // is not routed to the logic.
    page->cancel_bridge_work("Page unloaded");
    EXPECT_FALSE(page->bridge().is_ready());
}

// Page set-ups waiting for their web views, more of them than the host executor has workers,
// hold none of its threads: another app's host call, a task on the same executor, is answered
// at once. Each set-up goes on once the main thread built its view, creates its page service
// and loads its document.
TEST(Page, SetUpsWaitingForTheirWebViewsLeaveTheHostExecutorFree)
{
    PageTestBed bed;
    // Two more than the workers: with 4 workers there are 6 set-ups, so if each blocked a thread
    // while waiting, none would be left for the task spawned below.
    auto const count = base::host_executor()->worker_count() + 2;
    std::vector<std::shared_ptr<pages::Page>> started;
    // Started off the main thread, the views are built only when this thread runs the main loop.
    std::thread([&] {
        // The vector is filled by the helper thread alone and read only after the join, so it
        // needs no lock.
        for (std::size_t index = 0; index < count; ++index)
            started.push_back(bed.start());
    }).join();

    // Shared with the task, so the promise still exists if the task runs only after the wait below
    // has given up.
    auto answered = std::make_shared<std::promise<void>>();
    base::host_executor()->spawn([answered] { answered->set_value(); });
    // The main loop has not been run yet at this point, so the views are still unbuilt and the
    // set-ups still waiting when the task must be answered.
    EXPECT_EQ(answered->get_future().wait_for(2s), std::future_status::ready) << "a host call waited for the page set-ups";

    auto const all_set_up = [&] {
        return std::ranges::all_of(started, [](auto const& page) { return page->setup_result().has_value(); });
    };
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    // This thread has to turn the main loop itself, since the views are built there. FALSE keeps
    // an iteration from blocking, the short sleep avoids spinning when nothing was dispatched, and
    // the deadline turns a stuck set-up into a failed assertion instead of a hang.
    while (!all_set_up() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    for (auto const& page : started) {
        auto setup = page->setup_result();
        ASSERT_TRUE(setup);
        EXPECT_TRUE(setup->ready) << setup->message;
    }
}

TEST(Page, MessagesAreSortedIntoConsoleLinesComponentMessagesAndBridgeFrames)
{
    PageTestBed bed;
    LogCapture logs;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);

    bed.post(*page, R"({"__velmora_console__":true,"level":"warn","message":"from the page"})");
    bed.post(*page, R"({"__velmora_native_component__":true,"payload":"x"})");
    bed.post(*page, R"({"__velmora_console__":true,"level":"warn"})"); // no message: a bad frame
    bed.post(*page, "not json at all");
    // A marker key spelled through an escape is still the same key.
    bed.post(*page, R"({"\u005f_velmora_console__":true,"level":"warn","message":"escaped marker"})");
    // The counts are exact, so a message handled twice or sorted into two kinds would fail too.
    // The two invalid frames are the console marker without a message and the text that is not
    // JSON.
    EXPECT_TRUE(eventually([&] {
        auto messages = logs.messages();
        return std::ranges::count(messages, "from the page") == 1
            && std::ranges::count(messages, "escaped marker") == 1
            && std::ranges::count(messages, "no native-component host registered; dropping component message") == 1
            && std::ranges::count_if(messages, [](auto const& m) { return m.starts_with("Invalid postMessage: "); }) == 2;
    }));

    // After the page left, bad frames are no longer errors.
    page->mark_document_departing();
    // The same kind of text that counted as an invalid frame above; only the departing mark
    // differs.
    bed.post(*page, "still not json");
    EXPECT_TRUE(eventually([&] { return std::ranges::count(logs.messages(), "Dropping view message after page unload") == 1; }));
}

// The page is put in both the instance map and the page stack, because withdrawing it has to
// remove it from both.
TEST(Page, AFailedFirstSetUpWithdrawsThePage)
{
    PageTestBed bed;
    // Set before the spawn, so the failure hits the page's first view.
    bed.backend->fail_next = true;
    auto page = pages::Page::create(bed.app, "pages/index", false);
    {
        // Scoped so that the state lock is free again before set-up runs, which has to change the
        // same lists to withdraw the page.
        auto guard = bed.app->lock_state();
        guard.state.page_instances.value[page->instance_id()] = page;
        guard.state.page_stack.value.push_back(page->instance_id());
    }
    page->spawn_strict_webview();
    auto setup = page->wait_setup(5s);
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->ready);
    EXPECT_TRUE(setup->page_withdrawn);
    EXPECT_EQ(page->automation_state().webview_error, setup->message);
    auto guard = bed.app->lock_state();
    EXPECT_FALSE(guard.state.page_instances.value.contains(page->instance_id()));
    EXPECT_TRUE(guard.state.page_stack.value.empty());
}

// The page is created but never spawned, so posting a message and loading the document both fail
// with the same error at once.
TEST(Page, PostingWithoutAWebViewFailsWithWebViewNotReady)
{
    PageTestBed bed;
    auto page = pages::Page::create(bed.app, "pages/index", false);
    auto posted = page->post_message_to_view("{}");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().to_string(), "WebView error: WebView not ready");
    auto loaded = page->load_html();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), "WebView error: WebView not ready");
}

// Takes a view call through three endings: refused for want of a session, timed out, and cancelled
// along with its page.
TEST(ViewCalls, CallsWithoutASessionFailAtOnceTimeOutAndHearCancellation)
{
    PageTestBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);

    // The outer optional tells whether the callback ran, the inner expected how the call ended. It
    // is checked straight after the call, so the refusal has to arrive before call_view returns.
    std::optional<std::expected<std::string, NyAppError>> first;
    page->call_view("ui.showToast", std::nullopt, [&](auto result) { first = std::move(result); });
    ASSERT_TRUE(first);
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().to_string(), "Bridge error: View bridge has no active document session");

    bed.post(*page,
        std::string(R"({"v":2,"kind":"hello","nonce":")") + *page->bridge_nonce()
            + R"(","role":"view","protocolsSupported":[2]})");
    ASSERT_TRUE(eventually([&] { return page->bridge().is_ready(); }));

    // The timeout may report from another thread, so the results are written and read under this
    // mutex.
    std::mutex mutex;
    std::vector<std::expected<std::string, NyAppError>> results;
    auto record = [&](std::expected<std::string, NyAppError> result) {
        std::lock_guard lock(mutex);
        results.push_back(std::move(result));
    };
    page->call_view("ui.showModal", R"({"title":"t"})", record);
    // Made second but ends first: with 50ms it times out while the modal call is still pending, so
    // results[0] belongs to this call and results[1] to the modal.
    page->call_view("ui.hideToast", std::nullopt, record, 50ms);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return results.size() == 1;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(results[0]);
        EXPECT_EQ(results[0].error().to_string(), "Bridge error: BRIDGE_TIMEOUT: View call timed out after 50ms");
    }
    // Called with the mutex free, because the callback takes it and would otherwise deadlock. The
    // results are read directly afterwards without polling, so the cancelled call must be answered
    // before this returns.
    pages::cancel_view_calls_for_page_instances({ page->instance_id() },
        "PageInstance disposed while waiting for view response");
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_FALSE(results[1]);
    EXPECT_NE(results[1].error().to_string().find("PageInstance disposed while waiting for view response"), std::string::npos);
}

TEST(Page, NavigationStaysOnTheAppsSchemesAndNewWindowsOpenThroughThePlatform)
{
    PageTestBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    auto view = page->webview();
    // The handler gives false for the app's own schemes and true for the others. The last of these
    // URLs starts with "blob", so it is that scheme which counts, not the "ny" inside it.
    for (std::string url : { "ny://nyapp/x/pages/a", "data:text/html,x", "blob:ny://x/1" })
        EXPECT_FALSE(view->call_navigation_handler({ url })) << url;
    EXPECT_TRUE(view->call_navigation_handler({ "about:blank" }));
    EXPECT_TRUE(view->call_navigation_handler({ "https://example.org/" }));
    EXPECT_TRUE(view->call_navigation_handler({ "NY://upper" })); // schemes compare exactly
    EXPECT_EQ(view->call_new_window_handler("https://example.org/w"), webview::NewWindowPolicy::Cancel);
}

// Sends one and the same hello down both routes, so the different outcomes come from the route and
// not from the frame.
TEST(Page, ABoundControlDocumentFrameIsRefusedOnTheOrdinaryPathAndTheBrowserPathUnbindsIt)
{
    PageTestBed bed;
    LogCapture logs;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    // Carries the same session id and secret as the binding installed next and the hello below, so
    // a mismatch cannot be the cause of the refusal.
    auto document = std::make_shared<ControlDocumentAuthority const>("session-1", "secret-1");
    ASSERT_TRUE(page->bridge().install_binding(*page, BoundV3Protocol("session-1", "secret-1"),
        bridge::OutboundContext { 1, nullptr, {} }, AppCaller::for_nyapp(bed.app)));
    std::string const hello
        = R"({"v":3,"kind":"hello","sessionId":"session-1","secret":"secret-1","nonce":"n","role":"view","protocolsSupported":[3]})";

    bed.post(*page, hello);
    EXPECT_TRUE(logs.wait_for(
        "Invalid postMessage: Bridge error: bound V3 frames must enter through the browser document path"));
    EXPECT_FALSE(page->bridge().is_ready()); // nothing was executed

    // Comes before the authority, which is built from the platform that get_platform() returns.
    RegisteredPlatform registered(bed.app->runtime());
    NativeControlPlaneAuthority live(get_platform());
    webview::IncomingWebMessage incoming;
    incoming.body = hello;
    // The frame is only prepared here. The revocation that follows must then leave neither a
    // binding nor session work to capture.
    auto prepared = page->prepare_required_v3_incoming(live, std::move(incoming), document, document->shared_gate());
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    page->revoke_required_v3_document(live, document);
    EXPECT_FALSE(page->bridge().is_bound());
    EXPECT_FALSE(page->bridge().capture_session_work());
}

// The unload event alone has to mark the document as departing, without the explicit call that the
// message sorting test makes.
TEST(Page, MessagesAfterTheLogicUnloadedThePageAreDroppedQuietly)
{
    PageTestBed bed;
    LogCapture logs;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    EXPECT_FALSE(page->document_is_departing());

    // Unloaded, with nothing else marking the page as leaving yet.
    page->dispatch_lifecycle_event(PageLifecycleEvent::OnUnload);
    EXPECT_TRUE(page->document_is_departing());
    bed.post(*page, "late and not json");
    EXPECT_TRUE(logs.wait_for("Dropping view message after page unload"));
    // Checked after the drop line was seen, when the late message has been dealt with; before
    // that, a missing error would prove nothing.
    EXPECT_FALSE(std::ranges::any_of(logs.messages(), [](auto const& m) { return m.starts_with("Invalid postMessage: "); }));
}

TEST(Page, AWebViewWaiterHearsReadyFailedOrGone)
{
    PageTestBed bed;
    // Waits for the one answer of a registration.
    auto await_outcome = [](pages::Page& page) {
        // Shared with the callback, which may outlive this helper if the wait times out. Setting a
        // promise twice throws, so a second answer to one registration would not pass unnoticed.
        auto answer = std::make_shared<std::promise<PageWebViewAwait>>();
        auto future = answer->get_future();
        page.on_webview_ready([answer](PageWebViewAwait outcome) { answer->set_value(std::move(outcome)); });
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        // After a timeout this returns "gone" instead of blocking for good in get(); the
        // expectation above has already recorded the failure.
        return future.valid() && future.wait_for(0s) == std::future_status::ready ? future.get() : PageWebViewAwait::gone();
    };

    auto page = bed.start();
    auto ready = await_outcome(*page);
    EXPECT_EQ(ready.kind, PageWebViewAwait::Kind::Ready);
    EXPECT_EQ(ready.page, page);

    // A re-creation that fails leaves the page listed: its waiter hears the failure text.
    page->discard_webview();
    // Set after the first view was built and before ensure_live_webview() asks for another, so it
    // is the re-creation that fails.
    bed.backend->fail_next = true;
    page->ensure_live_webview();
    auto failed = await_outcome(*page);
    EXPECT_EQ(failed.kind, PageWebViewAwait::Kind::Failed);
    EXPECT_FALSE(failed.message.empty());
    EXPECT_EQ(failed.message, page->setup_result()->message);

    // A page its app no longer lists is gone, whatever its last outcome.
    {
        // Removes only the listing. The test still holds the page and its failed result, so the
        // answer has to come from the missing entry.
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value.erase(page->instance_id());
    }
    EXPECT_EQ(await_outcome(*page), PageWebViewAwait::gone());

    // A first set-up that fails withdraws the page, and that failure is told as it stands.
    bed.backend->fail_next = true;
    // Unlike the failed re-creation, this page never had a view, so the failure also takes it off
    // the list. Its waiter must still hear Failed with the message rather than "gone".
    auto withdrawn = bed.start();
    auto first = await_outcome(*withdrawn);
    EXPECT_EQ(first.kind, PageWebViewAwait::Kind::Failed);
    EXPECT_EQ(first.message, withdrawn->setup_result()->message);
}

// The answers are JSON texts: a string result needs a quoted string, and a void result accepts
// null.
TEST(ViewCalls, AnswersAreDecodedIntoTheExpectedType)
{
    EXPECT_EQ(pages::decode_view_call_result<std::string>("ui.showModal", R"("ok")"), "ok");
    EXPECT_TRUE(pages::decode_view_call_result<void>("ui.hideToast", "null"));
    // Turns results of different types into plain text, so that string and void cases fit in one
    // table.
    auto error_of = [](auto const& result) { return result ? std::string("decoded") : result.error().to_string(); };
    struct Case {
        std::string error;
        std::string_view method;
    };
    // A number where a string is wanted, and an object where nothing is wanted; the error must
    // name the method called in both cases.
    Case const refused[] = {
        { error_of(pages::decode_view_call_result<std::string>("ui.showModal", "3")), "ui.showModal" },
        { error_of(pages::decode_view_call_result<void>("ui.hideToast", R"({"a":1})")), "ui.hideToast" },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.method);
        EXPECT_TRUE(c.error.starts_with(
            "Bridge error: Failed to decode view response for '" + std::string(c.method) + "': invalid type: "))
            << c.error;
    }
}

TEST(ViewCalls, TheAppsCurrentPageIsCalledAndItsAnswerRead)
{
    PageTestBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    std::mutex mutex;
    std::vector<std::string> failures;
    auto record = [&](std::expected<std::string, NyAppError> result) {
        std::lock_guard lock(mutex);
        failures.push_back(result ? "answered " + *result : result.error().to_string());
    };

    // No page is on the stack yet, so this call fails before it reaches a bridge.
    pages::call_current_page_view(bed.app, "ui.showToast", std::nullopt, record);
    {
        // start() lists the page but leaves the stack alone; the pushed id makes it the current
        // page.
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        guard.state.page_stack.value.push_back(page->instance_id());
    }
    pages::call_current_page_view(bed.app, "ui.showToast", std::nullopt, record);
    // Read without waiting, since both refusals arrive before their calls return. The second error
    // shows that the page was found and only its document session is missing.
    EXPECT_EQ(failures,
        (std::vector<std::string> { "WebView error: No current page",
            "Bridge error: View bridge has no active document session" }));

    bed.post(*page,
        std::string(R"({"v":2,"kind":"hello","nonce":")") + *page->bridge_nonce()
            + R"(","role":"view","protocolsSupported":[2]})");
    ASSERT_TRUE(eventually([&] { return page->bridge().is_ready(); }));
    std::optional<std::expected<std::uint32_t, NyAppError>> count;
    std::optional<std::expected<std::uint32_t, NyAppError>> mistyped;
    pages::call_view_in<std::uint32_t>(*page, "ui.showActionSheet", R"({"items":["a"]})",
        [&](std::expected<std::uint32_t, NyAppError> result) { count = std::move(result); });
    pages::call_view_in<std::uint32_t>(*page, "ui.showActionSheet", std::nullopt,
        [&](std::expected<std::uint32_t, NyAppError> result) { mistyped = std::move(result); });
    // The page's two calls are the only ones it waits for; ids are process-wide, so look
    // through the ones made so far and answer each once, in order.
    auto work = page->bridge().capture_session_work()->work;
    // An answer that names no session, or another one, answers nothing.
    for (int n = 0; n < 100000; ++n) {
        // Each id in the range is tried without a session and then with a number one above the
        // current one. That includes the two pending calls, which must stay pending for the loop
        // below.
        EXPECT_FALSE(page->resolve_view_call("lv_" + std::to_string(n), std::nullopt, "2"));
        EXPECT_FALSE(page->resolve_view_call("lv_" + std::to_string(n), *work + 1, "2"));
    }
    EXPECT_FALSE(count);
    std::vector<std::string> answers { "1", R"("one")" };
    // Ids that belong to no pending call of this page are refused and leave the answers untouched.
    // If the calls were lv_7 and lv_8, the first would take 1 and the second "one". The bound ends
    // the search if a call is never found.
    for (int n = 0; n < 100000 && !answers.empty(); ++n)
        if (page->resolve_view_call("lv_" + std::to_string(n), work, answers.front()))
            answers.erase(answers.begin());
    // Both callbacks must have run inside resolve_view_call(), as nothing waits for them here.
    ASSERT_TRUE(count && mistyped);
    EXPECT_EQ(*count, 1u);
    ASSERT_FALSE(*mistyped);
    EXPECT_TRUE(mistyped->error().to_string().starts_with(
        "Bridge error: Failed to decode view response for 'ui.showActionSheet': invalid type: string"))
        << mistyped->error().to_string();
}

namespace {

// Every record logged while it lives, with its level, tag, app id and path.
class RecordCapture {
public:
    RecordCapture() : m_receiver(log::LogManager::init([](log::LogMessage const&) { }).subscribe()) { }

    // Drains what has arrived and returns a copy of everything collected so far, so repeated calls
    // keep showing earlier records. Lagged only says that some records were missed, and reading
    // goes on; the remaining outcomes end the loop.
    std::vector<log::LogMessage> records()
    {
        for (;;) {
            auto received = m_receiver.try_recv();
            if (auto* record = std::get_if<log::LogMessage>(&received)) {
                m_records.push_back(std::move(*record));
                continue;
            }
            if (std::holds_alternative<base::Broadcast<log::LogMessage>::Lagged>(received))
                continue;
            return m_records;
        }
    }
    // Returns the first match as a copy, because the record it was found in belongs to a temporary
    // list.
    std::optional<log::LogMessage> find(std::string_view text)
    {
        for (auto const& record : records())
            if (record.message == text)
                return record;
        return std::nullopt;
    }

private:
    log::LogReceiver m_receiver;
    // Receiving takes a record out of the channel, so it is kept here for later searches.
    std::vector<log::LogMessage> m_records;
};

}

TEST(PageDelegate, ConsoleLinesBecomeViewRecordsAtTheirLevel)
{
    PageTestBed bed;
    RecordCapture logs;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    struct Case {
        std::string_view level; // JSON text of the "level" member; empty: no member
        log::LogLevel expected;
    };
    // "verbose" is folded into Debug. An unknown word, a level that is not a string and a missing
    // level all fall back to Info, so the line is still logged.
    static Case const CASES[] = {
        { R"("error")", log::LogLevel::Error }, { R"("warn")", log::LogLevel::Warn }, { R"("info")", log::LogLevel::Info },
        { R"("debug")", log::LogLevel::Debug }, { R"("verbose")", log::LogLevel::Debug },
        { R"("loud")", log::LogLevel::Info }, { "3", log::LogLevel::Info }, { "", log::LogLevel::Info },
    };
    for (std::size_t i = 0; i < std::size(CASES); ++i) {
        auto const& c = CASES[i];
        // The index makes the text unique, so the search cannot find the record of an earlier
        // case.
        auto const text = "console line " + std::to_string(i);
        std::string body = R"({"__velmora_console__":true,"message":")" + text + "\"";
        if (!c.level.empty())
            body += R"(,"level":)" + std::string(c.level);
        bed.post(*page, body + "}");
        SCOPED_TRACE(body);
        ASSERT_TRUE(eventually([&] { return logs.find(text).has_value(); }));
        auto record = *logs.find(text);
        EXPECT_EQ(record.level, c.expected);
        EXPECT_EQ(record.tag, log::LogTag::NYView);
        EXPECT_EQ(record.appid, bed.app->appid());
        EXPECT_EQ(record.path, "pages/index");
    }
}

// Calls the delegate directly with chosen navigation ids: 501 is the current navigation, 500 an
// older one whose events arrive late.
TEST(PageDelegate, EventsOfAnotherNavigationOrAnotherRendererChangeNothing)
{
    PageTestBed bed;
    LogCapture logs;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    auto delegate = page->delegate();
    // Set-up may already have counted loads, so later checks compare with this value.
    auto const loaded = page->loaded_count();

    delegate->on_navigation_event(webview::NavigationEvent::started("ny://nyapp/x/pages/index", 501));
    EXPECT_EQ(page->state_snapshot().document_state, 1);
    // An older navigation finishing or failing is not this document's load.
    delegate->on_navigation_event(webview::NavigationEvent::finished("ny://nyapp/x/old", 500));
    delegate->on_navigation_event(
        webview::NavigationEvent::failed({ .message = "older load failed", .kind = webview::LoadErrorKind::Network }, 500));
    delegate->on_navigation_event(
        webview::NavigationEvent::failed({ .message = "host not found", .kind = webview::LoadErrorKind::Dns }, 501));
    EXPECT_TRUE(logs.wait_for("page load failed: host not found (Dns)"));
    // Finishing the current navigation still counts as a load after its failure was logged: the
    // count rises by one and the state goes from 1 to 2.
    delegate->on_navigation_event(webview::NavigationEvent::finished("ny://nyapp/x/pages/index", 501));
    EXPECT_TRUE(eventually([&] { return page->loaded_count() == loaded + 1; }));
    EXPECT_EQ(page->state_snapshot().document_state, 2);
    // The older failure was reported before the one already seen in the log, so its absence here
    // means it was ignored.
    EXPECT_FALSE(logs.contains("page load failed: older load failed (Network)"));

    // The end of a renderer that is not the page's current one changes nothing.
    delegate->on_web_content_process_terminated(page->webview()->native_id() + 1000, true);
    EXPECT_FALSE(page->state_snapshot().renderer_terminated);
    EXPECT_EQ(page->state_snapshot().document_state, 2);
    EXPECT_FALSE(logs.contains("Page renderer terminated; scheduling recovery"));
    EXPECT_EQ(page->loaded_count(), loaded + 1);
}

// Both ways of posting are tried directly after the discard, with no wait between, so the refusal
// cannot depend on later clean-up.
TEST(Page, ADiscardedPageRefusesMessagesForItsDocumentAtOnce)
{
    PageTestBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    page->discard_webview();
    for (auto const& posted : { page->post_message_to_document(1, nullptr, R"({"v":2,"kind":"ready"})"),
             page->post_message_to_view(R"({"v":2,"kind":"ready"})") }) {
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().to_string(), "WebView error: WebView not ready");
    }
}
