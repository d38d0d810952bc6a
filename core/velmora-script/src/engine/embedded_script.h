#pragma once

// Scripts compiled into the runtime (js/*.js), evaluated into every context: their engine
// strings are made once per process, so a context pays neither the conversion nor twice the
// text's size for keeping its source, and each engine keeps its own form of each script that
// is ASCII, so an evaluation no longer copies the text and hashes it to find what the engine
// compiled before.

#include <velmora/script/engine/engine.h>

#include <expected>
#include <string_view>
#include <unordered_map>

namespace velmora::script {

struct EmbeddedScript;

// The engine string of an embedded script; `source` must live as long as the process.
JSStringRef embedded_script(char const* source);

// `evaluate` for an embedded script.
std::expected<JSValueRef, ScriptError> evaluate_embedded(JSContextRef ctx, char const* source, std::string_view url);

// Releases the engine's copies of the embedded scripts of one engine, before the engine goes.
void release_embedded_scripts(std::unordered_map<char const*, EmbeddedScript>& scripts);

}
