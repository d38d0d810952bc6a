/*
 * Drives real pages of one app over a fake web view backend and a real worker, and checks which
 * lifecycle events the page's script hears, in what order and how often. A test dispatches
 * requests or notifications, plays the document's side through navigation calls and a handshake,
 * then reads back the list the script recorded. Delivery to the script is asynchronous, so tests
 * wait for a count before they compare the list. Two tests work on the bare page state without an
 * app, and the last group covers the web view budget, eviction, disposal and reload after a
 * renderer ends.
 */
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include "workers/worker_fixture.h"
#include "../../../velmora-webview/tests/fake_backend.h"

#include <velmora/app_context/access.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/bridge_transport.h>
#include <velmora/webview/ingress.h>
#include <velmora/webview/session.h>

#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using E = PageLifecycleEvent;

namespace {

// The page's logic records every lifecycle event it receives.
constexpr char const* LIFECYCLE_LOGIC = R"JS(
globalThis.seen = [];
__registerPage("pages/index", {
    onLoad(query) { seen.push("onLoad " + JSON.stringify(query)); },
    onShow() { seen.push("onShow"); },
    onReady() { seen.push("onReady"); },
    onHide() { seen.push("onHide"); },
    onUnload() { seen.push("onUnload"); },
    onPullDownRefresh() { seen.push("onPullDownRefresh"); },
});
)JS";

// One opened app with its worker pool and fake backend. Its members are built in declaration order
// before the constructor body runs, and the app is made from the worker bed, so `workers` has to
// stay declared above `app`.
class LifecycleBed {
public:
    LifecycleBed()
    {
        // The thread that builds the bed is marked as the main thread before the backend, the app
        // or a page is put to use.
        platform::mark_main_thread();
        webview::install_backend(backend);
        EXPECT_TRUE(workers.pool->create_app_svc(app));
        app->session().set_status(NyAppSessionStatus::Opened);
    }
    ~LifecycleBed()
    {
        // Web views are listed and found through free functions rather than through the bed, so
        // they are destroyed here explicitly instead of being left to the members' destructors.
        for (auto const& tag : webview::list_webviews())
            webview::destroy_webview_if_matches(tag, webview::find_webview(tag));
        auto guard = app->lock_state();
        // Lock order throughout these tests: the app's state lock first, then the mutex of the one
        // collection inside it. Taking them the other way round could deadlock against code that
        // follows this order.
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value.clear();
    }

    // Returns as soon as the set-up has been started, not when it is done. Callers wait with
    // wait_setup before they use the web view or the bridge nonce.
    std::shared_ptr<pages::Page> start()
    {
        // The last argument says whether the page is isolated; the eviction test passes true to
        // get a page that does not count towards the limit.
        auto page = pages::Page::create(app, "pages/index", false);
        {
            auto guard = app->lock_state();
            std::lock_guard lock(guard.state.page_instances.mutex);
            // Registering the page under its instance id is what lets notifications and disposal
            // find it by that id later.
            guard.state.page_instances.value[page->instance_id()] = page;
        }
        // The block above has ended, so neither lock is held while the set-up starts.
        page->spawn_strict_webview();
        return page;
    }

    // The document's handshake: the page service marks the view ready.
    void hello(pages::Page const& page)
    {
        // A failed assertion here leaves only this helper, not the calling test, which would go on
        // without a handshake.
        auto view = page.webview();
        ASSERT_TRUE(view);
        // The message is addressed by tag and native id and carries the page's own nonce, read at
        // the moment of the call. A page that was reset therefore needs a new call, as the home
        // app test makes.
        webview::receive_script_message(view->tag(), view->native_id(),
            { "Velmora",
                std::string(R"({"v":2,"kind":"hello","nonce":")") + *page.bridge_nonce()
                    + R"(","role":"view","protocolsSupported":[2]})" });
    }

