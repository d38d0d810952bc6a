/*
 * Runs the surface presenter against recording doubles and checks where surfaces are placed, which
 * kind of host they get and what the core is told. Sizes, edges and addresses are checked as plain
 * functions. The rest presents requests through a fixture and then reads the recorded windows,
 * panels, events and errors. Two derived fixtures change the surroundings: one adds a shell whose
 * workspace can dock asides, the other gives the views a runner's anchor and device screen. The
 * presenter chooses between window, overlay, panel and full screen from the request together with
 * those surroundings.
 */
#include <velmora/ui/app_ui/surface_presenter.h>

#include "app_ui/surface_doubles.h"

#include <velmora/ui/workspace/workspace_manager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velmora::ui::app_ui;
using velmora::ui::app_ui::testing::RecordingNyAppShell;
using velmora::ui::app_ui::testing::RecordingSurfaceCore;
using velmora::ui::app_ui::testing::RecordingSurfaceViews;

namespace {

SurfaceRequest page(std::string id, std::int32_t kind = SURFACE_KIND_WINDOW)
{
    SurfaceRequest request;
    request.id = std::move(id);
    request.app_id = "app.a";
    // Taken from the request because the parameter has already been moved from. The prefix keeps
    // page ids distinct from surface ids in the recorded events.
    request.page_instance_id = "pi-" + request.id;
    request.page_path = "pages/index";
    request.kind = kind;
    return request;
}

// The presenter is declared last because its initialiser uses the two doubles above it, and
// members are built in the order of their declaration.
struct SurfacePresenterTest : ::testing::Test {
    std::shared_ptr<RecordingSurfaceViews> views = std::make_shared<RecordingSurfaceViews>();
    std::shared_ptr<RecordingSurfaceCore> core = std::make_shared<RecordingSurfaceCore>();
    SurfacePresenter presenter { views, core };
};

TEST(SurfacePlacement, SizesAndPositionsFollowTheRequestInTheirContext)
{
    SurfaceRect const context { 0, 0, 1000, 600 };
    auto sized = [&](double width, double ratio, std::int32_t kind) {
        SurfaceRequest request;
        request.kind = kind;
        request.width = width;
        request.width_ratio = ratio;
        return surface_size(request, context).width;
    };
    // Half of 1000 is 500, and a ratio of 2 is held at the context's 1000. An explicit width of
    // 100 is raised to 240, while -3 counts as not given and yields the overlay default of 360. A
    // window without a size gets 960.
    EXPECT_EQ(sized(0, 0.5, SURFACE_KIND_OVERLAY), 500);
    EXPECT_EQ(sized(0, 2, SURFACE_KIND_OVERLAY), 1000);
    EXPECT_EQ(sized(100, 0, SURFACE_KIND_OVERLAY), 240);
    EXPECT_EQ(sized(-3, 0, SURFACE_KIND_OVERLAY), 360);
    EXPECT_EQ(sized(0, 0, SURFACE_KIND_WINDOW), 960);
    // A context smaller than the defaults limits both sides, so the surface never sticks out of
    // it.
    EXPECT_EQ(surface_size(SurfaceRequest {}, { 0, 0, 200, 100 }), (SurfaceRect { 0, 0, 200, 100 }));

    // y grows downwards: the bottom edge is the context's largest y.
    SurfaceRect const area { 0, 0, 800, 600 };
    // Position 3 is the right edge: x = 800 - 300 = 500, with y centred at (600 - 200) / 2 = 200.
    // Position 1 puts the surface at the bottom, y = 600 - 200 = 400. An unknown number such as 7
    // centres it both ways.
    EXPECT_EQ(positioned_rect(3, 300, 200, area), (SurfaceRect { 500, 200, 300, 200 }));
    EXPECT_EQ(positioned_rect(1, 300, 200, area), (SurfaceRect { 250, 400, 300, 200 }));
    EXPECT_EQ(positioned_rect(4, 300, 200, area), (SurfaceRect { 250, 0, 300, 200 }));
    EXPECT_EQ(positioned_rect(2, 300, 200, area), (SurfaceRect { 0, 200, 300, 200 }));
    EXPECT_EQ(positioned_rect(7, 300, 200, area), (SurfaceRect { 250, 200, 300, 200 }));
}

TEST(SurfacePlacement, ReasonsAndAddresses)
{
    // Known reasons pass through unchanged. Matching is case-sensitive, so "User" is as unknown as
    // "timeout".
    EXPECT_EQ(close_reason("app_closed"), "app_closed");
    EXPECT_EQ(close_reason("timeout"), "unknown");
    EXPECT_EQ(close_reason("User"), "unknown");
    // The scheme is matched without regard to case, unlike the close reasons. Passing true as the
    // second argument turns the file scheme away, and an address without a scheme is refused.
    EXPECT_TRUE(supports_web_surface_url("HTTPS://example.org", false));
    EXPECT_TRUE(supports_web_surface_url("file:///tmp/a.html", false));
    EXPECT_FALSE(supports_web_surface_url("file:///tmp/a.html", true));
    EXPECT_FALSE(supports_web_surface_url("ftp://example.org", false));
    EXPECT_FALSE(supports_web_surface_url("example.org", false));
}

TEST_F(SurfacePresenterTest, AWindowIsShownAtOnceAndAnOverlayWaitsForShow)
{
    ASSERT_TRUE(presenter.present(page("w")));
    ASSERT_TRUE(presenter.present(page("o", SURFACE_KIND_OVERLAY)));
    EXPECT_TRUE(views->window("w")->shown);
    EXPECT_FALSE(views->window("o")->shown);
    EXPECT_EQ(views->window("w")->frame, (SurfaceRect { 160, 40, 960, 720 }));
    // Both windows exist by now, but the overlay's page is not reported visible until its surface
    // is shown.
    EXPECT_EQ(core->events, (std::vector<std::string> { "visible pi-w" }));

    // Show and hide are each called twice. The repeat succeeds too but must not send a second
    // event, as the expected list below has one entry for each change.
    EXPECT_TRUE(presenter.show("o", "app.a"));
    EXPECT_TRUE(presenter.show("o", "app.a"));
    EXPECT_EQ(presenter.visible_float_ids(), (std::set<std::string> { "o" }));
    EXPECT_TRUE(presenter.hide("o", "app.a"));
    EXPECT_TRUE(presenter.hide("o", "app.a"));
    EXPECT_EQ(core->events, (std::vector<std::string> { "visible pi-w", "visible pi-o", "hidden pi-o hidden" }));

    // A second present of the same id makes nothing new.
    EXPECT_TRUE(presenter.present(page("w")));
    EXPECT_EQ(views->made.size(), 2u);
}

TEST_F(SurfacePresenterTest, RefusalsAreLoggedAndChangeNothing)
{
    auto unsupported = page("k");
    unsupported.kind = 2;
    EXPECT_FALSE(presenter.present(unsupported));
    auto web = page("u");
    web.web = true;
    web.url = "ftp://example.org";
    EXPECT_FALSE(presenter.present(web));
    EXPECT_FALSE(presenter.show("nothing", "app.a"));
    ASSERT_TRUE(presenter.present(page("w")));
    // A surface is found only under its own app's id. Another app's request fails with the same
    // message as an unknown id, and the window stays shown.
    EXPECT_FALSE(presenter.hide("w", "app.b"));
    EXPECT_EQ(core->errors,
        (std::vector<std::string> { "unsupported surface kind=2 id=k app=app.a",
            "invalid web surface url id=u url=ftp://example.org", "show: surface not found id=nothing app=app.a",
            "hide: surface not found id=w app=app.b" }));
    EXPECT_TRUE(views->window("w")->shown);
}

TEST_F(SurfacePresenterTest, ClosingReportsANormalisedReasonOnce)
{
    ASSERT_TRUE(presenter.present(page("w")));
    core->events.clear();
    // While the surface is still open, a close from another app is turned down without telling the
    // core anything.
    EXPECT_FALSE(presenter.close("w", "app.b", "user"));
    EXPECT_TRUE(core->events.empty());
    EXPECT_TRUE(presenter.close("w", "app.a", "timeout"));
    EXPECT_TRUE(views->window("w")->closed);
    EXPECT_FALSE(presenter.contains("w"));
    // A close of an id it no longer has still reaches the core.
    EXPECT_TRUE(presenter.close("w", "app.a", "app_closed"));
    // The page is hidden first, then the surface is closed, then the page is disposed, with
    // "timeout" turned into "unknown" in all three. The second close finds no surface and so sends
    // the closed event alone, with its own reason.
    EXPECT_EQ(core->events,
        (std::vector<std::string> { "hidden pi-w unknown", "closed app.a w unknown", "disposed pi-w unknown",
            "closed app.a w app_closed" }));
}

// A closed surface's page goes with it, unless the core's own disposal of the page (reclaimed,
// or its app closed) is what closes the surface.
TEST_F(SurfacePresenterTest, ClosingDisposesThePageUnlessTheCoreIsDisposingIt)
{
    struct Case {
        std::string_view reason;
        bool disposed;
    };
    for (auto const& [reason, disposed] : { Case { "user", true }, Case { "programmatic", true }, Case { "failed", true },
             Case { "owner_closed", true }, Case { "timeout", true }, Case { "reclaimed", false },
             Case { "app_closed", false } }) {
        // The same id can be presented again in each round because the close of the round before
        // removed it.
        ASSERT_TRUE(presenter.present(page("w")));
        core->events.clear();
        EXPECT_TRUE(presenter.close("w", "app.a", reason));
        // Counting, instead of merely searching, also catches a page disposed twice. The trailing
        // space keeps a longer page id with the same beginning from matching.
        EXPECT_EQ(std::ranges::count_if(core->events, [](auto const& event) { return event.starts_with("disposed pi-w "); }),
            disposed ? 1 : 0)
            << reason;
        // Disposal has to be the last event, after the core has heard that the page is hidden and
        // the surface closed.
        if (disposed) {
            EXPECT_TRUE(core->events.back().starts_with("disposed pi-w ")) << reason;
        }
    }
}

TEST_F(SurfacePresenterTest, AContentThatCannotBeShownFailsTheSurface)
{
    views->refuse = true;
    EXPECT_FALSE(presenter.present(page("w")));
    EXPECT_FALSE(presenter.contains("w"));
    // The page was never visible, so neither a hidden nor a disposed event belongs here; the core
    // only learns that the surface ended as failed.
    EXPECT_EQ(core->events, (std::vector<std::string> { "closed app.a w failed" }));
}

// An aside is an overlay with the aside role. Positions 1 to 4 stand for bottom, left, right and
// top; other numbers name no edge.
SurfaceRequest aside(std::string id, std::int32_t position)
{
    auto request = page(std::move(id), SURFACE_KIND_OVERLAY);
    request.role = SURFACE_ROLE_ASIDE;
    request.position = position;
    return request;
}

// The presenter gets a function that returns the shell, not the shell itself. The base fixture is
// built first, so the presenter already exists when this constructor runs.
struct DockedAsideTest : SurfacePresenterTest {
    std::shared_ptr<RecordingNyAppShell> shell = std::make_shared<RecordingNyAppShell>();
    DockedAsideTest()
    {
        presenter.set_shell_source([this]() -> std::shared_ptr<velmora::ui::shell::NyAppShell> { return shell; });
    }
};

TEST_F(SurfacePresenterTest, TheRunnersUserAgentReachesTheWebSurfacesUntilItIsCleared)
{
    presenter.configure_runner_user_agent_override("Runner/1", true);
    EXPECT_EQ(presenter.runner_user_agent_override(), "Runner/1");
    presenter.configure_runner_user_agent_override(std::nullopt, false);
    EXPECT_EQ(presenter.runner_user_agent_override(), std::nullopt);
    // Clearing is passed on as a call of its own with an empty agent, and each call keeps its own
    // reload flag.
    EXPECT_EQ(views->user_agents,
        (std::vector<std::pair<std::optional<std::string>, bool>> { { "Runner/1", true }, { std::nullopt, false } }));
}

TEST(DockedAsidePlacement, EdgesAndSizesFollowTheRequest)
{
    using velmora::ui::workspace::PanelPosition;
    EXPECT_EQ(docked_panel_position(1), PanelPosition::bottom);
    EXPECT_EQ(docked_panel_position(2), PanelPosition::left);
    EXPECT_EQ(docked_panel_position(3), PanelPosition::right);
    EXPECT_EQ(docked_panel_position(4), PanelPosition::top);
    // Numbers outside 1 to 4 give no edge, and an aside without an edge is not docked.
    EXPECT_EQ(docked_panel_position(0), std::nullopt);
    EXPECT_EQ(docked_panel_position(5), std::nullopt);

    SurfaceRect const screen { 0, 0, 1440, 900 };
    // Left and right panels take their size from the width pair, top and bottom panels from the
    // height pair. A quarter of 1440 is 360, a ratio of 3 is held at 1440, and an explicit 500
    // wins over a ratio. Half of the height 900 gives 450. An explicit 90 stays 90, so docked
    // panels have no such minimum as the 240 of overlays.
    struct Case {
        double width, width_ratio, height, height_ratio;
        PanelPosition edge;
        double size;
    };
    std::vector<Case> const cases {
        { 0, 0.25, 0, 0, PanelPosition::left, 360 },
        { 0, 3, 0, 0, PanelPosition::right, 1440 },
        { 500, 0.25, 0, 0, PanelPosition::right, 500 },
        // Nothing valid given: the side and the top or bottom defaults, no clamp.
        { -1, std::nan(""), 0, 0, PanelPosition::left, 360 },
        { 0, 0, INFINITY, 0, PanelPosition::bottom, 320 },
        { 0, 0, 0, 0.5, PanelPosition::top, 450 },
        { 0, 0, 90, 0, PanelPosition::bottom, 90 },
    };
    for (auto const& c : cases) {
        SurfaceRequest request;
        request.width = c.width;
        request.width_ratio = c.width_ratio;
        request.height = c.height;
        request.height_ratio = c.height_ratio;
        EXPECT_EQ(docked_panel_size(request, c.edge, screen), c.size) << c.width << " " << c.width_ratio;
    }
}

TEST_F(DockedAsideTest, APageAsideDocksInAPanelAtItsEdgeShownAndHiddenByTheShell)
{
    auto request = aside("notes", 2);
    request.width = 300;
    ASSERT_TRUE(presenter.present(request));
    EXPECT_TRUE(presenter.is_docked("notes"));
    // A docked aside must not open a window as well; its content goes into the panel's container
    // instead.
    EXPECT_TRUE(views->made.empty());
    auto const* slot = shell->manager->slot("notes");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->config.position, velmora::ui::workspace::PanelPosition::left);
    EXPECT_EQ(slot->config.default_size, 300);
    EXPECT_EQ(shell->manager->panel_container("notes")->content_subviews(),
        (std::vector<void*> { views->docked.at("notes")->native_view() }));

