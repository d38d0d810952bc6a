/*
 * Carries values, calls and errors between C++ and JavaScriptCore. Calls into script go through
 * call_function_answered or evaluate, which run the engine inside a ScriptRun and turn a thrown
 * value into a ScriptError with error_from_exception; make_error goes the other way. JSON crosses
 * by way of to_json, from_json and parse_json. Functions that need a context's cached built-ins
 * find it with context_of, which reads a per-thread list, so a context must be registered on the
 * thread that uses it. Data kept out of a script's sight is stored in records held by a weak map
 * keyed on the owning object.
 */
#include "runtime_impl.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velmora::script {

namespace {

// 2^53 - 1: up to this magnitude a double holds each integer exactly; beyond it neighbouring
// integers begin to share one double.
constexpr double MAX_SAFE_INTEGER = 9007199254740991.0;

JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

// Reads a property as text for error reporting, where a second failure must not hide the first: a
// getter or a string conversion that throws gives nullopt, the same as a missing property. The
// separate presence test matters, since a missing property would otherwise read as undefined and
// come back as the text "undefined".
std::optional<std::string> read_text_property(JSContextRef ctx, JSObjectRef object, char const* name)
{
    JsName key(name);
    if (!JSObjectHasProperty(ctx, object, key.get()))
        return std::nullopt;
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &exception);
    if (exception)
        return std::nullopt;
    JsString text(JSValueToStringCopy(ctx, value, &exception));
    if (exception || !text.get())
        return std::nullopt;
    return string_from_js(text.get());
}

// The thrown value is recognised by its text, and only while the runtime is terminating, so a
// script that throws the same text at another time gets an ordinary error. The flag is tested
// first, which also spares ordinary errors the string conversion.
bool is_termination(Runtime::Impl* runtime, JSContextRef ctx, JSValueRef thrown)
{
    if (!runtime || !runtime->terminating)
        return false;
    JSValueRef exception = nullptr;
    JsString text(JSValueToStringCopy(ctx, thrown, &exception));
    return !exception && text.get() && string_from_js(text.get()) == TERMINATION_TEXT;
}

}

namespace {

// The contexts of this thread's runtime by engine context: few, and looked up at every call of a
// native function, so a short list scanned without any engine call.
thread_local std::vector<std::pair<JSContextRef, Context*>> t_contexts;

Context* find_context(JSContextRef ctx)
{
    for (auto const& [engine, context] : t_contexts) {
        if (engine == ctx)
            return context;
    }
    return nullptr;
}

}

// The list stores a bare pointer and does not own the context, so the entry has to be removed with
// unregister_context, on this same thread, before the context is destroyed.
void register_context(JSGlobalContextRef ctx, Context* context) { t_contexts.emplace_back(ctx, context); }

void unregister_context(JSGlobalContextRef ctx)
{
    std::erase_if(t_contexts, [ctx](auto const& entry) { return entry.first == ctx; });
}

Context* context_of(JSContextRef ctx)
{
    if (!ctx)
        return nullptr;
    // The engine hands callbacks its global context itself; any other reference to the same
    // context resolves through the engine.
    if (auto* context = find_context(ctx))
        return context;
    JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
    // When the reference already was the global context, the first scan has covered it and a
    // second one could not find more.
    return global != ctx ? find_context(global) : nullptr;
}

JSGlobalContextRef global_context(Context const& context) { return context.impl().ctx; }

JSValueRef intrinsic_eval(Context const& context) { return context.impl().eval_function.get(); }

// Remembers the runtime that is current at construction, because reset compares against it later.
// A null value is allowed and takes no protection.
Protected::Protected(JSContextRef ctx, JSValueRef value)
    : m_value(value)
    , m_runtime(Runtime::Impl::current())
{
    VELMORA_ASSERT_RUNTIME_THREAD(static_cast<Runtime::Impl const*>(m_runtime));
    if (m_value)
        JSValueProtect(ctx, m_value);
}

// The value held so far is released before the other one is taken over, and the source is left
// empty so that its own reset does nothing. Without the self-assignment test, reset would drop the
// very value being moved.
Protected& Protected::operator=(Protected&& other) noexcept
{
    if (this != &other) {
        reset();
        m_value = std::exchange(other.m_value, nullptr);
        m_runtime = std::exchange(other.m_runtime, nullptr);
    }
    return *this;
}

