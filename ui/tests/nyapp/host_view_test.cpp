/*
 * Runs the host view against the fake core, fake web views and a hand-driven scheduler, and checks
 * what it tells the core, its container and its subscribers. A mount looks for the page's web view
 * at once and then every 50 ms, up to forty times; finding it attaches the view, running out ends
 * in an error. A session that names a page in its user info has that page looked up, while one
 * without it asks the core which page is current. Navigation and closing through the controller,
 * the registry of host views and the declared wrapper are tried on the same fixture.
 */
#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/pages/host_view.h>
#include <velmora/ui/nyapp/pages/host_view_representable.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/ui/nyapp/sessions/bookkeeping.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::ui::nyapp::host_view_test {
using namespace velmora::ui::nyapp::testing;
using namespace std::chrono_literals;

namespace {

struct RecordingContainer : HostViewContainer {
    std::vector<std::string> log;
    void attach(std::shared_ptr<PageWebView> const& view) override { log.push_back("attach " + std::to_string(view->native_id())); }
    void detach(PageWebView& view) override { log.push_back("detach " + std::to_string(view.native_id())); }
};

// Members are built in the order written, and later ones take earlier ones: the core needs the
// fake, the web view manager needs core and source, and the host needs nearly all of them. Moving
// a line up can hand out an empty pointer.
struct HostViewTest : ::testing::Test {
    std::shared_ptr<FakeCore> fake = std::make_shared<FakeCore>();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<WebViewManager> web_views = std::make_shared<WebViewManager>(core, source);
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<NyAppController> controller = NyAppController::create({ .core = core,
        .current_page_instance_id = {}, .resolve_host_view = {}, .runtime_home_app_id = {} });
    std::shared_ptr<RecordingContainer> container = std::make_shared<RecordingContainer>();
    std::shared_ptr<NyAppHostView> host = NyAppHostView::create({ core, web_views, scheduler }, controller, container);
    std::vector<std::string> events;
    // Stands after events so that it is dropped first when the fixture goes; its handler writes
    // into events through this.
    Subscription subscription = host->subscribe([this](NyAppHostViewEvent const& event) {
        events.push_back(to_json(event));
    });

    NyAppSession session(std::uint64_t id, std::optional<std::string> page = std::nullopt)
    {
        NyAppSession s { NyAppSessionID { id }, "app", "/p", NyAppOpenPresentation::Normal, {}, {} };
        // Without this entry the session selects the current page. The text is stored as given,
        // blanks included.
        if (page)
            s.user_info["pageInstanceId"] = NyAppJSONValue::string(*page);
        return s;
    }

    std::optional<std::expected<void, NyAppErrorPayload>> mount(NyAppSession const& s, bool visible = true)
    {
        // The answer may come in a later scheduler step, after mount has returned, so it lives on
        // the heap and the callback shares it. An empty optional means no answer yet, a value
        // means mounted, an error means failed. The returned copy stays as it was; last shows what
        // came later.
        auto result = std::make_shared<std::optional<std::expected<void, NyAppErrorPayload>>>();
        host->mount(s, visible, [result](auto outcome) { *result = outcome; });
        last = result;
        return *result;
    }
    std::shared_ptr<std::optional<std::expected<void, NyAppErrorPayload>>> last;
};

}

// The page id " pi " is trimmed for the lookup, but the core hears it in reports exactly as the
// session stated it.
TEST_F(HostViewTest, MountsAStatedPageWithItsBlanksInTheReports)
{
    fake->webviews["pi"] = 4;
    auto view = source->add(4);
    view->page_title = "Title";
    // Set before the mount, so the events of the mount end with didStartLoading.
    view->loading = true;
    // The fake knows no session 3 here, and the mount succeeds all the same, since a stated page
    // does not go through the binding.
    auto result = mount(session(3, " pi "));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(host->web_view(), view);
    EXPECT_EQ(container->log, (std::vector<std::string> { "attach 4" }));
    EXPECT_EQ(fake->calls_of("find"), (std::vector<std::string> { "find pi" }));
    // One space comes from the joining of words and one from the id itself, hence two before "pi"
    // and one after it.
    EXPECT_EQ(fake->calls_of("mounted"), (std::vector<std::string> { "mounted  pi " }));
    EXPECT_EQ(fake->calls_of("visible"), (std::vector<std::string> { "visible  pi " }));
    EXPECT_TRUE(fake->calls_of("show").empty()) << "a stated page reports no page show";
    EXPECT_TRUE(fake->calls_of("binding").empty());
    EXPECT_EQ(events, (std::vector<std::string> { R"({"didChangeTitle":{"_0":"Title"}})", R"({"didUpdateCanGoBack":{"_0":false}})",
                          R"({"didStartLoading":{}})" }));
    EXPECT_EQ(view->labels.app_id, "app");
    EXPECT_EQ(host->mounted_session()->id.raw_value, 3u);

    host->unmount("user");
    // The id's trailing blank and the joining space again make two, now before the reason.
    EXPECT_EQ(fake->calls_of("hidden"), (std::vector<std::string> { "hidden  pi  user" }));
    EXPECT_EQ(host->web_view(), nullptr);
    EXPECT_FALSE(host->mounted_session());
    EXPECT_FALSE(host->app_id());
    EXPECT_EQ(container->log.back(), "detach 4");
}