    // Reads the script's record. A failure comes back as a one-element list holding the error
    // text, so the comparison in the test prints the reason instead of throwing.
    std::vector<std::string> seen()
    {
        auto reply = workers.eval(app, "JSON.stringify(seen)");
        if (!reply)
            return { "eval failed: " + reply.error().to_string() };
        // The script returns a string, so the reply can be JSON inside JSON: the first parse of
        // "[\"onShow\"]" gives the string ["onShow"], and the second gives the list. With
        // exceptions turned off, bad input becomes a discarded value that is neither string nor
        // array and ends in the error below.
        auto text = nlohmann::json::parse(*reply, nullptr, false);
        if (text.is_string())
            text = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
        if (!text.is_array())
            return { "not a list: " + *reply };
        return text.get<std::vector<std::string>>();
    }

    // Waits for at least n entries, so it cannot show that there are no more. Tests compare the
    // whole list afterwards to catch extra or misordered events.
    bool seen_count(std::size_t n)
    {
        return eventually([&] { return seen().size() >= n; });
    }

    std::shared_ptr<webview::testing::FakeBackend> backend = std::make_shared<webview::testing::FakeBackend>();
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    std::shared_ptr<NyApp> app = workers.app(LIFECYCLE_LOGIC);
};

// Keeps only the event of each entry, since the tables below compare kinds and order, not what
// travels with an event.
std::vector<E> events_of(std::vector<PageLifecycleEntry> const& entries)
{
    std::vector<E> out;
    for (auto const& entry : entries)
        out.push_back(entry.first);
    return out;
}

}

TEST(PageLifecycle, EventsBecomeDueOnlyOnceTheDocumentAndThePageServiceAreReady)
{
    struct Case {
        char const* name;
        // As the cases use them: load and show are 0 for not requested, 1 for requested and 2 for
        // already sent; document is 0 for none, 1 for started and 2 for loaded.
        std::uint8_t load, show, document;
        // service_ready matters only when needs_service is set: the fifth case has both false and
        // still gets its three events.
        bool needs_service, service_ready;
        std::vector<E> due;
    };
    // Cases four and five differ in what onReady needs: with document 1 only onLoad and onShow are
    // due, with document 2 onReady joins them. The first case has a show request and a loaded
    // document but no load, and nothing is due, so onShow cannot overtake onLoad.
    for (auto const& c : std::vector<Case> {
             { "nothing was ever requested", 0, 1, 2, false, false, {} },
             { "onLoad waits for the document to start", 1, 1, 0, false, false, {} },
             { "onLoad waits for the page service", 1, 1, 2, true, false, {} },
             { "started document: onLoad and onShow", 1, 1, 1, true, true, { E::OnLoad, E::OnShow } },
             { "loaded and shown: the three in order", 1, 1, 2, false, false, { E::OnLoad, E::OnShow, E::OnReady } },
             { "loaded while hidden: no onReady yet", 1, 0, 2, true, true, { E::OnLoad } },
             { "a shown page gets onReady once loaded", 2, 2, 2, true, true, { E::OnReady } },
         }) {
        pages::PageState state;
        state.load_state = c.load;
        state.show_state = c.show;
        state.document_state = c.document;
        state.needs_page_svc = c.needs_service;
        state.page_svc_ready = c.service_ready;
        std::vector<PageLifecycleEntry> due;
        // Collecting also changes the state, marking what it hands out as sent. The second call
        // below passes the same state and relies on that.
        pages::collect_ready_lifecycle_events(state, due);
        EXPECT_EQ(events_of(due), c.due) << c.name;
        // What was sent is not due again.
        std::vector<PageLifecycleEntry> again;
        pages::collect_ready_lifecycle_events(state, again);
        EXPECT_TRUE(again.empty()) << c.name;
    }
}

