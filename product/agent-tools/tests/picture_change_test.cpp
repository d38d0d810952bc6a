// The picture an approved act is pictured in again is told apart from the one the person was
// asked about by what a person would see, not by a shade or a blinking caret.

#include "picture_change.h"

#include <gtest/gtest.h>

#include <functional>

namespace change = brevon::agent_tools::picture_change;
using velmora::media::image::Pixels;

namespace {

// A white picture with a dark word-like block in it, 8-bit RGB or RGBA.
Pixels page(std::uint32_t width, std::uint32_t height, std::uint8_t channels = 3)
{
    Pixels pixels { .width = width, .height = height, .channels = channels, .sample_bytes = 1, .data = {} };
    pixels.data.assign(std::size_t(width) * height * channels, 255);
    for (std::uint32_t y = 8; y < 16; ++y)
        for (std::uint32_t x = 10; x < 30; ++x)
            for (std::uint8_t c = 0; c < 3; ++c)
                pixels.data[(std::size_t(y) * width + x) * channels + c] = 30;
    return pixels;
}

void paint(Pixels& pixels, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t shade)
{
    for (std::uint32_t y = y0; y < y0 + h; ++y)
        for (std::uint32_t x = x0; x < x0 + w; ++x)
            for (std::uint8_t c = 0; c < 3; ++c)
                pixels.data[(std::size_t(y) * pixels.width + x) * pixels.channels + c] = shade;
}

// The part of `whole` that `part` names, as a picture of its own.
Pixels cut(Pixels const& whole, change::Part part)
{
    Pixels out { .width = part.width, .height = part.height, .channels = whole.channels, .sample_bytes = 1, .data = {} };
    for (std::uint32_t y = 0; y < part.height; ++y) {
        auto const* row = whole.data.data() + (std::size_t(part.y + y) * whole.width + part.x) * whole.channels;
        out.data.insert(out.data.end(), row, row + std::size_t(part.width) * whole.channels);
    }
    return out;
}

}

TEST(PictureChange, NoiseIsTheSamePictureAndWhatAPersonSeesIsNot)
{
    change::Part const part { 4, 2, 40, 24 };
    struct Case {
        char const* what;
        std::function<void(Pixels&)> change;
        bool told_apart;
    };
    Case const cases[] = {
        { "the same pixels", [](Pixels&) {}, false },
        { "every pixel a shade darker", [](Pixels& p) { for (auto& v : p.data) v = static_cast<std::uint8_t>(v > 20 ? v - 20 : 0); }, false },
        { "a handful of pixels", [](Pixels& p) { paint(p, 2, 2, 3, 2, 0); }, false },
        { "a caret's upright line", [](Pixels& p) { paint(p, 33, 4, 1, 18, 0); }, false },
        { "a caret two pixels wide", [](Pixels& p) { paint(p, 33, 4, 2, 18, 0); }, false },
        { "a picture laid over part of it", [](Pixels& p) { paint(p, 6, 6, 12, 10, 200); }, true },
        { "its ground another colour", [](Pixels& p) { paint(p, 0, 0, 8, 24, 120); }, true },
        { "its word drawn wider", [](Pixels& p) { paint(p, 28, 8, 6, 8, 30); }, true },
        { "two specks far apart", [](Pixels& p) { paint(p, 1, 1, 2, 2, 0); paint(p, 36, 20, 2, 2, 0); }, true },
    };
    for (std::uint8_t channels : { 3, 4 }) {
        auto const asked = page(48, 28, channels);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (channels == 4 ? " (with alpha)" : ""));
            auto now = cut(asked, part);
            c.change(now);
            auto const told = change::difference(asked, part, now);
            EXPECT_EQ(told.has_value(), c.told_apart) << told.value_or("");
        }
    }
}

TEST(PictureChange, APictureOfAnotherSizeOrKindIsToldApart)
{
    auto const asked = page(48, 28);
    change::Part const part { 4, 2, 40, 24 };
    EXPECT_TRUE(change::difference(asked, part, cut(asked, { 4, 2, 40, 23 })));
    // A part that reaches past the picture asked about.
    EXPECT_TRUE(change::difference(asked, { 10, 2, 40, 24 }, cut(asked, part)));
    // A picture gone transparent where it was drawn (taken beyond the view).
    auto const opaque = page(48, 28, 4);
    auto clear = cut(opaque, part);
    for (std::size_t i = 3; i < clear.data.size(); i += 4)
        clear.data[i] = 0;
    EXPECT_TRUE(change::difference(opaque, part, clear));
    // Samples of 16 bits are none this compares.
    auto deep = cut(asked, part);
    deep.sample_bytes = 2;
    EXPECT_TRUE(change::difference(asked, part, deep));
}
