#pragma once

// Pictures that declare far more pixels than their bytes hold, as a hostile page serves them:
// a vector picture of a hundred bytes and a PNG of about a hundred kilobytes, each of 30000 x
// 30000 pixels (gigabytes once decoded at that size). Header only; its user links zlib.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::testing {

// A vector picture of that size, one pink rectangle over all of it.
inline std::string svg_picture(int width, int height)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\""
        + std::to_string(height) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#e614a0\"/></svg>";
}

// A vector picture that declares a small size (`side` square) and yet draws for seconds:
// `count` circles, each through a blur and a noise filter over a region far larger than the
// picture. A few thousand make a few hundred kilobytes; at 400 pixels, two thousand draw for
// many minutes.
inline std::string slow_svg_picture(int count, int side = 40)
{
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(side) + "\" height=\""
        + std::to_string(side) + "\" viewBox=\"0 0 2000 2000\">"
                      "<defs><filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"-4000\" y=\"-4000\" width=\"10000\" "
                      "height=\"10000\"><feGaussianBlur stdDeviation=\"80\"/><feTurbulence baseFrequency=\"0.01\" "
                      "numOctaves=\"8\"/><feColorMatrix type=\"matrix\" values=\"0 0 0 0 0.1 0 0 0 0 0.25 0 0 0 0 0.6 0 0 0 0 1\"/></filter></defs>";
    for (int i = 0; i < count; ++i)
        svg += "<circle cx=\"" + std::to_string(i * 37 % 2000) + "\" cy=\"" + std::to_string(i * 91 % 2000)
            + "\" r=\"300\" fill=\"#1840a0\" filter=\"url(#f)\"/>";
    return svg + "</svg>";
}

namespace picture_bombs_detail {

inline void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

inline void chunk(std::string& png, std::string_view type, std::string const& data)
{
    put_u32(png, std::uint32_t(data.size()));
    std::string body(type);
    body += data;
    png += body;
    put_u32(png, std::uint32_t(crc32(0, reinterpret_cast<Bytef const*>(body.data()), uInt(body.size()))));
}

}

// A black PNG of that size, grey at one bit per pixel: 30000 x 30000 of it compresses to about
// 110 KB.
inline std::string png_picture(std::uint32_t width, std::uint32_t height)
{
    using namespace picture_bombs_detail;
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += std::string { 1, 0, 0, 0, 0 }; // 1 bit, grey, deflate, no filter, no interlace
    std::string const row(1 + (width + 7) / 8, '\0');
    z_stream stream {};
    deflateInit(&stream, 9);
    std::string compressed;
    char out[64 * 1024];
    for (std::uint32_t y = 0; y <= height; ++y) {
        bool const last = y == height;
        stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    std::string file = "\x89PNG\r\n\x1a\n";
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", compressed);
    chunk(file, "IEND", {});
    return file;
}

}
