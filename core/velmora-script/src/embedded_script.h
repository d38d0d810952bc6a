#pragma once

// Scripts compiled into the runtime (js/*.js), evaluated into every context: their engine
// strings are made once per process, so a context pays neither the conversion nor twice the
// text's size for keeping its source.

#include <velmora/script/engine.h>

#include <expected>
#include <string_view>

namespace velmora::script {

// The engine string of an embedded script; `source` must live as long as the process.
JSStringRef embedded_script(char const* source);

// `evaluate` for an embedded script.
std::expected<JSValueRef, ScriptError> evaluate_embedded(JSContextRef ctx, char const* source, std::string_view url);

}
