// The terminal's GPU path in a GtkGLArea: the same quads and inline images as the image path,
// read back from the area's framebuffer. Under Xvfb the context is Mesa's software renderer;
// where no OpenGL 3.3 context can be had the test says why and skips.

#include "gtk/terminal/terminal_gl.h"

#include <velmora/ui/terminal/glyph_atlas.h>

#include <cairo.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <map>
#include <vector>
#include <chrono>
#include <optional>

using namespace velmora::ui;

namespace {

// Checks that the OpenGL renderer and the cairo path paint one small 80 x 40 scene in the same
// colours. The test fills a Bed with a red quad, a blue glyph block and a green image, then hands
// its address to a GL area's render handler. That handler draws once and leaves either colour
// samples or a failure reason in the Bed, which the test waits for by turning the main loop. The
// same quads are then rasterized in memory and compared with the samples.
struct Bed {
    gtk::TerminalGlRenderer renderer;
    std::unique_ptr<terminal::TerminalGlyphs> glyphs;
    terminal::FrameQuads quads;
    std::optional<std::string> failure;
    bool rendered = false;
    std::map<std::uint32_t, terminal::ImageSurface> images;
    std::vector<terminal::RenderImagePlacement> placements;
    // RGBA, in order: the red quad, the glyph block, bare background, the inline image.
    std::array<std::array<std::uint8_t, 4>, 4> samples {};
    int height = 0;
};

std::array<std::uint8_t, 4> pixel(int x, int y)
{
    std::array<std::uint8_t, 4> rgba {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

gboolean render(GtkGLArea* gl, GdkGLContext*, gpointer data)
{
    auto& bed = *static_cast<Bed*>(data);
    // GTK may ask for more frames, but one outcome is final: after a success the renderer has
    // already been released and must not draw again.
    if (bed.rendered || bed.failure)
        return TRUE;
    if (auto* error = gtk_gl_area_get_error(gl)) {
        bed.failure = error->message;
        return TRUE;
    }
    std::string reason;
    if (!bed.renderer.init(reason)) {
        bed.failure = reason;
        return TRUE;
    }
    bed.renderer.upload_atlas(bed.glyphs->atlas_surface(), bed.glyphs->generation());
    bed.renderer.upload_images(bed.images, 1);
    bed.renderer.draw(bed.quads, { 0.125f, 0.125f, 0.125f, 1 }, 80, 40, 1, bed.placements);
    glFinish();
    // Rows are counted from the bottom of the framebuffer.
    bed.samples = { pixel(20, 20), pixel(64, 40 - 20), pixel(50, 40 - 5), pixel(48, 40 - 34) };
    // Released here because GL objects can only be deleted while their context is current, as it
    // is during the render signal.
    bed.renderer.release();
    bed.rendered = true;
    return TRUE;
}

}

TEST(TerminalGl, TheGpuPathDrawsTheQuadsTheImagePathDraws)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    Bed bed;
    bed.glyphs = terminal::TerminalGlyphs::create("DejaVu Sans Mono", 13, 1);
    ASSERT_TRUE(bed.glyphs) << "no font matches DejaVu Sans Mono (fonts-dejavu-core)";
    auto sprite = bed.glyphs->sprite(0x2588, 1);
    // A full block has no gaps, so a sample inside it is plain blue. The one at 64, 20 needs the
    // sprite, placed at 60, 10, to be over 4 wide and 10 high.
    ASSERT_TRUE(sprite);
    // A red half, and over the other half a blue full block drawn through the atlas.
    bed.quads.background.push_back({ 0, 0, 40, 40, { 1, 0, 0, 1 } });
    terminal::Quad block { 60, 10, sprite->width, sprite->height, { 0, 0, 1, 1 }, sprite->uv, { 1, 1, 0, 0 } };
    bed.quads.foreground.push_back(block);
    // A green inline image over everything, stretched from 2 x 2 pixels to 8 x 8 points.
    auto* green = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    auto* green_cr = cairo_create(green);
    cairo_set_source_rgb(green_cr, 0, 1, 0);
    cairo_paint(green_cr);
    cairo_destroy(green_cr);
    // The map's handle owns the surface from here on, so it is not destroyed by hand.
    bed.images[3] = terminal::ImageSurface(green, terminal::SurfaceRelease {});
    // Covers x 44 to 52 and y 30 to 38, which puts the sample at 48, 34 in its middle.
    bed.placements.push_back({ 3, 44, 30, 8, 8, 0, 0, 2, 2, 0 });

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 80, 40);
    auto* area = gtk_gl_area_new();
    gtk_gl_area_set_required_version(GTK_GL_AREA(area), 3, 3);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "render", G_CALLBACK(render), &bed);
    gtk_widget_show_all(window);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The iteration does not block, so the deadline is still noticed when no events arrive.
    while (!bed.rendered && !bed.failure && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    // The handler holds a bare pointer to the Bed, so the window goes first.
    gtk_widget_destroy(window);
    if (bed.failure)
        GTEST_SKIP() << "no OpenGL 3.3 context: " << *bed.failure;
    ASSERT_TRUE(bed.rendered) << "the GL area never rendered";
    EXPECT_EQ(bed.samples[0], (std::array<std::uint8_t, 4> { 255, 0, 0, 255 }));
    EXPECT_EQ(bed.samples[1], (std::array<std::uint8_t, 4> { 0, 0, 255, 255 }));
    // 0.125 * 255 = 31.875, which rounds to 32.
    EXPECT_EQ(bed.samples[2], (std::array<std::uint8_t, 4> { 32, 32, 32, 255 }));
    EXPECT_EQ(bed.samples[3], (std::array<std::uint8_t, 4> { 0, 255, 0, 255 }));

    // The image path agrees.
    terminal::CanvasImages canvas_images { bed.images, {} };
    auto* image = terminal::rasterize_quads(bed.quads, { 0.125f, 0.125f, 0.125f, 1 }, 80, 40, 1, bed.glyphs->atlas_surface(),
        [&](cairo_t* cr, bool below_text) { terminal::paint_images(cr, canvas_images, bed.placements, below_text); });
    auto const* data = cairo_image_surface_get_data(image);
    int const stride = cairo_image_surface_get_stride(image);
    // On a little-endian machine cairo's ARGB32 lies in memory as B, G, R, A, so offsets 2, 1, 0,
    // 3 give the order glReadPixels used. Rows count from the top here.
    auto bgra = [&](int x, int y) { return std::array { data[y * stride + 4 * x + 2], data[y * stride + 4 * x + 1], data[y * stride + 4 * x], data[y * stride + 4 * x + 3] }; };
    EXPECT_EQ(bgra(20, 20), bed.samples[0]);
    EXPECT_EQ(bgra(64, 20), bed.samples[1]);
    EXPECT_EQ(bgra(48, 34), bed.samples[3]);
    cairo_surface_destroy(image);
}
