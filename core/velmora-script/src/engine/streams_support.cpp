/*
 * Gives platform scripts and native code one registry object per context, and moves bytes and text
 * between the engine and C++. Control runs inward: call_internal asks module_internals, which asks
 * platform_registry, and the first error on that path goes straight back to the caller.
 * run_platform_script hands the same registry to a script, so what the script stores there is what
 * module_internals later reads. The byte and text functions keep no state between calls:
 * view_bytes borrows script memory, while make_uint8_array gives its own away.
 */
#include "streams_support.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <JavaScriptCore/JSTypedArray.h>

#include <memory>
#include <vector>

namespace velmora::script::platform_detail {

namespace {

// Shutdown empties the handle, so a later platform_registry call that still finds this service
// reports a closed context instead of returning an object.
struct PlatformRegistry final : ContextService {
    Protected object;
    void on_context_shutdown(Context&) override { object.reset(); }
};

// The context is the heap string made by make_uint8_array. The bytes pointer, ignored here, points
// into that string and must not be freed on its own.
void free_string(void*, void* context) { delete static_cast<std::string*>(context); }

// Expects a code point up to 0x10FFFF, so that the shifted part fits in ten bits. For 0x1F600 the
// remainder is 0xF600, which splits into 0x3D and 0x200 and gives the units D83D DE00.
void append_utf16(std::vector<JSChar>& out, char32_t code_point)
{
    if (code_point < 0x10000) {
        out.push_back(static_cast<JSChar>(code_point));
        return;
    }
    code_point -= 0x10000;
    out.push_back(static_cast<JSChar>(0xD800 | (code_point >> 10)));
    out.push_back(static_cast<JSChar>(0xDC00 | (code_point & 0x3FF)));
}

}

std::expected<JSObjectRef, ScriptError> platform_registry(JSContextRef ctx)
{
    auto* context = context_of(ctx);
    if (!context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    auto registry = context->ensure_service<PlatformRegistry>([&] {
        auto made = std::make_shared<PlatformRegistry>();
        JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
        // With no prototype, looking up a module name finds only what was stored here, never
        // something inherited such as "constructor".
        JSObjectSetPrototype(ctx, object, JSValueMakeNull(ctx));
        JSObjectRef classes = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
        (void)set_property(ctx, object, "platformClasses", classes);
        made->object = Protected(ctx, object);
        return made;
    });
    if (!registry || !registry->object)
        return std::unexpected(ScriptError::context_closed());
    return registry->object.object();
}

std::expected<JSObjectRef, ScriptError> module_internals(JSContextRef ctx, std::string_view module)
{
    JSObjectRef registry = VELMORA_TRY(platform_registry(ctx));
    JSValueRef internals = VELMORA_TRY(get_property(ctx, registry, module));
    // An absent module reads as undefined, so it is installed and the property read again. The
    // second check catches an install that succeeded without leaving an object under this name.
    if (!JSValueIsObject(ctx, internals)) {
        VELMORA_TRY_VOID(install_pending_module(ctx, module));
        internals = VELMORA_TRY(get_property(ctx, registry, module));
    }
    if (!JSValueIsObject(ctx, internals))
        return std::unexpected(ScriptError::type_error("the " + std::string(module) + " module is not installed"));
    return as_object(internals);
}

std::expected<JSValueRef, ScriptError> call_internal(JSContextRef ctx, std::string_view module,
    std::string_view function, std::span<JSValueRef const> args)
{
    JSObjectRef internals = VELMORA_TRY(module_internals(ctx, module));
    JSValueRef member = VELMORA_TRY(get_property(ctx, internals, function));
    // The internals object is passed as `this`, so the function can reach its siblings through it.
    return call_function(ctx, member, internals, args);
}

std::expected<JSValueRef, ScriptError> run_platform_script(JSContextRef ctx,
    std::initializer_list<char const*> fragments, std::string_view url, JSObjectRef host)
{
    JSObjectRef registry = VELMORA_TRY(platform_registry(ctx));
    VELMORA_TRY_VOID(set_property(ctx, host, "registry", registry));
    // The parentheses make the source an expression whose value is the function. The directive has
    // to come before the fragments, since it counts only at the start of a body. Fragments are
    // joined with nothing between them and share one scope.
    std::string source = "(function (host) {\n\"use strict\";\n";
    for (char const* fragment : fragments)
        source += fragment;
    // The newline keeps a line comment at the end of the last fragment from swallowing the closing
    // brace.
    source += "\n})";
    JSValueRef factory = VELMORA_TRY(evaluate(ctx, source, url));
    JSValueRef argument = host;
    return call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&argument, 1));
}

