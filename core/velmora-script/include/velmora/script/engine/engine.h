#pragma once

// The engine-level interface of the script runtime: native functions, classes, promises and
// value conversion over the JavaScriptCore C API. This is the one public header that exposes
// engine types; only code that implements script APIs includes it. Everything here runs on the
// thread of the runtime that owns the context, unless a member says otherwise.
//
// Microtasks: the engine runs its microtask queue (promise reactions, queueMicrotask) when the
// outermost call from native code into the engine returns: an evaluation, a call of a script
// function, a settlement of a Deferred, a timer callback. Nothing else drains it, and nothing
// else needs to; a native function called from script must not expect reactions to have run
// before it returns. Values held only in C++ containers are invisible to the collector: keep
// them on the stack, in script objects, as hidden values of an object (set_hidden), or in a
// Protected, which is a root: what it holds is never collected while it lives.

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/error.h>

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::script {

// The context a script callback runs in, or null for a context this runtime did not create.
Context* context_of(JSContextRef ctx);
JSGlobalContextRef global_context(Context const& context);
// The context's own `eval`, taken before any script ran: a call of it under the name `eval` is a
// direct eval whatever a script has since put in the global `eval`.
JSValueRef intrinsic_eval(Context const& context);

// A value kept alive across turns of the loop (a callback to call later, a promise to settle).
// It is made and destroyed on its runtime's thread (debug builds assert it); once the runtime is
// gone it releases nothing.
class Protected {
public:
    Protected() = default;
    Protected(JSContextRef ctx, JSValueRef value);
    Protected(Protected&& other) noexcept
        : m_value(std::exchange(other.m_value, nullptr))
        , m_runtime(std::exchange(other.m_runtime, nullptr))
    {
    }
    Protected& operator=(Protected&& other) noexcept;
    Protected(Protected const&) = delete;
    Protected& operator=(Protected const&) = delete;
    ~Protected() { reset(); }

    JSValueRef get() const { return m_value; }
    JSObjectRef object() const { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(m_value)); }
    explicit operator bool() const { return m_value != nullptr; }
    void reset();

private:
    JSValueRef m_value = nullptr;
    // The runtime whose engine protected the value (its private state; only compared).
    void const* m_runtime = nullptr;
};

// Builds a script array element by element. A value held only in a C++ container is invisible
// to the collector, which may run at any allocation: each element goes into the array, where
// the collector sees it, as soon as it is made, instead of gathering them first. The builder
// itself lives on the stack, where the collector finds the array.
class ArrayBuilder {
public:
    explicit ArrayBuilder(JSContextRef ctx)
        : m_ctx(ctx)
        , m_array(JSObjectMakeArray(ctx, 0, nullptr, nullptr))
    {
    }
    ArrayBuilder(ArrayBuilder const&) = delete;
    ArrayBuilder& operator=(ArrayBuilder const&) = delete;
    void push(JSValueRef value) { JSObjectSetPropertyAtIndex(m_ctx, m_array, m_size++, value, nullptr); }
    JSObjectRef array() const { return m_array; }
    // The element at `index` (below `size()`), as the array holds it.
    JSValueRef at(unsigned index) const { return JSObjectGetPropertyAtIndex(m_ctx, m_array, index, nullptr); }
    unsigned size() const { return m_size; }

private:
    JSContextRef m_ctx;
    JSObjectRef m_array;
    unsigned m_size = 0;
};

// Strings. Text is UTF-8 on our side and UTF-16 in the engine; invalid UTF-8 and lone
// surrogates become U+FFFD.
JSValueRef make_string(JSContextRef ctx, std::string_view text);
std::string string_from_js(JSStringRef string);
// The engine's string conversion (fails for symbols, or when toString throws).
std::expected<std::string, ScriptError> to_string(JSContextRef ctx, JSValueRef value);
// The same conversion for text that names something, a file above all: none when the string
// holds a lone surrogate, which the conversion above turns into U+FFFD, so that two different
// names would become one.
std::expected<std::optional<std::string>, ScriptError> to_well_formed_string(JSContextRef ctx, JSValueRef value);

