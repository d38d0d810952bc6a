/*
 * Evaluates the built-in page runtime script in a context, lending it a native lookup function as
 * a temporary global and deleting that global afterwards; the same script's source text is also
 * handed out on its own.
 */
#include <velmora/nyapp/workers/page_runtime_script.h>

#include "nyapp_scripts.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/modules.h>

#include <JavaScriptCore/JavaScript.h>

namespace velmora::nyapp {

std::string_view page_runtime_script() { return js::page_runtime; }

std::expected<void, script::ScriptError> install_page_runtime_script(script::Context& context)
{
    // The way to the runtime's own web classes, which the script takes and removes at once.
    JSContextRef ctx = script::global_context(context);
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    auto defined = script::define_function(ctx, global, "__nyRuntimeGlobal", 1,
        [](script::CallArgs const& call) -> std::expected<JSValueRef, script::ScriptError> {
            if (!call.context)
                return std::unexpected(script::ScriptError::error("not a context of this runtime"));
            auto name = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
            return script::runtime_global(*call.context, name);
        });
    VELMORA_TRY_VOID(defined);
    // A failure is held here instead of returned at once, so the loop below removes both globals
    // whether or not the script ran to its end.
    auto installed = context.evaluate_builtin(js::page_runtime, "velmora://page-runtime.js");
    for (char const* taken : { "__nyRuntimeGlobal", OWN_BATCHES_GLOBAL }) {
        JSStringRef name = JSStringCreateWithUTF8CString(taken);
        JSObjectDeleteProperty(ctx, global, name, nullptr);
        // The create call gave this code its own reference to the string, so each pass must
        // release it.
        JSStringRelease(name);
    }
    return installed;
}

}
