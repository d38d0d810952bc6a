/*
 * Turns chunks of bytes into compressed or decompressed output with zlib or libzstd, one library
 * context per codec object. Codec::create picks the class and rejects an object whose library
 * context could not be set up, so push and finish may rely on it. Each run of a library drains it
 * through a fixed stack buffer into a string until no output is pending. The decompressors also
 * remember how the data stood after the last chunk, which finish uses to tell a complete stream
 * from a cut one.
 */
#include "compression_codec.h"

#include <zlib.h>
#include <zstd.h>

#include <array>

namespace velmora::script {

namespace {

// Size of one round's buffer, not a limit on the output: 150,000 bytes take three rounds of
// 65,536, 65,536 and 18,928 bytes.
constexpr std::size_t OUTPUT_STEP = 64 * 1024;

ScriptError corrupt() { return ScriptError::type_error("The compressed data is corrupt."); }
ScriptError junk() { return ScriptError::type_error("Junk found after end of compressed data."); }
ScriptError truncated() { return ScriptError::type_error("The compressed data was not properly terminated."); }

// zlib's internal state points back to m_stream, so an object must stay where it was built; create
// hands it out through a unique_ptr.
class ZlibCodec final : public Codec {
public:
    ZlibCodec(int window_bits, Direction direction)
        : m_direction(direction)
    {
        if (direction == Direction::Compress)
            m_ready = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        else
            m_ready = inflateInit2(&m_stream, window_bits) == Z_OK;
    }
    ~ZlibCodec() override
    {
        if (!m_ready)
            return;
        if (m_direction == Direction::Compress)
            deflateEnd(&m_stream);
        else
            inflateEnd(&m_stream);
    }
    bool ready() const { return m_ready; }

    std::expected<std::string, ScriptError> push(std::span<std::byte const> input) override
    {
        if (m_direction == Direction::Compress)
            return run_deflate(input, Z_NO_FLUSH);
        return run_inflate(input);
    }

    // Compression still has to write its closing block and any trailer, even if nothing was
    // pushed. Decompression has already returned its output in push and only checks that the end
    // was seen.
    std::expected<std::string, ScriptError> finish() override
    {
        if (m_direction == Direction::Compress)
            return run_deflate({}, Z_FINISH);
        if (!m_ended)
            return std::unexpected(truncated());
        return std::string();
    }

private:
    std::expected<std::string, ScriptError> run_deflate(std::span<std::byte const> input, int flush)
    {
        std::string out;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        std::array<unsigned char, OUTPUT_STEP> buffer;
        while (true) {
            m_stream.next_out = buffer.data();
            m_stream.avail_out = buffer.size();
            int const result = deflate(&m_stream, flush);
            if (result == Z_STREAM_ERROR)
                return std::unexpected(ScriptError::type_error("compression failed"));
            out.append(reinterpret_cast<char const*>(buffer.data()), buffer.size() - m_stream.avail_out);
            // A full buffer may mean that more output is waiting, so a plain push ends only when
            // the input is used up and room is left. If the extra round finds nothing to do,
            // Z_BUF_ERROR is harmless: no bytes are written and the test passes. Finishing has no
            // input to watch and waits for Z_STREAM_END.
            if (flush == Z_FINISH ? result == Z_STREAM_END : (m_stream.avail_in == 0 && m_stream.avail_out != 0))
                return out;
        }
    }

