#include <velmora/ui/desktop/icons.h>

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::ui::icons;

namespace {

// A transparent RGBA canvas with an opaque rectangle.
struct Canvas {
    Canvas(int w, int h)
        : width(w)
        , height(h)
        , pixels(static_cast<std::size_t>(w) * h * 4, 0)
    {
    }
    void fill(int x0, int y0, int w, int h, std::uint8_t alpha = 255)
    {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = alpha;
    }
    std::optional<CropSquare> crop(bool alpha = true, int channels = 4) const
    {
        return opaque_crop(width, height, width * 4, channels, alpha, pixels.data());
    }
    int width, height;
    std::vector<std::uint8_t> pixels;
};

}

TEST(OpaqueCrop, CentresASquareOnTheOpaquePart)
{
    Canvas canvas(512, 512);
    canvas.fill(206, 226, 100, 60);
    EXPECT_EQ(canvas.crop(), (CropSquare { 206, 206, 100 }));

    // Near an edge the square stays inside the image.
    Canvas corner(200, 200);
    corner.fill(0, 0, 10, 40);
    EXPECT_EQ(corner.crop(), (CropSquare { 0, 0, 40 }));

    // Alpha below 16 does not count as opaque.
    Canvas faint(100, 100);
    faint.fill(0, 0, 100, 100, 15);
    faint.fill(40, 40, 10, 10, 16);
    EXPECT_EQ(faint.crop(), (CropSquare { 40, 40, 10 }));
}

TEST(OpaqueCrop, LeavesTheImageAloneWhenThereIsNothingToGain)
{
    Canvas full(100, 100);
    full.fill(2, 2, 96, 96); // 96 % of the larger side
    EXPECT_EQ(full.crop(), std::nullopt);
    Canvas empty(64, 64);
    EXPECT_EQ(empty.crop(), std::nullopt);
    Canvas some(64, 64);
    some.fill(10, 10, 5, 5);
    EXPECT_EQ(some.crop(false), std::nullopt);
    EXPECT_EQ(some.crop(true, 3), std::nullopt);
    EXPECT_EQ(opaque_crop(0, 10, 0, 4, true, some.pixels.data()), std::nullopt);
    // A wide opaque band that no square inside the image can hold.
    Canvas band(100, 20);
    band.fill(5, 0, 80, 20);
    EXPECT_EQ(band.crop(), std::nullopt);
}

TEST(NyAppIcon, SourcePreference)
{
    EXPECT_EQ(choose_nyapp_icon(true, true, true, true), NyAppIconSource::HostApp);
    EXPECT_EQ(choose_nyapp_icon(true, true, false, true), NyAppIconSource::File);
    EXPECT_EQ(choose_nyapp_icon(false, true, true, true), NyAppIconSource::File);
    EXPECT_EQ(choose_nyapp_icon(false, false, true, true), NyAppIconSource::HostApp);
    EXPECT_EQ(choose_nyapp_icon(false, false, false, true), NyAppIconSource::DefaultMark);
    EXPECT_EQ(choose_nyapp_icon(true, false, false, false), NyAppIconSource::None);
}
