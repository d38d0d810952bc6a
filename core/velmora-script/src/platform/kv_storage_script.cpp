/*
 * Exposes a native KvStorage to scripts as an object whose methods return promises. promised()
 * wraps an op_ function: it checks the receiver and the argument count, runs the operation at once
 * on the calling thread and settles the promise with the outcome. Values go in through
 * encode_value and come out through decode_value, where the first byte tells JSON from raw bytes.
 * The class must be defined in a context before an object can be made, which
 * make_kv_storage_object sees to itself.
 */
#include "engine/runtime_impl.h"

#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/platform/kv_storage.h>

#include <JavaScriptCore/JSTypedArray.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace velmora::script {

namespace {

constexpr std::string_view CLASS_NAME = "KvStorage";

// Stored values carry a one-byte tag: JSON text, or raw bytes.
constexpr char TAG_JSON = 'j';
// Both tags are part of the stored format: changing one makes values already written unreadable,
// since decode_value refuses a tag it does not know.
constexpr char TAG_BYTES = 'b';

// Checks nothing; the value must already be known to be an object.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

// Shares ownership, so the native storage lives at least as long as a script object that refers to
// it.
class StorageObject final : public NativeObject {
public:
    explicit StorageObject(std::shared_ptr<KvStorage> storage)
        : storage(std::move(storage))
    {
    }
    std::shared_ptr<KvStorage> storage;
};

// Bytes of an ArrayBuffer or any ArrayBufferView (DataView included), or none.
std::optional<std::string> bytes_of(JSContextRef ctx, JSValueRef value)
{
    if (!JSValueIsObject(ctx, value))
        return std::nullopt;
    JSObjectRef object = as_object(value);
    JSTypedArrayType const type = JSValueGetTypedArrayType(ctx, value, nullptr);
    if (type == kJSTypedArrayTypeArrayBuffer) {
        auto const* data = static_cast<char const*>(JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr));
        std::size_t const length = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
        // A null data pointer gives an empty string instead of a read through null.
        return std::string(data ? data : "", data ? length : 0);
    }
    if (type != kJSTypedArrayTypeNone) {
        // A typed array may cover just part of its buffer, so its own offset and byte length
        // select the copy: new Uint16Array(buffer, 4, 3) yields bytes 4 to 9.
        JSObjectRef buffer = JSObjectGetTypedArrayBuffer(ctx, object, nullptr);
        auto const* base = static_cast<char const*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr));
        std::size_t const offset = JSObjectGetTypedArrayByteOffset(ctx, object, nullptr);
        std::size_t const length = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
        return std::string(base ? base + offset : "", base ? length : 0);
    }
    // A DataView is a view the typed-array interface does not report; read it through script.
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    // If the global DataView is missing or the value is no instance of it, the value does not
    // count as bytes and encode_value tries JSON.
    auto data_view = get_property(ctx, global, "DataView");
    if (!data_view || !JSValueIsObject(ctx, *data_view)
        || !JSValueIsInstanceOfConstructor(ctx, value, as_object(*data_view), nullptr))
        return std::nullopt;
    auto buffer = get_property(ctx, object, "buffer");
    auto offset = get_property(ctx, object, "byteOffset");
    auto length = get_property(ctx, object, "byteLength");
    if (!buffer || !offset || !length)
        return std::nullopt;
    // For an ordinary DataView this recursion ends at once in the ArrayBuffer branch.
    auto whole = bytes_of(ctx, *buffer);
    auto const start = static_cast<std::size_t>(JSValueToNumber(ctx, *offset, nullptr));
    auto const count = static_cast<std::size_t>(JSValueToNumber(ctx, *length, nullptr));
    // Testing start first keeps the subtraction from wrapping, and subtracting instead of adding
    // avoids overflow. With 10 bytes, start 8 and count 5, only 2 remain, so the view is refused.
    if (!whole || start > whole->size() || count > whole->size() - start)
        return std::nullopt;
    return whole->substr(start, count);
}

