#include <velmora/ui/app_ui/surface_presenter.h>

#include "app_ui/surface_doubles.h"

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;
using velmora::ui::app_ui::testing::RecordingSurfaceCore;
using velmora::ui::app_ui::testing::RecordingSurfaceViews;

namespace {

SurfaceRequest page(std::string id, std::int32_t kind = SURFACE_KIND_WINDOW)
{
    SurfaceRequest request;
    request.id = std::move(id);
    request.app_id = "app.a";
    request.page_instance_id = "pi-" + request.id;
    request.page_path = "pages/index";
    request.kind = kind;
    return request;
}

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
    EXPECT_EQ(sized(0, 0.5, SURFACE_KIND_OVERLAY), 500);
    EXPECT_EQ(sized(0, 2, SURFACE_KIND_OVERLAY), 1000);
    EXPECT_EQ(sized(100, 0, SURFACE_KIND_OVERLAY), 240);
    EXPECT_EQ(sized(-3, 0, SURFACE_KIND_OVERLAY), 360);
    EXPECT_EQ(sized(0, 0, SURFACE_KIND_WINDOW), 960);
    EXPECT_EQ(surface_size(SurfaceRequest {}, { 0, 0, 200, 100 }), (SurfaceRect { 0, 0, 200, 100 }));

    // y grows downwards: the bottom edge is the context's largest y.
    SurfaceRect const area { 0, 0, 800, 600 };
    EXPECT_EQ(positioned_rect(3, 300, 200, area), (SurfaceRect { 500, 200, 300, 200 }));
    EXPECT_EQ(positioned_rect(1, 300, 200, area), (SurfaceRect { 250, 400, 300, 200 }));
    EXPECT_EQ(positioned_rect(4, 300, 200, area), (SurfaceRect { 250, 0, 300, 200 }));
    EXPECT_EQ(positioned_rect(2, 300, 200, area), (SurfaceRect { 0, 200, 300, 200 }));
    EXPECT_EQ(positioned_rect(7, 300, 200, area), (SurfaceRect { 250, 200, 300, 200 }));
}

TEST(SurfacePlacement, ReasonsAndAddresses)
{
    EXPECT_EQ(close_reason("app_closed"), "app_closed");
    EXPECT_EQ(close_reason("timeout"), "unknown");
    EXPECT_EQ(close_reason("User"), "unknown");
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
    EXPECT_EQ(core->events, (std::vector<std::string> { "visible pi-w" }));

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
    EXPECT_FALSE(presenter.close("w", "app.b", "user"));
    EXPECT_TRUE(core->events.empty());
    EXPECT_TRUE(presenter.close("w", "app.a", "timeout"));
    EXPECT_TRUE(views->window("w")->closed);
    EXPECT_FALSE(presenter.contains("w"));
    // A close of an id it no longer has still reaches the core.
    EXPECT_TRUE(presenter.close("w", "app.a", "app_closed"));
    EXPECT_EQ(core->events,
        (std::vector<std::string> { "hidden pi-w unknown", "closed app.a w unknown", "closed app.a w app_closed" }));
}

TEST_F(SurfacePresenterTest, AContentThatCannotBeShownFailsTheSurface)
{
    views->refuse = true;
    EXPECT_FALSE(presenter.present(page("w")));
    EXPECT_FALSE(presenter.contains("w"));
    EXPECT_EQ(core->events, (std::vector<std::string> { "closed app.a w failed" }));
}

}
