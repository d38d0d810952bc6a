#include "gtk/common/core/main_loop.h"
#include "gtk/common/pictures/web_picture.h"

#include <velmora/ui/gtk/common/icons.h>

#include <velmora/testing/main_loop.h>
#include <velmora/testing/picture_bombs.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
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

// The pixel at the middle of what an image widget shows, as 0xRRGGBB; -1 for no picture.
long middle_of(GtkWidget* image)
{
    if (gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_PIXBUF)
        return -1;
    GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
    int const n = gdk_pixbuf_get_n_channels(shown);
    guchar const* p = gdk_pixbuf_read_pixels(shown) + gdk_pixbuf_get_height(shown) / 2 * gdk_pixbuf_get_rowstride(shown)
        + gdk_pixbuf_get_width(shown) / 2 * n;
    return long(p[0]) << 16 | long(p[1]) << 8 | p[2];
}

GdkPixbuf* filled(int side, guint32 rgba)
{
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(image, rgba);
    return image;
}

// A mini-app's icon shows the default mark at once and the file's picture once it is decoded off
// the main thread; a file rewritten shows its new picture, and a picture that draws for seconds
// leaves the main loop turning and the mark in place.
TEST_F(IconsTest, MiniAppIconsShowTheMarkUntilTheirFileIsDecodedOffTheMainThread)
{
    using namespace std::chrono_literals;
    save(filled(64, 0x102030ff), dir / "nyapp_default.png");
    auto const file = dir / "app.png";
    save(filled(400, 0xc04010ff), file);
    auto const shown = [&](fs::path const& path) {
        return GTK_WIDGET(g_object_ref_sink(icons::nyapp_icon(path.string(), false, 22)));
    };

    GtkWidget* absent = shown(dir / "absent.png");
    GtkWidget* first = shown(file);
    // No host icon under the test: the default mark stands in while the file is read.
    EXPECT_EQ(middle_of(first), 0x102030);
    ASSERT_TRUE(velmora::testing::pump_until([&] { return middle_of(first) == 0xc04010; }, 60s));
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(first))), 22);
    EXPECT_EQ(middle_of(absent), 0x102030);

    save(filled(100, 0x20a040ff), file);
    GtkWidget* second = shown(file);
    ASSERT_TRUE(velmora::testing::pump_until([&] { return middle_of(second) == 0x20a040; }, 60s));

    auto const slow = dir / "slow.svg";
    auto const slow_bytes = velmora::testing::slow_svg_picture(5000);
    std::ofstream(slow, std::ios::binary) << slow_bytes;
    // What the loader keeps of the file once its decode has ended: a picture, or its refusal.
    auto const slow_ended = [&] { return gtk::kept_picture(slow_bytes, { 22, 22 }).has_value(); };
    GtkWidget* drawing = shown(slow);
    // The main loop runs a job posted after the ask while the icon's decode has not ended; a
    // decode on the main thread, or a wait for one there, would have ended it first.
    std::optional<bool> turned_while_drawing;
    gtk::run_later([&] { turned_while_drawing = !slow_ended(); });
    ASSERT_TRUE(velmora::testing::pump_until([&] { return turned_while_drawing.has_value(); }, 60s));
    EXPECT_TRUE(*turned_while_drawing) << "the main loop stood still while the icon drew";
    // Past its budget the decode is refused, and the icon keeps the mark.
    ASSERT_TRUE(velmora::testing::pump_until(slow_ended, 60s));
    EXPECT_EQ(middle_of(drawing), 0x102030) << "past its budget the icon keeps the mark";
    for (auto* image : { absent, first, second, drawing })
        g_object_unref(image);
}

// The host's own icons are read in the turn that shows them, so only as the small raster
// renderings the product ships: a drawing, also one named as a PNG, is never drawn there, nor a
// picture larger than an icon, nor a FIFO read.
TEST_F(IconsTest, HostIconsAreSmallRasterFilesOnly)
{
    auto const drawing = velmora::testing::slow_svg_picture(5000);
    std::ofstream(dir / "drawn.svg", std::ios::binary) << drawing;
    std::ofstream(dir / "disguised.png", std::ios::binary) << drawing;
    save(filled(1024, 0xffffffff), dir / "large.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    save(filled(32, 0x336699ff), dir / "plain.png");
    for (char const* name : { "drawn", "disguised", "large", "pipe" })
        EXPECT_EQ(icons::image(name), nullptr) << name;
    GdkPixbuf* plain = icons::image("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(plain), 32);
    g_object_unref(plain);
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
