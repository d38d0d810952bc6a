/*
 * Checks the compression codec directly and then through the script streams built for the same
 * formats. The direct tests go through one helper that creates a codec, pushes the input in chunks
 * and finishes it, so the chunk size is a test parameter and the first error ends the run. They
 * cover round trips, data from other encoders and exact messages for broken input. The stream
 * tests run JavaScript in the network fixture and compare the settled result as JSON.
 */
#include "crypto/compression_codec.h"
#include "loopback_server.h"

#include <zlib.h>

#include <random>

namespace velmora::script::testing {
namespace {

// Returns a view that owns nothing, so the string must outlive its use. In run the temporary from
// substr lives until the push call has returned.
std::span<std::byte const> bytes(std::string const& text) { return std::as_bytes(std::span(text.data(), text.size())); }

// Runs the codec over the input in chunks of `step` bytes.
std::expected<std::string, ScriptError> run(std::string_view format, Codec::Direction direction, std::string const& input,
    std::size_t step)
{
    auto codec = Codec::create(format, direction);
    if (!codec)
        return std::unexpected(codec.error());
    std::string out;
    // `step` must not be zero, or the loop would never advance. Empty input skips the loop
    // altogether, so only finish can report that data is missing.
    for (std::size_t at = 0; at < input.size(); at += step) {
        auto part = (*codec)->push(bytes(input.substr(at, step)));
        if (!part)
            return part;
        out += *part;
    }
    auto rest = (*codec)->finish();
    if (!rest)
        return rest;
    return out + *rest;
}

// The fixed seed gives the same text on every run. Every third byte is random and the others cycle
// through 'a' to 'g' by position, so the text has parts that compress and parts that hardly do.
std::string sample()
{
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += static_cast<char>(i % 3 == 0 ? random() % 256 : 'a' + i % 7);
    return text;
}

TEST(Codec, RoundTripsEveryFormatInAnyChunking)
{
    auto const input = sample();
    for (auto format : { "gzip", "deflate", "deflate-raw", "zstd" }) {
        // The first step exceeds the 200000 input bytes and so makes a single push; 977 makes 205
        // pushes when compressing. Decompression cuts the packed bytes by the same step.
        for (std::size_t step : { std::size_t { 1 } << 20, std::size_t { 977 } }) {
            SCOPED_TRACE(std::string(format) + " in steps of " + std::to_string(step));
            auto packed = run(format, Codec::Direction::Compress, input, step);
            ASSERT_TRUE(packed) << packed.error().text();
            EXPECT_LT(packed->size(), input.size());
            auto unpacked = run(format, Codec::Direction::Decompress, *packed, step);
            ASSERT_TRUE(unpacked) << unpacked.error().text();
            EXPECT_EQ(*unpacked, input);
        }
    }
}

TEST(Codec, ReadsWhatOtherEncodersWrite)
{
    // zlib's own one-shot encoder writes the "deflate" (zlib) format.
    std::string const text = "the same words, the same words, the same words";
    // `size` works in both directions: it goes in as the capacity of the buffer and comes back as
    // the number of bytes written. The resize below drops the unused tail, which would otherwise
    // count as trailing data.
    uLongf size = compressBound(text.size());
    std::string packed(size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<Bytef const*>(text.data()), text.size()), Z_OK);
    packed.resize(size);
    EXPECT_EQ(run("deflate", Codec::Direction::Decompress, packed, 5).value_or("failed"), text);
    // "hi" as gzip, as written by the gzip tool.
    std::string const gzip_hi("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\xc8\x04\x00\xac\x2a\x93\xd8\x02\x00\x00\x00", 22);
    // The explicit length is needed because the literal contains zero bytes. Steps of three spread
    // the ten-byte gzip header over four pushes.
    EXPECT_EQ(run("gzip", Codec::Direction::Decompress, gzip_hi, 3).value_or("failed"), "hi");
}

TEST(Codec, RefusesBrokenInput)
{
    std::string const text(5000, 'z');
    // The input is an owning string because several cases build it from temporaries; the two views
    // refer to literals.
    struct Case {
        std::string_view format;
        std::string input;
        std::string_view message;
    };
    auto const gzip = *run("gzip", Codec::Direction::Compress, text, 1 << 20);
    auto const zstd = *run("zstd", Codec::Direction::Compress, text, 1 << 20);
    // Extra bytes are reported differently by format: gzip names the junk, while zstd calls the
    // data corrupt. The empty gzip input fails only in finish, and the unknown format already
    // fails in Codec::create.
    Case const cases[] = {
        { "gzip", gzip.substr(0, gzip.size() - 4), "TypeError: The compressed data was not properly terminated." },
        { "gzip", gzip + "junk", "TypeError: Junk found after end of compressed data." },
        { "gzip", "not compressed at all", "TypeError: The compressed data is corrupt." },
        { "deflate", gzip, "TypeError: The compressed data is corrupt." },
        { "gzip", "", "TypeError: The compressed data was not properly terminated." },
        { "zstd", zstd.substr(0, zstd.size() - 3), "TypeError: The compressed data was not properly terminated." },
        { "zstd", zstd + "junk", "TypeError: The compressed data is corrupt." },
        { "brotli", "", "TypeError: Unsupported compression format: 'brotli'" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::string(c.message));
        auto result = run(c.format, Codec::Direction::Decompress, c.input, 64);
        // Has to stop the test on failure, since error() may not be called on a result that holds
        // a value.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.message);
    }
}

TEST_F(NetworkTest, CompressionStreamsPipeBytesThroughEveryFormat)
{
    // The "é" takes two bytes in UTF-8, so the comparison also covers text that is not ASCII. The
    // size check sets packed bytes against 50001 UTF-16 units.
    auto result = settle(R"((async () => {
        const text = "stream me ".repeat(5000) + "é";
        const out = {};
        for (const format of ["gzip", "deflate", "deflate-raw", "zstd"]) {
            const packed = new Blob([text]).stream().pipeThrough(new CompressionStream(format));
            const packedBytes = await new Response(packed).bytes();
            const unpacked = new Blob([packedBytes]).stream().pipeThrough(new DecompressionStream(format));
            out[format] = [packedBytes.length < text.length, (await new Response(unpacked).text()) === text];
        }
        return out;
    })())");
    for (auto const* format : { "gzip", "deflate", "deflate-raw", "zstd" })
        EXPECT_EQ(result[format], json::Value::parse("[true, true]")) << format;
}

