#pragma once

// Decoders of the web's encodings, producing UTF-16 for the script engine. UTF-8, UTF-16 and
// x-user-defined are decoded here; the legacy encodings go through ICU's converters.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::script::text {

// The encoding's name for a label (ASCII white space trimmed, ASCII case ignored), or none for
// an unknown label. The name is lower-case, as TextDecoder.encoding shows it.
std::optional<std::string_view> encoding_for_label(std::string_view label);

enum class ErrorMode : unsigned char { Replacement, Fatal };

class Decoder {
public:
    virtual ~Decoder() = default;
    // Decodes the next bytes of a stream; `flush` marks the end of the stream, so an
    // incomplete sequence left over is an error. False when a fatal error stopped the decoding.
    virtual bool decode(std::span<std::uint8_t const> bytes, bool flush, std::u16string& out) = 0;
};

// A fresh decoder for the encoding (a name from encoding_for_label), or null when the
// encoding cannot be decoded here ("replacement", or a converter ICU lacks).
std::unique_ptr<Decoder> make_decoder(std::string_view encoding, ErrorMode mode);

}