void Protected::reset()
{
    if (!m_value)
        return;
    assert(protected_release_allowed(m_runtime));
    // Only the engine that protected the value may release it, on its own thread; without the
    // runtime the engine is gone, and with it everything the value held.
    auto* runtime = Runtime::Impl::current();
    // The release goes through the runtime's anchor and not through the context given at
    // construction, which is not stored here.
    if (runtime && runtime == m_runtime)
        JSValueUnprotect(runtime->anchor, m_value);
    // Cleared whether or not the engine was told, so a repeated reset returns early and cannot
    // unprotect the value twice.
    m_value = nullptr;
}

// A missing property is not an error: the engine answers undefined for it. The error path is for a
// look-up that throws, such as a getter that fails.
std::expected<JSValueRef, ScriptError> get_property(JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    JsName key(name);
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    return value;
}

// Treats undefined and null alike as "not given", so { a: null } and {} both yield nullopt for
// "a", while 0, false and the empty string count as given. A throwing getter is still reported as
// an error.
std::expected<std::optional<JSValueRef>, ScriptError> get_given_property(
    JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    auto value = VELMORA_TRY(get_property(ctx, object, name));
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::nullopt;
    return value;
}

// As get_given_property, but a look-up that throws also counts as absent, and its error is
// dropped.
std::optional<JSValueRef> get_present_property(JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    return get_given_property(ctx, object, name).value_or(std::nullopt);
}

// Three outcomes: nullopt when the property is missing, undefined, null or throws on reading;
// NotAString for a value of another type, which is not converted, so 5 does not become "5";
// otherwise the text.
std::expected<std::optional<std::string>, NotAString> get_optional_string(
    JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    auto value = get_present_property(ctx, object, name);
    if (!value)
        return std::nullopt;
    if (!JSValueIsString(ctx, *value))
        return std::unexpected(NotAString {});
    // A string's own conversion cannot throw.
    return to_string(ctx, *value).value_or(std::string());
}

// Builds a property descriptor and passes it to Object.defineProperty, which can change the
// attributes of an existing property and does not run a setter found on the prototype chain. It
// fails when the engine refuses the definition, for example on a non-configurable property.
std::expected<void, ScriptError> define_own_property(JSContextRef ctx, JSObjectRef object, JSValueRef key,
    JSValueRef value, PropertyFlags flags)
{
    auto const bits = static_cast<unsigned>(flags);
    JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
    auto flag = [&](char const* name, bool on) {
        JsName field(name);
        JSObjectSetProperty(ctx, descriptor, field.get(), JSValueMakeBoolean(ctx, on), kJSPropertyAttributeNone, nullptr);
    };
    JsName value_key("value");
    JSObjectSetProperty(ctx, descriptor, value_key.get(), value, kJSPropertyAttributeNone, nullptr);
    // The engine's attribute bits say what is forbidden and the descriptor says what is allowed,
    // so each bit is inverted: DontEnum alone gives writable true, enumerable false, configurable
    // true.
    flag("writable", !(bits & kJSPropertyAttributeReadOnly));
    flag("enumerable", !(bits & kJSPropertyAttributeDontEnum));
    flag("configurable", !(bits & kJSPropertyAttributeDontDelete));

    JSValueRef define = nullptr;
    // The function cached on the context is preferred, as it is unaffected by what scripts later
    // assign to Object.defineProperty. The look-up by script serves a context that is not
    // registered or has nothing cached yet.
    if (auto* context = context_of(ctx); context && context->impl().define_property) {
        define = context->impl().define_property.get();
    } else {
        auto found = VELMORA_TRY(evaluate(ctx, "Object.defineProperty"));
        define = found;
    }
    JSValueRef args[] = { object, key, descriptor };
    auto defined = call_function(ctx, define, nullptr, args);
    VELMORA_TRY_VOID(defined);
    return {};
}

