/*
 * Makes Base64 PNG pictures for tests: png_base64 paints a red cairo surface, collects its PNG
 * bytes in a string and passes them to base64.
 */
#pragma once

// Pictures as the terminal runtime's image snapshots carry them: PNG in standard Base64.

#include <cairo.h>

#include <cstdint>
#include <string>

namespace velmora::ui::terminal::testing {

inline std::string base64(std::string const& bytes)
{
    static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes fill 24 bits, read as four groups of six. The single byte 0x4D gives groups
        // 19 and 16, so TQ, and two = signs for the absent bytes.
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= std::uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// A small red picture.
inline std::string png_base64(int width, int height)
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string bytes;
    // cairo may deliver the PNG in several pieces, so each call appends.
    cairo_surface_write_to_png_stream(surface, +[](void* closure, unsigned char const* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }, &bytes);
    cairo_surface_destroy(surface);
    return base64(bytes);
}

}
