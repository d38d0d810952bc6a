#pragma once

// The words a picture shows, read from its pixels by an OCR engine. The engine (English and simplified Chinese) is loaded once, with the first
// read, on a thread of its own, and every read runs there in turn: a caller blocks on its
// answer, so no read is made on the main thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::media::picture_words {

// A part of a picture, in its pixels.
struct Area {
    double x = 0, y = 0, width = 0, height = 0;
};

// One line of words as read, with where it lies in the picture and the engine's confidence
// in it (0 to 100).
struct Line {
    std::string text;
    Area area;
    double confidence = 0;
};

// The lines of words the PNG `png` shows inside `area` (all of it when the area is empty), top
// to bottom; none when no words can be read there. An error text when the picture cannot be
// decoded, the engine cannot be loaded, or the read did not end within its bound.
std::expected<std::vector<Line>, std::string> read(std::string_view png, Area area = {});

// The lines' words joined by a blank.
std::string joined(std::vector<Line> const& lines);

// A grey picture, a byte a pixel from 0 (ink) to 255 (ground), row after row of `width` bytes.
struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// A letter as read, and where it lies in its picture.
struct Letter {
    std::string text;
    Area area;
};

// The letters each picture shows, in reading order, the pictures read one after the other on
// the engine's thread: a picture of one or a few lines of words, enlarged as the engine reads
// them best. None for a picture with no letters the engine can tell. An error text when the
// engine cannot be loaded or the reads did not end within their bound.
std::expected<std::vector<std::vector<Letter>>, std::string> read_letters(std::vector<Grey> pictures);

}