TEST_F(NetworkTest, CompressionStreamsRejectBadFormatsChunksAndData)
{
    // The rejections of write and close are swallowed because the test looks for the error on the
    // readable side, where Response.text() rejects. `failure` calls its argument inside the try,
    // so it catches an exception from a constructor as well as a rejection.
    auto result = settle(R"((async () => {
        const failure = async (f) => { try { await f(); return "ok"; } catch (e) { return e.name + ": " + e.message; } };
        const writeAndRead = async (format, chunk) => {
            const stream = new DecompressionStream(format);
            const writer = stream.writable.getWriter();
            writer.write(chunk).catch(() => { });
            writer.close().catch(() => { });
            return new Response(stream.readable).text();
        };
        return {
            format: await failure(() => new CompressionStream("lzma")),
            chunk: await failure(() => writeAndRead("gzip", "a string")),
            corrupt: await failure(() => writeAndRead("gzip", new Uint8Array([1, 2, 3, 4]))),
            tag: Object.prototype.toString.call(new CompressionStream("gzip")),
        };
    })())");
    EXPECT_EQ(result["format"], "TypeError: Failed to construct 'CompressionStream': Unsupported compression format: 'lzma'");
    EXPECT_EQ(result["chunk"], "TypeError: The provided value is not of type '(ArrayBuffer or ArrayBufferView)'");
    EXPECT_EQ(result["corrupt"], "TypeError: The compressed data is corrupt.");
    EXPECT_EQ(result["tag"], "[object CompressionStream]");
}

}
}
