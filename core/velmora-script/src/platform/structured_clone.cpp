/*
 * Installs the structured clone script into a context and lets native code call it through the
 * context's platform registry, where its internals sit under "clone".
 */
#include "script_sources.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/platform/structured_clone.h>

namespace velmora::script {

using namespace platform_detail;

std::expected<void, ScriptError> install_structured_clone(Context& context)
{
    JSContextRef ctx = global_context(context);
    JSObjectRef registry = VELMORA_TRY(platform_registry(ctx));
    // Makes a repeated install harmless: once the registry holds a clone object, the script is not
    // run again.
    if (auto installed = get_property(ctx, registry, "clone"); installed && JSValueIsObject(ctx, *installed))
        return {};
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY(define_function(ctx, host, "isPromise", 1,
        [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            return JSValueMakeBoolean(call.ctx, is_promise(call.ctx, call.arg(0)));
        }));
    VELMORA_TRY(run_platform_script(ctx, { js::structured_clone }, "velmora:structured-clone", host));
    return {};
}

// Goes through the registry entry rather than the global, and hands a failure back as a
// ScriptError.
std::expected<JSValueRef, ScriptError> structured_clone(JSContextRef ctx, JSValueRef value)
{
    return call_internal(ctx, "clone", "clone", { value });
}

}