std::expected<void, ScriptError> set_property(JSContextRef ctx, JSObjectRef object, std::string_view name,
    JSValueRef value, PropertyFlags flags)
{
    JsName key(name);
    // The engine applies attributes only when it creates the property; for a name that exists
    // anywhere on the prototype chain it performs a plain assignment, so those go through
    // Object.defineProperty.
    if (flags != PropertyFlags::Default && JSObjectHasProperty(ctx, object, key.get()))
        return define_own_property(ctx, object, JSValueMakeString(ctx, key.get()), value, flags);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(ctx, object, key.get(), value, static_cast<JSPropertyAttributes>(flags), &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    return {};
}

namespace {

// The record of the object's hidden values, made on first use when `create`. The weak map holds
// each record only for as long as its object lives, and no script can name the map or a record.
JSObjectRef hidden_record(JSContextRef ctx, JSObjectRef owner, bool create)
{
    auto* context = context_of(ctx);
    // Null covers several cases at once: an unknown context, a context without its weak map, and a
    // null owner. set_hidden reports this as an error, while get_hidden and delete_hidden treat it
    // as nothing stored.
    if (!context || !context->impl().hidden_values || !owner)
        return nullptr;
    auto const& impl = context->impl();
    JSObjectRef const map = impl.hidden_values.object();
    JSValueRef key = owner;
    JSValueRef exception = nullptr;
    JSValueRef found = JSObjectCallAsFunction(ctx, impl.weak_map_get.object(), map, 1, &key, &exception);
    // For an owner without a record the map answers undefined, which is not an object, so control
    // falls through to the creation step.
    if (!exception && found && JSValueIsObject(ctx, found))
        return as_object(found);
    if (!create)
        return nullptr;
    // Without a prototype: nothing a script puts on Object.prototype is seen by its look-ups.
    JSObjectRef record = JSObjectMake(ctx, nullptr, nullptr);
    JSObjectSetPrototype(ctx, record, JSValueMakeNull(ctx));
    JSValueRef const args[] = { owner, record };
    // Reset because the look-up above may have left an exception here, which would make a
    // successful insertion look failed.
    exception = nullptr;
    JSObjectCallAsFunction(ctx, impl.weak_map_set.object(), map, 2, args, &exception);
    return exception ? nullptr : record;
}

}

// A null value is stored as undefined, so the name exists afterwards and get_hidden returns a
// value for it, not null.
std::expected<void, ScriptError> set_hidden(JSContextRef ctx, JSObjectRef owner, std::string_view name, JSValueRef value)
{
    JSObjectRef record = hidden_record(ctx, owner, true);
    if (!record)
        return std::unexpected(ScriptError::error("hidden values need a context of this runtime"));
    JsName key(name);
    JSObjectSetProperty(ctx, record, key.get(), value ? value : JSValueMakeUndefined(ctx), kJSPropertyAttributeNone, nullptr);
    return {};
}

// Returns null when nothing is stored under the name. The presence test keeps that apart from a
// stored undefined, which comes back as a proper value.
JSValueRef get_hidden(JSContextRef ctx, JSObjectRef owner, std::string_view name)
{
    JSObjectRef record = hidden_record(ctx, owner, false);
    if (!record)
        return nullptr;
    JsName key(name);
    if (!JSObjectHasProperty(ctx, record, key.get()))
        return nullptr;
    return JSObjectGetProperty(ctx, record, key.get(), nullptr);
}

void delete_hidden(JSContextRef ctx, JSObjectRef owner, std::string_view name)
{
    // Asks for the record without creating one, so deleting from an object that has no hidden
    // values leaves the weak map as it was.
    if (JSObjectRef record = hidden_record(ctx, owner, false)) {
        JsName key(name);
        JSObjectDeleteProperty(ctx, record, key.get(), nullptr);
    }
}

JSObjectRef function_owner(JSContextRef ctx, JSObjectRef function)
{
    JSValueRef owner = get_hidden(ctx, function, "owner");
    return owner && JSValueIsObject(ctx, owner) ? as_object(owner) : nullptr;
}

// Makes a function that finds its owner through its own hidden "owner" value at each call. The
// owner is not captured in the C++ closure, where the collector would not see the reference; as a
// hidden value the link is visible to it and lasts as long as the function's record.
std::expected<JSObjectRef, ScriptError> define_owned_function(JSContextRef ctx, JSObjectRef owner, std::string_view name,
    unsigned length, OwnedBody body, PropertyFlags flags)
{
    JSObjectRef function = make_function(ctx, name, length,
        [body = std::move(body)](CallArgs const& call) mutable -> std::expected<JSValueRef, ScriptError> {
            JSObjectRef owner = function_owner(call.ctx, call.callee);
            if (!owner)
                return std::unexpected(ScriptError::type_error("native function is no longer available"));
            return body(call, owner);
        });
    // The owner link is stored before the function becomes a property of the owner, so script
    // cannot reach the function while it still lacks its owner. If the link fails, the property is
    // not set at all.
    VELMORA_TRY_VOID(set_hidden(ctx, function, "owner", owner));
    VELMORA_TRY_VOID(set_property(ctx, owner, name, function, flags));
    return function;
}

std::expected<JSValueRef, ScriptError> call_function(JSContextRef ctx, JSValueRef function, JSValueRef this_value,
    std::span<JSValueRef const> args)
{
    return call_function_answered(ctx, function, this_value, args, {});
}

// Calls the function inside a ScriptRun. The answered callback, when given, runs after a call that
// returned without throwing, while still inside run.enter, so it sees the answer before enter
// itself returns to this function. It is skipped when the call throws or the value is not
// callable.
std::expected<JSValueRef, ScriptError> call_function_answered(JSContextRef ctx, JSValueRef function, JSValueRef this_value,
    std::span<JSValueRef const> args, std::function<void(JSValueRef answer)> const& answered)
{
    // The engine's call answers null without an exception for an object that is not callable,
    // which spares a look at the object's kind before every call.
    if (!function || !JSValueIsObject(ctx, function))
        return std::unexpected(ScriptError::type_error("value is not a function"));
    // A receiver that is not an object, such as the number 5, is replaced by null, and the engine
    // then uses the global object as this.
    JSObjectRef receiver = this_value && JSValueIsObject(ctx, this_value) ? as_object(this_value) : nullptr;
    ScriptRun run(Runtime::Impl::current());
    JSValueRef exception = nullptr;
    JSValueRef result = run.enter(
        [&](JSValueRef* thrown) {
            JSValueRef const answer = JSObjectCallAsFunction(ctx, as_object(function), receiver, args.size(), args.data(), thrown);
            if (answer && !*thrown && answered)
                answered(answer);
            return answer;
        },
        &exception);
    // The exception is tested before the result, since a call that throws also answers null and
    // would otherwise be reported as "value is not a function".
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    if (!result)
        return std::unexpected(ScriptError::type_error("value is not a function"));
    return result;
}

bool is_callable(JSContextRef ctx, JSValueRef value)
{
    return value && JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, as_object(value));
}