TEST(PageLifecycle, AResetForgetsTheDocumentAndShowsAShownPageAgain)
{
    pages::PageState state;
    state.load_state = 2;
    state.show_state = 2;
    state.document_state = 2;
    state.page_svc_ready = state.ready_fired = state.navigation_suppressed = true;
    state.last_exit_event = E::OnShow;
    EXPECT_TRUE(pages::has_open_entry(state, PageResetMark::None));
    // The same state counts as an open entry or not depending on the mark: a page waiting for its
    // reset no longer has one.
    EXPECT_FALSE(pages::has_open_entry(state, PageResetMark::Pending));
    pages::reset_webview_lifecycle_state(state);
    // The page was showing when it was reset, so its show goes from sent (2) back to requested
    // (1), and the reloaded document will hear onShow again. The load goes to 0 and has to be
    // requested anew.
    EXPECT_EQ(state.show_state, 1);
    EXPECT_EQ(state.load_state, 0);
    EXPECT_EQ(state.document_state, 0);
    EXPECT_FALSE(state.page_svc_ready || state.ready_fired || state.navigation_suppressed);
    EXPECT_FALSE(state.last_exit_event);
    EXPECT_FALSE(pages::has_open_entry(state, PageResetMark::None));

    // The counterpart: show_state is still 1 from the reset above, but the last event is now
    // OnHide, so the reset clears the request and a hidden page is not shown by its reload.
    state.last_exit_event = E::OnHide;
    pages::reset_webview_lifecycle_state(state);
    EXPECT_EQ(state.show_state, 0);
}

// A wait for a page's web view ends with its outcome, or at its deadline for a page whose set-up
// never runs: the browser's tab set-up waits so, and must not hang on a page that never answers.
TEST(PageLifecycle, AWaitForTheWebViewEndsWithItsOutcomeOrAtItsDeadline)
{
    LifecycleBed bed;
    // Created but neither registered nor spawned, so no set-up will answer and only the deadline
    // can end the wait.
    auto never = pages::Page::create(bed.app, "pages/index", false);
    EXPECT_EQ(never->await_webview_ready(150ms), std::unexpected(std::string("no answer within 150 ms")));
    auto page = bed.start();
    // Twenty seconds is a ceiling, not a delay; the wait returns once the set-up answers. The
    // extra parentheses keep the comma between the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(page->await_webview_ready(20s), (std::expected<void, std::string> {}));
}

TEST(PageLifecycle, TheLogicHearsLoadShowReadyOnceEachAndNoRepeatedHideOrUnload)
{
    LifecycleBed bed;
    auto page = bed.start();
    // The wait only says that the set-up finished; the result says whether it succeeded. The order
    // matters, as the result is read only after the wait has returned true.
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    page->set_query(R"({"k":"v"})");

    // Requests before the document and the page service are ready are held back.
    page->dispatch_lifecycle_event(E::OnShow);
    // Requested after OnShow on purpose: the script must still hear onLoad first, because order
    // comes from the page's state and not from the order of the requests.
    page->dispatch_lifecycle_event(E::OnLoad);
    page->handle_navigation_started();
    page->handle_navigation_finished();
    page->dispatch_lifecycle_event(E::OnReady);
    EXPECT_EQ(bed.seen(), std::vector<std::string> {});

    bed.hello(*page);
    ASSERT_TRUE(bed.seen_count(3));
    EXPECT_EQ(bed.seen(), (std::vector<std::string> { "onLoad {\"k\":\"v\"}", "onShow", "onReady" }));

    // Of these eight, the first OnShow (already shown), the second OnHide and the second OnUnload
    // are swallowed. Five get through, which with the three from before makes the eight entries
    // awaited next.
    for (auto event : { E::OnShow, E::OnHide, E::OnHide, E::OnShow, E::OnHide, E::OnPullDownRefresh, E::OnUnload, E::OnUnload })
        page->dispatch_lifecycle_event(event);
    ASSERT_TRUE(bed.seen_count(8));
    EXPECT_EQ(bed.seen(),
        (std::vector<std::string> { "onLoad {\"k\":\"v\"}", "onShow", "onReady", "onHide", "onShow", "onHide",
            "onPullDownRefresh", "onUnload" }));
    EXPECT_FALSE(pages::has_open_entry(page->state_snapshot(), page->reset_mark()));
}

