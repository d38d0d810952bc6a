#pragma once

// Native work that makes many calls into script, done inside a single entry into the engine.

#include <JavaScriptCore/JavaScript.h>

#include <type_traits>

namespace velmora::script {

// Runs `body(data)` once, inside one entry into the engine and holding its lock (as an
// EngineHold does): the calls into script that it makes (a property defined through the
// engine's own function, a builtin evaluated) are nested in that entry instead of each being an
// entry of its own. While a run is watched for termination every entry reads the thread's
// processor time from the kernel, which costs more than the definition it makes, and a
// context's API makes thousands. Queued microtasks run when it ends, as after a hold.
void within_one_entry(JSContextRef ctx, void (*body)(void*), void* data);

template <class Body>
void within_one_entry(JSContextRef ctx, Body&& body)
{
    using Callable = std::remove_reference_t<Body>;
    within_one_entry(ctx, [](void* data) { (*static_cast<Callable*>(data))(); }, &body);
}

}
