#pragma once

// Base64 for atob and btoa: the web's forgiving decoder (white space ignored, padding
// optional) and the standard encoder with padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <JavaScriptCore/JavaScript.h>

namespace velmora::script {

// Decodes code units of a script string; none when the text is not base64.
std::optional<std::string> forgiving_base64_decode(std::u16string_view input);
std::string base64_encode(std::span<std::uint8_t const> bytes);

// Defines the natives `atob(text)` and `btoa(text)` on `host`; they return null where the
// script API throws InvalidCharacterError.
bool define_base64_natives(JSContextRef ctx, JSObjectRef host);

}
