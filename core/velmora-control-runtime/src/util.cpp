/*
 * Reads the pixel size of a PNG from its leading bytes, without decoding the picture.
 */
#include <velmora/control_runtime/util.h>

namespace velmora::control_runtime {

namespace {
std::uint32_t big_endian(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(std::string_view bytes)
{
    static constexpr std::string_view SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };
    // 24 bytes reach the end of the height: 8 signature, 4 length, 4 type, 4 width, 4 height.
    if (bytes.size() < 24 || bytes.substr(0, 8) != SIGNATURE || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return std::pair { big_endian(bytes, 16), big_endian(bytes, 20) };
}

}
