// The window that shows a terminal image larger: its size, title and black ground, and the
// image fitted into it with its proportions kept.

#include "gtk/terminal/terminal_pane_view.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

using namespace velmora::ui;

TEST(TerminalImagePreview, TheWindowShowsTheImageFittedOnBlack)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    auto* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20);
    auto* cr = cairo_create(picture);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto* window = gtk::terminal_image_preview_window(terminal::ImageSurface(picture, terminal::SurfaceRelease {}), "Terminal Image 7");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Terminal Image 7");
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    EXPECT_EQ(width, 760);
    EXPECT_EQ(height, 560);

    auto* area = gtk_bin_get_child(GTK_BIN(window));
    gtk_widget_show(window);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gtk_widget_get_allocated_height(area) < 100 && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    int const w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
    ASSERT_GE(h, 100);
    // The area's own drawing, sampled at its centre and in the band above a wide image.
    auto* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* target_cr = cairo_create(target);
    gtk_widget_draw(area, target_cr);
    cairo_destroy(target_cr);
    cairo_surface_flush(target);
    auto pixel = [&](int x, int y) {
        auto const* data = cairo_image_surface_get_data(target) + y * cairo_image_surface_get_stride(target) + 4 * x;
        return std::uint32_t(data[2]) << 16 | std::uint32_t(data[1]) << 8 | data[0];
    };
    EXPECT_EQ(pixel(w / 2, h / 2), 0xff0000u);
    EXPECT_EQ(pixel(w / 2, 2), 0u);

    // Closing only hides it.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    gtk_main_do_event(close);
    gdk_event_free(close);
    EXPECT_FALSE(gtk_widget_get_visible(window));
    gtk_widget_destroy(window);
    cairo_surface_destroy(target);
}