// A page hidden before it ever showed (covered while its onLoad waited for the document) has
// nothing to hide: its logic hears onLoad, and onShow only once it is shown again.
TEST(PageLifecycle, APageHiddenBeforeItShowedHearsNoHide)
{
    LifecycleBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    page->dispatch_lifecycle_event(E::OnLoad);
    page->dispatch_lifecycle_event(E::OnShow);
    bed.hello(*page);
    // With the service ready and no document yet, load and show are both still pending when the
    // hide arrives. The hide then cancels the show, and the document's start releases onLoad
    // alone.
    ASSERT_TRUE(eventually([&] { return page->state_snapshot().page_svc_ready; }));
    page->dispatch_lifecycle_event(E::OnHide);
    page->handle_navigation_started();
    ASSERT_TRUE(bed.seen_count(1));
    page->dispatch_lifecycle_event(E::OnShow);
    // No onReady is expected, because the navigation was started but not finished.
    ASSERT_TRUE(bed.seen_count(2));
    EXPECT_EQ(bed.seen(), (std::vector<std::string> { "onLoad {}", "onShow" }));
}

TEST(PageLifecycle, AnUnloadDropsAPendingLoad)
{
    LifecycleBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    page->dispatch_lifecycle_event(E::OnLoad);
    page->dispatch_lifecycle_event(E::OnUnload);
    page->handle_navigation_started();
    bed.hello(*page);
    ASSERT_TRUE(bed.seen_count(1));
    // Once the service is ready, a load that was still pending would be due as well. Waiting for
    // this gives the comparison below its meaning.
    ASSERT_TRUE(eventually([&] { return page->state_snapshot().page_svc_ready; }));
    EXPECT_EQ(bed.seen(), std::vector<std::string> { "onUnload" });
}

// A held onLoad says once that it is due, when the document and the page's logic object are
// there, and goes to the logic, with what follows it, only once released. An unload ends a hold
// whose holder was never told.
TEST(PageLifecycle, AHeldLoadIsToldDueOnceAndReachesTheLogicOnlyWhenReleased)
{
    LifecycleBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    // Atomic because the test polls these while the callback may run on another thread.
    std::atomic<int> due { 0 };
    std::atomic<bool> page_svc_ready_when_due { false };
    // The hold is placed before OnLoad is requested, so the load cannot slip through to the script
    // first.
    page->hold_load([&](pages::LoadOutcome const& held) {
        // Stored before the counter goes up, so a test that sees due == 1 also sees the final
        // value of this flag.
        page_svc_ready_when_due = held && (*held)->state_snapshot().page_svc_ready;
        ++due;
    });
    page->dispatch_lifecycle_event(E::OnLoad);
    page->dispatch_lifecycle_event(E::OnShow);
    page->handle_navigation_started();
    // The document has started but the handshake is missing, so the load is not due yet.
    EXPECT_EQ(due, 0);
    bed.hello(*page);
    page->handle_navigation_finished();
    ASSERT_TRUE(eventually([&] { return due == 1; }));
    EXPECT_TRUE(page_svc_ready_when_due);
    // Nothing reaches the logic while held, however long.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(bed.seen(), std::vector<std::string> {});
    page->release_load_hold();
    ASSERT_TRUE(bed.seen_count(3));
    EXPECT_EQ(bed.seen(), (std::vector<std::string> { "onLoad {}", "onShow", "onReady" }));
    EXPECT_EQ(due, 1);

    auto unloaded = bed.start();
    ASSERT_TRUE(unloaded->wait_setup(5s) && unloaded->setup_result()->ready);
    auto holder = std::make_shared<int>(0);
    // Taken before the pointer is moved into the callback. The callback is then the sole owner, so
    // this expires exactly when the page lets go of the callback.
    std::weak_ptr<int> held_by_due = holder;
    unloaded->hold_load([holder = std::move(holder)](pages::LoadOutcome const&) { ++*holder; });
    unloaded->dispatch_lifecycle_event(E::OnLoad);
    unloaded->dispatch_lifecycle_event(E::OnUnload);
    EXPECT_TRUE(held_by_due.expired()) << "the unload kept the holder's callback";
    EXPECT_FALSE(unloaded->state_snapshot().load_held);
}

