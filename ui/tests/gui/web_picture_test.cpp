// Pictures from web content are decoded at the side they are shown: a picture that declares a
// huge size (a few hundred bytes of vector picture, a PNG that compresses to a hundred
// kilobytes) is refused before its pixels cost anything, any other is fitted into the shown
// square with its proportions, and the same bytes decode once.

#include "gtk/common/picture_loader.h"
#include "gtk/common/web_picture.h"

#include <velmora/testing/main_loop.h>

#include <velmora/testing/picture_bombs.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace velmora::ui::gtk {
namespace {

std::string declared_svg(int width, int height) { return velmora::testing::svg_picture(width, height); }
std::string declared_png(std::uint32_t width, std::uint32_t height) { return velmora::testing::png_picture(width, height); }

// The process's highest resident size since the mark was last reset, in kilobytes.
long own_peak_resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

void reset_own_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(WebPicture, APictureDeclaringAHugeSizeIsRefusedBeforeItsPixelsCostAnything)
{
    struct Case {
        char const* name;
        std::string bytes;
    };
    Case const cases[] = {
        { "vector picture of 30000 x 30000", declared_svg(30000, 30000) },
        { "vector picture of 100 x 30000", declared_svg(100, 30000) },
        { "PNG of 30000 x 30000", declared_png(30000, 30000) },
        { "PNG of 2049 x 1", declared_png(2049, 1) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset_own_peak_resident();
        long const before = own_peak_resident_kb();
        EXPECT_FALSE(web_picture(c.bytes, 16));
        EXPECT_LT(own_peak_resident_kb() - before, 20 * 1024);
        // Refused again from what was kept.
        EXPECT_FALSE(web_picture(c.bytes, 16));
    }
    EXPECT_LT(declared_svg(30000, 30000).size(), 200u);
    EXPECT_LT(declared_png(30000, 30000).size(), 200'000u);
}

TEST(WebPicture, APictureIsFittedIntoTheShownSquareWithItsProportions)
{
    struct Case {
        char const* name;
        std::string bytes;
        int side, width, height;
    };
    Case const cases[] = {
        { "vector picture of 2048 x 1024", declared_svg(2048, 1024), 16, 16, 8 },
        { "vector picture of 9 x 9", declared_svg(9, 9), 14, 14, 14 },
        { "PNG of 300 x 300", declared_png(300, 300), 16, 16, 16 },
        { "PNG of 1 x 2048", declared_png(1, 2048), 18, 1, 18 },
        { "PNG smaller than the square", declared_png(8, 8), 16, 16, 16 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const picture = web_picture(c.bytes, c.side);
        ASSERT_TRUE(picture);
        EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), c.height);
    }
}

TEST(WebPicture, TheSameBytesAtTheSameSideDecodeOnce)
{
    auto const bytes = declared_svg(64, 64);
    auto const first = web_picture(bytes, 16);
    ASSERT_TRUE(first);
    EXPECT_EQ(web_picture(std::string(bytes), 16).get(), first.get());
    auto const larger = web_picture(bytes, 32);
    ASSERT_TRUE(larger);
    EXPECT_NE(larger.get(), first.get());
    EXPECT_EQ(gdk_pixbuf_get_width(larger.get()), 32);
    // Other bytes are another picture.
    EXPECT_NE(web_picture(declared_svg(64, 65), 16).get(), first.get());
}

TEST(WebPicture, BytesThatAreNoPictureOrTooManyAreRefused)
{
    EXPECT_FALSE(web_picture("", 16));
    EXPECT_FALSE(web_picture("<html>not found</html>", 16));
    EXPECT_FALSE(web_picture(declared_svg(16, 16), 0));
    auto padded = declared_svg(16, 16);
    padded.insert(padded.size() - 6, std::string(MAX_WEB_PICTURE_BYTES, ' '));
    EXPECT_FALSE(web_picture(padded, 16));
}

// A picture that draws for seconds is decoded off the main thread: the main loop keeps turning
// meanwhile, a plain picture asked after it still comes, and once the slow one's budget has
// passed its view is told there is none (its placeholder's turn). Asked again, it is refused at
// once from what was kept.
TEST(PictureLoader, ASlowPictureLeavesTheMainLoopTurningAndIsToldAsNoneAtItsBudget)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto const slow = velmora::testing::slow_svg_picture(5000);
    ASSERT_LE(slow.size(), MAX_WEB_PICTURE_BYTES);
    PictureFit const fit { 40, 40 };
    auto* owner = g_object_ref_sink(gtk_image_new());

    struct Told {
        std::optional<bool> picture; // whether a picture came
        Clock::duration after {};
        bool slow_drawing = false;   // whether the slow picture was still drawing then
    };
    auto const ask = [&](std::string bytes, Told& told) {
        auto const asked = Clock::now();
        load_picture_later(std::move(bytes), fit, owner, [&told, asked, &slow, fit](GtkWidget*, GObjectPtr<GdkPixbuf> picture) {
            told.picture = bool(picture);
            told.after = Clock::now() - asked;
            told.slow_drawing = !kept_picture(slow, fit).has_value();
        });
    };
    Told slow_told, plain_told;
    ask(slow, slow_told);
    ask(declared_svg(64, 64), plain_told);
    ASSERT_TRUE(velmora::testing::pump_until([&] { return slow_told.picture && plain_told.picture; }, 60s));
    EXPECT_FALSE(*slow_told.picture);
    EXPECT_GE(slow_told.after, PICTURE_DECODE_BUDGET);
    // The main loop told the view at the budget while the decoder still drew: a picture drawn on
    // the main thread would have held the budget's turn until it was done.
    EXPECT_TRUE(slow_told.slow_drawing) << "the view was told only once the slow picture was drawn";
    EXPECT_TRUE(*plain_told.picture) << "a plain picture waits for no slow one";
    EXPECT_TRUE(plain_told.slow_drawing) << "the plain picture came only once the slow one was drawn";

    // Once the decoder is through with it, the slow picture is kept as a refusal.
    ASSERT_TRUE(velmora::testing::pump_until([&] { return kept_picture(slow, fit).has_value(); }, 60s));
    Told again;
    ask(slow, again);
    ASSERT_TRUE(velmora::testing::pump_until([&] { return again.picture.has_value(); }, 10s));
    EXPECT_FALSE(*again.picture);
    EXPECT_LT(again.after, PICTURE_DECODE_BUDGET / 2);
    g_object_unref(owner);
}

}
}