// Tests against the promise constructor cached on this context, so a plain object that merely has
// a then method does not count. Without a registered context, or before the constructor is cached,
// the answer is false.
bool is_promise(JSContextRef ctx, JSValueRef value)
{
    auto* context = context_of(ctx);
    if (!context || !context->impl().promise_constructor || !JSValueIsObject(ctx, value))
        return false;
    return JSValueIsInstanceOfConstructor(ctx, value, context->impl().promise_constructor.object(), nullptr);
}

// Gives nullopt when the value has no JSON form: JSON.stringify answers undefined for undefined, a
// symbol or a function. Whatever it throws, as for an object that contains itself, comes back as
// the error.
std::expected<std::optional<std::string>, ScriptError> json_stringify(JSContextRef ctx, JSValueRef value)
{
    JSValueRef stringify = nullptr;
    if (auto* context = context_of(ctx); context && context->impl().json_stringify) {
        stringify = context->impl().json_stringify.get();
    } else {
        auto json = VELMORA_TRY(get_property(ctx, JSContextGetGlobalObject(ctx), "JSON"));
        auto found = VELMORA_TRY(get_property(ctx, as_object(json), "stringify"));
        stringify = found;
    }
    JSValueRef args[] = { value };
    auto result = VELMORA_TRY(call_function(ctx, stringify, nullptr, args));
    if (!JSValueIsString(ctx, result))
        return std::optional<std::string>();
    auto text = VELMORA_TRY(to_string(ctx, result));
    // JSON.stringify writes half of a surrogate pair as an escape, and such a half has no UTF-8
    // form, so it is replaced before the text goes on to a JSON reader.
    replace_lone_surrogate_escapes(text);
    return std::optional<std::string>(std::move(text));
}

