#pragma once

// structuredClone: deep copies of script values by the web's structured clone rules, for the
// value types this runtime has (primitives, plain objects, arrays, Date, RegExp, Map, Set,
// boxed primitives, ArrayBuffer, typed arrays, DataView, errors, DOMException, Blob and File).
// Cycles and shared references are kept; functions, symbols, promises, weak collections and
// platform objects that cannot be cloned fail with a DataCloneError. ArrayBuffers in the
// transfer list move into the copy and are detached in the original.

#include <velmora/script/engine/error.h>

#include <expected>

// The engine's handle types, declared here so that this header needs no engine header.
typedef struct OpaqueJSContext const* JSContextRef;
typedef struct OpaqueJSValue const* JSValueRef;

namespace velmora::script {

class Context;

// Defines the global structuredClone(value, { transfer }).
std::expected<void, ScriptError> install_structured_clone(Context& context);

// The same copy for native callers (no transfer list). Needs install_structured_clone.
std::expected<JSValueRef, ScriptError> structured_clone(JSContextRef ctx, JSValueRef value);

}
