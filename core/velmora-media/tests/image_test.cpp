/*
 * Checks the image library with hand-built headers and small generated pictures: reading a size
 * from a header, decoding under a byte limit, encoding JPEG, fitting one size into another, and
 * Lanczos resampling. Byte-order helpers compose the headers, and one shared table pairs them with
 * expected sizes for both the full-header and the cut-header test. Tests that need real files use
 * a fixture whose directory exists only while a test runs. Tests of memory use pass a callback to
 * a helper with an address-space limit; the callback returns an empty string for success and a
 * reason otherwise.
 */
#include <velmora/media/image.h>
#include <velmora/testing/bounded_child.h>

#include <gtest/gtest.h>

#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace velmora::media::image;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Keeps the low 16 bits, high byte first: 640 is 0x0280 and gives 02 80. The braces build the
// string from a list of chars, so zero bytes count towards its length like any other.
std::string be16(unsigned v) { return { char(v >> 8), char(v) }; }
std::string be32(std::uint32_t v) { return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) }; }
std::string le16(unsigned v) { return { char(v), char(v >> 8) }; }
// Drops the top byte, so the value must be below 2^24: 1023 gives FF 03 00.
std::string le24(std::uint32_t v) { return { char(v), char(v >> 8), char(v >> 16) }; }
std::string le32(std::uint32_t v) { return { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; }
// The CRC-32 that PNG puts at the end of a chunk, worked out bit by bit with the lowest bit first.
// Without a matching CRC, libpng would reject a chunk for its checksum before the declared size
// mattered.
std::uint32_t crc32(std::string const& bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when a one is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}
// The length counts the body alone, while the CRC covers the type and the body.
std::string chunk(std::string const& type, std::string const& body) { return be32(std::uint32_t(body.size())) + type + body + be32(crc32(type + body)); }
// Unlike a PNG chunk, the length counts its own 8 bytes of header and no checksum follows: a
// one-byte body gives a length of 9.
std::string box(std::string const& type, std::string const& body) { return be32(std::uint32_t(8 + body.size())) + type + body; }

// Builds just enough of a HEIF file for its size to be found: a brand box, then item properties
// nested in meta, iprp and ipco. With no rotation the irot box is left out altogether.
std::string heif_file(std::uint32_t w, std::uint32_t h, std::optional<int> rotation)
{
    // The 64 x 48 extent comes first as a decoy, so a reader that stops at the first ispe gives
    // the wrong size. The four zero bytes before each pair are the version and flags.
    std::string props = box("ispe", "\0\0\0\0"s + be32(64) + be32(48)) + box("ispe", "\0\0\0\0"s + be32(w) + be32(h));
    if (rotation)
        props += box("irot", std::string(1, char(*rotation)));
    // The meta box has version and flags before its children, while iprp and ipco do not, so only
    // meta gets the four zero bytes.
    return box("ftyp", "heic\0\0\0\0mif1heic"s) + box("meta", "\0\0\0\0"s + box("iprp", box("ipco", props)));
}

// A JPEG XL codestream whose size header is not the small form: ysize through the 9-bit
// selector, xsize through ratio 0 and the 13-bit selector.
std::string jxl_codestream()
{
    // Bits, LSB first: small=0, sel=0 (2 bits), y-1=99 (9 bits), ratio=0 (3 bits), sel=1, x-1=2999 (13 bits).
    std::vector<int> bits { 0, 0, 0 };
    // The lowest bit goes first: 99 becomes 1 1 0 0 0 1 1 0 0.
    for (int i = 0; i < 9; ++i)
        bits.push_back((99 >> i) & 1);
    // Three zeros are ratio 0, which means that the width is written out rather than derived from
    // the height. The last two bits are selector 1, again lowest bit first.
    bits.insert(bits.end(), { 0, 0, 0, 1, 0 });
    for (int i = 0; i < 13; ++i)
        bits.push_back((2999 >> i) & 1);
    std::string out = "\xFF\x0A";
    // Packs the 30 bits into four bytes, the first bit lowest. The inner bound stops at the end of
    // the list, which leaves the top two bits of the last byte zero.
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned char byte = 0;
        for (std::size_t k = 0; k < 8 && i + k < bits.size(); ++k)
            byte |= static_cast<unsigned char>(bits[i + k] << k);
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

struct SizeCase {
    char const* name;
    // A std::string rather than a C string, because the headers are full of zero bytes.
    std::string bytes;
    // Width first, whatever order the format itself stores.
    Size expected;
};

// Each entry serves two tests: it is read whole, then cut at every length. A new entry must
// therefore not contain a prefix that reads as some other size.
std::vector<SizeCase> size_cases()
{
    // Segment lengths include their own two bytes, so the comment "hi" has length 4. The extra FF
    // bytes before C2 are legal fill that a reader has to step over, and the frame stores height
    // 480 before width 640.
    std::string const jpeg = "\xFF\xD8\xFF\xE0"s + be16(16) + "JFIF\0\1\1\0\0\1\0\1\0\0"s + "\xFF\xFE"s + be16(4) + "hi"
        + "\xFF\xFF\xFF\xC2"s + be16(11) + "\x08"s + be16(480) + be16(640) + "\x01\x01\x11\x00"s;
    // The directory sits at offset 8. Width is a 16-bit value padded to the four-byte field and
    // height is a 32-bit one, so both field types get read.
    std::string const tiff_le = "II*\0"s + le32(8) + le16(2) + le16(256) + le16(3) + le32(1) + le16(300) + "\0\0"s + le16(257)
        + le16(4) + le32(1) + le32(200) + le32(0);
    std::string const tiff_be = "MM\0*"s + be32(8) + be16(1) + be16(257) + be16(3) + be32(1) + be16(70) + "\0\0"s;
    // BigTIFF uses 64-bit offsets and counts, written here as a low and a high 32-bit half. Width
    // is a 64-bit value, and height is a 16-bit one padded to eight bytes.
    std::string const bigtiff = "II+\0"s + le16(8) + le16(0) + le32(16) + le32(0) + le32(2) + le32(0) + le16(256) + le16(16)
        + le32(1) + le32(0) + le32(5000) + le32(0) + le16(257) + le16(3) + le32(1) + le32(0) + le16(9) + "\0\0\0\0\0\0"s;
    std::string tiff_be_full = tiff_be;
    tiff_be_full.replace(12, 2, be16(2));
    // In big-endian order a 16-bit value fills the first two bytes of its field, with the padding
    // after it. Read as 32 bits, the width 90 would come out as 90 x 65536.
    tiff_be_full = "MM\0*"s + be32(8) + be16(2) + be16(256) + be16(3) + be32(1) + be16(90) + "\0\0"s + be16(257) + be16(3)
        + be32(1) + be16(70) + "\0\0"s;
    // The channels attribute comes first, so a reader has to skip it by its stored length. The
    // window's corners are inclusive and may be negative: -2 to 97 is 100 columns, and 0 to 49 is
    // 50 rows.
    std::string exr = "\x76\x2F\x31\x01\x02\0\0\0"s + "channels\0chlist\0"s + le32(3) + "abc" + "dataWindow\0box2i\0"s
        + le32(16) + le32(uint32_t(-2)) + le32(0) + le32(97) + le32(49) + "\0"s;
    // Several entries store something other than the plain size. Lossless and extended WebP store
    // each side less one, so 299 and 199 mean 300 x 200. A negative BMP height marks top-down
    // rows, and -32 still means 32. A zero side in an ICO entry means 256, so the second entry
    // beats the 16 x 16 one. PKM holds the padded 128 x 64 as well as the real 125 x 61. TGA has
    // no signature at its start, so nothing but its field values can identify it.
    return {
        { "jpeg after fill bytes and a comment", jpeg, { 640, 480 } },
        { "png", "\x89PNG\r\n\x1A\n"s + be32(13) + "IHDR" + be32(1920) + be32(1080) + "\x08\x02\0\0\0"s, { 1920, 1080 } },
        { "gif", "GIF89a"s + le16(300) + le16(150) + "\0\0\0"s, { 300, 150 } },
        { "tiff little-endian", tiff_le, { 300, 200 } },
        { "tiff big-endian", tiff_be_full, { 90, 70 } },
        { "bigtiff", bigtiff, { 5000, 9 } },
        { "webp lossy", "RIFF"s + le32(30) + "WEBPVP8 "s + le32(18) + "\0\0\0\x9D\x01\x2A"s + le16(400) + le16(300) + "\0\0"s,
            { 400, 300 } },
        { "webp lossless", "RIFF"s + le32(30) + "WEBPVP8L"s + le32(10) + "\x2F"s + le32((299u) | (199u << 14)) + "\0\0\0"s,
            { 300, 200 } },
        { "webp extended", "RIFF"s + le32(30) + "WEBPVP8X"s + le32(10) + "\0\0\0\0"s + le24(1023) + le24(767), { 1024, 768 } },
        { "heic takes the largest extent", heif_file(4032, 3024, std::nullopt), { 4032, 3024 } },
        { "heic turned a quarter", heif_file(4032, 3024, 1), { 3024, 4032 } },
        { "heic turned a half", heif_file(4032, 3024, 2), { 4032, 3024 } },
        { "jpeg xl codestream", jxl_codestream(), { 3000, 100 } },
        { "jpeg xl container", "\0\0\0\x0CJXL \r\n\x87\n"s + box("ftyp", "jxl \0\0\0\0jxl "s) + box("jxlc", jxl_codestream()),
            { 3000, 100 } },
        { "bmp bottom-up", "BM"s + std::string(12, '\0') + le32(40) + le32(64) + le32(32), { 64, 32 } },
        { "bmp top-down", "BM"s + std::string(12, '\0') + le32(40) + le32(64) + le32(uint32_t(-32)), { 64, 32 } },
        { "bmp core header", "BM"s + std::string(12, '\0') + le32(12) + le16(20) + le16(10), { 20, 10 } },
        { "psd", "8BPS\0\1"s + std::string(8, '\0') + be32(600) + be32(800), { 800, 600 } },
        { "ico reports its largest entry", "\0\0\1\0"s + le16(2) + "\x10\x10"s + std::string(14, '\0') + "\0\0"s
                + std::string(14, '\0'),
            { 256, 256 } },
        { "aseprite", le32(1000) + "\xE0\xA5"s + le16(1) + le16(64) + le16(48), { 64, 48 } },
        { "astc", "\x13\xAB\xA1\x5C\x04\x04\x01"s + le24(513) + le24(257) + le24(1), { 513, 257 } },
        { "pkm (etc2/eac)", "PKM 20"s + be16(3) + be16(128) + be16(64) + be16(125) + be16(61), { 125, 61 } },
        { "pvr (pvrtc)", "PVR\x03"s + std::string(20, '\0') + le32(256) + le32(512), { 512, 256 } },
        { "openexr data window", exr, { 100, 50 } },
        { "radiance hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 240 +X 320\n"s, { 320, 240 } },
        { "dds", "DDS "s + le32(124) + le32(0) + le32(128) + le32(256), { 256, 128 } },
        { "ktx2", "\xABKTX 20\xBB\r\n\x1A\n"s + le32(0) + le32(1) + le32(33) + le32(17), { 33, 17 } },
        { "qoi", "qoif"s + be32(800) + be32(600) + "\x04\x00"s, { 800, 600 } },
        { "farbfeld", "farbfeld"s + be32(7) + be32(5), { 7, 5 } },
        { "pnm with a comment", "P6\n# made by hand\n 640 480\n255\n"s, { 640, 480 } },
        { "pam", "P7\nWIDTH 12\nHEIGHT 34\nDEPTH 3\nENDHDR\n"s, { 12, 34 } },
        { "vtf", "VTF\0"s + le32(7) + le32(2) + le32(64) + le16(128) + le16(32), { 128, 32 } },
        { "ilbm", "FORM"s + be32(40) + "ILBM" + "ANNO" + be32(3) + "abc\0"s + "BMHD" + be32(20) + be16(320) + be16(200)
                + std::string(16, '\0'),
            { 320, 200 } },
        { "tga last", "\0\0\2"s + std::string(9, '\0') + le16(150) + le16(75) + "\x18\x00"s, { 150, 75 } },
    };
}

TEST(ImageSize, ReadsEachFormatFromItsHeader)
{
    for (auto const& c : size_cases()) {
        auto size = read_size_from_bytes(c.bytes);
        // ASSERT, because the next line dereferences the result. The message is evaluated only on
        // failure, when there is an error to read.
        ASSERT_TRUE(size) << c.name << ": " << size.error();
        EXPECT_EQ(*size, c.expected) << c.name;
    }
}

// Every header cut anywhere before its size fields is an error, never a wrong size or a crash.
TEST(ImageSize, TruncatedHeadersAreErrors)
{
    for (auto const& c : size_cases()) {
        // Starts at 0, so empty input is covered, and stops one byte short of the whole header,
        // which the test above reads.
        for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
            auto size = read_size_from_bytes(std::string_view(c.bytes).substr(0, cut));
            // A cut after the size fields may still succeed: the QOI entry has both sides complete
            // after 12 of its 14 bytes. Success must give the final answer, though, so an ICO cut
            // after its first entry may not report 16 x 16, nor a HEIC file its 64 x 48 decoy.
            if (size) {
                EXPECT_EQ(*size, c.expected) << c.name << " cut at " << cut;
            }
        }
    }
}

// Here the bytes contradict themselves or belong to no known format. The exact message is
// compared, so changing a message in the library means changing it here too.
TEST(ImageSize, LyingHeadersAreErrors)
{
    struct Case {
        char const* name;
        std::string bytes;
        std::string error;
    };
    // The two TIFF entries show where the messages part: a directory offset beyond the data is
    // "truncated", while 65535 promised entries with 12 bytes left is "malformed". A JPEG segment
    // length of 1 cannot even cover its own two bytes, and 123456789012345 does not fit in 32
    // bits. SVG counts as unrecognised although it states a width and a height.
    Case const cases[] = {
        { "unknown bytes", "this is not an image at all", "unrecognised image format" },
        { "short unknown", "abc", "image data is truncated" },
        { "svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", "unrecognised image format" },
        { "png without IHDR first", "\x89PNG\r\n\x1A\n"s + be32(13) + "IDAT" + be32(1) + be32(1), "malformed PNG header" },
        { "tiff with a huge directory", "II*\0"s + le32(8) + le16(65535) + std::string(12, '\0'), "malformed TIFF header" },
        { "tiff directory past the end", "II*\0"s + le32(0x7FFFFFF0), "image data is truncated" },
        { "heif box larger than the file", box("ftyp", "heic\0\0\0\0"s) + be32(0x7FFFFFFF) + "meta", "malformed box header" },
        { "heif without extent", box("ftyp", "heic\0\0\0\0"s) + box("meta", "\0\0\0\0"s + box("iprp", box("ipco", ""))),
            "malformed HEIF header" },
        { "jpeg scan before frame", "\xFF\xD8\xFF\xDA"s + be16(2), "malformed JPEG header" },
        { "jpeg segment length below two", "\xFF\xD8\xFF\xE0"s + be16(1), "malformed JPEG header" },
        { "webp unknown chunk", "RIFF"s + le32(30) + "WEBPXXXX"s + std::string(20, '\0'), "malformed WebP header" },
        { "exr without data window", "\x76\x2F\x31\x01\x02\0\0\0"s + "\0"s, "malformed OpenEXR header" },
        { "pnm with endless digits", "P6 123456789012345 2\n"s, "malformed PNM header" },
    };
    for (auto const& c : cases) {
        auto size = read_size_from_bytes(c.bytes);
        ASSERT_FALSE(size) << c.name;
        EXPECT_EQ(size.error(), c.error) << c.name;
    }
}

// Gives each test an empty directory and the means to fill it with real JPEG and PNG files.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's files.
        // Tests within one process get the same path, so each relies on the removal after the one
        // before.
        m_dir = fs::temp_directory_path() / ("velmora-image-test-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Encodes with the library under test and returns the path of the finished file.
    fs::path write_jpeg(std::string const& name, Pixels const& pixels, int quality = 90)
    {
        auto path = m_dir / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        auto written = encode_jpeg(pixels, quality, f);
        // Closing flushes the buffered bytes, so it has to happen before a caller opens the path
        // to read.
        std::fclose(f);
        // EXPECT, because a fatal gtest assertion cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(written) << (written ? "" : written.error());
        return path;
    }

    // Writes through libpng directly, which allows colour types and depths that the tests need as
    // decoder input. Every byte of every row is 0x80, so the picture is flat.
    fs::path write_png(std::string const& name, std::uint32_t w, std::uint32_t h, int color_type, int depth)
    {
        auto path = m_dir / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The row size comes from libpng because samples can be packed: five grey pixels of 4 bits
        // take 20 bits, hence 3 bytes.
        std::vector<std::uint8_t> row(png_get_rowbytes(png, info), 0x80);
        for (std::uint32_t y = 0; y < h; ++y)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return path;
    }

    // Red runs from 0 to 255 across and green from 0 to 255 down, while blue stays at 128, so a
    // sample's value tells where it came from.
    static Pixels gradient(std::uint32_t w, std::uint32_t h)
    {
        Pixels p { w, h, 3, 1, {} };
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Dividing by the width less one makes the last column exactly 255: 63 * 255 / 63
                // at width 64. The lower bound of 1 avoids a division by zero for a picture one
                // pixel wide.
                p.data.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1)));
                p.data.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1)));
                p.data.push_back(128);
            }
        return p;
    }

    fs::path m_dir;
};