void replace_lone_surrogate_escapes(std::string& json_text)
{
    auto const is_surrogate_escape = [&](std::size_t at) {
        // "\ud800" to "\udfff", in the lower case the engine writes.
        return at + 6 <= json_text.size() && json_text[at + 1] == 'u' && json_text[at + 2] == 'd'
            && ((json_text[at + 3] >= '8' && json_text[at + 3] <= '9') || (json_text[at + 3] >= 'a' && json_text[at + 3] <= 'f'));
    };
    std::string out;
    std::size_t copied = 0;
    // Each reverse solidus starts an escape; stepping over the escaped character keeps "\\"
    // (an escaped reverse solidus followed by "ud800" as text) from reading as an escape.
    for (auto at = json_text.find('\\'); at != std::string::npos;) {
        if (!is_surrogate_escape(at)) {
            at = json_text.find('\\', at + 2);
            continue;
        }
        // U+FFFD takes three bytes in UTF-8 against the six of the escape, so the result is
        // shorter than the input and one reservation is enough.
        if (copied == 0)
            out.reserve(json_text.size());
        out.append(json_text, copied, at - copied);
        base::append_utf8(out, 0xFFFD);
        copied = at + 6;
        at = json_text.find('\\', copied);
    }
    // After a replacement copied is at least 6, so zero means that none was made and the text
    // stays as it is, without a copy.
    if (copied == 0)
        return;
    out.append(json_text, copied);
    json_text = std::move(out);
}

// Scalars are converted directly; objects and arrays go through JSON.stringify and are parsed
// back, so toJSON methods and getters run here and may throw. Values without a JSON form, such as
// undefined, symbols and functions, become null at the top level.
std::expected<json::Value, ScriptError> to_json(JSContextRef ctx, JSValueRef value)
{
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
    case kJSTypeSymbol:
        return json::Value(nullptr);
    case kJSTypeBoolean:
        return json::Value(JSValueToBoolean(ctx, value));
    case kJSTypeNumber: {
        double const number = JSValueToNumber(ctx, value, nullptr);
        // NaN and the infinities cannot be written in JSON, and JSON.stringify makes them null
        // too.
        if (!std::isfinite(number))
            return json::Value(nullptr);
        // Whole numbers in the exact range are stored as integers so that they are written without
        // a fraction: 5 becomes unsigned 5, -5 signed -5, while 2.5 and 2^53 stay doubles.
        // Negative zero passes the >= 0 test and becomes plain 0.
        if (std::trunc(number) == number && std::fabs(number) <= MAX_SAFE_INTEGER) {
            if (number >= 0)
                return json::Value(static_cast<std::uint64_t>(number));
            return json::Value(static_cast<std::int64_t>(number));
        }
        return json::Value(number);
    }
    case kJSTypeString: {
        auto text = VELMORA_TRY(to_string(ctx, value));
        return json::Value(std::move(text));
    }
    default:
        break;
    }
    // Tested before stringifying, because a function that carries a toJSON method would otherwise
    // be converted through it.
    if (is_callable(ctx, value))
        return json::Value(nullptr);
    auto text = VELMORA_TRY(json_stringify(ctx, value));
    if (!text)
        return json::Value(nullptr);
    // The engine writes as deep as its stack lets it, tens of thousands of levels, but copying
    // and writing a value recurse once per level on whatever thread does it, and the threads
    // that pass values on have smaller stacks: the reader's nesting limit keeps a value within
    // what every peer's text is held to.
    auto parsed = json::parse(*text);
    if (!parsed)
        return std::unexpected(ScriptError::error("JSON conversion failed: " + parsed.error().text()));
    return std::move(*parsed);
}

