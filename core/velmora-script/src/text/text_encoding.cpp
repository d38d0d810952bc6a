// TextEncoder, TextDecoder, atob and btoa. The classes are written in script over a few
// natives that do the byte work; the natives stay private to the classes' closures.

#include <velmora/script/text/text_encoding.h>

#include "script_sources.h"
#include "base64.h"
#include "engine/runtime_impl.h"
#include "text_encoding_decoder.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <cstring>

namespace velmora::script {

namespace {

// The cast checks nothing; the callers here first make sure that the value is a typed array or an
// array buffer.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

// Registration, instance creation and the cast back to `DecoderState` all use this name, so they
// must agree on it.
constexpr std::string_view DECODER_CLASS = "TextDecoderState";

// One script decoder's settings and its progress through a stream. The settings stay fixed after
// `open_decoder`, while `decode` updates the rest and replaces `decoder` for each new stream.
struct DecoderState final : NativeObject {
    std::string encoding;
    text::ErrorMode mode = text::ErrorMode::Replacement;
    bool ignore_bom = false;
    // Set once the stream's first output has been checked, whether or not it began with a byte
    // order mark.
    bool bom_seen = false;
    // True while the last call asked to continue the stream, so the next one keeps the decoder and
    // any incomplete sequence it holds.
    bool do_not_flush = false;
    std::unique_ptr<text::Decoder> decoder;
};

// The view points into the string's buffer and must not outlive the `JsString` that owns it.
std::u16string_view units_of(JSStringRef string)
{
    return { reinterpret_cast<char16_t const*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string) };
}

bool is_lead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 length of the text's scalar values, a lone surrogate counting as U+FFFD.
std::size_t utf8_length(std::u16string_view text)
{
    // Starts at one byte per unit and adds the extra bytes: U+00E9 gives 1 + 1 = 2, and U+20AC
    // gives 1 + 2 = 3.
    std::size_t length = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t const unit = text[i];
        if (unit < 0x80)
            continue;
        if (unit < 0x800) {
            length += 1;
        } else if (is_lead(unit) && i + 1 < text.size() && is_trail(text[i + 1])) {
            length += 2; // four bytes for two units
            ++i;
        } else {
            // Units from 0x800 take three bytes, and so does U+FFFD, which stands in for a lone
            // surrogate.
            length += 2;
        }
    }
    return length;
}

// Writes as much of the text as fits into `out` without splitting a scalar value; returns the
// units read and the bytes written.
std::pair<std::size_t, std::size_t> write_utf8(std::u16string_view text, std::uint8_t* out, std::size_t capacity)
{
    std::size_t i = 0;
    std::size_t written = 0;
    while (i < text.size()) {
        char32_t code_point = text[i];
        std::size_t units = 1;
        if (is_lead(text[i]) && i + 1 < text.size() && is_trail(text[i + 1])) {
            // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            units = 2;
        } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            code_point = 0xFFFD;
        }
        char bytes[4];
        std::size_t const length = base::encode_utf8(code_point, bytes);
        // Stops at the first character that does not fit, even if a later one would, so the output
        // is always a prefix. For "a" and U+20AC with capacity 3, 1 + 3 exceeds 3 and the result
        // is { 1, 1 }.
        if (written + length > capacity)
            break;
        std::memcpy(out + written, bytes, length);
        written += length;
        i += units;
    }
    return { i, written };
}

// Builds the `JsString` in place inside the result, since the type can be neither copied nor
// moved. The conversion can run script, through an object's `toString`, and so can throw.
std::expected<JsString, ScriptError> string_arg(CallArgs const& call, std::size_t index)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(call.ctx, call.arg(index), &exception);
    if (exception || !string)
        return std::unexpected(error_from_exception(call.ctx, exception ? exception : JSValueMakeUndefined(call.ctx)));
    return std::expected<JsString, ScriptError>(std::in_place, string);
}

std::expected<JSValueRef, ScriptError> encode(CallArgs const& call)
{
    // A JS string is neither copied nor moved: the result keeps it, and it is read there.
    auto string = string_arg(call, 0);
    VELMORA_TRY_VOID(string);
    auto const text = units_of(string->get());
    // The array is sized exactly, so `utf8_length` must count just what `write_utf8` writes: too
    // low a count would cut the text, too high a one would leave zero bytes at the end.
    std::size_t const length = utf8_length(text);
    JSValueRef exception = nullptr;
    JSObjectRef array = JSObjectMakeTypedArray(call.ctx, kJSTypedArrayTypeUint8Array, length, &exception);
    if (exception)
        return std::unexpected(error_from_exception(call.ctx, exception));
    if (length) {
        // The engine's pointer is to the start of the underlying buffer, so the view's offset is
        // added.
        auto* out = static_cast<std::uint8_t*>(JSObjectGetTypedArrayBytesPtr(call.ctx, array, nullptr))
            + JSObjectGetTypedArrayByteOffset(call.ctx, array, nullptr);
        write_utf8(text, out, length);
    }
    return array;
}

