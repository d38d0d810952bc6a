#pragma once

// Network requests for scripts: `fetch` with `Headers`, `Request` and `Response`, and
// `EventSource` (server-sent events), as the web defines them. Every request, and every
// redirect hop of it, is checked by the context's network guard (the NetworkGuard service,
// modules.h) before a connection is made; a context without a guard reaches no host at all.

#include <velmora/script/engine/error.h>

#include <expected>

namespace velmora::script {

class Context;

// Defines `fetch`, `Headers`, `Request` and `Response`. `Response.prototype.blob`,
// `formData` and the `body` stream use `Blob`, `FormData` and `ReadableStream` when those
// globals exist at the time of the call.
std::expected<void, ScriptError> install_fetch(Context& context);

// Defines `EventSource` (and `MessageEvent` when the context has none); uses the transport and
// guard of fetch, which it installs when missing.
std::expected<void, ScriptError> install_event_source(Context& context);

}
