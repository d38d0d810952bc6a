// ny.getStorage: the mini-app's own persistent key-value storage, one file per app, opened on
// the first call in a logic context and closed when the context shuts down. The storage object
// is the script runtime's, with `get` taking an optional decoder and `list` answering an array.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "fs_members.h"

#include <velmora/logic/call/script_errors.h>

#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/platform/kv_storage.h>

#include <array>
#include <vector>

namespace velmora::logic::fs {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

// What each app's storage may hold.
constexpr script::KvStorageLimits STORAGE_LIMITS {
    .max_key_bytes = 1024,
    .max_value_bytes = 5 * 1024 * 1024,
    .max_total_bytes = 20 * 1024 * 1024,
};

// Ties one open store to a logic context. Registering it as a context service is what lets a later
// getStorage call find the same store instead of opening the file again. It also holds the script
// object built over the store.
struct NyStorageService final : script::ContextService {
    std::shared_ptr<script::KvStorage> storage;
    script::Protected exposed;

    void on_context_shutdown(script::Context&) override
    {
        // The script object is let go before the store under it closes. The null check covers a
        // service that never received a store.
        exposed.reset();
        if (storage)
            storage->close();
    }
};

// The storage object's own method: the one its class defines.
Result<JSValueRef> own_method(JSContextRef ctx, JSObjectRef self, std::string_view name)
{
    // The lookup starts at the prototype, not at the object, because expose_storage puts its own
    // `get` and `list` on the object itself. Reading `get` from self would find decoding_get
    // again, and the call would recurse without end.
    JSValueRef prototype = JSObjectGetPrototype(ctx, self);
    if (!JSValueIsObject(ctx, prototype))
        return std::unexpected(ScriptError::type_error("storage method called on an object that is not a storage"));
    return script::get_property(ctx, JSValueToObject(ctx, prototype, nullptr), name);
}

Result<JSObjectRef> receiver(script::CallArgs const& call)
{
    // Script can detach a method, as in `const get = storage.get; get("k")`, and then there may be
    // no usable `this`. own_method needs a real object to take a prototype from.
    if (!call.this_object || !JSValueIsObject(call.ctx, call.this_object))
        return std::unexpected(ScriptError::type_error("storage method called on a value that is not an object"));
    return call.this_object;
}

// Wraps the class's own `get` and settles a second promise with the decoded value. Bad arguments
// fail the call itself, before a promise exists, while a failed read or a throwing decoder rejects
// the promise.
Result<JSValueRef> decoding_get(script::CallArgs const& call)
{
    VELMORA_TRY_VOID(args::require_arguments(call, 1));
    JSValueRef const decoder = call.arg(1);
    // Only undefined means no decoder. An explicit null counts as given, fails the callable test
    // and is a type error.
    bool const decode = !JSValueIsUndefined(call.ctx, decoder);
    if (decode && !script::is_callable(call.ctx, decoder))
        return std::unexpected(ScriptError::type_error("decoder must be a function"));
    auto self = VELMORA_TRY(receiver(call));
    auto key = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
    auto get = VELMORA_TRY(own_method(call.ctx, self, "get"));
    std::array<JSValueRef, 1> args { script::make_string(call.ctx, key) };
    auto promise = VELMORA_TRY(script::call_function(call.ctx, get, self, args));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    // The read finishes after this call has returned, and the collector does not see a bare value
    // captured in a native closure. Protected keeps the decoder alive until the closure is gone.
    auto kept = decode ? std::make_shared<script::Protected>(call.ctx, decoder) : nullptr;
    script::await_value(call.ctx, promise,
        [settler = pending.settler, kept](JSContextRef ctx, std::expected<JSValueRef, ScriptError> value) {
            if (!value) {
                settler->reject(std::move(value).error());
                return;
            }
            // An undefined value passes through without running the decoder, so a decoder such as
            // JSON.parse is not handed undefined.
            if (JSValueIsUndefined(ctx, *value) || !kept) {
                settler->resolve(*value);
                return;
            }
            std::array<JSValueRef, 1> argument { *value };
            auto decoded = script::call_function(ctx, kept->get(), JSValueMakeUndefined(ctx), argument);
            if (decoded)
                settler->resolve(*decoded);
            else
                settler->reject(std::move(decoded).error());
        });
    return pending.promise;
}

// The iterator's values as an array, each put there as it comes (the iterator may make them new).
Result<JSObjectRef> drain(JSContextRef ctx, JSValueRef iterator_value)
{
    if (!JSValueIsObject(ctx, iterator_value))
        return std::unexpected(ScriptError::type_error("storage list did not answer an iterator"));
    JSObjectRef iterator = JSValueToObject(ctx, iterator_value, nullptr);
    auto next = VELMORA_TRY(script::get_property(ctx, iterator, "next"));
    script::ArrayBuilder keys(ctx);
    // Follows the script iterator protocol by hand: `next` is fetched once and called until `done`
    // is truthy. Steps of "a", "b" and then done give ["a", "b"]; a value carried by the done step
    // is ignored. The first failing call or property read abandons the keys gathered so far.
    while (true) {
        auto step = VELMORA_TRY(script::call_function(ctx, next, iterator, {}));
        if (!JSValueIsObject(ctx, step))
            return std::unexpected(ScriptError::type_error("iterator result is not an object"));
        JSObjectRef step_object = JSValueToObject(ctx, step, nullptr);
        auto done = VELMORA_TRY(script::get_property(ctx, step_object, "done"));
        if (JSValueToBoolean(ctx, done))
            break;
        keys.push(VELMORA_TRY(script::get_property(ctx, step_object, "value")));
    }
    return keys.array();
}

// Wraps the class's own `list`, whose promise yields an iterator, and answers a promise for a
// plain array. The draining happens inside the await callback, so an error from the iterator
// becomes a rejection.
Result<JSValueRef> array_list(script::CallArgs const& call)
{
    auto self = VELMORA_TRY(receiver(call));
    auto list = VELMORA_TRY(own_method(call.ctx, self, "list"));
    // The options are forwarded only when the script passed them, so the class's method sees the
    // same argument count as in a direct call.
    std::vector<JSValueRef> args;
    if (!call.args.empty())
        args.push_back(call.args[0]);
    auto promise = VELMORA_TRY(script::call_function(call.ctx, list, self, args));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    script::await_value(call.ctx, promise,
        [settler = pending.settler](JSContextRef ctx, std::expected<JSValueRef, ScriptError> value) {
            if (!value) {
                settler->reject(std::move(value).error());
                return;
            }
            auto keys = drain(ctx, *value);
            if (!keys) {
                settler->reject(std::move(keys).error());
                return;
            }
            settler->resolve(*keys);
        });
    return pending.promise;
}

Result<JSValueRef> expose_storage(JSContextRef ctx, NyStorageService& service)
{
    // Repeated calls in one context answer the same object, so script may compare or extend it.
    if (service.exposed)
        return service.exposed.get();
    auto object = VELMORA_TRY(script::make_kv_storage_object(ctx, service.storage));
    VELMORA_TRY(script::define_function(ctx, object, "get", 1, decoding_get));
    VELMORA_TRY(script::define_function(ctx, object, "list", 0, array_list));
    // Cached only after both overrides are in place. If either definition fails, `exposed` stays
    // empty and the next call builds a fresh object, not a half-prepared one.
    service.exposed = script::Protected(ctx, object);
    return object;
}

}

script::NativeFunction get_storage()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        if (!call.context)
            return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
        // The existing service is looked up first, so the app's path is read and the file opened
        // only when the context has no storage yet.
        if (auto service = call.context->service<NyStorageService>())
            return expose_storage(call.ctx, *service);
        auto app = VELMORA_TRY(calling_app(call));
        if (app->storage_path().empty())
            return std::unexpected(i18n::js_service_unavailable_error("Storage path is not configured for this app"));
        auto storage = VELMORA_TRY(script::KvStorage::open(app->storage_path(), STORAGE_LIMITS));
        auto service = std::make_shared<NyStorageService>();
        service->storage = storage;
        // A context that is already closing refuses the service. Its shutdown hook would then not
        // reach this store, so the store is closed here.
        if (!call.context->set_service(service)) {
            storage->close();
            return std::unexpected(ScriptError::context_closed());
        }
        return expose_storage(call.ctx, *service);
    };
}

}