std::expected<JSValueRef, ScriptError> encode_into(CallArgs const& call)
{
    // Converted before the destination is measured, because the conversion can run script that
    // changes the destination's buffer.
    auto string = string_arg(call, 0);
    VELMORA_TRY_VOID(string);
    JSValueRef destination = call.arg(1);
    if (JSValueGetTypedArrayType(call.ctx, destination, nullptr) != kJSTypedArrayTypeUint8Array)
        return std::unexpected(ScriptError::type_error(
            "Failed to execute 'encodeInto' on 'TextEncoder': parameter 2 is not of type 'Uint8Array'."));
    JSObjectRef array = as_object(destination);
    std::size_t const capacity = JSObjectGetTypedArrayByteLength(call.ctx, array, nullptr);
    // An empty destination gets a null pointer, which `write_utf8` never touches: with capacity 0
    // the first character already does not fit.
    auto* const begin = capacity ? static_cast<std::uint8_t*>(JSObjectGetTypedArrayBytesPtr(call.ctx, array, nullptr))
            + JSObjectGetTypedArrayByteOffset(call.ctx, array, nullptr)
                                 : nullptr;
    // `read` counts UTF-16 units and `written` counts bytes, so a surrogate pair adds 2 to one and
    // 4 to the other.
    auto const [read, written] = write_utf8(units_of(string->get()), begin, capacity);
    JSObjectRef result = JSObjectMake(call.ctx, nullptr, nullptr);
    (void)set_property(call.ctx, result, "read", JSValueMakeNumber(call.ctx, static_cast<double>(read)));
    (void)set_property(call.ctx, result, "written", JSValueMakeNumber(call.ctx, static_cast<double>(written)));
    return result;
}

std::expected<JSValueRef, ScriptError> open_decoder(CallArgs const& call)
{
    auto name = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    auto state = std::make_unique<DecoderState>();
    state->mode = JSValueToBoolean(call.ctx, call.arg(1)) ? text::ErrorMode::Fatal : text::ErrorMode::Replacement;
    state->ignore_bom = JSValueToBoolean(call.ctx, call.arg(2));
    // Made here to reject an unsupported encoding at construction. The first `decode` replaces it,
    // as `do_not_flush` starts out false.
    state->decoder = text::make_decoder(name, state->mode);
    if (!state->decoder)
        return std::unexpected(ScriptError::range_error(
            fmt::format("Failed to construct 'TextDecoder': The encoding '{}' is not supported.", name)));
    // Moved last, because the error message above still needs the name.
    state->encoding = std::move(name);
    auto instance = VELMORA_TRY(make_instance(call.ctx, DECODER_CLASS, std::move(state)));
    return instance;
}

// The bytes of an ArrayBuffer or a typed array; none for any other value.
std::optional<std::span<std::uint8_t const>> buffer_bytes(JSContextRef ctx, JSValueRef value)
{
    auto const type = JSValueGetTypedArrayType(ctx, value, nullptr);
    if (type == kJSTypedArrayTypeNone)
        return std::nullopt;
    JSObjectRef object = as_object(value);
    if (type == kJSTypedArrayTypeArrayBuffer) {
        std::size_t const length = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
        // Zero length gives an empty span, not none, so an empty buffer is accepted as input and
        // its pointer is never requested.
        if (!length)
            return std::span<std::uint8_t const> {};
        return std::span(static_cast<std::uint8_t const*>(JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr)), length);
    }
    std::size_t const length = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
    if (!length)
        return std::span<std::uint8_t const> {};
    auto const* base = static_cast<std::uint8_t const*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
    // A view may start inside its buffer: with offset 4 and length 8, the span covers buffer bytes
    // 4 to 11.
    return std::span(base + JSObjectGetTypedArrayByteOffset(ctx, object, nullptr), length);
}

