#pragma once

// Native pieces shared by the Blob, streams and structuredClone modules: the per-context
// registry through which their scripts reach each other, byte views of script values, byte
// arrays handed to script without a copy, and UTF-8 conversion as the web does it.

#include <velmora/script/engine/engine.h>

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velmora::script {
class Context;
}

namespace velmora::script::platform_detail {

inline JSObjectRef as_object(JSValueRef value)
{
    return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value));
}

// The context's registry object (made on first use). The scripts of these modules find each
// other through it in whatever order they were installed: `blob`, `streams` and `clone` hold
// each module's internals, and `platformClasses` lists the classes structuredClone must treat
// as platform objects.
std::expected<JSObjectRef, ScriptError> platform_registry(JSContextRef ctx);

// Makes the context's loader of the modules held back until first use, with the runtime's web
// event globals in it (at creation, so that they keep their place among the globals).
std::expected<void, ScriptError> install_web_loader(Context& context);

// Installs the standard module whose internals the registry keeps under `internals`, when the
// context holds it back until first use (see install_standard_modules).
std::expected<void, ScriptError> install_pending_module(JSContextRef ctx, std::string_view internals);

// The internals `registry[module]`, installing a module held back until first use; a TypeError
// naming the module when it is not installed in the context.
std::expected<JSObjectRef, ScriptError> module_internals(JSContextRef ctx, std::string_view module);

// Calls `registry[module][function](...args)`, installing a module held back until first use; a TypeError naming the module when it is not
// installed in the context.
std::expected<JSValueRef, ScriptError> call_internal(JSContextRef ctx, std::string_view module,
    std::string_view function, std::span<JSValueRef const> args);
inline std::expected<JSValueRef, ScriptError> call_internal(JSContextRef ctx, std::string_view module,
    std::string_view function, std::initializer_list<JSValueRef> args)
{
    return call_internal(ctx, module, function, std::span<JSValueRef const>(args.begin(), args.size()));
}

// Evaluates the fragments as the body of one function `(host) => { ... }` and calls it with
// a host object that carries `registry` and whatever the caller defined on it.
std::expected<JSValueRef, ScriptError> run_platform_script(JSContextRef ctx,
    std::initializer_list<char const*> fragments, std::string_view url, JSObjectRef host);

// The bytes an ArrayBuffer or an ArrayBuffer view shows; a TypeError for anything else. The
// span is valid until script code runs again.
std::expected<std::span<std::byte const>, ScriptError> view_bytes(JSContextRef ctx, JSValueRef value);
inline std::string_view as_chars(std::span<std::byte const> bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

// A Uint8Array that takes over `bytes` without copying them.
std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, std::string bytes);

// UTF-8 of a script string, with lone surrogates replaced by U+FFFD (the web's USVString).
std::string utf8_of(JSContextRef ctx, JSStringRef string);
// The web's UTF-8 decode: a leading byte order mark is dropped and every maximal ill-formed
// subsequence becomes one U+FFFD.
JSValueRef decode_utf8(JSContextRef ctx, std::string_view bytes);

}