    EXPECT_TRUE(presenter.show("notes", "app.a"));
    EXPECT_TRUE(presenter.hide("notes", "app.a"));
    EXPECT_FALSE(presenter.show("notes", "app.b"));
    EXPECT_EQ(shell->calls, (std::vector<std::string> { "attach", "show notes", "hide notes" }));
    // Presenting already reports the page visible, and the show call reports it again, unlike an
    // overlay, where a repeated show stays silent. The attempt by the other app adds neither a
    // shell call nor an event.
    EXPECT_EQ(core->events, (std::vector<std::string> { "visible pi-notes", "visible pi-notes", "hidden pi-notes hidden" }));

    // The tab strip's close ends it as the user's; the panel stays registered for the next aside
    // of this id, which gets the same panel.
    core->events.clear();
    EXPECT_TRUE(presenter.close_aside_tab("notes"));
    EXPECT_TRUE(views->docked.at("notes")->closed);
    EXPECT_EQ(core->events,
        (std::vector<std::string> { "hidden pi-notes user", "closed app.a notes user", "disposed pi-notes user" }));
    EXPECT_EQ(shell->calls.back(), "hide notes");
    // The aside is gone after the first close, so a second one has nothing to end and returns
    // false.
    EXPECT_FALSE(presenter.close_aside_tab("notes"));
    EXPECT_TRUE(shell->manager->is_panel_registered("notes"));
    auto container = shell->manager->panel_container("notes");
    // The second request asks for the right edge, but the kept panel still holds the position it
    // was registered with. The container is the same one and the slot stays on the left.
    request.position = 3;
    ASSERT_TRUE(presenter.present(request));
    EXPECT_EQ(shell->manager->panel_container("notes"), container);
    EXPECT_EQ(shell->manager->slot("notes")->config.position, velmora::ui::workspace::PanelPosition::left);
}

