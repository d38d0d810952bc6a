#include <velmora/surface/page_surface.h>

#include <gtest/gtest.h>

namespace velmora::surface {
namespace {

TEST(PageSurface, FloatOptionsDefaultsAndChecks)
{
    EXPECT_EQ(resolve_float_options(PageSurfaceKind::Window, std::nullopt, false).value(),
        (FloatOptions { false, FloatDismiss::Manual, false }));
    EXPECT_EQ(resolve_float_options(PageSurfaceKind::Overlay, std::nullopt, false).value(),
        (FloatOptions { false, FloatDismiss::TapOutside, false }));
    EXPECT_EQ(resolve_float_options(PageSurfaceKind::Overlay, std::nullopt, true).value(),
        (FloatOptions { true, FloatDismiss::Manual, true }));
    EXPECT_EQ(resolve_float_options(PageSurfaceKind::Window, FloatOptions { false, FloatDismiss::TapOutside, false }, false)
                  .error()
                  .to_string(),
        "Invalid parameter: tapOutside dismissal requires an overlay surface");
    EXPECT_EQ(resolve_float_options(PageSurfaceKind::Overlay, FloatOptions { false, FloatDismiss::Manual, true }, true)
                  .error()
                  .to_string(),
        "Invalid parameter: a manual URL callback surface requires closeButton");
}

TEST(PageSurface, PlacementAndPresentationWords)
{
    EXPECT_EQ(host_position(SurfaceRole::Main, SurfaceEdge::Left, SurfacePosition::Left), SurfacePosition::Center);
    EXPECT_EQ(host_position(SurfaceRole::Aside, SurfaceEdge::Top, SurfacePosition::Center), SurfacePosition::Top);
    EXPECT_EQ(host_position(SurfaceRole::Float, std::nullopt, SurfacePosition::Bottom), SurfacePosition::Bottom);
    EXPECT_EQ(edge_of(SurfacePosition::Center), std::nullopt);
    EXPECT_EQ(presentation_word(SurfaceRole::Aside, true), "overlay");
    EXPECT_EQ(presentation_word(SurfaceRole::Aside, false), "dock");
    EXPECT_EQ(presentation_word(SurfaceRole::Float, false), "popover");
}

TEST(PageSurface, UrlCallbackAddresses)
{
    struct Case {
        char const* url;
        bool dev;
        char const* error; // nullptr: accepted
    };
    for (auto const& c : {
             Case { "https://sign.example/cb", false, nullptr },
             Case { "http://127.0.0.1:8080/cb", false, nullptr },
             Case { "http://[::1]/cb", false, nullptr },
             Case { "http://app.localhost./cb", false, nullptr },
             Case { "http://example.com/cb", true, nullptr },
             Case { "http://example.com/cb", false, "a URL callback surface requires HTTPS or a loopback HTTP URL outside dev mode" },
             Case { "FILE:///etc/passwd", false, "a URL callback surface cannot load file URLs" },
             Case { "ftp://example.com/", false, "a URL callback surface requires an absolute HTTPS URL" },
             Case { "https:///nohost", false, "a URL callback surface requires an absolute HTTPS URL" },
             Case { "not a url", false, "a URL callback surface requires an absolute HTTPS URL" },
         }) {
        auto result = validate_url_callback_url(c.url, c.dev);
        if (c.error) {
            ASSERT_FALSE(result) << c.url;
            EXPECT_EQ(result.error().to_string(), std::string("Invalid parameter: ") + c.error) << c.url;
        } else {
            EXPECT_TRUE(result) << c.url << ": " << result.error().to_string();
        }
    }
}

}
}