TEST_F(HostViewTest, CurrentPageModeAsksTheBindingAndReportsThePageShow)
{
    fake->sessions["app"] = 3;
    // The binding is answered only because this session number matches the one mounted; it carries
    // page id, path and web view 5.
    fake->current_pages["app"] = { "cur", "/p", 5 };
    fake->webviews["cur"] = 5;
    source->add(5);
    // Mounted as not visible: the page is still reported mounted and shown by path, but no
    // "visible" goes out.
    auto result = mount(session(3), false);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(fake->calls_of("mounted"), (std::vector<std::string> { "mounted cur" }));
    EXPECT_TRUE(fake->calls_of("visible").empty());
    EXPECT_EQ(fake->calls_of("show"), (std::vector<std::string> { "show app /p" }));
}

// The first attempt happens inside mount, so 38 steps of 50 ms make 39 attempts. The view is added
// then, and one more step makes the fortieth, the last that can still succeed.
TEST_F(HostViewTest, AWebViewThatArrivesByTheFortiethAttemptStillMounts)
{
    auto result = mount(session(3, "late"));
    EXPECT_FALSE(result);
    scheduler->advance(50ms * 38);
    EXPECT_FALSE(*last);
    // Both halves are needed: the core must know the page's native id, and the source must have a
    // view for that id.
    fake->webviews["late"] = 6;
    source->add(6);
    scheduler->advance(50ms);
    ASSERT_TRUE(*last);
    EXPECT_TRUE(**last);
    EXPECT_EQ(fake->calls_of("find").size(), 40u);
}

// Three ways to have no usable page: an id of blanks, session 0, and an id that is not text. The
// first is still a stated page, so it gets the page instance message; session 0 without an id gets
// the session message.
TEST_F(HostViewTest, TimeoutsCarryTheModesMessageAndDetails)
{
    mount(session(3, "   "));
    // One attempt at the start and 39 steps use up all forty; the fortieth step leaves room for
    // the timeout itself.
    scheduler->advance(50ms * 40);
    ASSERT_TRUE(*last && !**last);
    // Refers into the result that last holds, so it is read before the next mount replaces last.
    auto const& error = (*last)->error();
    EXPECT_EQ(error.code, "webview_not_ready");
    EXPECT_EQ(error.message, "Timed out waiting for the page instance webview to be ready");
    // Both sides are parsed so that the order of keys does not matter. The blanks of the id
    // survive into the details.
    EXPECT_EQ(nlohmann::json::parse(error.details->text()),
        nlohmann::json::parse(R"({"appId":"app","path":"/p","sessionId":3.0,"pageInstanceId":"   "})"));
    // An id of nothing but blanks is empty after trimming, and the core is not asked to find it.
    EXPECT_TRUE(fake->calls_of("find").empty());

    mount(session(0));
    scheduler->advance(50ms * 40);
    ASSERT_TRUE(*last && !**last);
    EXPECT_EQ((*last)->error().message, "Timed out waiting for the session webview to be ready");
    EXPECT_TRUE(fake->calls_of("binding").empty()) << "session 0 never asks the core";

    auto non_string = session(3);
    non_string.user_info["pageInstanceId"] = NyAppJSONValue::number(7);
    fake->sessions["app"] = 3;
    mount(non_string);
    // One call without moving the clock shows that the first attempt runs inside mount.
    EXPECT_EQ(fake->calls_of("binding").size(), 1u) << "a page instance that is not a string selects the current page";
}

// After the first mount the test talks to the controller alone; the host has to follow by itself.
TEST_F(HostViewTest, FollowsTheControllersNavigationAndClose)
{
    fake->sessions["app"] = 3;
    fake->webviews["page-1"] = 4;
    source->add(4);
    // No page id is given, so the fake hands out "page-1", which has web view 4 above.
    ASSERT_TRUE(controller->open_sync({ "app", "/p", NyAppOpenPresentation::Normal, std::nullopt, {} }, 3, std::nullopt));
    ASSERT_TRUE(mount(controller->sessions().at(NyAppSessionID { 3 }), false).value());
    // Drops the lines of opening and mounting, so the checks below see the navigation alone.
    fake->calls.clear();

    fake->webviews["next"] = 7;
    source->add(7);
    EXPECT_TRUE(controller->navigate_returning_success({ NyAppSessionID { 3 }, "/n", "next", NyAppAnimation::Push }));
    EXPECT_EQ(host->web_view()->native_id(), 7u);
    // The first mount was not visible, yet the mount that follows a navigation reports the new
    // page visible.
    EXPECT_EQ(fake->calls_of("visible"), (std::vector<std::string> { "visible next" })) << "a re-mount reports visible";

    controller->close(NyAppSessionID { 3 }, [](bool) {});
    EXPECT_EQ(host->web_view(), nullptr);
    // A close through the controller reaches the core with the reason "programmatic", for the page
    // shown last.
    EXPECT_EQ(fake->calls_of("hidden"), (std::vector<std::string> { "hidden next programmatic" }));
}

