#pragma once

// The installers of the web's text encoding APIs: TextEncoder, TextDecoder, atob, btoa and their
// streams.

#include <velmora/script/engine/error.h>

#include <expected>

namespace velmora::script {

class Context;

// Installs TextEncoder, TextDecoder (UTF-8 and UTF-16 natively, the legacy encodings of the
// web through ICU, every label the web knows), atob and btoa. Needs DOMException, which every
// context has from its creation.
std::expected<void, ScriptError> install_text_encoding(Context& context);

// Installs TextDecoderStream and TextEncoderStream. Needs the text encoding and the streams
// modules installed first.
std::expected<void, ScriptError> install_text_streams(Context& context);

}