// Properties and calls. A script exception becomes the error (ErrorKind::Thrown).
std::expected<JSValueRef, ScriptError> get_property(JSContextRef ctx, JSObjectRef object, std::string_view name);
// A member of an options object that is given: neither undefined nor null (a missing member
// reads as undefined). A getter that throws is the error.
std::expected<std::optional<JSValueRef>, ScriptError> get_given_property(
    JSContextRef ctx, JSObjectRef object, std::string_view name);
// The same for readers that treat a member whose getter throws as not given.
std::optional<JSValueRef> get_present_property(JSContextRef ctx, JSObjectRef object, std::string_view name);
// The text of an optional string member: none when it is not given (as `get_present_property`
// reads it); `NotAString` when it is given but is not a string, which the caller words as its
// own error.
struct NotAString { };
std::expected<std::optional<std::string>, NotAString> get_optional_string(
    JSContextRef ctx, JSObjectRef object, std::string_view name);
enum class PropertyFlags : unsigned {
    Default = kJSPropertyAttributeNone,          // writable, enumerable, configurable
    Hidden = kJSPropertyAttributeDontEnum,       // writable, configurable, not enumerable
    Fixed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, // the web's name/length
    Sealed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
};
std::expected<void, ScriptError> set_property(JSContextRef ctx, JSObjectRef object, std::string_view name,
    JSValueRef value, PropertyFlags flags = PropertyFlags::Default);
std::expected<JSValueRef, ScriptError> call_function(JSContextRef ctx, JSValueRef function, JSValueRef this_value,
    std::span<JSValueRef const> args);
// As call_function, with `answered` run on what the call answered inside the same entry into the
// engine, before the microtasks the call queued: a run that may be stopped drains them before its
// entry ends, and the engine reports there every promise rejected that nothing waits for, so a
// wait for the answer attaches in `answered`. It does not run when the call throws; when it ran,
// the call can fail all the same: a run stopped while its entry drains those microtasks.
std::expected<JSValueRef, ScriptError> call_function_answered(JSContextRef ctx, JSValueRef function, JSValueRef this_value,
    std::span<JSValueRef const> args, std::function<void(JSValueRef answer)> const& answered);
bool is_callable(JSContextRef ctx, JSValueRef value);
// Whether the value is a promise of this context's realm.
bool is_promise(JSContextRef ctx, JSValueRef value);

// JSON. `to_json` follows JSON.stringify for objects (toJSON, undefined members left out, a
// cycle is a TypeError) and maps a top-level undefined, function or symbol to null. Numbers
// that are whole and within ±(2^53 − 1) become integers, other finite numbers doubles, and
// non-finite ones null.
std::expected<json::Value, ScriptError> to_json(JSContextRef ctx, JSValueRef value);
// The engine's JSON.stringify text; none when it returns undefined (functions, symbols). A lone
// surrogate (half of a pair, as a cut string leaves it) is written as U+FFFD, as a UTF-8 encoder
// writes it: the engine writes it as an escape such as \ud83d, which names no character and
// makes every reader of UTF-8 JSON refuse the whole text.
std::expected<std::optional<std::string>, ScriptError> json_stringify(JSContextRef ctx, JSValueRef value);
// The same replacement in text that the engine's JSON.stringify wrote (a script's own call of it,
// handed over as a string): every surrogate escape there stands alone, since the engine writes a
// pair as its character.
void replace_lone_surrogate_escapes(std::string& json_text);
enum class BigIntegers : unsigned char {
    AsNumber, // like JSON.parse: the nearest double
    AsText,   // integers beyond ±(2^53 − 1) become their decimal text, so no digit is lost
};
JSValueRef from_json(JSContextRef ctx, json::Value const& value, BigIntegers big = BigIntegers::AsNumber);
// JSON text as a script value, as JSON.parse makes it (a key given twice keeps its last value),
// read by the project's reader and held to its nesting limit: the engine's own reader goes as
// deep as a peer's text does. None when the text is not one JSON value.
JSValueRef parse_json(JSContextRef ctx, std::string_view text);