TEST_F(ImageFiles, EncodedJpegReadsBackAsBaselineWithoutSubsampling)
{
    auto path = write_jpeg("photo.jpg", gradient(64, 40));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The marker that opens the file, the APP0 marker and the segment length take two bytes each,
    // so the identifier starts at offset 6.
    EXPECT_EQ(bytes.substr(6, 4), "JFIF");
    // C0 marks a baseline frame; a progressive one would have C2. From the marker, the length is
    // at +2, the precision at +4, height at +5, width at +7 and the component count at +9.
    auto sof = bytes.find("\xFF\xC0"s);
    ASSERT_NE(sof, std::string::npos) << "a baseline frame";
    // Three components, each sampled 1x1.
    EXPECT_EQ(bytes[sof + 9], 3);
    // Each component record has three bytes: id, sampling, table. The sampling bytes are thus at
    // +11, +14 and +17, with the horizontal factor in the high half and the vertical one in the
    // low half.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<unsigned char>(bytes[sof + 11 + c * 3]), 0x11);
    EXPECT_EQ(bytes.find("Exif"), std::string::npos);
    EXPECT_EQ(*read_size(path), (Size { 64, 40 }));
    auto decoded = decode_file(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, 3);
    // The gradient survives: the first and last columns of the middle row.
    auto const row = std::size_t(20) * 64 * 3;
    // Both indexes land on a red sample, in columns 0 and 63. The margin of 6 allows for lossy
    // compression.
    EXPECT_NEAR(decoded->data[row], 0, 6);
    EXPECT_NEAR(decoded->data[row + 63 * 3], 255, 6);
}