TEST(PageLifecycle, TheUserInterfacesNotificationsAreCheckedForOrderAndShowAndHideThePage)
{
    LifecycleBed bed;
    auto services = pages::make_page_services();
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    using K = PageInstanceNotification::Kind;

    auto missing = services->notify_page_instance(bed.app, "no-such-id", { K::Mounted });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("page instance id: no-such-id"), std::string::npos);
    // Both kinds are refused before Mounted, and the record read below is still in the Created
    // state afterwards.
    for (auto kind : { K::Visible, K::Hidden }) {
        auto early = services->notify_page_instance(bed.app, page->instance_id(), { kind });
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error().to_string(),
            std::string("Unsupported operation: ") + (kind == K::Visible ? "visible" : "hidden") + " before mounted is not allowed");
    }
    // A size change is taken in any state before disposal and changes nothing. The record the
    // first report made is the host's, on the page's own path.
    ASSERT_TRUE(services->notify_page_instance(bed.app, page->instance_id(), { .kind = K::Resized, .width = 320, .height = 480 }));
    {
        // The record is read by reference, so the guard has to live as long as the reference does.
        auto guard = bed.app->lock_state();
        auto const& record = guard.state.page_runtime_records.value.at(page->instance_id());
        EXPECT_EQ(record.state, PageInstanceLifecycle::Created);
        EXPECT_EQ(record.owner.kind, PageRecordOwner::Kind::Host);
        EXPECT_EQ(record.presentation, PagePresentation::Window);
        EXPECT_EQ(record.page_path, page->path());
    }

    // Only the load is requested directly; the onShow and onHide expected below come from the
    // Visible and Hidden notifications.
    page->dispatch_lifecycle_event(E::OnLoad);
    page->handle_navigation_started();
    page->handle_navigation_finished();
    bed.hello(*page);
    ASSERT_TRUE(bed.seen_count(1));
    ASSERT_TRUE(services->notify_page_instance(bed.app, page->instance_id(), { K::Mounted }));
    ASSERT_TRUE(services->notify_page_instance(bed.app, page->instance_id(), { K::Visible }));
    ASSERT_TRUE(services->notify_page_instance(bed.app, page->instance_id(), { K::Hidden, PageCloseReason::User }));
    ASSERT_TRUE(bed.seen_count(4));
    EXPECT_EQ(bed.seen(), (std::vector<std::string> { "onLoad {}", "onShow", "onReady", "onHide" }));
    EXPECT_TRUE(page->last_active());

    // Hidden because the app closed: the page is disposed with its web view.
    ASSERT_TRUE(services->notify_page_instance(bed.app, page->instance_id(), { K::Hidden, PageCloseReason::AppClosed }));
    EXPECT_FALSE(page->has_webview());
    EXPECT_FALSE(services->notify_page_instance(bed.app, page->instance_id(), { K::Visible }));

    // The user interface's own disposal report ends a page like a disposal does.
    auto other = bed.start();
    ASSERT_TRUE(other->wait_setup(5s) && other->setup_result()->ready);
    ASSERT_TRUE(services->notify_page_instance(bed.app, other->instance_id(), { K::Disposed, PageCloseReason::User }));
    EXPECT_FALSE(other->has_webview());
    EXPECT_EQ(NyApps::get_page_by_instance_id_str(*bed.app, other->instance_id()), nullptr);
    // Disposal removed the page from the app, so a second report fails as an unknown id instead of
    // being accepted silently.
    auto again = services->notify_page_instance(bed.app, other->instance_id(), { K::Disposed });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "page instance id: " + other->instance_id() + " not found");
}