// Errors. `make_error` builds the script value of a ScriptError (see error.h); its data keeps
// big integers as text. `error_from_exception` takes the snapshot of a thrown value.
JSValueRef make_error(JSContextRef ctx, ScriptError const& error);
ScriptError error_from_exception(JSContextRef ctx, JSValueRef thrown);

// Evaluation of a classic script; `url` names the source in stack traces.
std::expected<JSValueRef, ScriptError> evaluate(JSContextRef ctx, std::string_view source, std::string_view url = {});
using Settled = std::move_only_function<void(JSContextRef, std::expected<JSValueRef, ScriptError>)>;
// Evaluates, and when the completion value is a promise, waits for it through `await_value`.
void evaluate_async(JSContextRef ctx, std::string_view source, std::string_view url, Settled done);

// Native functions. The callback's result is the call's value; its error is thrown into the
// script. A C++ exception escaping the callback is caught and thrown as an internal Error.
struct CallArgs {
    JSContextRef ctx;
    JSObjectRef callee;
    JSObjectRef this_object;
    std::span<JSValueRef const> args;
    Context* context; // null only for contexts of another runtime

    // The argument at `index`, or undefined when the call passed fewer.
    JSValueRef arg(std::size_t index) const { return index < args.size() ? args[index] : JSValueMakeUndefined(ctx); }
};
using NativeFunction = std::move_only_function<std::expected<JSValueRef, ScriptError>(CallArgs const&)>;

// A function object with the given `name` and `length` (both non-writable and non-enumerable,
// as on the web) and Function.prototype as its prototype. It is not a constructor.
JSObjectRef make_function(JSContextRef ctx, std::string_view name, unsigned length, NativeFunction body);
// Defines `make_function(...)` as the property `name` of `target`.
std::expected<JSObjectRef, ScriptError> define_function(JSContextRef ctx, JSObjectRef target, std::string_view name,
    unsigned length, NativeFunction body, PropertyFlags flags = PropertyFlags::Default);

// Values an object holds for native code, out of every script's sight and reach. The collector
// follows them from the object for as long as the object lives, so objects that reach one another
// only through them (a handle and its peer, a port and its listeners, a method and its object)
// are collected together once scripts let go of them; a Protected is a root, and keeps what it
// holds, and all that reaches, for the life of the context. A value set again replaces the last.
std::expected<void, ScriptError> set_hidden(JSContextRef ctx, JSObjectRef owner, std::string_view name, JSValueRef value);
// The value, or null when none is set.
JSValueRef get_hidden(JSContextRef ctx, JSObjectRef owner, std::string_view name);
void delete_hidden(JSContextRef ctx, JSObjectRef owner, std::string_view name);

// A function defined as the property `name` of `owner` that gets `owner` however it is called
// (detached too): the function holds its owner as a hidden value, so the two are collected
// together, where a body capturing a Protected of its owner would keep both for ever.
using OwnedBody = std::move_only_function<std::expected<JSValueRef, ScriptError>(CallArgs const&, JSObjectRef owner)>;
std::expected<JSObjectRef, ScriptError> define_owned_function(JSContextRef ctx, JSObjectRef owner, std::string_view name,
    unsigned length, OwnedBody body, PropertyFlags flags = PropertyFlags::Default);
// The owner of such a function, or null.
JSObjectRef function_owner(JSContextRef ctx, JSObjectRef function);

