#include "runtime_impl.h"

#include <velmora/base/try.h>

#include <fmt/format.h>

namespace velmora::script {

namespace {

JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

struct FunctionBody final : Releasable {
    NativeFunction body;
};

struct ConstructorBody final : Releasable {
    std::string name;
    std::uint64_t class_id = 0;
    NativeConstructor construct;
};

struct InstanceBody final : Releasable {
    std::uint64_t class_id = 0;
    std::unique_ptr<NativeObject> object;
};

void finalize(JSObjectRef object)
{
    // Possibly inside the collector: no engine call may happen here, so the native state is
    // only handed to the runtime, which destroys it between loop turns.
    auto* body = static_cast<Releasable*>(JSObjectGetPrivate(object));
    if (body && body->runtime)
        body->runtime->releases.push(body);
    else
        delete body;
}

// Turns a failure into the exception of the current call. A termination passes through as
// the engine's own exception, so no script on the way can catch it.
void throw_error(JSContextRef ctx, ScriptError const& error, JSValueRef* exception)
{
    if (exception)
        *exception = make_error(ctx, error);
}

template<typename Body>
std::optional<ScriptError> guarded(Body&& body)
{
    try {
        return body();
    } catch (std::exception const& e) {
        return ScriptError::error(fmt::format("internal error: {}", e.what()));
    } catch (...) {
        return ScriptError::error("internal error");
    }
}

JSValueRef call_native(JSContextRef ctx, JSObjectRef callee, JSObjectRef this_object, size_t argc,
    JSValueRef const argv[], JSValueRef* exception)
{
    FunctionBody* holder = nullptr;
    if (auto* runtime = Runtime::Impl::current()) {
        if (auto found = runtime->native_functions.find(callee); found != runtime->native_functions.end())
            holder = static_cast<FunctionBody*>(found->second.body.get());
    }
    if (!holder || !holder->body) {
        throw_error(ctx, ScriptError::type_error("native function is no longer available"), exception);
        return JSValueMakeUndefined(ctx);
    }
    JSValueRef result = nullptr;
    auto failure = guarded([&]() -> std::optional<ScriptError> {
        CallArgs args { ctx, callee, this_object, std::span<JSValueRef const>(argv, argc), context_of(ctx) };
        auto outcome = holder->body(args);
        if (!outcome)
            return std::move(outcome).error();
        result = *outcome;
        return std::nullopt;
    });
    if (failure) {
        throw_error(ctx, *failure, exception);
        return JSValueMakeUndefined(ctx);
    }
    return result ? result : JSValueMakeUndefined(ctx);
}

JSValueRef call_constructor_as_function(JSContextRef ctx, JSObjectRef callee, JSObjectRef, size_t, JSValueRef const[],
    JSValueRef* exception)
{
    auto* holder = static_cast<ConstructorBody*>(JSObjectGetPrivate(callee));
    if (!holder || !holder->construct)
        throw_error(ctx, ScriptError::type_error("Illegal constructor"), exception);
    else
        throw_error(ctx,
            ScriptError::type_error(fmt::format("Failed to construct '{}': Please use the 'new' operator, this object "
                                                "constructor cannot be called as a function.",
                holder->name)),
            exception);
    return JSValueMakeUndefined(ctx);
}

JSObjectRef construct_native(JSContextRef ctx, JSObjectRef callee, size_t argc, JSValueRef const argv[],
    JSValueRef* exception)
{
    auto* holder = static_cast<ConstructorBody*>(JSObjectGetPrivate(callee));
    if (!holder || !holder->construct) {
        throw_error(ctx, ScriptError::type_error("Illegal constructor"), exception);
        return nullptr;
    }
    JSObjectRef instance = nullptr;
    auto failure = guarded([&]() -> std::optional<ScriptError> {
        CallArgs args { ctx, callee, nullptr, std::span<JSValueRef const>(argv, argc), context_of(ctx) };
        auto made = holder->construct(args);
        if (!made)
            return std::move(made).error();
        auto object = make_instance(ctx, holder->name, std::move(*made));
        if (!object)
            return std::move(object).error();
        instance = *object;
        return std::nullopt;
    });
    if (failure) {
        throw_error(ctx, *failure, exception);
        return nullptr;
    }
    return instance;
}

// `value instanceof Constructor`: the ordinary prototype-chain walk against the class's
// prototype object.
bool has_instance(JSContextRef ctx, JSObjectRef constructor, JSValueRef value, JSValueRef* exception)
{
    if (!JSValueIsObject(ctx, value))
        return false;
    auto prototype = get_property(ctx, constructor, "prototype");
    if (!prototype) {
        *exception = make_error(ctx, prototype.error());
        return false;
    }
    JSValueRef current = JSObjectGetPrototype(ctx, as_object(value));
    while (current && JSValueIsObject(ctx, current)) {
        if (JSValueIsStrictEqual(ctx, current, *prototype))
            return true;
        current = JSObjectGetPrototype(ctx, as_object(current));
    }
    return false;
}

JSObjectRef function_prototype(JSContextRef ctx)
{
    // The context's own, taken before any script ran: a script that replaces the global
    // `Function` does not change what native functions inherit.
    if (auto* context = context_of(ctx); context && context->impl().function_prototype)
        return context->impl().function_prototype.object();
    auto function = get_property(ctx, JSContextGetGlobalObject(ctx), "Function");
    if (!function || !JSValueIsObject(ctx, *function))
        return nullptr;
    auto prototype = get_property(ctx, as_object(*function), "prototype");
    return prototype && JSValueIsObject(ctx, *prototype) ? as_object(*prototype) : nullptr;
}

// Defines a property that `function`, fresh and still without a prototype, cannot have yet, with
// the attributes of the web's `name` and `length`.
void define_fresh(JSContextRef ctx, JSObjectRef function, JSStringRef key, JSValueRef value)
{
    JSObjectSetProperty(ctx, function, key, value, static_cast<JSPropertyAttributes>(PropertyFlags::Fixed), nullptr);
}

// The two keys every native function gets, made once for the process: the engine's strings are
// immutable and safe to use from any thread, and these outlive every context.
JSStringRef length_key()
{
    static JSStringRef const key = JSStringCreateWithUTF8CString("length");
    return key;
}

JSStringRef name_key()
{
    static JSStringRef const key = JSStringCreateWithUTF8CString("name");
    return key;
}

// Gives a new native function its length: the engine's own is read-only, so only a definition
// changes it, and one that names the value alone keeps the property's attributes and place
// (taking the property away and adding it again would give the function a shape of its own, at
// some hundreds of bytes each).
void set_length(JSContextRef ctx, JSObjectRef function, unsigned length)
{
    JSValueRef define = nullptr;
    if (auto* context = context_of(ctx); context && context->impl().define_property) {
        define = context->impl().define_property.get();
    } else if (auto object = get_property(ctx, JSContextGetGlobalObject(ctx), "Object"); object && JSValueIsObject(ctx, *object)) {
        // Before the context took its intrinsics, which is before any script of an app ran.
        auto found = get_property(ctx, as_object(*object), "defineProperty");
        define = found ? *found : nullptr;
    }
    if (!define || !JSValueIsObject(ctx, define))
        return;
    JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
    JsName value_key("value");
    JSObjectSetProperty(ctx, descriptor, value_key.get(), JSValueMakeNumber(ctx, length), kJSPropertyAttributeNone, nullptr);
    JSValueRef const args[] = { function, JSValueMakeString(ctx, length_key()), descriptor };
    JSObjectCallAsFunction(ctx, as_object(define), nullptr, 3, args, nullptr);
}

void name_function(JSContextRef ctx, JSObjectRef function, std::string_view name, unsigned length)
{
    // NB: name and length go on before the prototype becomes Function.prototype, whose own
    // non-writable name and length would otherwise turn the definitions into failed assignments.
    // The new function starts without a prototype, so the engine defines both as own properties
    // whatever the objects it would otherwise inherit from hold (a script may have put a `name`
    // on Object.prototype), with no look-up along a chain and no defineProperty call; this runs
    // for every native function of every context.
    JSObjectSetPrototype(ctx, function, JSValueMakeNull(ctx));
    define_fresh(ctx, function, length_key(), JSValueMakeNumber(ctx, length));
    JsName text(name);
    define_fresh(ctx, function, name_key(), JSValueMakeString(ctx, text.get()));
    if (auto prototype = function_prototype(ctx))
        JSObjectSetPrototype(ctx, function, prototype);
}

}

void create_engine_classes(Runtime::Impl& runtime)
{
    JSClassDefinition constructor = kJSClassDefinitionEmpty;
    constructor.className = "Function";
    constructor.callAsFunction = call_constructor_as_function;
    constructor.callAsConstructor = construct_native;
    constructor.hasInstance = has_instance;
    constructor.finalize = finalize;
    runtime.constructor_class = JSClassCreate(&constructor);

    JSClassDefinition instance = kJSClassDefinitionEmpty;
    instance.className = "Object";
    instance.finalize = finalize;
    runtime.instance_class = JSClassCreate(&instance);
}

// A native function is one of the engine's plain functions, not an object of a class of ours
// that can be called: the engine's compiled code links a call of its own function straight to
// it, where a call of a callable object goes through the engine's generic slow path each time
// (a third of the cost of a call from script). The function has no place for native state, so
// the runtime keeps its body by function (see keep_native_function).
JSObjectRef make_function(JSContextRef ctx, std::string_view name, unsigned length, NativeFunction body)
{
    auto* runtime = Runtime::Impl::current();
    auto holder = std::make_unique<FunctionBody>();
    holder->runtime = runtime;
    holder->body = std::move(body);
    JsName text(name);
    // The engine defines its name and a length of 0, in the web's order and with the web's
    // attributes.
    JSObjectRef function = JSObjectMakeFunctionWithCallback(ctx, text.get(), call_native);
    runtime->keep_native_function(function, std::move(holder));
    if (length != 0)
        set_length(ctx, function, length);
    return function;
}

std::expected<JSObjectRef, ScriptError> define_function(JSContextRef ctx, JSObjectRef target, std::string_view name,
    unsigned length, NativeFunction body, PropertyFlags flags)
{
    JSObjectRef function = make_function(ctx, name, length, std::move(body));
    VELMORA_TRY_VOID(set_property(ctx, target, name, function, flags));
    return function;
}

std::expected<ClassHandle, ScriptError> define_class(JSContextRef ctx, ClassOptions options)
{
    auto* context = context_of(ctx);
    if (!context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    auto& impl = context->impl();
    if (impl.classes.contains(options.name))
        return std::unexpected(ScriptError::error(fmt::format("class {} is already defined", options.name)));

    auto holder = std::make_unique<ConstructorBody>();
    holder->runtime = impl.runtime.get();
    holder->name = options.name;
    holder->class_id = impl.runtime->next_class_id++;
    holder->construct = std::move(options.construct);
    auto const class_id = holder->class_id;
    JSObjectRef constructor = JSObjectMake(ctx, impl.runtime->constructor_class, holder.release());
    name_function(ctx, constructor, options.name, options.length);

    JSObjectRef prototype = JSObjectMake(ctx, nullptr, nullptr);
    // Symbol.toStringTag, looked up as the expression would be, without parsing one.
    auto symbol = get_property(ctx, JSContextGetGlobalObject(ctx), "Symbol");
    auto tag_symbol = symbol && JSValueIsObject(ctx, *symbol) ? get_property(ctx, as_object(*symbol), "toStringTag")
                                                                : std::expected<JSValueRef, ScriptError>(nullptr);
    // NB: the tag and the constructor go on while the fresh prototype has no prototype of its
    // own, as a function's name and length do (see name_function): behind it, Object.prototype
    // has a `constructor` (and a script may have put a tag or a setter there), which would make
    // the engine take each definition for an assignment, so each would have to go through a
    // call of Object.defineProperty. Object.prototype goes back behind it right after.
    JSValueRef const object_prototype = JSObjectGetPrototype(ctx, prototype);
    JSObjectSetPrototype(ctx, prototype, JSValueMakeNull(ctx));
    if (tag_symbol && *tag_symbol) {
        JSObjectSetPropertyForKey(ctx, prototype, *tag_symbol, make_string(ctx, options.name),
            static_cast<JSPropertyAttributes>(PropertyFlags::Fixed), nullptr);
    }
    JsName constructor_key("constructor");
    JSObjectSetProperty(ctx, prototype, constructor_key.get(), constructor, static_cast<JSPropertyAttributes>(PropertyFlags::Hidden), nullptr);
    JSObjectSetPrototype(ctx, prototype, object_prototype);
    (void)set_property(ctx, constructor, "prototype", prototype, PropertyFlags::Sealed);
    if (options.expose) {
        VELMORA_TRY_VOID(set_property(ctx, JSContextGetGlobalObject(ctx), options.name, constructor, PropertyFlags::Hidden));
    }
    JSClassDefinition instance = kJSClassDefinitionEmpty;
    instance.className = options.name.c_str();
    instance.parentClass = impl.runtime->instance_class;
    impl.classes.emplace(options.name,
        Context::Impl::ClassEntry { class_id, Protected(ctx, constructor), Protected(ctx, prototype), JSClassCreate(&instance) });
    return ClassHandle { constructor, prototype };
}

std::optional<ClassHandle> find_class(JSContextRef ctx, std::string_view name)
{
    auto* context = context_of(ctx);
    if (!context)
        return std::nullopt;
    auto found = context->impl().classes.find(std::string(name));
    if (found == context->impl().classes.end())
        return std::nullopt;
    return ClassHandle { found->second.constructor.object(), found->second.prototype.object() };
}

std::expected<JSObjectRef, ScriptError> make_instance(JSContextRef ctx, std::string_view class_name,
    std::unique_ptr<NativeObject> object)
{
    auto* context = context_of(ctx);
    if (!context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    auto found = context->impl().classes.find(std::string(class_name));
    if (found == context->impl().classes.end())
        return std::unexpected(ScriptError::error(fmt::format("class {} is not defined", class_name)));
    auto holder = std::make_unique<InstanceBody>();
    holder->runtime = context->impl().runtime.get();
    holder->class_id = found->second.id;
    holder->object = std::move(object);
    JSObjectRef instance = JSObjectMake(ctx, found->second.instance_class, holder.release());
    JSObjectSetPrototype(ctx, instance, found->second.prototype.get());
    return instance;
}

NativeObject* native_object(JSContextRef ctx, JSValueRef value, std::string_view class_name)
{
    auto* context = context_of(ctx);
    if (!context || !value || !JSValueIsObjectOfClass(ctx, value, context->impl().runtime->instance_class))
        return nullptr;
    auto found = context->impl().classes.find(std::string(class_name));
    if (found == context->impl().classes.end())
        return nullptr;
    auto* holder = static_cast<InstanceBody*>(JSObjectGetPrivate(as_object(value)));
    if (!holder || holder->class_id != found->second.id)
        return nullptr;
    return holder->object.get();
}

}