TEST_F(ImageFiles, DecoderFollowsTheExtensionAndKeepsDepthAndAlpha)
{
    auto rgba = write_png("alpha.png", 4, 3, PNG_COLOR_TYPE_RGBA, 8);
    // The upper-case extension is deliberate input: it must select the PNG decoder just as the
    // lower-case one does.
    auto deep = write_png("deep.PNG", 4, 3, PNG_COLOR_TYPE_RGB, 16);
    // Samples of 4 bits must come back widened to one byte each.
    auto grey = write_png("grey.png", 5, 2, PNG_COLOR_TYPE_GRAY, 4);
    auto jpeg_as_png = m_dir / "photo.png";
    fs::copy_file(write_jpeg("photo.jpg", gradient(8, 8)), jpeg_as_png);

    auto a = decode_file(rgba);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->channels, 4);
    auto d = decode_file(deep);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sample_bytes, 2);
    auto g = decode_file(grey);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->channels, 1);
    EXPECT_EQ(g->sample_bytes, 1);

    // The content is never sniffed.
    auto wrong = decode_file(jpeg_as_png);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, DecodeError::Kind::Decode);
    // Unlike decoding, reading the size goes by content, so the same misnamed file still reports
    // its true size.
    EXPECT_EQ(*read_size(jpeg_as_png), (Size { 8, 8 }));

    auto missing = decode_file(m_dir / "missing.jpg");
    ASSERT_FALSE(missing);
    // A file that cannot be opened has its own error kind, so callers can tell it from one with
    // bad contents.
    EXPECT_EQ(missing.error().kind, DecodeError::Kind::Open);

    // A PNG held in memory decodes to the same pixels as the file; a JPEG's bytes, or none, do not.
    auto const bytes_of = [](fs::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    auto from_memory = decode_png_bytes(bytes_of(rgba));
    ASSERT_TRUE(from_memory);
    EXPECT_EQ(from_memory->width, 4u);
    EXPECT_EQ(from_memory->data, a->data);
    EXPECT_EQ(decode_png_bytes(bytes_of(jpeg_as_png)).error().kind, DecodeError::Kind::Decode);
    EXPECT_FALSE(decode_png_bytes(""));

    // Only 8-bit grey and RGB encode.
    std::FILE* sink = std::fopen("/dev/null", "wb");
    // The first has four channels and the second has two-byte samples, so both are refused; the
    // grey one passes. Only the result matters here, so the output is discarded.
    EXPECT_FALSE(encode_jpeg(*a, 80, sink));
    EXPECT_FALSE(encode_jpeg(*d, 80, sink));
    EXPECT_TRUE(encode_jpeg(*g, 80, sink));
    std::fclose(sink);
}