    std::expected<std::string, ScriptError> run_inflate(std::span<std::byte const> input)
    {
        std::string out;
        // Returns before the check for the end, so an empty chunk after the end of the data is not
        // junk.
        if (input.empty())
            return out;
        if (m_ended)
            return std::unexpected(junk());
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        std::array<unsigned char, OUTPUT_STEP> buffer;
        while (true) {
            m_stream.next_out = buffer.data();
            m_stream.avail_out = buffer.size();
            int const result = inflate(&m_stream, Z_NO_FLUSH);
            // No preset dictionary is ever supplied, so data that asks for one is reported as
            // corrupt too.
            if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
                return std::unexpected(corrupt());
            out.append(reinterpret_cast<char const*>(buffer.data()), buffer.size() - m_stream.avail_out);
            if (result == Z_STREAM_END) {
                m_ended = true;
                // Bytes left in the same chunk are junk, and the output decoded by this call is
                // dropped with them. A second gzip member appended to the first is refused this
                // way.
                if (m_stream.avail_in != 0)
                    return std::unexpected(junk());
                return out;
            }
            if (m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return out;
            // inflate made no progress although there was room; another round would start from the
            // same state and loop forever.
            if (result == Z_BUF_ERROR && m_stream.avail_out != 0)
                return out;
        }
    }

    Direction m_direction;
    z_stream m_stream {};
    bool m_ready = false;
    bool m_ended = false;
};

class ZstdCodec final : public Codec {
public:
    explicit ZstdCodec(Direction direction)
        : m_direction(direction)
    {
        if (direction == Direction::Compress)
            m_cctx = ZSTD_createCCtx();
        else
            m_dctx = ZSTD_createDCtx();
    }
    ~ZstdCodec() override
    {
        // Only one of the two was created; libzstd accepts null for the other.
        ZSTD_freeCCtx(m_cctx);
        ZSTD_freeDCtx(m_dctx);
    }
    bool ready() const { return m_cctx || m_dctx; }

    std::expected<std::string, ScriptError> push(std::span<std::byte const> input) override
    {
        std::string out;
        ZSTD_inBuffer in { input.data(), input.size(), 0 };
        std::array<char, OUTPUT_STEP> buffer;
        while (true) {
            ZSTD_outBuffer output { buffer.data(), buffer.size(), 0 };
            std::size_t const result = m_direction == Direction::Compress
                ? ZSTD_compressStream2(m_cctx, &output, &in, ZSTD_e_continue)
                : ZSTD_decompressStream(m_dctx, &output, &in);
            if (ZSTD_isError(result))
                return std::unexpected(m_direction == Direction::Compress ? ScriptError::type_error("compression failed") : corrupt());
            out.append(buffer.data(), output.pos);
            if (m_direction == Direction::Decompress && input.size() > 0) {
                m_seen_input = true;
                m_frame_open = result != 0;
            }
            // in.pos carries over between rounds, so the next one continues after the bytes
            // already consumed. A completely filled buffer calls for another round.
            if (in.pos == in.size && output.pos < output.size)
                return out;
        }
    }

    std::expected<std::string, ScriptError> finish() override
    {
        if (m_direction == Direction::Decompress) {
            // No input at all is not a zstd frame, so it counts as truncated as well.
            if (!m_seen_input || m_frame_open)
                return std::unexpected(truncated());
            return std::string();
        }
        std::string out;
        ZSTD_inBuffer in { nullptr, 0, 0 };
        std::array<char, OUTPUT_STEP> buffer;
        while (true) {
            ZSTD_outBuffer output { buffer.data(), buffer.size(), 0 };
            std::size_t const remaining = ZSTD_compressStream2(m_cctx, &output, &in, ZSTD_e_end);
            if (ZSTD_isError(remaining))
                return std::unexpected(ScriptError::type_error("compression failed"));
            out.append(buffer.data(), output.pos);
            if (remaining == 0)
                return out;
        }
    }

private:
    Direction m_direction;
    ZSTD_CCtx* m_cctx = nullptr;
    ZSTD_DCtx* m_dctx = nullptr;
    bool m_seen_input = false;
    bool m_frame_open = false;
};

}

std::expected<std::unique_ptr<Codec>, ScriptError> Codec::create(std::string_view format, Direction direction)
{
    auto zlib = [&](int window_bits) -> std::expected<std::unique_ptr<Codec>, ScriptError> {
        auto codec = std::make_unique<ZlibCodec>(window_bits, direction);
        if (!codec->ready())
            return std::unexpected(ScriptError::error("the codec could not be created"));
        return codec;
    };
    // The window bits also choose the wrapper: 15 is a 32 KiB window with a zlib header, adding 16
    // (31 in all) gives gzip, and -15 gives raw deflate with neither.
    if (format == "gzip")
        return zlib(15 + 16);
    if (format == "deflate")
        return zlib(15);
    if (format == "deflate-raw")
        return zlib(-15);
    if (format == "zstd") {
        auto codec = std::make_unique<ZstdCodec>(direction);
        if (!codec->ready())
            return std::unexpected(ScriptError::error("the codec could not be created"));
        return codec;
    }
    return std::unexpected(ScriptError::type_error("Unsupported compression format: '" + std::string(format) + "'"));
}

}