// Closed asides keep their panels for a later aside of their id, but only the last few: asides
// opened with ever new ids kept a hidden panel (its widgets and window) each, for good.
TEST_F(DockedAsideTest, OnlyTheLastClosedAsidesKeepTheirPanels)
{
    constexpr std::size_t KEPT = velmora::ui::app_ui::SurfacePresenter::CLOSED_PANELS_KEPT;
    auto const id = [](std::size_t n) { return "aside-" + std::to_string(n); };
    // A failed assertion inside this lambda leaves only the lambda, not the test, so the checks
    // that follow would still run.
    auto open_and_close = [&](std::size_t n) {
        ASSERT_TRUE(presenter.present(aside(id(n), 3)));
        ASSERT_TRUE(presenter.close(id(n), "app.a", "user"));
    };
    // This aside is never closed, so it must not count towards the limit however many others come
    // and go.
    ASSERT_TRUE(presenter.present(aside("open", 2)));
    // Four more asides are closed than panels are kept. The oldest four, 0 to 3, lose their panels
    // and those from 4 onwards stay.
    for (std::size_t n = 0; n < KEPT + 4; ++n)
        open_and_close(n);
    for (std::size_t n = 0; n < KEPT + 4; ++n)
        EXPECT_EQ(shell->manager->is_panel_registered(id(n)), n >= 4) << id(n);
    EXPECT_TRUE(shell->manager->is_panel_registered("open")) << "an open aside's panel stays";

    // A kept panel is reused by its id and counts as closed last when it closes again, so the
    // next closes let the others go first.
    auto const* kept = shell->manager->slot(id(4));
    // Aside 4 is now the oldest kept panel and would be the next to go.
    ASSERT_NE(kept, nullptr);
    open_and_close(4);
    // An equal slot pointer shows that the panel was reused and not registered afresh.
    EXPECT_EQ(shell->manager->slot(id(4)), kept);
    // Closing a new id pushes out one panel. Since 4 has just closed again, 5 has become the
    // oldest and is dropped in its place.
    open_and_close(100);
    EXPECT_TRUE(shell->manager->is_panel_registered(id(4)));
    EXPECT_FALSE(shell->manager->is_panel_registered(id(5)));
}

