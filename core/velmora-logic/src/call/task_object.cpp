/*
 * Builds the script object that stands for a running task and ties it to an AbortSignal.
 * create_task moves the control methods from the progress iterator to a new object, next to the
 * result and a progress holder that gives the iterator out once. bind_abort_signal reads `cancel`
 * and `result` back from such an object, so with a signal present it needs a task built with
 * `cancel` among its control methods. validate_abort_signal needs no task and can therefore run
 * before one exists.
 */
#include <velmora/logic/call/task_object.h>

#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>

#include <fmt/format.h>

#include <array>
#include <memory>

namespace velmora::logic::task_object {

namespace {

using script::ScriptError;

constexpr std::string_view SINGLE_CONSUMER
    = "Task progress has one consumer; create a single observer and share its state";
constexpr std::string_view NOT_A_SIGNAL = "signal must be an AbortSignal";

bool is_absent(JSContextRef ctx, JSValueRef value)
{
    return !value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value);
}

std::expected<JSObjectRef, ScriptError> read_object(JSContextRef ctx, JSValueRef holder, std::string_view name)
{
    // After this check the conversion cannot throw, since an object converts to itself, so passing
    // no exception slot loses nothing.
    if (!JSValueIsObject(ctx, holder))
        return std::unexpected(ScriptError::type_error(fmt::format("cannot read {} of a non-object", name)));
    auto value = VELMORA_TRY(script::get_property(ctx, JSValueToObject(ctx, holder, nullptr), name));
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(ScriptError::type_error(fmt::format("{} is not an object", name)));
    return JSValueToObject(ctx, value, nullptr);
}

// Functions are objects, so reading through read_object drops no callable, but it decides the
// message: a missing `cancel` reads as undefined and gives "cancel is not an object", while
// `cancel: {}` gives "cancel is not a function".
std::expected<JSObjectRef, ScriptError> read_function(JSContextRef ctx, JSValueRef holder, std::string_view name)
{
    auto object = read_object(ctx, holder, name);
    if (!object)
        return object;
    if (!script::is_callable(ctx, *object))
        return std::unexpected(ScriptError::type_error(fmt::format("{} is not a function", name)));
    return object;
}

std::expected<void, ScriptError> delete_property(JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    JSValueRef exception = nullptr;
    // The copy supplies the terminating null that a string_view does not promise. The key is
    // released before the outcome is examined, so no error return can leak it.
    auto* key = JSStringCreateWithUTF8CString(std::string(name).c_str());
    bool const deleted = JSObjectDeleteProperty(ctx, object, key, &exception);
    JSStringRelease(key);
    if (exception)
        return std::unexpected(script::error_from_exception(ctx, exception));
    // False without an exception means that the property refuses deletion, for example because it
    // is not configurable.
    if (!deleted)
        return std::unexpected(ScriptError::type_error(fmt::format("cannot delete {}", name)));
    return {};
}

// `for await` looks up the engine's own well-known symbol; a new symbol with the same description
// would not match it. It is therefore read from the global `Symbol`, which script can replace,
// hence the checks.
std::expected<JSValueRef, ScriptError> async_iterator_symbol(JSContextRef ctx)
{
    auto symbol = VELMORA_TRY(read_object(ctx, JSContextGetGlobalObject(ctx), "Symbol"));
    auto key = VELMORA_TRY(script::get_property(ctx, symbol, "asyncIterator"));
    if (!JSValueIsSymbol(ctx, key))
        return std::unexpected(ScriptError::type_error("Symbol.asyncIterator is missing"));
    return key;
}

std::expected<void, ScriptError> set_by_key(JSContextRef ctx, JSObjectRef object, JSValueRef key, JSValueRef value)
{
    JSValueRef exception = nullptr;
    JSObjectSetPropertyForKey(ctx, object, key, value, kJSPropertyAttributeNone, &exception);
    if (exception)
        return std::unexpected(script::error_from_exception(ctx, exception));
    return {};
}

// Calls the task's `cancel`; a rejected cancellation is swallowed, since the abort has
// nobody to report it to.
std::expected<JSValueRef, ScriptError> run_cancel(JSContextRef ctx, JSValueRef cancel)
{
    auto returned = script::call_function(ctx, cancel, nullptr, {});
    // Only a rejection that comes through the returned promise is swallowed; a throw from `cancel`
    // itself goes back to the caller.
    VELMORA_TRY_VOID(returned);
    // A cancel that answers without a promise has still cancelled: there is nothing to
    // swallow, and reporting the abort as failed would be wrong.
    if (!JSValueIsObject(ctx, *returned))
        return JSValueMakeUndefined(ctx);
    auto object = JSValueToObject(ctx, *returned, nullptr);
    auto catch_fn = VELMORA_TRY(script::get_property(ctx, object, "catch"));
    if (!script::is_callable(ctx, catch_fn))
        return JSValueMakeUndefined(ctx);
    // Returning undefined fulfils the promise that `catch` creates, so the swallowed rejection
    // does not reappear there as an unhandled one.
    JSObjectRef ignore = script::make_function(ctx, "", 1, [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return JSValueMakeUndefined(call.ctx);
    });
    std::array<JSValueRef, 1> args { ignore };
    VELMORA_TRY_VOID(script::call_function(ctx, catch_fn, object, args));
    return JSValueMakeUndefined(ctx);
}

}