// Builds the script value recursively, one C++ call per nesting level. With BigIntegers::AsText,
// integers beyond 2^53 - 1 in magnitude become strings: 9007199254740993 arrives as that text,
// where a number would round to 9007199254740992. Values already stored as floating point are
// passed on as they are.
JSValueRef from_json(JSContextRef ctx, json::Value const& value, BigIntegers big)
{
    using Type = json::Value::value_t;
    switch (value.type()) {
    case Type::null:
    case Type::discarded:
        return JSValueMakeNull(ctx);
    case Type::boolean:
        return JSValueMakeBoolean(ctx, value.get<bool>());
    case Type::number_integer: {
        auto const number = value.get<std::int64_t>();
        if (big == BigIntegers::AsText && (number > 9007199254740991LL || number < -9007199254740991LL))
            return make_string(ctx, std::to_string(number));
        return JSValueMakeNumber(ctx, static_cast<double>(number));
    }
    case Type::number_unsigned: {
        auto const number = value.get<std::uint64_t>();
        if (big == BigIntegers::AsText && number > 9007199254740991ULL)
            return make_string(ctx, std::to_string(number));
        return JSValueMakeNumber(ctx, static_cast<double>(number));
    }
    case Type::number_float:
        return JSValueMakeNumber(ctx, value.get<double>());
    case Type::string:
        return make_string(ctx, value.get_ref<std::string const&>());
    case Type::binary:
        return JSValueMakeNull(ctx);
    case Type::array: {
        // Elements go in one by one: a value held only in a C++ container is invisible to the
        // collector, so nothing may sit there while more values are made.
        JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
        unsigned index = 0;
        for (auto const& element : value)
            JSObjectSetPropertyAtIndex(ctx, array, index++, from_json(ctx, element, big), nullptr);
        return array;
    }
    case Type::object: {
        JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
        // As with arrays, a member is attached to its object as soon as it is made, before the
        // next one is created.
        for (auto const& [key, member] : value.items()) {
            JsName name(key);
            JSObjectSetProperty(ctx, object, name.get(), from_json(ctx, member, big), kJSPropertyAttributeNone, nullptr);
        }
        return object;
    }
    }
    return JSValueMakeNull(ctx);
}

// A null pointer means that the text did not parse; the text "null" gives a real script null
// instead. Of duplicate keys the last wins, so {"a":1,"a":2} yields a = 2.
JSValueRef parse_json(JSContextRef ctx, std::string_view text)
{
    auto parsed = json::parse(text, { .duplicate_keys = json::DuplicateKeys::KeepLast });
    return parsed ? from_json(ctx, *parsed) : nullptr;
}

JSValueRef make_error(JSContextRef ctx, ScriptError const& error)
{
    auto* runtime = Runtime::Impl::current();
    // The recorded termination value itself is handed back, so what is thrown on into the script
    // still carries the text by which is_termination knows it.
    if (error.kind == ErrorKind::Terminated && runtime && runtime->termination_exception)
        return runtime->termination_exception;
    // A string thrown by a script goes back as that string, so a catch sees what was thrown. Other
    // primitives come back as an Error object with their text as message: a thrown 5 becomes an
    // Error whose message is "5".
    if (error.kind == ErrorKind::Thrown && error.thrown && error.thrown->type == ThrownValue::Type::String)
        return make_string(ctx, error.thrown->text);

    JSValueRef message = make_string(ctx, error.message);
    JSValueRef exception = nullptr;
    JSObjectRef object = nullptr;
    // The error's name picks the constructor from the global object, so "TypeError" gives an
    // object that is an instance of TypeError. A name that is no constructor there falls back to a
    // plain Error, which still receives the name as a property below.
    auto constructor = get_property(ctx, JSContextGetGlobalObject(ctx), error.name.empty() ? "Error" : error.name);
    if (constructor && JSValueIsObject(ctx, *constructor) && JSObjectIsConstructor(ctx, as_object(*constructor))) {
        object = JSObjectCallAsConstructor(ctx, as_object(*constructor), 1, &message, &exception);
        if (exception || !object || !JSValueIsObject(ctx, object))
            object = nullptr;
    }
    if (!object) {
        exception = nullptr;
        object = JSObjectMakeError(ctx, 1, &message, &exception);
    }
    (void)set_property(ctx, object, "name", make_string(ctx, error.name), PropertyFlags::Hidden);
    if (error.code)
        (void)set_property(ctx, object, "code", make_string(ctx, *error.code), PropertyFlags::Hidden);
    // Large integers in the data are passed as text, so an identifier above 2^53 - 1 keeps its
    // digits in the script.
    if (error.data)
        (void)set_property(ctx, object, "data", from_json(ctx, *error.data, BigIntegers::AsText));
    if (!error.stack.empty())
        (void)set_property(ctx, object, "stack", make_string(ctx, error.stack), PropertyFlags::Hidden);
    return object;
}