// Docking takes an aside role, a position from 1 to 4 and a shell. The first two requests lack the
// edge, the third lacks the role and the last lacks the shell, so all four end up in ordinary
// windows.
TEST_F(DockedAsideTest, OnlyAnAsideAtAnEdgeWithAShellDocks)
{
    // Centred or past the edges: an ordinary overlay.
    ASSERT_TRUE(presenter.present(aside("centre", 0)));
    ASSERT_TRUE(presenter.present(aside("beyond", 5)));
    auto floating = aside("float", 3);
    floating.role = SURFACE_ROLE_FLOAT;
    ASSERT_TRUE(presenter.present(floating));
    EXPECT_EQ(views->made.size(), 3u);
    EXPECT_TRUE(shell->manager->visible_panel_ids().empty());
    EXPECT_FALSE(shell->manager->is_panel_registered("float"));

    // Without a shell (runner mode) an edge aside is an overlay too.
    presenter.set_shell_source({});
    ASSERT_TRUE(presenter.present(aside("runner", 3)));
    EXPECT_TRUE(views->made.contains("runner"));
    EXPECT_FALSE(presenter.is_docked("runner"));
}

TEST_F(DockedAsideTest, WebAsidesAndPagesWithoutAViewAreRefused)
{
    auto web = aside("web", 3);
    web.web = true;
    web.url = "ftp://example.org";
    EXPECT_FALSE(presenter.present(web));
    // The address is acceptable now, but the views double offers no docked browser unless its
    // browsers flag is set, so the request fails one step later and with a different message.
    web.url = "https://example.org";
    EXPECT_FALSE(presenter.present(web));
    views->refuse = true;
    EXPECT_FALSE(presenter.present(aside("gone", 3)));
    EXPECT_TRUE(presenter.ids().empty());
    // Refused content must not leave an empty panel registered under its id.
    EXPECT_FALSE(shell->manager->is_panel_registered("web"));
    EXPECT_FALSE(shell->manager->is_panel_registered("gone"));
    EXPECT_EQ(core->errors,
        (std::vector<std::string> { "invalid web aside url id=web url=ftp://example.org",
            "failed to open docked aside tab id=web url=https://example.org",
            "aside mount failed id=gone app=app.a path=pages/index error=the page's view is not available" }));
    // Only the page aside is reported to the core as closed. The two refused web asides are logged
    // and send no event.
    EXPECT_EQ(core->events, (std::vector<std::string> { "closed app.a gone failed" }));
}

}