// Bytes are tried first, because JSON would turn a Uint8Array into an object with index keys. The
// number 5 is stored as "j5", and a two-byte array as 'b' followed by its two bytes.
std::expected<std::string, ScriptError> encode_value(JSContextRef ctx, JSValueRef value)
{
    if (auto bytes = bytes_of(ctx, value))
        return TAG_BYTES + *bytes;
    auto text = VELMORA_TRY(json_stringify(ctx, value));
    // Undefined and functions have no JSON text, so a set() without a value is rejected here.
    if (!text)
        return std::unexpected(ScriptError::type_error("storage value cannot be serialised to JSON"));
    // The engine writes as deep as its stack lets it; a stored value is held to the nesting
    // every other JSON of the system is held to, so whoever reads it back can.
    if (auto parsed = json::parse(*text); !parsed) {
        auto refused = ScriptError::type_error("JSON conversion failed: " + parsed.error().text());
        refused.code = "E_INVALID_ARG";
        return std::unexpected(std::move(refused));
    }
    // The engine's own text is stored; the parse above serves only as a check.
    return TAG_JSON + *text;
}

// Binary values come back as a Uint8Array whatever view was stored, so a Float64Array or DataView
// does not keep its type.
std::expected<JSValueRef, ScriptError> decode_value(JSContextRef ctx, std::string const& stored)
{
    if (!stored.empty() && stored[0] == TAG_BYTES) {
        std::size_t const length = stored.size() - 1;
        JSValueRef exception = nullptr;
        JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, length, &exception);
        if (!array)
            return std::unexpected(error_from_exception(ctx, exception));
        // An empty array has nothing to copy, and its buffer pointer may be null, which memcpy
        // must not be given.
        if (length > 0) {
            JSObjectRef buffer = JSObjectGetTypedArrayBuffer(ctx, array, nullptr);
            std::memcpy(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr), stored.data() + 1, length);
        }
        return array;
    }
    // encode_value puts a tag before everything it writes, so an empty value or another first byte
    // did not come from it.
    if (stored.empty() || stored[0] != TAG_JSON)
        return std::unexpected(ScriptError::with_code("E_STORAGE", "stored value is not in a known encoding"));
    JSValueRef value = parse_json(ctx, std::string_view(stored).substr(1));
    if (!value)
        return std::unexpected(ScriptError::with_code("E_STORAGE", "stored value is not valid JSON"));
    return value;
}

// Every method returns a promise; whatever fails, the argument checks included, rejects it.
using Operation = std::expected<JSValueRef, ScriptError> (*)(CallArgs const&, KvStorage&);

// `required` is the least number of arguments accepted. The error text says "only 0 present",
// which holds while no method requires more than one; raising that needs a new message.
NativeFunction promised(std::string_view method, std::size_t required, Operation operation)
{
    return [method = std::string(method), required, operation](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        // Without a promise there is nothing to reject, so this failure alone is returned
        // directly.
        auto [promise, deferred] = VELMORA_TRY(Deferred::create(call.ctx));
        auto* self = native_cast<StorageObject>(call.ctx, call.this_object, CLASS_NAME);
        std::expected<JSValueRef, ScriptError> result;
        if (!self)
            result = std::unexpected(ScriptError::type_error("KvStorage." + method + " called on an object that is not a KvStorage"));
        else if (call.args.size() < required)
            result = std::unexpected(ScriptError::type_error(
                "KvStorage." + method + ": " + std::to_string(required) + " argument required, but only 0 present"));
        else
            result = operation(call, *self->storage);
        // The operation has already finished here, so calls take effect in the order the script
        // makes them, even if it does not await them.
        if (result)
            deferred.resolve(*result);
        else
            deferred.reject(result.error());
        return promise;
    };
}

// The key is converted to text, so 1 and "1" name the same entry.
std::expected<std::string, ScriptError> key_arg(CallArgs const& call) { return to_string(call.ctx, call.arg(0)); }

// Key and value are both converted before the storage is touched, so a failed conversion leaves
// the old entry as it was. The tag byte counts towards the value limit: a limit of 100 bytes
// admits 99 bytes of data.
std::expected<JSValueRef, ScriptError> op_set(CallArgs const& call, KvStorage& storage)
{
    auto key = VELMORA_TRY(key_arg(call));
    auto value = VELMORA_TRY(encode_value(call.ctx, call.arg(1)));
    VELMORA_TRY_VOID(storage.set(key, value));
    return JSValueMakeUndefined(call.ctx);
}

// A missing key answers undefined, while a stored null is kept as "jnull" and comes back as null.
std::expected<JSValueRef, ScriptError> op_get(CallArgs const& call, KvStorage& storage)
{
    auto key = VELMORA_TRY(key_arg(call));
    auto stored = VELMORA_TRY(storage.get(key));
    if (!stored)
        return JSValueMakeUndefined(call.ctx);
    return decode_value(call.ctx, *stored);
}