TEST(PageLifecycle, TheHomeAppsFirstReadyIsSignalledOnce)
{
    VELMORA_NEEDS_OWN_PROCESS("the application's configuration naming this test's home app is installed once per "
                              "process and stays");
    LifecycleBed bed;
    app_context::AppConfig config;
    config.product_name = "Brevon";
    config.product_version = "1.0.0";
    // Naming the bed's own app as the home app is what makes its page's first onReady count for
    // the signal.
    config.home_app_id = bed.app->app_id();
    ASSERT_TRUE(app_context::install_app_config(config));
    std::atomic<int> signalled { 0 };
    pages::install_home_first_ready_signal([&] { ++signalled; });

    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    page->dispatch_lifecycle_event(E::OnLoad);
    page->dispatch_lifecycle_event(E::OnShow);
    page->handle_navigation_started();
    page->handle_navigation_finished();
    EXPECT_EQ(signalled.load(), 0); // onReady waits for the page service
    bed.hello(*page);
    // The launch face is not up, so no minimum applies.
    ASSERT_TRUE(eventually([&] { return signalled.load() == 1; }));
    // The page was showing, so its show request survives the reset and only OnLoad is dispatched
    // again. The script hears all three events a second time, 3 + 3 = 6, and the signal must still
    // stand at 1.
    page->reset_for_service_restart();
    page->dispatch_lifecycle_event(E::OnLoad);
    page->handle_navigation_started();
    page->handle_navigation_finished();
    bed.hello(*page);
    ASSERT_TRUE(bed.seen_count(6));
    EXPECT_EQ(signalled.load(), 1);
    // The installed callback refers to a local counter, so it is replaced with an empty one before
    // the test returns.
    pages::install_home_first_ready_signal({});
}

TEST(PageDiscard, TheWebViewBudgetFollowsTheMachinesMemory)
{
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    // With the memory size unknown, the fixed budget of 8 applies.
    EXPECT_EQ(pages::page_webview_budget(std::nullopt), 8u);
    EXPECT_EQ(pages::page_webview_budget(4 * GiB), 4u);
    // One web view for each whole GiB, rounded down: a byte short of 5 GiB gives 4, and 12.5 GiB
    // gives 12. At 64 GiB the result is capped at 16.
    EXPECT_EQ(pages::page_webview_budget(5 * GiB - 1), 4u);
    EXPECT_EQ(pages::page_webview_budget(5 * GiB), 5u);
    EXPECT_EQ(pages::page_webview_budget(12 * GiB + GiB / 2), 12u);
    EXPECT_EQ(pages::page_webview_budget(64 * GiB), 16u);
    // Nothing installed a platform in this process (each test runs in its own): the fixed
    // budget holds whatever the machine has.
    ASSERT_EQ(runtime_registry::get_platform(), nullptr);
    EXPECT_EQ(pages::current_page_webview_budget(), 8u);
}

TEST(PageDiscard, EvictionDropsTheLongestIdleUnstackedPageAboveTheLimit)
{
    LifecycleBed bed;
    auto const base = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<pages::Page>> added;
    auto add = [&](std::string path, std::optional<int> active_seconds) {
        auto page = pages::Page::create(bed.app, std::move(path), false);
        // Activity times are fixed offsets from one base, so the idle order does not depend on how
        // fast the pages are created.
        if (active_seconds)
            page->mark_active(base + std::chrono::seconds(*active_seconds));
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value[page->instance_id()] = page;
        // Kept in order of creation: 0 is the stacked page, 1 the pinned one, 2 to 9 are p0 to p7
        // and 10 is the late one. The isolated page is registered without this helper and has no
        // index.
        added.push_back(page);
        return page;
    };
    auto live = [&] {
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        return guard.state.page_instances.value.size();
    };
    auto is_live = [&](pages::Page const& page) {
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        return guard.state.page_instances.value.contains(page.instance_id());
    };
    auto stacked = add("pages/stacked", 0); // oldest, but on the stack
    auto pinned = add("pages/pinned", 5);   // next oldest, but pinned as a tab page
    {
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.pinned_page_paths.mutex);
        guard.state.pinned_page_paths.value["pages/pinned"] = pinned->instance_id();
    }
    // With the stacked and the pinned page this makes ten, last active at 10 to 17 seconds, all
    // later than those two.
    for (int i = 0; i < 8; ++i)
        add("pages/p" + std::to_string(i), 10 + i);
    ASSERT_TRUE(pages::push_to_page_stack(*bed.app, *stacked));
    pages::evict_inactive_pages_if_needed(bed.app); // ten: at the limit
    EXPECT_EQ(live(), 10u);

    auto isolated = pages::Page::create(bed.app, "pages/isolated", true);
    {
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value[isolated->instance_id()] = isolated;
    }
    pages::evict_inactive_pages_if_needed(bed.app); // isolated pages do not count
    EXPECT_EQ(live(), 11u);

    // The eleventh page that counts. One eviction brings the map from 12 entries, the isolated
    // page included, back to 11.
    add("pages/late", 100);
    pages::evict_inactive_pages_if_needed(bed.app);
    EXPECT_EQ(live(), 11u);
    EXPECT_TRUE(is_live(*stacked));
    EXPECT_TRUE(is_live(*pinned));
    EXPECT_FALSE(is_live(*added[2])); // pages/p0, the longest idle of the others
    // p1 is the next longest idle; that it stays shows that eviction stops once the limit is met.
    EXPECT_TRUE(is_live(*added[3]));
}