TEST_F(ImageFiles, DecodingRefusesImagesOverTheByteLimitBeforeAllocating)
{
    // 60000 x 60000 RGB declares 10.8 GB; the file has its header and an empty data chunk only.
    auto path = m_dir / "huge.png";
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before it is decoded.
    std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1A\n"s << chunk("IHDR", be32(60000) + be32(60000) + "\x08\x02\0\0\0"s)
                                          << chunk("IDAT", "");
    auto huge = decode_file(path);
    ASSERT_FALSE(huge);
    {
        std::ifstream in(path, std::ios::binary);
        // Decoding from memory must apply the same limit as decoding from a file.
        EXPECT_EQ(decode_png_bytes(std::string((std::istreambuf_iterator<char>(in)), {})).error().kind, DecodeError::Kind::TooLarge);
    }
    EXPECT_NE(huge.error().text.find("bytes allowed"), std::string::npos) << huge.error().text;

    EXPECT_EQ(huge.error().kind, DecodeError::Kind::TooLarge);

    auto photo = write_jpeg("photo.jpg", gradient(100, 100));
    // The limit is inclusive and counts decoded bytes: 29,999 refuses a picture that needs 30,000,
    // and 30,000 accepts it.
    EXPECT_EQ(decode_file(photo, 100 * 100 * 3 - 1).error().kind, DecodeError::Kind::TooLarge);
    EXPECT_TRUE(decode_file(photo, 100 * 100 * 3));

    // A file cut in the middle of its data is a decode error.
    std::ifstream in(photo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto cut = m_dir / "cut.jpg";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    auto broken = decode_file(cut);
    // libjpeg pads a short stream with grey; what it returns must still be whole.
    if (broken) {
        // An error is accepted as well. What may not happen is success with fewer than 30,000
        // bytes, since callers index by width and height.
        EXPECT_EQ(broken->data.size(), std::size_t(100) * 100 * 3);
    }
}

// Files of a few bytes that declare a size far past the limit: each decoder refuses from the
// header, before it or its codec allocates by that size.
TEST_F(ImageFiles, DeclaredSizesAreRefusedBeforeTheCodecAllocates)
{
    struct Case {
        char const* name;
        std::string bytes;
    };
    // A real 8 x 8 JPEG whose frame header is made to say 65000 x 65000.
    std::ifstream small(write_jpeg("small.jpg", gradient(8, 8)), std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(small)), {});
    auto const frame = jpeg.find("\xFF\xC0"s);
    ASSERT_NE(frame, std::string::npos);
    // Five bytes in, past the marker, length and precision, are height and width, two bytes each.
    // Four bytes replace four, so no later offset moves.
    jpeg.replace(frame + 5, 4, be16(65000) + be16(65000));
    // VP8L: signature, then width - 1 and height - 1 in 14 bits each, the alpha bit, version 0.
    std::uint32_t const vp8l_bits = 16383u | (16383u << 14) | (1u << 28);
    // 16383 is the most that 14 bits hold, so the picture claims 16384 x 16384, or 268,435,456
    // pixels, from 21 bytes.
    std::string const vp8l = "\x2F"s + le32(vp8l_bits) + std::string(16, '\0');
    // The RIFF length counts everything after itself: 4 for "WEBP", 8 for the chunk header and 21
    // of payload make 33.
    std::string const webp = "RIFF"s + le32(std::uint32_t(4 + 8 + vp8l.size())) + "WEBP" + "VP8L" + le32(std::uint32_t(vp8l.size())) + vp8l;
    // Both sides are 2^30, so their product is 2^60. Multiplied in 32 bits that wraps to 0 and
    // would pass for a tiny picture. The strip also claims 0x7FFFFFFF bytes, far more than the
    // file has.
    std::string const tiff = "II*\0"s + le32(8) + le16(5) + le16(256) + le16(4) + le32(1) + le32(1u << 30) + le16(257) + le16(4)
        + le32(1) + le32(1u << 30) + le16(258) + le16(3) + le32(1) + le32(8) + le16(273) + le16(4) + le32(1) + le32(8)
        + le16(279) + le16(4) + le32(1) + le32(0x7FFFFFFF) + le32(0);
    Case const cases[] = {
        // One row of 2^31 - 1 RGBA pixels of 16 bits: libpng sizes its row buffers by the width.
        { "wide.png", "\x89PNG\r\n\x1A\n"s + chunk("IHDR", be32(0x7FFFFFFF) + be32(1) + "\x10\x06\0\0\0"s) + chunk("IDAT", "") },
        { "wide-palette.png", "\x89PNG\r\n\x1A\n"s + chunk("IHDR", be32(200'000'000) + be32(1) + "\x08\x03\0\0\0"s)
                + chunk("PLTE", "\0\0\0"s) + chunk("tRNS", "\0"s) + chunk("IDAT", "") },
        { "square.jpg", jpeg },
        { "square.webp", webp },
        { "square.tif", tiff },
    };
    for (auto const& c : cases) {
        auto const path = m_dir / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        // With 256 MB of address space, a codec that allocated by the declared size would run out
        // and fail in some other way. The callback reports by string, which gives each wrong
        // outcome its own text.
        auto const outcome = velmora::testing::run_with_address_space(256u << 20, [&]() -> std::string {
            auto decoded = decode_file(path);
            if (decoded)
                return "decoded";
            // Checking for any error would not be enough, since running out of memory is one too.
            // The text has to name the byte limit.
            if (decoded.error().text.find("bytes allowed") == std::string::npos)
                return "refused for another reason: " + decoded.error().text;
            if (decoded.error().kind != DecodeError::Kind::TooLarge)
                return "refused as another kind";
            return {};
        });
        EXPECT_EQ(outcome, "") << c.name;
    }
}