std::expected<std::span<std::byte const>, ScriptError> view_bytes(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    auto const type = JSValueGetTypedArrayType(ctx, value, &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    if (type == kJSTypedArrayTypeNone) // DataViews too: the scripts hand native code Uint8Arrays
        return std::unexpected(ScriptError::type_error("The provided value is not an ArrayBuffer or ArrayBufferView."));
    if (type == kJSTypedArrayTypeArrayBuffer) {
        auto* data = static_cast<std::byte const*>(JSObjectGetArrayBufferBytesPtr(ctx, as_object(value), &exception));
        std::size_t const length = JSObjectGetArrayBufferByteLength(ctx, as_object(value), &exception);
        if (exception)
            return std::unexpected(error_from_exception(ctx, exception));
        // A null pointer gives an empty span, whatever length was reported.
        return std::span<std::byte const>(data, data ? length : 0);
    }
    // The engine's pointer is the start of the view's buffer, not of the view.
    auto* data = static_cast<std::byte const*>(JSObjectGetTypedArrayBytesPtr(ctx, as_object(value), &exception));
    std::size_t const offset = JSObjectGetTypedArrayByteOffset(ctx, as_object(value), &exception);
    std::size_t const length = JSObjectGetTypedArrayByteLength(ctx, as_object(value), &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    // Checked before the offset is added. For a view at offset 4 with length 8, the span below
    // starts at data + 4 and covers 8 bytes.
    if (!data)
        return std::span<std::byte const>();
    return std::span<std::byte const>(data + offset, length);
}

std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, std::string bytes)
{
    JSValueRef exception = nullptr;
    if (bytes.empty()) {
        JSObjectRef empty = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, 0, &exception);
        if (exception)
            return std::unexpected(error_from_exception(ctx, exception));
        return empty;
    }
    // The string object moves to the heap before data() is taken, because a short string may keep
    // its characters inside the object itself, and they must stay put as long as the array uses
    // them.
    auto owned = std::make_unique<std::string>(std::move(bytes));
    JSObjectRef array = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeUint8Array, owned->data(),
        owned->size(), free_string, owned.get(), &exception);
    if (exception || !array)
        return std::unexpected(exception ? error_from_exception(ctx, exception)
                                         : ScriptError::range_error("Array buffer allocation failed"));
    owned.release(); // the engine frees it with the array
    return array;
}

std::string utf8_of(JSContextRef, JSStringRef string)
{
    JSChar const* units = JSStringGetCharactersPtr(string);
    std::size_t const length = JSStringGetLength(string);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t unit = units[i];
        // The bound on i + 1 stops a high surrogate at the very end from reading past the string;
        // it falls to the next branch as a lone one.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            base::append_utf8(out, 0xFFFD);
        } else {
            base::append_utf8(out, unit);
        }
    }
    return out;
}

JSValueRef decode_utf8(JSContextRef ctx, std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    std::vector<JSChar> units;
    // Enough for any input: no sequence yields more units than it has bytes, and each replacement
    // stands for at least one byte.
    units.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
    // byte only: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values
    // above 0x10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto const byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte < 0x80) {
                units.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                units.push_back(0xFFFD);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The byte ends the broken sequence and is looked at again on its own.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            units.push_back(0xFFFD);
            // Cannot wrap, since a lead byte was consumed before this one. With E2 82 41, the byte
            // 41 gives one U+FFFD, then is read again as "A".
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            append_utf16(units, code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // Input that ends inside a sequence, such as E2 82, gives one U+FFFD for the whole unfinished
    // part.
    if (needed != 0)
        units.push_back(0xFFFD);
    JSStringRef string = JSStringCreateWithCharacters(units.data(), units.size());
    JSValueRef value = JSValueMakeString(ctx, string);
    JSStringRelease(string);
    return value;
}

}
