/*
 * Sets up the script side of streams in a context and lets native code ask about a stream's state.
 * The object stored under "streams" in the platform registry marks a finished installation, so a
 * second install returns early. The state query calls into those scripts by name and so depends on
 * the installation having run.
 */
#include "script_sources.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/streams/streams.h>

namespace velmora::script {

using namespace platform_detail;

std::expected<void, ScriptError> install_streams(Context& context)
{
    JSContextRef ctx = global_context(context);
    JSObjectRef registry = VELMORA_TRY(platform_registry(ctx));
    if (auto installed = get_property(ctx, registry, "streams"); installed && JSValueIsObject(ctx, *installed))
        return {};
    // The streams' scripts take the events' internals from the registry while installing.
    VELMORA_TRY_VOID(install_pending_module(ctx, "events"));
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    // The seven sources run in the listed order as one script with one shared host object.
    VELMORA_TRY(run_platform_script(ctx,
        { js::streams_common, js::streams_readable, js::streams_iterate, js::streams_bytes, js::streams_writable,
            js::streams_transform, js::streams_pipe },
        "velmora:streams", host));
    return {};
}

// An error from the script and a result that is not an object both give none, so callers cannot
// tell them apart.
std::optional<ReadableStreamInfo> readable_stream_info(JSContextRef ctx, JSValueRef value)
{
    auto info = call_internal(ctx, "streams", "streamInfo", { value });
    if (!info || !JSValueIsObject(ctx, *info))
        return std::nullopt;
    JSObjectRef pair = as_object(*info);
    return ReadableStreamInfo {
        .locked = JSValueToBoolean(ctx, JSObjectGetPropertyAtIndex(ctx, pair, 0, nullptr)),
        .disturbed = JSValueToBoolean(ctx, JSObjectGetPropertyAtIndex(ctx, pair, 1, nullptr)),
    };
}

}