// A picture with detail at several scales: two gradients and a ripple.
Pixels textured(std::uint32_t w, std::uint32_t h)
{
    Pixels p { w, h, 3, 1, {} };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Dividing by the full width means that the ramp ends at 254 for 640 columns.
            p.data.push_back(static_cast<std::uint8_t>(x * 255 / w));
            p.data.push_back(static_cast<std::uint8_t>(y * 255 / h));
            // The ripple stays between 28 and 228, so the cast to a byte neither wraps nor clips.
            p.data.push_back(static_cast<std::uint8_t>(128 + 100 * std::sin(x / 23.0) * std::cos(y / 17.0)));
        }
    return p;
}

TEST_F(ImageFiles, AShrinkingDecodeMatchesTheWholeDecodeResampledToTheSameSize)
{
    auto const source = textured(640, 480);
    auto const jpeg = write_jpeg("photo.jpg", source, 92);
    auto const webp = m_dir / "photo.webp";
    {
        std::uint8_t* encoded = nullptr;
        // The fourth argument is the stride in bytes, not pixels. The buffer belongs to libwebp
        // and is given back with its own free function; a size of 0 means that encoding failed.
        auto const size = WebPEncodeRGB(source.data.data(), 640, 480, 640 * 3, 92, &encoded);
        ASSERT_GT(size, 0u);
        std::ofstream(webp, std::ios::binary).write(reinterpret_cast<char const*>(encoded), std::streamsize(size));
        WebPFree(encoded);
    }
    auto const png = m_dir / "photo.png";
    fs::copy_file(write_png("flat.png", 640, 480, PNG_COLOR_TYPE_RGB, 8), png);
    struct Case {
        fs::path file;
        // The decode may be larger than this but not smaller in either direction; 0 x 0 asks for
        // no shrinking.
        Size at_least;
        Size decoded;
    };
    // The shrunken sizes are a half, a quarter or an eighth of the source, and the smallest that
    // covers both sides wins. For 200 x 150 a quarter is only 160 wide, so a half is expected. For
    // 321 x 10 a half is one column short, so the whole picture comes back. WebP at 100 x 200
    // needs a half because of its height. PNG is decoded whole whatever is asked.
    Case const cases[] = {
        { jpeg, { 80, 60 }, { 80, 60 } },
        { jpeg, { 160, 100 }, { 160, 120 } },
        { jpeg, { 200, 150 }, { 320, 240 } },
        { jpeg, { 321, 10 }, { 640, 480 } },
        { jpeg, { 0, 0 }, { 640, 480 } },
        { webp, { 160, 120 }, { 160, 120 } },
        { webp, { 100, 200 }, { 320, 240 } },
        { webp, { 400, 300 }, { 640, 480 } },
        { png, { 80, 60 }, { 640, 480 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " for " + std::to_string(c.at_least.width) + " x "
            + std::to_string(c.at_least.height));
        auto scaled = decode_file(c.file, DECODE_BYTE_LIMIT, c.at_least);
        ASSERT_TRUE(scaled) << scaled.error().text;
        EXPECT_EQ((Size { scaled->width, scaled->height }), c.decoded);
        ASSERT_EQ(scaled->data.size(), std::size_t(c.decoded.width) * c.decoded.height * 3);
        auto whole = decode_file(c.file);
        ASSERT_TRUE(whole);
        // Where nothing was shrunk the samples must match exactly, and there is nothing to
        // resample.
        if (c.decoded == Size { 640, 480 }) {
            EXPECT_EQ(scaled->data, whole->data);
            continue;
        }
        auto reference = resample_lanczos3(*whole, c.decoded);
        ASSERT_TRUE(reference);
        double total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < scaled->data.size(); ++i) {
            int const d = std::abs(int(scaled->data[i]) - int(reference->data[i]));
            total += d;
            worst = std::max(worst, d);
        }
        // The codec shrinks by its own method, so close is all that can be asked. The mean catches
        // a shift or tint over the whole picture, and the largest difference catches a local fault
        // that the mean would hide.
        EXPECT_LT(total / double(scaled->data.size()), 2.0) << "mean difference per sample";
        EXPECT_LT(worst, 24) << "largest difference of a sample";
    }
}

