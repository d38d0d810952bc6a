#include <velmora/ui/gtk/common/icons.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

using namespace velmora::ui;
namespace fs = std::filesystem;

namespace {

GdkPixbuf* square(int side, int opaque_from, int opaque_side)
{
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(image, 0);
    GdkPixbuf* dot = gdk_pixbuf_new_subpixbuf(image, opaque_from, opaque_from, opaque_side, opaque_side);
    gdk_pixbuf_fill(dot, 0x204080ff);
    g_object_unref(dot);
    return image;
}

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gtk_init(nullptr, nullptr);
        dir = fs::temp_directory_path() / ("velmora-icons-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        icons::set_icons_dir(dir);
    }
    void TearDown() override
    {
        icons::set_icons_dir(std::nullopt);
        fs::remove_all(dir);
    }
    void save(GdkPixbuf* image, fs::path const& path)
    {
        ASSERT_TRUE(gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr));
        g_object_unref(image);
    }
    fs::path dir;
};

}

TEST_F(IconsTest, NamedIconsSizedCopiesAndTint)
{
    save(square(32, 8, 16), dir / "dot.png");
    GdkPixbuf* shared = icons::image("dot");
    ASSERT_NE(shared, nullptr);
    GdkPixbuf* unsized = icons::image("dot", std::pair { 0, 20 });
    EXPECT_EQ(unsized, shared); // a size of 0 by 20 is no size
    GdkPixbuf* a = icons::menu_symbol("dot");
    GdkPixbuf* b = icons::menu_symbol("dot");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(gdk_pixbuf_get_width(a), 16);
    EXPECT_EQ(gdk_pixbuf_get_width(shared), 32);
    EXPECT_EQ(icons::image("missing"), nullptr);

    GdkPixbuf* red = icons::tinted(shared, 1, 0, 0);
    guchar const* p = gdk_pixbuf_read_pixels(red) + 16 * gdk_pixbuf_get_rowstride(red) + 16 * 4;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(gdk_pixbuf_read_pixels(red)[3], 0); // transparent stays transparent
    for (auto* image : { shared, unsized, a, b, red })
        g_object_unref(image);
}

TEST_F(IconsTest, MiniAppIconsFallBackAndReloadARewrittenFile)
{
    save(square(64, 0, 64), dir / "nyapp_default.png");
    GdkPixbuf* mark = icons::nyapp_image((dir / "absent.png").string(), false);
    ASSERT_NE(mark, nullptr); // no host icon under the test: the default mark
    EXPECT_EQ(gdk_pixbuf_get_width(mark), 64);
    g_object_unref(mark);

    auto file = dir / "app.png";
    save(square(400, 0, 400), file);
    GdkPixbuf* first = icons::nyapp_image(file.string(), false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(first), 256); // a thumbnail
    save(square(100, 0, 100), file);
    GdkPixbuf* second = icons::image_from_file(file);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(second), 100);
    g_object_unref(first);
    g_object_unref(second);
}

TEST_F(IconsTest, TrimmingCutsTheMarginsAway)
{
    GdkPixbuf* padded = square(512, 206, 100);
    GdkPixbuf* trimmed = icons::tighten_opaque_bounds(padded);
    EXPECT_EQ(gdk_pixbuf_get_width(trimmed), 100);
    EXPECT_EQ(gdk_pixbuf_get_height(trimmed), 100);
    GdkPixbuf* full = square(100, 0, 100);
    GdkPixbuf* same = icons::tighten_opaque_bounds(full);
    EXPECT_EQ(same, full);
    for (auto* image : { padded, trimmed, full, same })
        g_object_unref(image);
}

// The bundle's pictures are read from their PNG renderings, which need no vector renderer in the
// process (the SVG one maps several megabytes at start); each must stay what its drawing renders
// to, pixel for pixel, so that a changed drawing without a new rendering fails here.
TEST(BundledIcons, EachDrawingHasItsRenderingBesideIt)
{
    auto const bundle_icons = fs::path(VELMORA_SOURCE_DIR) / "resources" / "ui" / "icons";
    std::size_t drawings = 0;
    for (auto const& entry : fs::directory_iterator(bundle_icons)) {
        if (entry.path().extension() != ".svg")
            continue;
        ++drawings;
        auto const rendering = fs::path(entry.path()).replace_extension(".png");
        SCOPED_TRACE(entry.path().filename().string());
        GdkPixbuf* drawn = gdk_pixbuf_new_from_file(entry.path().c_str(), nullptr);
        GdkPixbuf* shipped = gdk_pixbuf_new_from_file(rendering.c_str(), nullptr);
        ASSERT_NE(drawn, nullptr);
        ASSERT_NE(shipped, nullptr) << rendering << " is missing";
        ASSERT_EQ(gdk_pixbuf_get_width(shipped), gdk_pixbuf_get_width(drawn));
        ASSERT_EQ(gdk_pixbuf_get_height(shipped), gdk_pixbuf_get_height(drawn));
        ASSERT_EQ(gdk_pixbuf_get_n_channels(shipped), gdk_pixbuf_get_n_channels(drawn));
        int const row = gdk_pixbuf_get_width(drawn) * gdk_pixbuf_get_n_channels(drawn);
        for (int y = 0; y < gdk_pixbuf_get_height(drawn); ++y) {
            auto const* a = gdk_pixbuf_read_pixels(drawn) + y * gdk_pixbuf_get_rowstride(drawn);
            auto const* b = gdk_pixbuf_read_pixels(shipped) + y * gdk_pixbuf_get_rowstride(shipped);
            ASSERT_TRUE(std::equal(a, a + row, b)) << "row " << y << " differs";
        }
        g_object_unref(drawn);
        g_object_unref(shipped);
    }
    EXPECT_GT(drawings, 0u);
}