// The registry must not own what it finds: once the fixture lets go of the host, its id resolves
// to nothing. A standalone view has an id too but is not entered.
TEST_F(HostViewTest, RegistryFindsOnlyLiveRegisteredViews)
{
    EXPECT_EQ(NyAppHostView::resolve(host->id()), host);
    auto standalone = NyAppHostView::create_standalone({ core, web_views, scheduler }, container);
    EXPECT_EQ(NyAppHostView::resolve(standalone->id()), nullptr);
    // Copied first, since the host cannot be asked once it is gone.
    auto id = host->id();
    subscription.reset();
    host.reset();
    EXPECT_EQ(NyAppHostView::resolve(id), nullptr);
}

// Commands sent before a mount are dropped without an event or a call to the core. After it,
// scrolling and reloading go to the web view, while a capsule action goes to the core as a UI
// event.
TEST_F(HostViewTest, CommandsAndWebViewEvents)
{
    host->dispatch({ NyAppHostViewCommand::GoBack {} });
    host->dispatch({ NyAppHostViewCommand::TriggerCapsuleAction { NyAppCapsuleAction::Restart } });
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(fake->calls_of("event").empty());

    fake->webviews["pi"] = 4;
    auto view = source->add(4);
    ASSERT_TRUE(mount(session(3, "pi")).value());
    // The mount has sent its own title, back and loading events, which would hide what follows.
    events.clear();
    host->dispatch({ NyAppHostViewCommand::ScrollToTop {} });
    host->dispatch({ NyAppHostViewCommand::Reload {} });
    host->dispatch({ NyAppHostViewCommand::TriggerCapsuleAction { NyAppCapsuleAction::CleanCacheRestart } });
    EXPECT_EQ(view->actions, (std::vector<std::string> { "script window.scrollTo(0,0)", "reload" }));
    EXPECT_EQ(fake->calls_of("event"), (std::vector<std::string> { "event app 1 clean_cache_restart" }));

    // The field is set first because the notice carries no value; the host has to read can_go_back
    // itself.
    view->back = true;
    view->change(PageWebView::Change::CanGoBack);
    EXPECT_TRUE(events.empty()) << "observed changes are reported on a later turn";
    scheduler->drain();
    EXPECT_EQ(events, (std::vector<std::string> { R"({"didUpdateCanGoBack":{"_0":true}})" }));
    EXPECT_TRUE(host->can_go_back());
    // A failure is reported at once, without the drain that an observed change needs.
    view->fail({ "soup-network-error-quark", "Could not connect", std::nullopt });
    EXPECT_EQ(events.back(), R"({"didFail":{"_0":{"code":"soup-network-error-quark","message":"Could not connect"}}})");
}

// The wrapper hands its handler to a coordinator when the view is made, and the coordinator's life
// bounds the observation. An update with another handler does not replace the first.
TEST_F(HostViewTest, ADeclaredWrapperShowsItsOwnHostViewAndObservesOnlyWhileItsViewLives)
{
    NyAppHostViewRepresentable plain(host);
    auto plain_coordinator = plain.make_coordinator();
    EXPECT_EQ(plain.make_view(*plain_coordinator), host) << "the wrapped view itself is shown";
    EXPECT_FALSE(plain_coordinator->observing()) << "no handler, no observation";

    std::vector<std::string> seen;
    auto wrapper = plain.on_event([&](NyAppHostViewEvent const& event) { seen.push_back("first " + to_json(event)); });
    fake->webviews["pi"] = 4;
    auto view = source->add(4);
    ASSERT_TRUE(mount(session(3, "pi")).value());
    // Sent after the mount but before make_view, so no wrapper is listening yet.
    view->fail({ "early", "before the view was made", std::nullopt });
    auto coordinator = wrapper.make_coordinator();
    EXPECT_EQ(wrapper.make_view(*coordinator), host);
    EXPECT_TRUE(seen.empty()) << "earlier events are not replayed";

    auto later = wrapper.on_event([&](NyAppHostViewEvent const&) { seen.push_back("second"); });
    // Passes a wrapper with a new handler to the old coordinator; the next failure still reaches
    // "first" and not "second".
    later.update_view(*host, *coordinator);
    view->fail({ "late", "after", std::nullopt });
    EXPECT_EQ(seen, (std::vector<std::string> { R"(first {"didFail":{"_0":{"code":"late","message":"after"}}})" }));

    seen.clear();
    // Observing directly does replace the handler: one failure gives one "third" and no further
    // "first".
    coordinator->observe(host, [&](NyAppHostViewEvent const&) { seen.push_back("third"); });
    view->fail({ "again", "once", std::nullopt });
    EXPECT_EQ(seen, std::vector<std::string> { "third" }) << "observing again leaves one observation";

    // Ends the observation while the host stays mounted and goes on reporting.
    coordinator.reset();
    view->fail({ "gone", "after the view went", std::nullopt });
    EXPECT_EQ(seen, std::vector<std::string> { "third" });
}

}
