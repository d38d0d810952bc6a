/*
 * Gives a bootstrap script three native functions, create, push and finish, that drive a byte
 * codec held in a script object. The script passes that object back as the first argument of push
 * and finish, and output returns to it as an array of bytes. Finishing or a failed push uses the
 * codec up: the holder then stays alive with an empty pointer, and later calls get a TypeError.
 */
#include "script_sources.h"
#include "compression_codec.h"
#include "net/fetch_native.h"

#include <velmora/base/try.h>
#include <velmora/script/crypto/compression.h>
#include <velmora/script/engine/context.h>

namespace velmora::script {

namespace {

constexpr std::string_view CODEC_CLASS = "CompressionCodec";

class CodecObject final : public NativeObject {
public:
    explicit CodecObject(std::unique_ptr<Codec> codec)
        : codec(std::move(codec))
    {
    }
    std::unique_ptr<Codec> codec;
};

CodecObject* codec_of(CallArgs const& call)
{
    return native_cast<CodecObject>(call.ctx, call.arg(0), CODEC_CLASS);
}

// Takes the whole result, error included, so that push and finish can drop their codec first and
// still report what it said.
std::expected<JSValueRef, ScriptError> to_array(JSContextRef ctx, std::expected<std::string, ScriptError> bytes)
{
    VELMORA_TRY_VOID(bytes);
    auto array = VELMORA_TRY(fetch_detail::make_uint8_array(ctx, std::move(*bytes)));
    return array;
}

std::expected<JSValueRef, ScriptError> create_codec(CallArgs const& call)
{
    auto format = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    // A truthy second argument selects compression; undefined or 0 selects decompression.
    auto const direction = JSValueToBoolean(call.ctx, call.arg(1)) ? Codec::Direction::Compress : Codec::Direction::Decompress;
    auto codec = VELMORA_TRY(Codec::create(format, direction));
    auto object = VELMORA_TRY(make_instance(call.ctx, CODEC_CLASS, std::make_unique<CodecObject>(std::move(codec))));
    return object;
}

std::expected<JSValueRef, ScriptError> push_codec(CallArgs const& call)
{
    auto* object = codec_of(call);
    if (!object || !object->codec)
        return std::unexpected(ScriptError::type_error("The stream is no longer usable."));
    auto bytes = VELMORA_TRY(fetch_detail::bytes_of(call.ctx, call.arg(1)));
    auto out = object->codec->push(bytes);
    // A codec that failed must not be fed again. The error is already held in out, so dropping the
    // codec loses nothing.
    if (!out)
        object->codec.reset();
    return to_array(call.ctx, std::move(out));
}

std::expected<JSValueRef, ScriptError> finish_codec(CallArgs const& call)
{
    auto* object = codec_of(call);
    if (!object || !object->codec)
        return std::unexpected(ScriptError::type_error("The stream is no longer usable."));
    auto out = object->codec->finish();
    object->codec.reset();
    return to_array(call.ctx, std::move(out));
}

}

std::expected<void, ScriptError> install_compression(Context& context)
{
    JSContextRef ctx = global_context(context);
    // A second install in the same context skips the class definition but still builds a new host
    // object and runs the script again.
    if (!find_class(ctx, CODEC_CLASS)) {
        VELMORA_TRY_VOID(define_class(ctx, { .name = std::string(CODEC_CLASS), .expose = false }));
    }
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    struct Entry {
        char const* name;
        unsigned length;
        std::expected<JSValueRef, ScriptError> (*body)(CallArgs const&);
    };
    for (auto const& entry : { Entry { "create", 2, create_codec }, Entry { "push", 2, push_codec }, Entry { "finish", 1, finish_codec } }) {
        VELMORA_TRY_VOID(define_function(ctx, host, entry.name, entry.length, entry.body));
    }
    VELMORA_TRY_VOID(fetch_detail::run_bootstrap(ctx, js::compression, "velmora:compression", host));
    return {};
}

}
