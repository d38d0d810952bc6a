/*
 * Covers the requests the core makes of the UI: open, navigate and close, addressed by app, web
 * tag or session id. Each goes to the active controller if there is one, and otherwise to the
 * bookkeeping in the core object or to a runtime close handler. The requests answer with a bool
 * straight away, while part of the work may be put on a scheduler. The manual scheduler runs that
 * work only when drained, so the tests can look at the state both before and after.
 */
#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/nyapp/sessions/controller.h>
#include <velmora/ui/nyapp/sessions/core_requests.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::core_requests_test {
using namespace velmora::ui::nyapp::testing;

namespace {

// The controller exists from the start but takes no requests until a test activates it, which lets
// one fixture serve both routes.
struct CoreRequestsTest : ::testing::Test {
    std::shared_ptr<FakeCore> fake = std::make_shared<FakeCore>();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<NyAppController> controller = NyAppController::create({ .core = core,
        .current_page_instance_id = {}, .resolve_host_view = {}, .runtime_home_app_id = {} });
    NyAppCoreRequests requests { core, scheduler };

    CoreRequestsTest()
    {
        fake->sessions["app"] = 4;
        // Opens and navigations name a web tag, and this entry turns it into page instance "pi" at
        // path "/p". A tag without an entry is refused.
        fake->webtag_pages["tag"] = { "pi", "/p", 0 };
    }
};

}

TEST_F(CoreRequestsTest, AnOpenForAnUnknownWebTagIsRefusedAndLogged)
{
    requests.activate(controller);
    EXPECT_FALSE(requests.open_nyapp("app", "nope", 4, 0, ""));
    EXPECT_EQ(fake->logs.back().second, "NyAppFFI: openNyApp: no page for nope");
    EXPECT_FALSE(requests.navigate("app", "nope", 1));
    EXPECT_EQ(fake->logs.back().second, "NyAppFFI: navigate: no page for nope");
}

TEST_F(CoreRequestsTest, TheActiveControllerOpensAtOnceWithoutInterceptors)
{
    requests.activate(controller);
    EXPECT_TRUE(requests.open_nyapp("app", "tag", 4, 2, ""));
    ASSERT_EQ(controller->sessions().size(), 1u);
    auto const& session = controller->sessions().begin()->second;
    EXPECT_EQ(session.presentation, NyAppOpenPresentation::Normal) << "codes other than 1 open normally";
    EXPECT_EQ(session.page_instance_id(), "pi");

    // With no page instance to give, the fake refuses the create call. Without interceptors the
    // open runs inside the request, so this refusal can still be returned as false.
    fake->created_page_instance.clear();
    fake->sessions["other"] = 5;
    fake->webtag_pages["other-tag"] = { "po", "/o", 0 };
    EXPECT_FALSE(requests.open_nyapp("other", "other-tag", 5, 0, ""));
    EXPECT_TRUE(fake->logs.back().second.starts_with("NyAppFFI: openNyApp rejected by active controller for other path=/o\n"))
        << fake->logs.back().second;
}

TEST_F(CoreRequestsTest, WithInterceptorsTheOpenAnswersAtOnceAndHappensLater)
{
    requests.activate(controller);
    bool refused = false;
    controller->set_interceptor(NyAppControllerInterceptor::WillOpen,
        [&](NyAppInterceptContext const&, NyAppController::DecisionDone done) {
            refused = true;
            done(NyAppInterceptDecision { NyAppInterceptDecision::Reject { "no" } });
        });
    // True here means the request was accepted, not that the app opened. An interceptor may take
    // its time, so the open waits for the scheduler, and its later rejection can no longer change
    // the answer.
    EXPECT_TRUE(requests.open_nyapp("app", "tag", 4, 1, "side"));
    EXPECT_FALSE(refused);
    scheduler->drain();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(controller->sessions().empty());
}

TEST_F(CoreRequestsTest, WithoutAControllerTheBookkeepingOpensAndNavigates)
{
    // No controller was activated, so the session is entered in the core's own bookkeeping, where
    // the lookup below finds it.
    EXPECT_TRUE(requests.open_nyapp("app", "tag", 4, 0, ""));
    EXPECT_EQ(core->session_id_for("app"), 4u);
    EXPECT_TRUE(requests.navigate("app", "tag", 2));
    EXPECT_TRUE(requests.close_nyapp("app", 4));
}

TEST_F(CoreRequestsTest, NavigationAndCloseGoThroughTheControllersSession)
{
    requests.activate(controller);
    ASSERT_TRUE(requests.open_nyapp("app", "tag", 4, 0, ""));
    std::optional<NyAppAnimation> animation;
    auto watch = controller->subscribe([&](NyAppControllerEvent const& event) {
        if (auto* navigated = std::get_if<NyAppControllerEvent::DidNavigate>(&event.value))
            animation = navigated->animation;
    });
    fake->webtag_pages["tag2"] = { "p2", "/q", 0 };
    EXPECT_TRUE(requests.navigate("app", "tag2", 2));
    // The request carries the animation as a number, and 2 reaches the event as Pop.
    EXPECT_EQ(animation, NyAppAnimation::Pop);
    EXPECT_EQ(controller->sessions().begin()->second.path, "/q");

    EXPECT_TRUE(requests.close_nyapp("app", 4));
    EXPECT_EQ(controller->sessions().size(), 1u) << "the close happens on a later turn";
    // Until this drain the session is still listed, although the close has already been answered
    // with true.
    scheduler->drain();
    EXPECT_TRUE(controller->sessions().empty());
    EXPECT_TRUE(fake->calls_of("closed").empty()) << "the core closed it itself";
}

TEST_F(CoreRequestsTest, WithoutAControllerTheCoresCloseGoesToTheRuntimeCloseHandlerOnALaterTurn)
{
    std::vector<std::pair<std::string, std::uint64_t>> closed;
    requests.set_runtime_close_handler([&](std::string const& app, std::uint64_t session) { closed.emplace_back(app, session); });
    // With neither a controller nor a session open, the request is still accepted, and the handler
    // gets the app and session id unchanged once the scheduler runs.
    EXPECT_TRUE(requests.close_nyapp("app", 4));
    EXPECT_TRUE(closed.empty());
    scheduler->drain();
    EXPECT_EQ(closed, (std::vector<std::pair<std::string, std::uint64_t>> { { "app", 4 } }));

    // An active controller takes the close instead.
    closed.clear();
    requests.activate(controller);
    ASSERT_TRUE(requests.open_nyapp("app", "tag", 4, 0, ""));
    EXPECT_TRUE(requests.close_nyapp("app", 4));
    scheduler->drain();
    // The handler is still installed but stays unused, because the drained work closed the
    // controller's session instead.
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(controller->sessions().empty());
}

}