TEST(SurfacePlacement, ARunnersBottomFloatReachesDownToTheDeviceScreensBottom)
{
    // y grows downwards. The device screen 20 points taller below the anchor; none below it; an
    // anchor reaching below the screen keeps its own area.
    SurfaceRect const anchor { 10, 50, 400, 680 };
    // The anchor ends at 50 + 680 = 730 and the screen at 40 + 710 = 750, so the area grows by 20
    // to a height of 700 while x, y and width stay the anchor's. In the last of the three cases
    // the screen ends at 600, above the anchor's end, and the area is not shortened.
    EXPECT_EQ(bottom_float_area(anchor, { 0, 40, 420, 710 }), (SurfaceRect { 10, 50, 400, 700 }));
    EXPECT_EQ(bottom_float_area(anchor, { 10, 50, 400, 680 }), anchor);
    EXPECT_EQ(bottom_float_area(anchor, { 0, 0, 420, 600 }), anchor);
    // The rectangle ends at 310 + 420 = 730 and the area at 750, so the height becomes 440 and the
    // top stays put. In the second case both end at 730 and nothing changes.
    EXPECT_EQ(stretched_to_bottom({ 30, 310, 360, 420 }, { 10, 50, 400, 700 }), (SurfaceRect { 30, 310, 360, 440 }));
    EXPECT_EQ(stretched_to_bottom({ 30, 310, 360, 420 }, { 10, 50, 400, 680 }), (SurfaceRect { 30, 310, 360, 420 }));
}