// Turns a thrown value into a ScriptError, keeping both the error's own fields and a ThrownValue
// with the kind of value thrown. Reading an object's properties can run getters; their failures
// leave the field absent and do not replace the original error.
ScriptError error_from_exception(JSContextRef ctx, JSValueRef thrown)
{
    auto* runtime = Runtime::Impl::current();
    if (is_termination(runtime, ctx, thrown)) {
        // Kept so that make_error can later throw the same value on.
        runtime->termination_exception = thrown;
        return ScriptError::terminated();
    }

    ThrownValue value;
    switch (JSValueGetType(ctx, thrown)) {
    case kJSTypeUndefined: value.type = ThrownValue::Type::Undefined; break;
    case kJSTypeNull: value.type = ThrownValue::Type::Null; break;
    case kJSTypeBoolean: value.type = ThrownValue::Type::Boolean; break;
    case kJSTypeNumber: value.type = ThrownValue::Type::Number; break;
    case kJSTypeString: value.type = ThrownValue::Type::String; break;
    case kJSTypeSymbol: value.type = ThrownValue::Type::Symbol; break;
    case kJSTypeObject: value.type = ThrownValue::Type::Object; break;
    default: value.type = ThrownValue::Type::BigInt; break;
    }
    {
        JSValueRef exception = nullptr;
        JsString text(JSValueToStringCopy(ctx, thrown, &exception));
        if (!exception && text.get())
            value.text = string_from_js(text.get());
        else if (value.type == ThrownValue::Type::Symbol)
            value.text = "Symbol()";
    }

    ScriptError error;
    error.kind = ErrorKind::Thrown;
    if (value.type == ThrownValue::Type::Object) {
        JSObjectRef object = as_object(thrown);
        value.name = read_text_property(ctx, object, "name");
        value.message = read_text_property(ctx, object, "message");
        value.code = read_text_property(ctx, object, "code");
        JsString data_key("data");
        if (JSObjectHasProperty(ctx, object, data_key.get())) {
            JSValueRef data = JSObjectGetProperty(ctx, object, data_key.get(), nullptr);
            if (data && !JSValueIsUndefined(ctx, data) && !JSValueIsNull(ctx, data)) {
                // Data that cannot be converted, for example because it contains itself, is left
                // out, and the error is reported without it.
                if (auto converted = to_json(ctx, data))
                    value.data = std::make_shared<json::Value const>(std::move(*converted));
            }
        }
        error.name = value.name.value_or("Error");
        error.message = value.message.value_or(std::string());
        error.code = value.code;
        error.data = value.data;
        error.stack = read_text_property(ctx, object, "stack").value_or(std::string());
        // A script that does not parse has no frame of its own in the stack: the place the
        // engine records on the error leads it, in the stack's own form.
        if (auto url = read_text_property(ctx, object, "sourceURL"); url && !url->empty() && error.stack.find(*url) == std::string::npos)
            if (auto line = read_text_property(ctx, object, "line")) {
                auto const column = read_text_property(ctx, object, "column");
                auto frame = "@" + *url + ":" + *line + (column ? ":" + *column : std::string());
                error.stack = error.stack.empty() ? std::move(frame) : frame + "\n" + error.stack;
            }
    } else {
        error.name = "Error";
        error.message = value.text;
    }
    // Moved last, since the fields above are copied out of it.
    error.thrown = std::move(value);
    return error;
}

// Runs source text in the context and refuses once the context is shutting down. The url, when not
// empty, is the name the engine gives the script in stacks and errors, with lines counted from 1.
std::expected<JSValueRef, ScriptError> evaluate(JSContextRef ctx, std::string_view source, std::string_view url)
{
    if (auto* context = context_of(ctx); context && context->is_shutting_down())
        return std::unexpected(ScriptError::context_closed());
    ScriptRun run(Runtime::Impl::current());
    JsString script(source);
    std::optional<JsString> source_url;
    if (!url.empty())
        source_url.emplace(url);
    JSValueRef exception = nullptr;
    JSValueRef result = run.enter(
        [&](JSValueRef* thrown) {
            return JSEvaluateScript(ctx, script.get(), nullptr, source_url ? source_url->get() : nullptr, 1, thrown);
        },
        &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    // A null result without an exception becomes undefined, so a caller that gets a value can use
    // it without a null test.
    return result ? result : JSValueMakeUndefined(ctx);
}

}
