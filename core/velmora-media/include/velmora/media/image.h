#pragma once

// Still images for the script API: the pixel size read from a file's header alone, decoding
// chosen by the file name's extension, three-lobe Lanczos resampling and baseline JPEG output.
// Every reader bounds what a file may make it allocate, so a hostile file is an error text,
// never a crash or a huge allocation.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::media::image {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(Size const&) const = default;
};

// Reads as little as the format needs after its first 12 bytes. Knows JPEG, PNG, GIF, TIFF
// and BigTIFF, WebP, the HEIF family (a quarter-turn rotation swaps the sides), JPEG XL, BMP,
// PSD, ICO, Aseprite, ASTC, the ETC2/EAC (PKM) and PVRTC (PVR) texture files, OpenEXR,
// Radiance HDR, DDS, KTX2, QOI, farbfeld, PNM, VTF, ILBM and, tried last, TGA. No EXIF
// orientation is applied. The error is the reason alone ("unrecognised image format", ...).
std::expected<Size, std::string> read_size(std::filesystem::path const& file);
std::expected<Size, std::string> read_size_from_bytes(std::string_view bytes);

// Decoded pixels, rows top to bottom without padding: 1 (grey), 2 (grey and alpha), 3 (RGB)
// or 4 (RGBA) channels of 1 or 2 bytes each (16-bit samples in native byte order).
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    std::uint8_t sample_bytes = 1;
    std::vector<std::uint8_t> data;
};

struct DecodeError {
    // TooLarge: a well-formed image whose pixels would take more than the byte limit.
    enum class Kind { Open, Decode, TooLarge };
    Kind kind = Kind::Decode;
    std::string text;
};

// The most memory one decoded image may take.
inline constexpr std::uint64_t DECODE_BYTE_LIMIT = 512ull * 1024 * 1024;

// The decoder is picked by the lower-cased extension (jpg/jpeg, png, webp, tif/tiff, and
// heic/heif/avif when HEIF support is built in); the content is never sniffed, so a JPEG
// named ".png" fails to decode.
std::expected<Pixels, DecodeError> decode_file(std::filesystem::path const& file, std::uint64_t byte_limit = DECODE_BYTE_LIMIT);
// The same, for a picture that is to be made smaller: the JPEG and WebP decoders shrink the
// image by 2, 4 or 8 as they decode it, the most that keeps each side at least `at_least`'s
// (a thumbnail then resamples far fewer pixels); other formats, and a target larger than half
// the image, decode whole. A side of 0 asks for the whole image.
std::expected<Pixels, DecodeError> decode_file(std::filesystem::path const& file, std::uint64_t byte_limit, Size at_least);
// A PNG held in memory (a picture the program took itself), decoded as `decode_file` decodes one.
std::expected<Pixels, DecodeError> decode_png_bytes(std::string_view bytes, std::uint64_t byte_limit = DECODE_BYTE_LIMIT);

// The scaled-down size for optional width and height limits (0 counts as none), or none when
// the image stays as it is. The box is computed first with products truncated, then the image
// is fitted into it keeping its aspect, each side rounded and at least 1: 1000 x 750 with a
// width limit of 333 gives 332 x 249. A box side truncated to 0 counts as 1. Never enlarges.
std::optional<Size> fitted_size(Size source, std::optional<std::uint32_t> max_width, std::optional<std::uint32_t> max_height);

// Resamples to exactly `target` with a three-lobe Lanczos filter, keeping channels and depth.
// The output and the working buffers together stay within `byte_limit` (the source is not
// counted): a resize that would need more is refused with the reason, before it allocates.
std::expected<Pixels, std::string> resample_lanczos3(Pixels const& source, Size target, std::uint64_t byte_limit = DECODE_BYTE_LIMIT);

// Baseline JFIF at `quality` (clamped into 1..100, the IJG quality rule), no chroma
// subsampling, no EXIF or colour profile. Only 8-bit grey or RGB with sides in 1..65535.
std::expected<void, std::string> encode_jpeg(Pixels const& pixels, int quality, std::FILE* out);

}