// No shell source is set here, and the views report an anchor and a device screen. The screen is
// 20 points taller than the anchor, so a stretched or full-screen surface can be told from others
// by its height.
struct RunnerModeTest : SurfacePresenterTest {
    RunnerModeTest()
    {
        views->context = { 0, 0, 400, 680 };
        views->anchor = SurfaceRect { 0, 0, 400, 680 };
        views->device_screen = SurfaceRect { 0, 0, 400, 700 };
    }
};

TEST_F(RunnerModeTest, APageWindowOrAsideCoversTheDeviceScreenAndAWebWindowDoesNot)
{
    ASSERT_TRUE(presenter.present(page("full")));
    // An edge aside would dock if there were a shell. Without one, and with a device screen
    // present, it covers the screen like a page window.
    ASSERT_TRUE(presenter.present(aside("side", 3)));
    auto web = page("web");
    web.web = true;
    web.url = "https://example.org";
    ASSERT_TRUE(presenter.present(web));
    EXPECT_EQ(views->full_screen.size(), 2u);
    EXPECT_EQ(views->full_screen.at("full")->frame, (SurfaceRect { 0, 0, 400, 700 }));
    EXPECT_TRUE(views->full_screen.at("full")->shown);
    EXPECT_TRUE(views->made.contains("web"));
    EXPECT_EQ(presenter.presented_full_screen_ids(), (std::set<std::string> { "full", "side" }));
    // The two pages are reported visible as soon as they are presented, the aside included. The
    // web window brings no such event.
    EXPECT_EQ(core->events, (std::vector<std::string> { "visible pi-full", "visible pi-side" }));
    // Its back button closes it as the user's close.
    EXPECT_TRUE(presenter.close("full", "app.a", "user"));
    EXPECT_TRUE(views->full_screen.at("full")->closed);
    EXPECT_EQ(presenter.presented_full_screen_ids(), (std::set<std::string> { "side" }));
}