TEST(PageDiscard, DisposalSendsHideThenUnloadAndAnUnknownIdIsNotFound)
{
    LifecycleBed bed;
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    page->dispatch_lifecycle_event(E::OnLoad);
    page->dispatch_lifecycle_event(E::OnShow);
    page->handle_navigation_started();
    bed.hello(*page);
    ASSERT_TRUE(bed.seen_count(2));

    auto missing = pages::dispose_page_instance(bed.app, "nope", PageCloseReason::User, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "page instance id: nope not found");
    // No hide or unload was dispatched by the test: disposal itself sends both, the hide first
    // because the page was showing.
    ASSERT_TRUE(pages::dispose_page_instance(bed.app, page->instance_id(), PageCloseReason::User, true));
    ASSERT_TRUE(bed.seen_count(4));
    EXPECT_EQ(bed.seen(), (std::vector<std::string> { "onLoad {}", "onShow", "onHide", "onUnload" }));
    EXPECT_FALSE(page->has_webview());
    EXPECT_TRUE(webview::list_webviews().empty());
    EXPECT_EQ(pages::close_reason_text(std::nullopt), "unknown");
    EXPECT_EQ(pages::close_reason_text(PageCloseReason::AppClosed), "app_closed");
}

TEST(PageDiscard, AnEndedRendererIsReloadedOnlyOnceItsAppIsShown)
{
    LifecycleBed bed;
    auto services = pages::make_page_services();
    auto page = bed.start();
    ASSERT_TRUE(page->wait_setup(5s) && page->setup_result()->ready);
    auto loads = [&] {
        // The first record belongs to the only web view this bed has made. Its calls are read
        // under the record's own mutex.
        auto& record = *bed.backend->records[0];
        std::lock_guard lock(record.mutex);
        return std::count_if(record.calls.begin(), record.calls.end(),
            [&](auto const& call) { return call == "load_data " + page->base_url(); });
    };
    ASSERT_EQ(loads(), 1);
    ASSERT_TRUE(services->appservice_notify(bed.app, AppServiceEvent::OnHide, std::nullopt));
    // The app itself now reads as hidden, for every reader (a cold restart sends no onShow).
    EXPECT_FALSE(bed.app->in_foreground());
    EXPECT_TRUE(bed.app->hidden_since());
    // The native id names the web view whose renderer ended. As the app is hidden, the end is only
    // noted in the state and the load count stays at 1.
    page->handle_renderer_terminated(page->webview()->native_id());
    EXPECT_TRUE(page->state_snapshot().renderer_terminated);
    EXPECT_EQ(loads(), 1);

    ASSERT_TRUE(services->appservice_notify(bed.app, AppServiceEvent::OnShow, std::nullopt));
    EXPECT_TRUE(bed.app->in_foreground());
    EXPECT_FALSE(page->state_snapshot().renderer_terminated);
    // Checked without waiting: the reload has already been issued when the notification returns.
    EXPECT_EQ(loads(), 2);
}
