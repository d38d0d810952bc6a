// Byte transforms run by native code (compression, for one): the stream's algorithms live in
// the streams script, the work on each chunk happens here.

#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/streams/streams.h>

#include <memory>

namespace velmora::script {

using namespace platform_detail;

namespace {

std::expected<JSValueRef, ScriptError> hand_out(JSContextRef ctx, std::expected<std::string, ScriptError> result)
{
    VELMORA_TRY_VOID(result);
    if (result->empty())
        return JSValueMakeUndefined(ctx);
    return VELMORA_TRY(make_uint8_array(ctx, std::move(*result)));
}

}

std::expected<JSObjectRef, ScriptError> make_byte_transform_stream(JSContextRef ctx, ByteTransformOptions options)
{
    // Both functions share the callbacks; the engine frees them with the stream.
    auto callbacks = std::make_shared<ByteTransformOptions>(std::move(options));
    JSObjectRef transform = make_function(ctx, "transform", 1, [callbacks](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto chunk = VELMORA_TRY(view_bytes(call.ctx, call.arg(0)));
        return hand_out(call.ctx, callbacks->transform(as_chars(chunk)));
    });
    JSObjectRef flush = make_function(ctx, "flush", 0, [callbacks](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        if (!callbacks->flush)
            return JSValueMakeUndefined(call.ctx);
        return hand_out(call.ctx, callbacks->flush());
    });
    JSValueRef stream = VELMORA_TRY(call_internal(ctx, "streams", "nativeByteTransform", { transform, flush }));
    return as_object(stream);
}

}