std::expected<JSValueRef, ScriptError> decode(CallArgs const& call)
{
    auto* state = native_cast<DecoderState>(call.ctx, call.arg(0), DECODER_CLASS);
    if (!state)
        return std::unexpected(ScriptError::type_error("Illegal invocation"));
    // Stays empty when the input is undefined, which lets a final call flush the decoder without
    // adding bytes.
    std::span<std::uint8_t const> bytes;
    if (!JSValueIsUndefined(call.ctx, call.arg(1))) {
        auto found = buffer_bytes(call.ctx, call.arg(1));
        if (!found)
            return std::unexpected(ScriptError::type_error("Failed to execute 'decode' on 'TextDecoder': parameter 1 is "
                                                           "not of type 'ArrayBuffer' or 'ArrayBufferView'."));
        bytes = *found;
    }
    bool const stream = JSValueToBoolean(call.ctx, call.arg(2));
    // The previous call ended its stream, or there was none, so decoding starts afresh. For calls
    // with `stream` true, true, false, the first makes a decoder, the other two reuse it, and the
    // call after them makes a new one.
    if (!state->do_not_flush) {
        state->decoder = text::make_decoder(state->encoding, state->mode);
        state->bom_seen = false;
    }
    state->do_not_flush = stream;

    std::u16string out;
    // The second argument asks for a flush, the opposite of `stream`. On failure, text already
    // placed in `out` is discarded.
    if (!state->decoder->decode(bytes, !stream, out)) {
        // After a fatal error the next call starts a new stream.
        state->do_not_flush = false;
        return std::unexpected(ScriptError::type_error(fmt::format(
            "Failed to execute 'decode' on 'TextDecoder': The encoded data was not valid for encoding {}.", state->encoding)));
    }
    std::size_t skip = 0;
    bool const unicode = state->encoding == "utf-8" || state->encoding == "utf-16le" || state->encoding == "utf-16be";
    // The mark is looked for once per stream, in the first call that yields text; a call with
    // empty output leaves the check for the next. The names are compared exactly, so another
    // spelling of an encoding would skip this step.
    if (unicode && !state->ignore_bom && !state->bom_seen && !out.empty()) {
        state->bom_seen = true;
        if (out[0] == 0xFEFF)
            skip = 1;
    }
    // Given as pointer and length, so zero units inside the text are kept.
    JsString result(JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(out.data() + skip), out.size() - skip));
    return JSValueMakeString(call.ctx, result.get());
}

std::expected<JSValueRef, ScriptError> label_to_encoding(CallArgs const& call)
{
    auto label = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    auto const encoding = text::encoding_for_label(label);
    // An unknown label is reported as null, not as an error, leaving the response to the script.
    if (!encoding)
        return JSValueMakeNull(call.ctx);
    return make_string(call.ctx, *encoding);
}

}

std::expected<void, ScriptError> install_text_encoding(Context& context)
{
    JSContextRef ctx = global_context(context);
    // The class may already exist from an earlier install in this context, so it is defined only
    // when missing.
    if (!find_class(ctx, DECODER_CLASS)) {
        auto defined = define_class(ctx, { .name = std::string(DECODER_CLASS), .expose = false });
        VELMORA_TRY_VOID(defined);
    }
    JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
    struct Entry {
        char const* name;
        unsigned length;
        std::expected<JSValueRef, ScriptError> (*body)(CallArgs const&);
    };
    // The order matches the fields of `Entry`: script name, reported argument count, body.
    for (auto const& entry : { Entry { "encode", 1, encode }, Entry { "encodeInto", 2, encode_into },
             Entry { "encodingForLabel", 1, label_to_encoding }, Entry { "decoder", 3, open_decoder },
             Entry { "decode", 3, decode } }) {
        VELMORA_TRY_VOID(define_function(ctx, native, entry.name, entry.length, entry.body));
    }
    if (!define_base64_natives(ctx, native))
        return std::unexpected(ScriptError::error("the base64 natives could not be defined"));

    // Looked up now and handed to the factory, so the global must be in place before this install
    // runs.
    auto dom_exception = VELMORA_TRY(get_property(ctx, JSContextGetGlobalObject(ctx), "DOMException"));
    auto factory = VELMORA_TRY(evaluate(ctx, js::text_encoding, "velmora:text-encoding"));
    // The natives reach script only as this argument; the object holding them is not set on the
    // global.
    JSValueRef args[] = { native, dom_exception };
    VELMORA_TRY_VOID(call_function(ctx, factory, nullptr, args));
    return {};
}

std::expected<void, ScriptError> install_text_streams(Context& context)
{
    JSContextRef ctx = global_context(context);
    // This factory is called without arguments, so its script receives none of the natives above
    // from here.
    auto factory = VELMORA_TRY(evaluate(ctx, js::text_streams, "velmora:text-streams"));
    VELMORA_TRY_VOID(call_function(ctx, factory, nullptr, {}));
    return {};
}

}