// Changes `progress_iterator`: each control method is read, copied to the task and then deleted
// from the iterator, so whoever iterates gets no controls with it. The first failure ends the
// call, with the names before it already moved.
std::expected<JSObjectRef, ScriptError> create_task(JSContextRef ctx, JSObjectRef progress_iterator,
    JSValueRef result, std::vector<std::string_view> const& control_methods)
{
    JSObjectRef task = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, task, "result", result));
    for (auto name : control_methods) {
        auto method = VELMORA_TRY(read_function(ctx, progress_iterator, name));
        VELMORA_TRY_VOID(script::set_property(ctx, task, name, method));
        VELMORA_TRY_VOID(delete_property(ctx, progress_iterator, name));
    }

    JSObjectRef holder = JSObjectMake(ctx, nullptr, nullptr);
    auto key = VELMORA_TRY(async_iterator_symbol(ctx));
    // The stream has one reader: a second `for await` over `progress`, even after the first
    // loop ended, would otherwise share an iterator whose events the first reader consumes.
    auto taken = std::make_shared<bool>(false);
    // The garbage collector does not see references held in a C++ closure, so the iterator is
    // protected for as long as the function that hands it out exists.
    auto iterator = std::make_shared<script::Protected>(ctx, progress_iterator);
    JSObjectRef hand_out = script::make_function(ctx, "[Symbol.asyncIterator]", 0,
        [taken, iterator](script::CallArgs const&) -> std::expected<JSValueRef, ScriptError> {
            // The flag is read and set in one step and never reset: the first call sees false and
            // gets the iterator, and later calls see true and are refused. It is shared, so copies
            // of the closure count as one.
            if (std::exchange(*taken, true))
                return std::unexpected(i18n::plain_error(i18n::E_INVALID_STATE, std::string(SINGLE_CONSUMER)));
            return iterator->get();
        });
    VELMORA_TRY_VOID(set_by_key(ctx, holder, key, hand_out));
    VELMORA_TRY_VOID(script::set_property(ctx, task, "progress", holder));
    return task;
}

// An absent signal is valid. A getter that throws is answered with the same refusal as a wrong
// type, so its own exception is not passed on.
std::expected<void, ScriptError> validate_abort_signal(JSContextRef ctx, JSValueRef signal)
{
    if (is_absent(ctx, signal))
        return {};
    auto const refused = [] { return std::unexpected(i18n::plain_error(i18n::E_INVALID_ARG, std::string(NOT_A_SIGNAL))); };
    if (!JSValueIsObject(ctx, signal))
        return refused();
    auto object = JSValueToObject(ctx, signal, nullptr);
    auto aborted = script::get_property(ctx, object, "aborted");
    // Only a real boolean will do: `{ aborted: 0 }` is refused, although 0 would convert to false.
    if (!aborted || !JSValueIsBoolean(ctx, *aborted))
        return refused();
    for (auto name : { "addEventListener", "removeEventListener" }) {
        auto member = script::get_property(ctx, object, name);
        if (!member || !script::is_callable(ctx, *member))
            return refused();
    }
    return {};
}

std::expected<void, ScriptError> bind_abort_signal(JSContextRef ctx, JSValueRef signal, JSObjectRef task)
{
    if (is_absent(ctx, signal))
        return {};
    // Read once, up front: script that later replaces `task.cancel` does not change what an abort
    // calls.
    auto cancel = VELMORA_TRY(read_function(ctx, task, "cancel"));
    auto cancel_ref = std::make_shared<script::Protected>(ctx, cancel);
    JSObjectRef on_abort = script::make_function(ctx, "", 0,
        [cancel_ref](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            return run_cancel(call.ctx, cancel_ref->get());
        });

    if (!JSValueIsObject(ctx, signal))
        return std::unexpected(ScriptError::type_error("signal is not an object"));
    JSObjectRef signal_object = JSValueToObject(ctx, signal, nullptr);
    auto aborted = VELMORA_TRY(script::get_property(ctx, signal_object, "aborted"));
    // A signal that has already aborted does not fire "abort" again, so a listener would never
    // run; the task is cancelled at once and nothing is attached.
    if (JSValueToBoolean(ctx, aborted)) {
        VELMORA_TRY_VOID(run_cancel(ctx, cancel));
        return {};
    }

    auto add = VELMORA_TRY(read_function(ctx, signal_object, "addEventListener"));
    JSObjectRef options = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, options, "once", JSValueMakeBoolean(ctx, true)));
    std::array<JSValueRef, 3> add_args { script::make_string(ctx, "abort"), on_abort, options };
    VELMORA_TRY_VOID(script::call_function(ctx, add, signal_object, add_args));

    auto signal_ref = std::make_shared<script::Protected>(ctx, signal_object);
    auto handler_ref = std::make_shared<script::Protected>(ctx, on_abort);
    // Detaches the listener once the task has settled, so that a long-lived signal does not keep
    // handlers of finished tasks. If the abort came first, `once` has already removed the handler
    // and this removal finds nothing, which the DOM permits.
    JSObjectRef clean_up = script::make_function(ctx, "", 0,
        [signal_ref, handler_ref](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            auto remove = VELMORA_TRY(read_function(call.ctx, signal_ref->get(), "removeEventListener"));
            // Removal matches by function identity, so this must be the very object that was given
            // to addEventListener.
            std::array<JSValueRef, 2> args { script::make_string(call.ctx, "abort"), handler_ref->get() };
            VELMORA_TRY_VOID(script::call_function(call.ctx, remove, signal_ref->object(), args));
            return JSValueMakeUndefined(call.ctx);
        });

    auto result = VELMORA_TRY(read_object(ctx, task, "result"));
    auto then = VELMORA_TRY(read_function(ctx, result, "then"));
    // The same function serves fulfilment and rejection, so the listener goes either way.
    std::array<JSValueRef, 2> then_args { clean_up, clean_up };
    VELMORA_TRY_VOID(script::call_function(ctx, then, result, then_args));
    return {};
}

}
