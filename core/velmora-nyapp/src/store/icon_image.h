#pragma once

// Decoding of the raster images an app may choose as its display icon. The image is only
// decoded to prove that it is one; the pixels are thrown away. Every decoder is held to the
// same bounds, checked from the image header before any pixel buffer exists, so a hostile
// file cannot make the process allocate more than the bounds allow.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp::icon_image {

enum class RasterFormat : std::uint8_t { Png, Jpeg, WebP };

struct DecodeLimits {
    std::uint32_t max_width = 4096;
    std::uint32_t max_height = 4096;
    // The most memory the decoded image may take (its pixels and the decoder's buffers).
    std::size_t max_decoded_bytes = 134217728;
};

struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The format the leading bytes announce; none for anything else (GIF, BMP, text, ...).
std::optional<RasterFormat> sniff(std::string_view bytes);

// Decodes the whole image within the limits; the error is the decoder's message.
std::expected<Dimensions, std::string> decode(RasterFormat format, std::string_view bytes, DecodeLimits const& limits = {});

}