std::expected<JSValueRef, ScriptError> op_has(CallArgs const& call, KvStorage& storage)
{
    auto key = VELMORA_TRY(key_arg(call));
    return JSValueMakeBoolean(call.ctx, VELMORA_TRY(storage.has(key)));
}

// Answers true only if there was an entry to remove.
std::expected<JSValueRef, ScriptError> op_delete(CallArgs const& call, KvStorage& storage)
{
    auto key = VELMORA_TRY(key_arg(call));
    return JSValueMakeBoolean(call.ctx, VELMORA_TRY(storage.remove(key)));
}

std::expected<JSValueRef, ScriptError> op_clear(CallArgs const& call, KvStorage& storage)
{
    VELMORA_TRY_VOID(storage.clear());
    return JSValueMakeUndefined(call.ctx);
}

std::expected<JSValueRef, ScriptError> op_list(CallArgs const& call, KvStorage& storage)
{
    std::string prefix;
    // Without an argument the prefix stays empty, which matches every key.
    if (!JSValueIsUndefined(call.ctx, call.arg(0)))
        prefix = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    auto keys = VELMORA_TRY(storage.list(prefix));
    ArrayBuilder values(call.ctx);
    for (auto const& key : keys)
        values.push(make_string(call.ctx, key));
    JSObjectRef array = values.array();
    // The array's own iterator: callers walk it with next() or for-of.
    auto values_method = VELMORA_TRY(get_property(call.ctx, array, "values"));
    // The iterator walks a copy of the keys, so entries set or deleted during the loop do not
    // change what it yields.
    return call_function(call.ctx, values_method, array, {});
}

// usedBytes counts keys as well as tagged values: key "a" holding 1 takes 1 byte plus the 2 of
// "j1", so 3. Numbers go out as doubles, exact up to 2^53.
std::expected<JSValueRef, ScriptError> op_info(CallArgs const& call, KvStorage& storage)
{
    auto info = VELMORA_TRY(storage.info());
    auto const& limits = storage.limits();
    JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
    auto number = [&](double value) { return JSValueMakeNumber(call.ctx, value); };
    VELMORA_TRY_VOID(set_property(call.ctx, object, "keys", number(static_cast<double>(info.keys))));
    VELMORA_TRY_VOID(set_property(call.ctx, object, "usedBytes", number(static_cast<double>(info.used_bytes))));
    VELMORA_TRY_VOID(set_property(call.ctx, object, "maxKeyBytes", number(static_cast<double>(limits.max_key_bytes))));
    VELMORA_TRY_VOID(set_property(call.ctx, object, "maxValueBytes", number(static_cast<double>(limits.max_value_bytes))));
    VELMORA_TRY_VOID(set_property(call.ctx, object, "maxTotalBytes", number(static_cast<double>(limits.max_total_bytes))));
    return object;
}

// Returns early when the class exists, so both callers may run it for the same context in any
// order.
std::expected<void, ScriptError> define_storage_class(JSContextRef ctx)
{
    if (find_class(ctx, CLASS_NAME))
        return {};
    auto handle = VELMORA_TRY(define_class(ctx, { .name = std::string(CLASS_NAME), .expose = false }));
    struct Method {
        char const* name;
        unsigned length;
        std::size_t required;
        Operation operation;
    };
    // `length` is what the script function reports and `required` is what promised() enforces.
    // They differ for set, whose missing value is left for encode_value to refuse.
    for (auto const& method : { Method { "set", 2, 1, op_set }, Method { "get", 1, 1, op_get },
             Method { "has", 1, 1, op_has }, Method { "delete", 1, 1, op_delete }, Method { "clear", 0, 0, op_clear },
             Method { "list", 0, 0, op_list }, Method { "info", 0, 0, op_info } })
        VELMORA_TRY(define_function(ctx, handle.prototype, method.name, method.length,
            promised(method.name, method.required, method.operation), PropertyFlags::Hidden));
    return {};
}

}

// Defines the class only; no storage is opened and no object is made until make_kv_storage_object
// is called.
std::expected<void, ScriptError> install_kv_storage(Context& context)
{
    return define_storage_class(global_context(context));
}

std::expected<JSObjectRef, ScriptError> make_kv_storage_object(JSContextRef ctx, std::shared_ptr<KvStorage> storage)
{
    // Refused here because promised() dereferences the pointer without a check.
    if (!storage)
        return std::unexpected(ScriptError::type_error("no storage to expose"));
    VELMORA_TRY_VOID(define_storage_class(ctx));
    return make_instance(ctx, CLASS_NAME, std::make_unique<StorageObject>(std::move(storage)));
}

}