// Holds the engine's lock for a stretch of many engine calls from native code (a context's
// whole API being defined). Every call of the engine's interface takes and releases that lock,
// and the outermost release also runs the engine's microtask checkpoint; while a hold lasts each
// call only counts a nested lock, and the checkpoint runs once, when the hold ends. Nothing else
// changes: what the calls do, and which microtasks run, are the same. Holds nest; made and ended
// on the context's runtime thread.
class EngineHold {
public:
    explicit EngineHold(JSContextRef ctx);
    ~EngineHold();
    EngineHold(EngineHold const&) = delete;
    EngineHold& operator=(EngineHold const&) = delete;

private:
    JSContextRef m_ctx;
};

// Native classes: a constructor whose instances carry a NativeObject. Classes are registered
// per context by name.
class NativeObject {
public:
    virtual ~NativeObject() = default;
};
using NativeConstructor
    = std::move_only_function<std::expected<std::unique_ptr<NativeObject>, ScriptError>(CallArgs const&)>;
struct ClassOptions {
    std::string name;
    unsigned length = 0;
    // Runs for `new Name(...)`. Without it the constructor throws TypeError "Illegal
    // constructor" and instances come only from `make_instance`.
    NativeConstructor construct;
    // Whether the constructor becomes a global property of that name.
    bool expose = true;
};
struct ClassHandle {
    JSObjectRef constructor;
    JSObjectRef prototype;
};
// Defines the class (prototype with Symbol.toStringTag, constructor with `prototype` and
// `name`). A second definition of the same name in one context fails.
std::expected<ClassHandle, ScriptError> define_class(JSContextRef ctx, ClassOptions options);
std::optional<ClassHandle> find_class(JSContextRef ctx, std::string_view name);
std::expected<JSObjectRef, ScriptError> make_instance(JSContextRef ctx, std::string_view class_name,
    std::unique_ptr<NativeObject> object);
// The native object of an instance of that class, or null for any other value.
NativeObject* native_object(JSContextRef ctx, JSValueRef value, std::string_view class_name);
template<typename T>
T* native_cast(JSContextRef ctx, JSValueRef value, std::string_view class_name)
{
    return dynamic_cast<T*>(native_object(ctx, value, class_name));
}

// Promises made by native code and settled later.
class Deferred {
public:
    // A pending promise and its settler.
    static std::expected<std::pair<JSObjectRef, Deferred>, ScriptError> create(JSContextRef ctx);

    Deferred(Deferred&&) noexcept;
    Deferred& operator=(Deferred&&) noexcept;
    Deferred(Deferred const&) = delete;
    Deferred& operator=(Deferred const&) = delete;
    // Dropping an unsettled Deferred rejects its promise with an Error ("native operation was
    // dropped before it settled"), so a script never waits for ever on abandoned work.
    ~Deferred();

    // Runtime thread only.
    void resolve(JSValueRef value);
    void reject_value(JSValueRef value);
    // Any thread: from another thread the settlement is posted to the runtime's loop. Each
    // Deferred settles at most once; after the context's shutdown settling does nothing.
    void resolve_json(json::Value value);
    void resolve_undefined();
    void reject(ScriptError error);

    struct State;

private:
    explicit Deferred(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Hands work from other threads to a context's thread: each posted task runs there, inside a
// script run, with the context's global context, unless the context has shut down first (the
// task is then dropped uncalled, on the context's thread, or at once when the loop is closed).
class ContextPoster {
public:
    using Task = std::move_only_function<void(JSContextRef)>;
    static std::expected<ContextPoster, ScriptError> create(JSContextRef ctx);
    // Any thread; false when the task was dropped at once.
    bool post(Task task) const;

    struct State;

private:
    explicit ContextPoster(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Waits for `value` (a promise, a thenable or any other value) to settle, the way `await` does,
// and then calls `done` with the value or the rejection (ErrorKind::Thrown). `done` runs from
// the engine's microtask queue, possibly before this returns; it is destroyed uncalled when the
// context shuts down first.
void await_value(JSContextRef ctx, JSValueRef value, Settled done);

}
