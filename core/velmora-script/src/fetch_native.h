#pragma once

// Native pieces shared by fetch, EventSource and the compression streams: byte views of script
// values, byte arrays handed to script without a copy, text decoding as the web does it, and
// the private host object through which their scripts reach the transport.

#include <velmora/script/engine.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::script::fetch_detail {

// The bytes of an ArrayBuffer or a typed array (the view's window of its buffer); an error
// for anything else. The span is valid until script code runs again.
std::expected<std::span<std::byte const>, ScriptError> bytes_of(JSContextRef ctx, JSValueRef value);

// A Uint8Array that takes over `bytes` without copying them.
std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, std::string bytes);

// The web's UTF-8 decode: a leading byte order mark is dropped, and every maximal ill-formed
// subsequence becomes one U+FFFD.
JSValueRef decode_utf8(JSContextRef ctx, std::span<std::byte const> bytes, bool keep_bom = false);
std::u16string decode_utf8_units(std::span<std::byte const> bytes, bool keep_bom = false);

// Defines on `host` the transport functions (start, read, cancel) and the byte helpers that the
// fetch and EventSource scripts use. Defines the hidden class of transfers on first use.
std::expected<void, ScriptError> define_transport_host(JSContextRef ctx, JSObjectRef host);

// A fresh host object with the transport functions and `parseUrl`, the fallback URL parser.
std::expected<JSObjectRef, ScriptError> make_network_host(JSContextRef ctx);

// Calls a bootstrap script (a function expression) with `host`.
std::expected<JSValueRef, ScriptError> run_bootstrap(JSContextRef ctx, char const* source, std::string_view url,
    JSObjectRef host);

}
