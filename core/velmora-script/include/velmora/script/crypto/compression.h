#pragma once

// CompressionStream and DecompressionStream: TransformStreams of bytes in the formats "gzip",
// "deflate" (zlib), "deflate-raw" and "zstd" (Zstandard, used by the host's package archives).

#include <velmora/script/engine/error.h>

#include <expected>

namespace velmora::script {

class Context;

// Defines `CompressionStream` and `DecompressionStream`. They build on `TransformStream`, which
// must exist when a stream is constructed.
std::expected<void, ScriptError> install_compression(Context& context);

}
