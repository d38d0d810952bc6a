// Pixel sizes from image headers: the first 12 bytes pick the format, and only the header
// structures that format needs are read after them. Every loop over a file's structures is
// bounded, so a lying header ends in an error rather than a long walk.

#include <velmora/media/image.h>

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace velmora::media::image {

namespace {

using Sized = std::expected<Size, std::string>;

// How many header structures (segments, boxes, entries, attributes) one file may make us visit.
constexpr int STRUCTURE_LIMIT = 4096;
// How far into a file text headers (PNM, Radiance) may run.
constexpr std::uint64_t TEXT_HEADER_LIMIT = 64 * 1024;

// Means the source ran out before a needed field could be read, while malformed() means the bytes
// were there but held a value the parser can't accept. The parsers below keep the two apart, so a
// caller holding just the start of an image can tell the cases by message.
std::unexpected<std::string> truncated() { return std::unexpected(std::string("image data is truncated")); }
std::unexpected<std::string> malformed(std::string_view format)
{
    return std::unexpected(fmt::format("malformed {} header", format));
}

// Random reads over a file or a buffer.
class Source {
public:
    // The format parsers take a Source&, so one set of them serves both memory and files. Offsets
    // are absolute from the start of the image and no read position carries over between calls,
    // which lets a parser jump about freely.
    virtual ~Source() = default;
    // Whether all `n` bytes at `offset` were read.
    virtual bool read(std::uint64_t offset, void* out, std::size_t n) = 0;

    // Convenience overload that takes the length from the array. The read() overrides in the
    // derived classes hide this name, so it has to be called through a Source reference, as the
    // parsers do.
    template<std::size_t N>
    bool read(std::uint64_t offset, std::array<std::uint8_t, N>& out)
    {
        return read(offset, out.data(), N);
    }
    std::optional<std::uint8_t> u8(std::uint64_t at)
    {
        // Left uninitialised on purpose of cost-free reading: it is looked at after a successful
        // read and not otherwise.
        std::uint8_t b;
        return read(at, &b, 1) ? std::optional(b) : std::nullopt;
    }
    // Assembles an unsigned integer of up to 8 bytes, independent of the host's byte order. More
    // than 8 bytes, or a read that falls short, gives nullopt. The result is 64 bits wide whatever
    // the field's size, so later sums on 32-bit fields don't wrap.
    std::optional<std::uint64_t> uint(std::uint64_t at, int bytes, bool big_endian)
    {
        std::uint8_t b[8];
        if (bytes > 8 || !read(at, b, static_cast<std::size_t>(bytes)))
            return std::nullopt;
        std::uint64_t v = 0;
        // Each pass fills one byte place from the top down, and the byte order just decides which
        // input byte goes there. For the bytes 01 02, big-endian gives 0x0102 = 258 and
        // little-endian 0x0201 = 513.
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(b[big_endian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
        return v;
    }
    std::optional<std::uint64_t> be(std::uint64_t at, int bytes) { return uint(at, bytes, true); }
    std::optional<std::uint64_t> le(std::uint64_t at, int bytes) { return uint(at, bytes, false); }
};

class BufferSource final : public Source {
public:
    // Keeps a view and not a copy, so the caller's bytes must outlive this object.
    explicit BufferSource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool read(std::uint64_t offset, void* out, std::size_t n) override
    {
        // The offset is checked first so that the subtraction can't wrap, and comparing n with
        // what remains avoids an offset + n that could overflow. With 10 bytes, offset 8 and n 4,
        // 4 > 2 fails the read.
        if (offset > m_bytes.size() || n > m_bytes.size() - offset)
            return false;
        std::memcpy(out, m_bytes.data() + offset, n);
        return true;
    }

private:
    std::string_view m_bytes;
};

// A buffered reader: the stream keeps a block in memory, so the small reads of a header walk
// cost one system read per block.
class FileSource final : public Source {
public:
    explicit FileSource(std::ifstream& in)
        : m_in(in)
    {
    }
    bool read(std::uint64_t offset, void* out, std::size_t n) override
    {
        // A read past the end leaves the stream's end and failure bits set, and later reads would
        // fail with them. Probing past the end is normal here (file_end() and dispatch() both do
        // it), so the state is cleared before each seek.
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        if (!m_in)
            return false;
        m_in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        // A short read near the end of the file may have filled part of `out`, but it counts as a
        // failure, just as in BufferSource.
        return static_cast<std::size_t>(m_in.gcount()) == n;
    }

private:
    std::ifstream& m_in;
};

// Narrows 64-bit sides to the 32-bit fields of Size. The limit matters for sources of wider
// numbers, such as BigTIFF's 8-byte values or decimal text, where a plain cast would quietly drop
// the high bits. A side of zero passes.
Sized checked(std::uint64_t width, std::uint64_t height, std::string_view format)
{
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull)
        return malformed(format);
    return Size { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
}

// ---- JPEG: the first start-of-frame segment.
Sized jpeg(Source& s)
{
    // Skips the two-byte start-of-image marker that dispatch() has already matched. From here on
    // `at` points at the 0xFF that leads a marker.
    std::uint64_t at = 2;
    // The limit is multiplied because a fill byte uses up a whole pass while advancing by one
    // byte, so padding counts against it as well as segments.
    for (int i = 0; i < STRUCTURE_LIMIT * 16; ++i) {
        auto marker_lead = s.u8(at);
        if (!marker_lead)
            return truncated();
        if (*marker_lead != 0xFF)
            return malformed("JPEG");
        auto marker = s.u8(at + 1);
        if (!marker)
            return truncated();
        if (*marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // These markers stand alone with no length field, so just the marker's two bytes are
        // skipped. Reading a length here would take it from the next marker and lose the walk's
        // place.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD8)) {
            at += 2;
            continue;
        }
        // End of image or start of scan: entropy-coded data follows a scan header, so there are no
        // more segments to step through and no frame header was seen.
        if (*marker == 0xD9 || *marker == 0xDA)
            return malformed("JPEG");
        auto length = s.be(at + 2, 2);
        if (!length)
            return truncated();
        // The length counts its own two bytes, so anything below 2 is impossible.
        if (*length < 2)
            return malformed("JPEG");
        // Start-of-frame markers share the range C0 to CF with three others: C4 (Huffman tables),
        // C8 (reserved) and CC (arithmetic conditioning). Without the exclusions, a Huffman table
        // placed before the frame would be read as a size.
        bool sof = *marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 && *marker != 0xC8 && *marker != 0xCC;
        if (sof) {
            // After the marker and length comes one byte of sample precision, which puts height at
            // +5, ahead of width at +7. The stored size is returned as it is; an orientation tag
            // in metadata is not consulted.
            auto height = s.be(at + 5, 2);
            auto width = s.be(at + 7, 2);
            if (!height || !width)
                return truncated();
            return Size { static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height) };
        }
        // The length leaves out the marker's two bytes, hence the extra 2. A segment at 2 with
        // length 16 puts the next marker at 20.
        at += 2 + *length;
    }
    return malformed("JPEG");
}

Sized png(Source& s)
{
    // The 8-byte signature and the 4-byte chunk length come first, so the first chunk's type is at
    // 12 and its data, width then height, at 16.
    std::array<std::uint8_t, 4> type;
    if (!s.read(12, type))
        return truncated();
    if (std::memcmp(type.data(), "IHDR", 4) != 0)
        return malformed("PNG");
    auto width = s.be(16, 4), height = s.be(20, 4);
    if (!width || !height)
        return truncated();
    return checked(*width, *height, "PNG");
}

Sized gif(Source& s)
{
    auto width = s.le(6, 2), height = s.le(8, 2);
    if (!width || !height)
        return truncated();
    return checked(*width, *height, "GIF");
}

// ---- TIFF and BigTIFF: tags 256 (width) and 257 (height) of the first directory.
Sized tiff(Source& s, bool big_endian, bool big)
{
    auto const read = [&](std::uint64_t at, int n) { return s.uint(at, n, big_endian); };
    // The offset of the first directory: 4 bytes at 4 in classic TIFF, 8 bytes at 8 in BigTIFF,
    // whose header has two more 16-bit fields in between.
    std::optional<std::uint64_t> ifd = big ? read(8, 8) : read(4, 4);
    if (!ifd)
        return truncated();
    auto count = big ? read(*ifd, 8) : read(*ifd, 2);
    if (!count)
        return truncated();
    // A directory with too many entries is refused outright rather than read in part, which also
    // keeps i * entry_size small.
    if (*count > static_cast<std::uint64_t>(STRUCTURE_LIMIT))
        return malformed("TIFF");
    std::uint64_t const entry_size = big ? 20 : 12;
    std::uint64_t const first = *ifd + (big ? 8 : 2);
    std::optional<std::uint64_t> width, height;
    // Stops as soon as both sides are known, so the remaining entries are not read.
    for (std::uint64_t i = 0; i < *count && (!width || !height); ++i) {
        std::uint64_t const entry = first + i * entry_size;
        auto tag = read(entry, 2), type = read(entry + 2, 2);
        if (!tag || !type)
            return truncated();
        if (*tag != 256 && *tag != 257)
            continue;
        // The value sits inside the entry itself, after the tag, the type and a count of 4 bytes
        // (classic) or 8 (BigTIFF). A single number fits there, so no offset has to be followed.
        std::uint64_t const value_at = entry + (big ? 12 : 8);
        std::optional<std::uint64_t> value;
        switch (*type) {
        // A short value is stored at the front of its field in both byte orders, so exactly 2
        // bytes must be read. Reading 4 from a big-endian file would turn 640 (02 80 00 00) into
        // 640 * 65536.
        case 3: value = read(value_at, 2); break; // SHORT
        case 4: value = read(value_at, 4); break; // LONG
        case 16: value = big ? read(value_at, 8) : std::nullopt; break; // LONG8
        default: return malformed("TIFF");
        }
        if (!value)
            return truncated();
        (*tag == 256 ? width : height) = *value;
    }
    if (!width || !height)
        return malformed("TIFF");
    return checked(*width, *height, "TIFF");
}

// ---- WebP: the first chunk is the lossy, lossless or extended header.
Sized webp(Source& s)
{
    std::array<std::uint8_t, 4> chunk;
    if (!s.read(12, chunk))
        return truncated();
    if (std::memcmp(chunk.data(), "VP8 ", 4) == 0) {
        // The chunk's data starts at 20 with a 3-byte frame tag, followed by the start code that
        // marks a key frame. The sides come right after that code.
        std::array<std::uint8_t, 3> start;
        if (!s.read(23, start))
            return truncated();
        if (start[0] != 0x9D || start[1] != 0x01 || start[2] != 0x2A)
            return malformed("WebP");
        auto width = s.le(26, 2), height = s.le(28, 2);
        if (!width || !height)
            return truncated();
        // The low 14 bits are the side and the top two are a scaling hint, which is masked off.
        return Size { static_cast<std::uint32_t>(*width & 0x3FFF), static_cast<std::uint32_t>(*height & 0x3FFF) };
    }
    if (std::memcmp(chunk.data(), "VP8L", 4) == 0) {
        auto signature = s.u8(20);
        auto bits = s.le(21, 4);
        if (!signature || !bits)
            return truncated();
        if (*signature != 0x2F)
            return malformed("WebP");
        // Both sides are packed into one little-endian word as 14-bit values less one. For 640 by
        // 480 the low bits hold 639 and the next 14 hold 479.
        return Size { static_cast<std::uint32_t>((*bits & 0x3FFF) + 1), static_cast<std::uint32_t>(((*bits >> 14) & 0x3FFF) + 1) };
    }
    if (std::memcmp(chunk.data(), "VP8X", 4) == 0) {
        auto width = s.le(24, 3), height = s.le(27, 3);
        if (!width || !height)
            return truncated();
        // The canvas sides are 24-bit values less one, so a stored 0 means 1 pixel.
        return Size { static_cast<std::uint32_t>(*width + 1), static_cast<std::uint32_t>(*height + 1) };
    }
    return malformed("WebP");
}

// ---- ISO boxes (HEIF family, JPEG XL container).
struct Box {
    std::uint64_t start = 0; // of the content
    // One past the last byte of the content, and so also where the next sibling box begins.
    std::uint64_t end = 0;
    std::array<std::uint8_t, 4> type {};
    bool is(char const* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// The box at `at` inside [.., limit), or an error for a box that lies past its parent.
std::expected<Box, std::string> read_box(Source& s, std::uint64_t at, std::uint64_t limit)
{
    // The caller must ensure at <= limit, since limit - at would wrap otherwise; the loops that
    // call this check at + 8 <= limit first.
    auto size = s.be(at, 4);
    Box box;
    if (!size || !s.read(at + 4, box.type))
        return truncated();
    std::uint64_t header = 8;
    std::uint64_t total = *size;
    // A 32-bit size of 1 means the real size is in the 8 bytes after the type, making the header
    // 16 bytes long. A size of 0 means the box runs to the end of its parent.
    if (total == 1) {
        auto large = s.be(at + 8, 8);
        if (!large)
            return truncated();
        total = *large;
        header = 16;
    } else if (total == 0) {
        total = limit - at;
    }
    // The lower bound guarantees that a walk moves on by at least 8 bytes per box, so it can't
    // stall. The upper bound is written as a subtraction because at + total could overflow with a
    // 64-bit size.
    if (total < header || total > limit - at)
        return malformed("box");
    box.start = at + header;
    box.end = at + total;
    return box;
}

// The first child box of the given type inside [start, end), or none.
std::expected<std::optional<Box>, std::string> find_box(Source& s, std::uint64_t start, std::uint64_t end, char const* type)
{
    std::uint64_t at = start;
    // Fewer than 8 bytes left can't hold a box header, so they end the search with an empty result
    // rather than an error.
    for (int i = 0; i < STRUCTURE_LIMIT && at + 8 <= end; ++i) {
        auto box = VELMORA_TRY(read_box(s, at, end));
        if (box.is(type))
            return std::optional(box);
        at = box.end;
    }
    return std::optional<Box> {};
}

std::uint64_t file_end(Source& s)
{
    // The end is found by halving: sources are bounded, and boxes with size 0 run to the end.
    std::uint64_t low = 0, high = 1ull << 40;
    while (low < high) {
        // Rounded up so that mid is at least 1, which keeps mid - 1 from wrapping, and so that low
        // = mid always makes progress. Rounding down would loop forever once high is low + 1.
        std::uint64_t mid = low + (high - low + 1) / 2;
        std::uint8_t b;
        if (s.read(mid - 1, &b, 1))
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// HEIF: the largest spatial extent among the item properties; a rotation of 90 or 270 degrees
// swaps its sides.
Sized heif(Source& s)
{
    auto const end = file_end(s);
    auto meta = VELMORA_TRY(find_box(s, 0, end, "meta"));
    if (!meta)
        return malformed("HEIF");
    // The 4 bytes skipped are the version and flags that a full box carries before its children.
    auto iprp = VELMORA_TRY(find_box(s, meta->start + 4, meta->end, "iprp")); // meta is a full box
    if (!iprp)
        return malformed("HEIF");
    auto ipco = VELMORA_TRY(find_box(s, iprp->start, iprp->end, "ipco"));
    if (!ipco)
        return malformed("HEIF");
    std::optional<Size> largest;
    bool quarter_turn = false;
    std::uint64_t at = ipco->start;
    for (int i = 0; i < STRUCTURE_LIMIT && at + 8 <= ipco->end; ++i) {
        auto box = VELMORA_TRY(read_box(s, at, ipco->end));
        if (box.is("ispe")) {
            // This is a full box too, so the width starts 4 bytes into the content.
            auto width = s.be(box.start + 4, 4), height = s.be(box.start + 8, 4);
            if (!width || !height || box.start + 12 > box.end)
                return truncated();
            Size size { static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height) };
            // A file can list extents for thumbnails and tiles besides the whole picture, and
            // taking the largest area picks the whole. The product is taken in 64 bits because two
            // 32-bit sides can overflow 32. On a tie the first one stays.
            if (!largest || std::uint64_t(size.width) * size.height > std::uint64_t(largest->width) * largest->height)
                largest = size;
        } else if (box.is("irot")) {
            auto angle = s.u8(box.start);
            if (!angle)
                return truncated();
            // The low two bits count quarter turns, so 1 and 3 swap the sides while 0 and 2 don't.
            // The swap waits until after the loop because the rotation may be listed before the
            // extent: 4032 by 3024 with angle 1 becomes 3024 by 4032.
            quarter_turn = (*angle & 3) % 2 == 1;
        }
        at = box.end;
    }
    if (!largest)
        return malformed("HEIF");
    if (quarter_turn)
        std::swap(largest->width, largest->height);
    return *largest;
}

// ---- JPEG XL: the size header at the start of the codestream, read bit by bit, LSB first.
class BitReader {
public:
    BitReader(Source& s, std::uint64_t at)
        : m_source(s)
        , m_at(at)
    {
    }
    // Takes the next n bits, the first one read becoming bit 0 of the result; n must not exceed
    // 32. The position carries over between calls, so fields have to be read in stream order. From
    // the byte 0x05, bits(1) gives 1 and then bits(5) gives 2.
    std::optional<std::uint32_t> bits(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            // A new byte is fetched just when its first bit is needed, so a field ending on a byte
            // boundary doesn't read past the data.
            if (m_bit == 0) {
                auto byte = m_source.u8(m_at++);
                if (!byte)
                    return std::nullopt;
                m_byte = *byte;
            }
            v |= static_cast<std::uint32_t>((m_byte >> m_bit) & 1) << i;
            m_bit = (m_bit + 1) % 8;
        }
        return v;
    }

private:
    Source& m_source;
    std::uint64_t m_at;
    std::uint8_t m_byte = 0;
    int m_bit = 0;
};

Sized jxl_codestream(Source& s, std::uint64_t at)
{
    std::array<std::uint8_t, 2> signature;
    if (!s.read(at, signature))
        return truncated();
    if (signature[0] != 0xFF || signature[1] != 0x0A)
        return malformed("JPEG XL");
    BitReader r(s, at + 2);
    // A variable-length number: two selector bits choose the width of the value, which is stored
    // less one. For 1080, selector 1 is followed by 1079 in 13 bits.
    auto const u32 = [&]() -> std::optional<std::uint64_t> {
        static constexpr int WIDTHS[] = { 9, 13, 18, 30 };
        auto selector = r.bits(2);
        if (!selector)
            return std::nullopt;
        auto value = r.bits(WIDTHS[*selector]);
        if (!value)
            return std::nullopt;
        return std::uint64_t(*value) + 1;
    };
    auto small = r.bits(1);
    if (!small)
        return truncated();
    std::uint64_t height;
    // The small form stores a side divided by 8, less one, in 5 bits. It covers multiples of 8
    // from 8 to 256, and the same flag governs the width below.
    if (*small) {
        auto v = r.bits(5);
        if (!v)
            return truncated();
        height = (std::uint64_t(*v) + 1) * 8;
    } else {
        auto v = u32();
        if (!v)
            return truncated();
        height = *v;
    }
    auto ratio = r.bits(3);
    if (!ratio)
        return truncated();
    std::uint64_t width;
    static constexpr std::pair<std::uint64_t, std::uint64_t> RATIOS[] = { { 1, 1 }, { 12, 10 }, { 4, 3 }, { 3, 2 },
        { 16, 9 }, { 5, 4 }, { 2, 1 } };
    if (*ratio != 0) {
        // A nonzero ratio replaces the stored width. It is 3 bits, so 1 to 7 index the seven
        // pairs. Multiplying before dividing keeps precision: height 1080 with ratio 5 gives 1080
        // * 16 / 9 = 1920. Other results round down.
        width = height * RATIOS[*ratio - 1].first / RATIOS[*ratio - 1].second;
    } else if (*small) {
        auto v = r.bits(5);
        if (!v)
            return truncated();
        width = (std::uint64_t(*v) + 1) * 8;
    } else {
        auto v = u32();
        if (!v)
            return truncated();
        width = *v;
    }
    return checked(width, height, "JPEG XL");
}

Sized jxl_container(Source& s)
{
    auto const end = file_end(s);
    auto box = VELMORA_TRY(find_box(s, 0, end, "jxlc"));
    if (box)
        return jxl_codestream(s, box->start);
    auto part = VELMORA_TRY(find_box(s, 0, end, "jxlp")); // a partial codestream begins after its 4-byte index
    if (part)
        return jxl_codestream(s, part->start + 4);
    return malformed("JPEG XL");
}

Sized bmp(Source& s)
{
    auto header = s.le(14, 4);
    if (!header)
        return truncated();
    // The 12-byte header is the old core form with 16-bit sides; the other headers are read as
    // having 32-bit sides.
    if (*header == 12) {
        auto width = s.le(18, 2), height = s.le(20, 2);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "BMP");
    }
    auto width = s.le(18, 4), height = s.le(22, 4);
    if (!width || !height)
        return truncated();
    // A negative height marks rows stored top-down.
    auto const magnitude = [](std::uint64_t v) {
        // The field is read unsigned, so the sign has to be restored first: 0xFFFFFB50 is -1200
        // and yields 1200. Negating in 64 bits keeps the lowest 32-bit value from overflowing.
        auto const signed_value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return static_cast<std::uint64_t>(signed_value < 0 ? -static_cast<std::int64_t>(signed_value) : signed_value);
    };
    return checked(magnitude(*width), magnitude(*height), "BMP");
}

Sized ico(Source& s)
{
    auto count = s.le(4, 2);
    if (!count)
        return truncated();
    if (*count == 0)
        return malformed("ICO");
    Size largest;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto width = s.u8(6 + i * 16), height = s.u8(7 + i * 16);
        if (!width || !height)
            return truncated();
        // A side is stored in one byte, where 0 stands for 256.
        Size size { *width ? *width : 256u, *height ? *height : 256u };
        if (std::uint64_t(size.width) * size.height > std::uint64_t(largest.width) * largest.height)
            largest = size;
    }
    return largest;
}

Sized exr(Source& s)
{
    // The attributes start after the magic number and the version field, 4 bytes each. An
    // attribute is a zero-terminated name, a zero-terminated type, a 4-byte size and then the
    // data.
    std::uint64_t at = 8;
    for (int i = 0; i < STRUCTURE_LIMIT; ++i) {
        std::string name, type;
        for (std::string* text : { &name, &type }) {
            for (int n = 0;; ++n) {
                auto c = s.u8(at++);
                if (!c)
                    return truncated();
                if (*c == 0)
                    break;
                if (n >= 255)
                    return malformed("OpenEXR");
                text->push_back(static_cast<char>(*c));
            }
            // An empty name is the zero byte that closes the attribute list, so the header ended
            // with no data window.
            if (text == &name && name.empty())
                return malformed("OpenEXR");
        }
        auto size = s.le(at, 4);
        if (!size)
            return truncated();
        at += 4;
        if (name == "dataWindow" && type == "box2i") {
            auto x0 = s.le(at, 4), y0 = s.le(at + 4, 4), x1 = s.le(at + 8, 4), y1 = s.le(at + 12, 4);
            if (!x0 || !y0 || !x1 || !y1)
                return truncated();
            // The window's corners are signed and both lie inside the image, hence the + 1: from
            // -10 to 1909 is 1920 pixels. The arithmetic is 64-bit because the distance between
            // two 32-bit corners may not fit in 32 bits.
            auto const side = [](std::uint64_t low, std::uint64_t high) -> std::int64_t {
                return std::int64_t(static_cast<std::int32_t>(high)) - static_cast<std::int32_t>(low) + 1;
            };
            auto const width = side(*x0, *x1), height = side(*y0, *y1);
            if (width <= 0 || height <= 0)
                return malformed("OpenEXR");
            return checked(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), "OpenEXR");
        }
        at += *size;
    }
    return malformed("OpenEXR");
}

// Reads one line of a text header; none at the limit or the end.
std::optional<std::string> text_line(Source& s, std::uint64_t& at)
{
    std::string line;
    // `at` belongs to the caller and moves on past the newline, so repeated calls walk the header
    // and share one limit. That limit is what ends the open-ended loop in hdr().
    while (at < TEXT_HEADER_LIMIT) {
        auto c = s.u8(at++);
        if (!c)
            return std::nullopt;
        if (*c == '\n')
            return line;
        line.push_back(static_cast<char>(*c));
    }
    return std::nullopt;
}

Sized hdr(Source& s)
{
    std::uint64_t at = 0;
    for (;;) {
        auto line = text_line(s, at);
        if (!line)
            return truncated();
        // A blank line closes the variable lines, and the resolution line comes straight after it.
        if (line->empty())
            break;
    }
    auto resolution = text_line(s, at);
    if (!resolution)
        return truncated();
    char y_axis[3] = {}, x_axis[3] = {};
    unsigned long long first = 0, second = 0;
    if (std::sscanf(resolution->c_str(), "%2s %llu %2s %llu", y_axis, &first, x_axis, &second) != 4)
        return malformed("Radiance HDR");
    // Usually "-Y h +X w"; a header naming X first stores columns as rows.
    bool y_first = y_axis[1] == 'Y';
    return checked(y_first ? second : first, y_first ? first : second, "Radiance HDR");
}

Sized pnm(Source& s, char kind)
{
    // Skips the magic. For kind '7' the first line read is then what remains of the magic's own
    // line, which matches none of the keywords and is passed over.
    std::uint64_t at = 2;
    if (kind == '7') {
        std::optional<std::uint64_t> width, height;
        for (int i = 0; i < STRUCTURE_LIMIT; ++i) {
            auto line = text_line(s, at);
            if (!line)
                return truncated();
            unsigned long long v = 0;
            if (std::sscanf(line->c_str(), "WIDTH %llu", &v) == 1)
                width = v;
            else if (std::sscanf(line->c_str(), "HEIGHT %llu", &v) == 1)
                height = v;
            else if (line->starts_with("ENDHDR"))
                break;
        }
        if (!width || !height)
            return malformed("PNM");
        return checked(*width, *height, "PNM");
    }
    std::uint64_t numbers[2] = {};
    // Width comes first, then height. In "P6 # note" followed by "640 480", the first pass skips
    // the space and the comment and reads 640; the second starts at the space after it and reads
    // 480.
    for (auto& number : numbers) {
        // White space and comments, then digits.
        for (;;) {
            if (at >= TEXT_HEADER_LIMIT)
                return malformed("PNM");
            auto c = s.u8(at);
            if (!c)
                return truncated();
            if (*c == '#') {
                while (true) {
                    auto d = s.u8(++at);
                    if (!d)
                        return truncated();
                    // Leaves `at` on the newline, which the outer loop then skips as white space.
                    if (*d == '\n' || at >= TEXT_HEADER_LIMIT)
                        break;
                }
            } else if (std::isspace(*c)) {
                ++at;
            } else {
                break;
            }
        }
        int digits = 0;
        for (;; ++at, ++digits) {
            auto c = s.u8(at);
            if (!c)
                return truncated(); // the number may go on past what we have
            if (!std::isdigit(*c))
                break;
            // Ten digits are enough for any 32-bit side and can't overflow 64 bits; checked()
            // rejects the ten-digit values that are still too large.
            if (digits >= 10)
                return malformed("PNM");
            number = number * 10 + static_cast<std::uint64_t>(*c - '0');
        }
        // Something other than white space, a comment or a digit stood where the number should
        // begin.
        if (digits == 0)
            return malformed("PNM");
    }
    return checked(numbers[0], numbers[1], "PNM");
}

Sized ilbm(Source& s)
{
    auto form_size = s.be(4, 4);
    if (!form_size)
        return truncated();
    // The form's size counts from offset 8, after its tag and the size field. The chunks begin at
    // 12, past the 4-byte form type.
    std::uint64_t const end = 8 + *form_size;
    std::uint64_t at = 12;
    for (int i = 0; i < STRUCTURE_LIMIT && at + 8 <= end; ++i) {
        std::array<std::uint8_t, 4> id;
        auto size = s.be(at + 4, 4);
        if (!s.read(at, id) || !size)
            return truncated();
        if (std::memcmp(id.data(), "BMHD", 4) == 0) {
            auto width = s.be(at + 8, 2), height = s.be(at + 10, 2);
            if (!width || !height)
                return truncated();
            return checked(*width, *height, "ILBM");
        }
        // Chunks are padded to an even length, and the padding isn't part of the stored size. A
        // chunk at 12 with size 5 is followed by one at 12 + 8 + 5 + 1 = 26.
        at += 8 + *size + (*size & 1);
    }
    return malformed("ILBM");
}

// TGA has no signature: the header's fields must hold values a TGA file can have.
Sized tga(Source& s)
{
    std::array<std::uint8_t, 18> h;
    if (!s.read(0, h))
        return std::unexpected(std::string("unrecognised image format"));
    static constexpr std::uint8_t TYPES[] = { 1, 2, 3, 9, 10, 11, 32, 33 };
    static constexpr std::uint8_t DEPTHS[] = { 8, 15, 16, 24, 32 };
    // Besides known image types and pixel depths, the colour-map flag must agree with the type: it
    // has to be set for the colour-mapped types 1, 9, 32 and 33, and clear for the others.
    bool plausible = h[1] <= 1 && std::ranges::find(TYPES, h[2]) != std::end(TYPES)
        && std::ranges::find(DEPTHS, h[16]) != std::end(DEPTHS) && (h[1] == 1) == (h[2] == 1 || h[2] == 9 || h[2] == 32 || h[2] == 33);
    std::uint32_t const width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8);
    if (!plausible || width == 0 || height == 0)
        return std::unexpected(std::string("unrecognised image format"));
    return Size { width, height };
}

Sized dispatch(Source& s)
{
    std::array<std::uint8_t, 12> head {};
    std::size_t have = 0;
    // Reads byte by byte so that an input shorter than 12 bytes still yields what it has; a single
    // 12-byte read would fail as a whole. `have` is the number of valid bytes.
    while (have < head.size() && s.read(have, head.data() + have, 1))
        ++have;
    // Matches within the bytes really read, so the zero padding of a short head can't pass for
    // part of a magic. The sv literals matter as well, since several magics contain zero bytes
    // that would end a plain C string.
    auto const starts = [&](std::string_view magic, std::size_t at = 0) {
        return at + magic.size() <= have && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (starts("\xFF\xD8\xFF"sv))
        return jpeg(s);
    if (starts("\x89PNG\r\n\x1A\n"sv))
        return png(s);
    if (starts("GIF87a"sv) || starts("GIF89a"sv))
        return gif(s);
    if (starts("II*\0"sv) || starts("MM\0*"sv))
        return tiff(s, head[0] == 'M', false);
    if (starts("II+\0"sv) || starts("MM\0+"sv))
        return tiff(s, head[0] == 'M', true);
    if (starts("RIFF"sv) && starts("WEBP"sv, 8))
        return webp(s);
    if (starts("\0\0\0\x0CJXL \r\n\x87\n"sv))
        return jxl_container(s);
    if (starts("ftyp"sv, 4))
        return heif(s);
    if (starts("\xFF\x0A"sv))
        return jxl_codestream(s, 0);
    if (starts("BM"sv))
        return bmp(s);
    if (starts("8BPS"sv)) {
        auto height = s.be(14, 4), width = s.be(18, 4);
        if (!height || !width)
            return truncated();
        return checked(*width, *height, "PSD");
    }
    if (starts("\0\0\1\0"sv))
        return ico(s);
    if (starts("\xE0\xA5"sv, 4)) { // Aseprite, magic 0xA5E0 little-endian at 4
        auto width = s.le(8, 2), height = s.le(10, 2);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "Aseprite");
    }
    if (starts("\x13\xAB\xA1\x5C"sv)) { // ASTC
        auto width = s.le(7, 3), height = s.le(10, 3);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "ASTC");
    }
    if (starts("PKM "sv)) { // ETC1, ETC2 and EAC textures
        auto width = s.be(12, 2), height = s.be(14, 2);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "PKM");
    }
    if (starts("PVR\x03"sv)) { // PVRTC and other PVR v3 textures
        auto height = s.le(24, 4), width = s.le(28, 4);
        if (!height || !width)
            return truncated();
        return checked(*width, *height, "PVR");
    }
    if (starts("\x76\x2F\x31\x01"sv))
        return exr(s);
    if (starts("#?RADIANCE"sv) || starts("#?RGBE"sv))
        return hdr(s);
    if (starts("DDS "sv)) {
        auto height = s.le(12, 4), width = s.le(16, 4);
        if (!height || !width)
            return truncated();
        return checked(*width, *height, "DDS");
    }
    if (starts("\xABKTX 20\xBB\r\n\x1A\n"sv)) {
        auto width = s.le(20, 4), height = s.le(24, 4);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "KTX2");
    }
    if (starts("qoif"sv)) {
        auto width = s.be(4, 4), height = s.be(8, 4);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "QOI");
    }
    if (starts("farbfeld"sv)) {
        auto width = s.be(8, 4), height = s.be(12, 4);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "farbfeld");
    }
    // Two characters are a weak signature, so white space is also required after the digit.
    if (have >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace(head[2]))
        return pnm(s, static_cast<char>(head[1]));
    if (starts("VTF\0"sv)) {
        auto width = s.le(16, 2), height = s.le(18, 2);
        if (!width || !height)
            return truncated();
        return checked(*width, *height, "VTF");
    }
    if (starts("FORM"sv) && (starts("ILBM"sv, 8) || starts("PBM "sv, 8)))
        return ilbm(s);
    // No signature matched, but the input is too short to rule one out, so it is reported as
    // truncated rather than unrecognised. The TGA guess comes last because it has no signature and
    // could claim other formats' files.
    if (have < head.size())
        return truncated();
    return tga(s);
}

}

// The bytes need not be the whole image, provided they reach the structures that hold the size. In
// formats such as TIFF those may lie far into the file.
std::expected<Size, std::string> read_size_from_bytes(std::string_view bytes)
{
    BufferSource source(bytes);
    return dispatch(source);
}

std::expected<Size, std::string> read_size(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("cannot open {}", file.string()));
    // The source holds a reference to the stream, so `in` has to be declared first and outlive it.
    FileSource source(in);
    return dispatch(source);
}

}
