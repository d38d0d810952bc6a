#pragma once

// The byte codecs behind the compression streams: zlib for gzip, deflate and deflate-raw,
// libzstd for zstd. A codec is fed chunk by chunk and then finished once.

#include <velmora/script/engine/error.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::script {

class Codec {
public:
    enum class Direction : unsigned char { Compress, Decompress };

    // Fails with a TypeError for a format that is not one of the four.
    static std::expected<std::unique_ptr<Codec>, ScriptError> create(std::string_view format, Direction direction);
    virtual ~Codec() = default;

    // The output that this input makes available. Decompression fails with a TypeError on
    // corrupt input and on bytes after the end of the compressed data.
    virtual std::expected<std::string, ScriptError> push(std::span<std::byte const> input) = 0;
    // The rest of the output. Decompression fails with a TypeError when the input ended before
    // the compressed data did.
    virtual std::expected<std::string, ScriptError> finish() = 0;
};

}