TEST_F(RunnerModeTest, AFullScreenPageThatCannotBeShownFailsTheSurface)
{
    views->refuse = true;
    EXPECT_FALSE(presenter.present(page("full")));
    // The full-screen path logs a message of its own, but the surface ends with the same failed
    // event as one in an ordinary window.
    EXPECT_EQ(core->errors,
        (std::vector<std::string> { "fullscreen mount failed id=full app=app.a path=pages/index error=the page's view is not available" }));
    EXPECT_EQ(core->events, (std::vector<std::string> { "closed app.a full failed" }));
}

TEST_F(RunnerModeTest, OnlyABottomFloatStretchesAndOnlyWithoutAShellWindow)
{
    auto overlay = [](std::string id, std::int32_t role, std::int32_t position) {
        auto request = page(std::move(id), SURFACE_KIND_OVERLAY);
        request.role = role;
        request.position = position;
        return request;
    };
    ASSERT_TRUE(presenter.present(overlay("bottom", SURFACE_ROLE_FLOAT, 1)));
    ASSERT_TRUE(presenter.present(overlay("top", SURFACE_ROLE_FLOAT, 4)));
    ASSERT_TRUE(presenter.present(overlay("other-role", 0, 1)));
    // The default 360 by 420 overlay is centred at x = (400 - 360) / 2 = 20 and starts at y = 680
    // - 420 = 260. The bottom float then grows to the screen's end at 700, which makes it 440
    // high. The top float and the overlay with another role keep 420.
    EXPECT_EQ(views->window("bottom")->frame, (SurfaceRect { 20, 260, 360, 440 }));
    EXPECT_EQ(views->window("top")->frame, (SurfaceRect { 20, 0, 360, 420 }));
    EXPECT_EQ(views->window("other-role")->frame, (SurfaceRect { 20, 260, 360, 420 }));

    // With a shell window the same request is not stretched, and a page window is a window.
    auto shell = std::make_shared<RecordingNyAppShell>();
    // The anchor and the device screen stay set, so the shell alone accounts for the different
    // outcome. The lambda holds its own reference, which keeps the shell alive for as long as the
    // presenter keeps this source.
    presenter.set_shell_source([shell]() -> std::shared_ptr<velmora::ui::shell::NyAppShell> { return shell; });
    ASSERT_TRUE(presenter.present(overlay("shell-bottom", SURFACE_ROLE_FLOAT, 1)));
    ASSERT_TRUE(presenter.present(page("window")));
    EXPECT_EQ(views->window("shell-bottom")->frame, (SurfaceRect { 20, 260, 360, 420 }));
    EXPECT_TRUE(views->made.contains("window"));
    EXPECT_FALSE(views->full_screen.contains("window"));
}