TEST(FittedSize, BoxThenFit)
{
    struct Case {
        Size source;
        std::optional<std::uint32_t> w, h;
        // Empty means that no size is offered.
        std::optional<Size> expected;
    };
    // Width 333 at 4:3 gives a height of 249.75, cut to 249, and fitting the picture into 333 x
    // 249 then narrows it to 332. A zero side, no bounds at all, or bounds that would enlarge give
    // nothing. A side that would round down to 0 is kept at 1, as for 4000 x 1 at width 10. The
    // largest 32-bit width with height 1 checks that the arithmetic does not overflow.
    Case const cases[] = {
        { { 1000, 750 }, 333, std::nullopt, Size { 332, 249 } },
        { { 1000, 750 }, std::nullopt, 375, Size { 500, 375 } },
        { { 1000, 750 }, 500, 500, Size { 500, 375 } },
        { { 1000, 750 }, 0, std::nullopt, std::nullopt },
        { { 1000, 750 }, 5000, std::nullopt, std::nullopt },
        { { 1000, 750 }, 2000, 2000, std::nullopt },
        { { 1000, 750 }, std::nullopt, std::nullopt, std::nullopt },
        { { 4000, 1 }, 10, std::nullopt, Size { 10, 1 } },
        { { 1000, 750 }, 4294967295u, 1, Size { 1, 1 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(fitted_size(c.source, c.w, c.h), c.expected) << c.source.width << "x" << c.source.height;
}

TEST(Lanczos, KeepsFlatColourAndEdges)
{
    Pixels flat { 40, 30, 3, 1, std::vector<std::uint8_t>(40 * 30 * 3, 77) };
    auto small = resample_lanczos3(flat, { 13, 7 });
    ASSERT_TRUE(small);
    ASSERT_EQ(small->data.size(), std::size_t(13) * 7 * 3);
    // Exact equality holds only if the filter weights add up to one for every output pixel,
    // including those at the border where part of the filter falls outside.
    for (auto v : small->data)
        EXPECT_EQ(v, 77);

    // Left half black, right half white: the ends stay put after shrinking, no ringing beyond 0..255.
    Pixels edge { 64, 4, 1, 1, {} };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x)
            edge.data.push_back(x < 32 ? 0 : 255);
    // Each output column covers four source columns and the filter reaches twelve to either side
    // of its centre. The first and last columns stay clear of the step at 32, so they must be pure
    // black and white.
    auto half = resample_lanczos3(edge, { 16, 2 });
    ASSERT_TRUE(half);
    EXPECT_EQ(half->data.front(), 0);
    EXPECT_EQ(half->data[15], 255);

    // All bytes are FF, so each two-byte sample is 65535. The data size is in bytes, so 3 x 3
    // samples take 18.
    Pixels deep { 8, 8, 1, 2, std::vector<std::uint8_t>(8 * 8 * 2, 0xFF) };
    auto deep_small = resample_lanczos3(deep, { 3, 3 });
    ASSERT_TRUE(deep_small);
    EXPECT_EQ(deep_small->sample_bytes, 2);
    EXPECT_EQ(deep_small->data.size(), std::size_t(3) * 3 * 2);
    EXPECT_EQ(deep_small->data[0], 0xFF);
}

// The resampler's sums run several pixels and channels side by side: on noise, where a sample
// summed into the wrong channel or pixel shows at once, every output is within one step of the
// same filter computed directly in double, for each channel count and sample size, shrinking,
// enlarging and both at once (and widths that leave a pixel or a few samples over).
TEST(Lanczos, MatchesADirectFilterOnNoise)
{
    auto const kernel = [](double x) {
        x = std::abs(x);
        // At zero the formula is 0 / 0; its limit is 1.
        if (x < 1e-12)
            return 1.0;
        if (x >= 3.0)
            return 0.0;
        double const px = 3.14159265358979323846 * x;
        return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    };
    // The normalised weights of every input for output `o` of `out` along an axis of `in`.
    auto const weights = [&](std::uint32_t in, std::uint32_t out, std::uint32_t o) {
        // Pixel centres lie at half positions: going from 50 to 40, output 0 is centred on input
        // position 0.625. The filter is stretched by the ratio only when shrinking; when
        // enlarging, the scale stays at 1.
        double const ratio = double(in) / out, scale = std::max(ratio, 1.0), centre = (o + 0.5) * ratio;
        std::vector<double> w(in);
        double sum = 0;
        for (std::uint32_t i = 0; i < in; ++i)
            sum += w[i] = kernel((i + 0.5 - centre) / scale);
        // Near a border part of the filter has no input, so dividing by the sum keeps the
        // brightness level.
        for (auto& v : w)
            v /= sum;
        return w;
    };
    struct Case {
        Size from, to;
    };
    // In order: both sides shrink, both grow, the width shrinks while the height grows, and the
    // size stays the same.
    Case const cases[] = { { { 50, 37 }, { 40, 30 } }, { { 23, 9 }, { 61, 25 } }, { { 64, 5 }, { 9, 17 } }, { { 7, 7 }, { 7, 7 } } };
    unsigned seed = 12345;
    for (std::uint8_t bytes = 1; bytes <= 2; ++bytes)
        for (std::uint8_t channels = 1; channels <= 4; ++channels)
            for (auto const& c : cases) {
                Pixels noise { c.from.width, c.from.height, channels, bytes, {} };
                noise.data.resize(std::size_t(c.from.width) * c.from.height * channels * bytes);
                // A fixed seed makes a failure repeatable, and unsigned overflow wraps by
                // definition. Bits 16 to 23 are used because the low bits of such a generator
                // repeat after short cycles.
                for (auto& b : noise.data)
                    b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
                // The index counts samples, not bytes. Two-byte samples have their low byte first,
                // so 34 12 reads as 0x1234.
                auto const sample = [&](Pixels const& p, std::size_t i) {
                    return bytes == 1 ? double(p.data[i]) : double(p.data[2 * i] | p.data[2 * i + 1] << 8);
                };
                auto resized = resample_lanczos3(noise, c.to);
                ASSERT_TRUE(resized);
                double const top = bytes == 1 ? 255 : 65535;
                for (std::uint32_t y = 0; y < c.to.height; ++y) {
                    auto const wy = weights(c.from.height, c.to.height, y);
                    for (std::uint32_t x = 0; x < c.to.width; ++x) {
                        auto const wx = weights(c.from.width, c.to.width, x);
                        for (std::uint8_t ch = 0; ch < channels; ++ch) {
                            double v = 0;
                            // Sums over the whole source for every output sample, slow but with no
                            // shortcut that could share a mistake with the resampler. The small
                            // case sizes keep it affordable.
                            for (std::uint32_t sy = 0; sy < c.from.height; ++sy)
                                for (std::uint32_t sx = 0; sx < c.from.width; ++sx)
                                    v += wy[sy] * wx[sx] * sample(noise, (std::size_t(sy) * c.from.width + sx) * channels + ch);
                            // The filter has negative lobes, so a sum on noise can fall outside
                            // the sample range and has to be clamped as the output is.
                            double const expected = std::clamp(std::round(v), 0.0, top);
                            double const got = sample(*resized, (std::size_t(y) * c.to.width + x) * channels + ch);
                            ASSERT_LE(std::abs(got - expected), 1.0)
                                << int(channels) << " channels of " << int(bytes) << " bytes, " << c.from.width << "x"
                                << c.from.height << " to " << c.to.width << "x" << c.to.height << " at " << x << "," << y
                                << " channel " << int(ch);
                        }
                    }
                }
            }
}

// A resize holds its output and a few filtered rows, not a float copy of the image: shrinking
// slightly (the float rows of the source's full height would be 42 MB here), or shrinking a
// strip hard (the column weights, six for each source column, would be 96 MB), fits in 32 MB.
TEST(Lanczos, WorksInBoundedMemory)
{
    struct Case {
        char const* name;
        Size source;
        Size target;
    };
    Case const cases[] = {
        { "slight shrink", { 4000, 3000 }, { 3500, 2625 } },
        { "wide strip", { 4'000'000, 1 }, { 1000, 1 } },
    };
    for (auto const& c : cases) {
        // The source is built before the limited call, so the callback itself only resizes and
        // checks.
        Pixels source { c.source.width, c.source.height, 1, 1, {} };
        source.data.resize(std::size_t(c.source.width) * c.source.height);
        for (std::size_t i = 0; i < source.data.size(); ++i)
            source.data[i] = static_cast<std::uint8_t>(i * 7);
        // The larger output alone takes 3500 x 2625, about 9.2 MB of the 32 MB, and the working
        // rows have to fit in what is left.
        auto const outcome = velmora::testing::run_with_address_space(32u << 20, [&]() -> std::string {
            auto resized = resample_lanczos3(source, c.target);
            if (!resized)
                return resized.error();
            if (resized->data.size() != std::size_t(c.target.width) * c.target.height)
                return "wrong size";
            return {};
        });
        EXPECT_EQ(outcome, "") << c.name;
    }

    // The rows filtered on the way give what a whole-image pass gives: a flat area stays flat.
    Pixels flat { 300, 200, 3, 1, std::vector<std::uint8_t>(300 * 200 * 3, 200) };
    // Shrinks the width about eightfold but the height only from 200 to 190, so many output rows
    // draw on overlapping source rows.
    auto shrunk = resample_lanczos3(flat, { 37, 190 });
    ASSERT_TRUE(shrunk);
    for (auto v : shrunk->data)
        ASSERT_EQ(v, 200);
}

// Pixels whose layout the resampler cannot read are refused, not read or written past their end:
// more channels than a pixel's sums hold, a sample size it does not know, or data shorter or
// longer than the header says.
TEST(Lanczos, RefusesPixelsItCannotRead)
{
    struct Case {
        char const* name;
        Pixels pixels;
        char const* error;
    };
    // The short entry lacks a single byte and the long one has one whole two-byte sample too many,
    // so the data size has to match exactly. Three bytes per sample appear in the message as 24
    // bits.
    Case const cases[] = {
        { "five channels", { 4, 4, 5, 1, std::vector<std::uint8_t>(4 * 4 * 5, 9) }, "5 channels" },
        { "no channels", { 4, 4, 0, 1, {} }, "0 channels" },
        { "three-byte samples", { 4, 4, 1, 3, std::vector<std::uint8_t>(4 * 4 * 3, 9) }, "of 24 bits" },
        { "short data", { 4, 4, 3, 1, std::vector<std::uint8_t>(4 * 4 * 3 - 1, 9) }, "does not match" },
        { "long data", { 4, 4, 1, 2, std::vector<std::uint8_t>(4 * 4 * 2 + 2, 9) }, "does not match" },
    };
    for (auto const& c : cases) {
        auto resized = resample_lanczos3(c.pixels, { 2, 2 });
        ASSERT_FALSE(resized) << c.name;
        EXPECT_NE(resized.error().find(c.error), std::string::npos) << c.name << ": " << resized.error();
    }
    // Every channel count it does read keeps a flat picture flat, channel by channel.
    for (std::uint8_t channels = 1; channels <= 4; ++channels) {
        Pixels flat { 20, 10, channels, 1, {} };
        // The channels hold 40, 90, 140 and 190, so a sample that ends up in the wrong channel is
        // off by at least 50.
        for (int i = 0; i < 20 * 10; ++i)
            for (std::uint8_t ch = 0; ch < channels; ++ch)
                flat.data.push_back(static_cast<std::uint8_t>(40 + 50 * ch));
        auto small = resample_lanczos3(flat, { 7, 3 });
        ASSERT_TRUE(small) << int(channels);
        for (std::size_t i = 0; i < small->data.size(); ++i)
            ASSERT_EQ(small->data[i], 40 + 50 * (i % channels)) << int(channels) << " channels, sample " << i;
    }
}

TEST(Lanczos, RefusesAResizePastTheByteLimit)
{
    Pixels tiny { 2, 2, 3, 1, std::vector<std::uint8_t>(2 * 2 * 3, 1) };
    // 70000 x 70000 is 4.9 billion pixels, more than 32 bits can count, and 14.7 GB at three bytes
    // each.
    auto huge = resample_lanczos3(tiny, { 70000, 70000 });
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("bytes allowed"), std::string::npos) << huge.error();
    EXPECT_FALSE(resample_lanczos3(tiny, { 100, 100 }, 100 * 100 * 3 - 1));
    // The output needs 300 bytes and the limit leaves 4096 more. The line above settles only that
    // a limit one byte below the output refuses.
    EXPECT_TRUE(resample_lanczos3(tiny, { 10, 10 }, 10 * 10 * 3 + 4096));
}

}
