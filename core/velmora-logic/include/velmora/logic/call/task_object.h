#pragma once

// Task objects: what a script API that starts a long operation (a download, an upload, a video
// compression, a host update) returns instead of a bare promise. A task has `result`, a
// promise of the outcome; the operation's control methods (`pause`, `resume`, `cancel`, ...);
// and `progress`, an async-iterable stream of progress events with exactly one reader. An
// optional AbortSignal cancels the operation through the task's `cancel`.
//
//     auto task = VELMORA_TRY(create_task(ctx, iterator, promise, { "pause", "resume", "cancel" }));
//     VELMORA_TRY_VOID(bind_abort_signal(ctx, signal, task));
//
// Everything here runs on the thread of the context's runtime.

#include <velmora/script/engine/engine.h>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace velmora::logic::task_object {

// Builds the task from the caller's progress iterator (an object with `next` and `return`
// that also carries the control methods) and the result value. The named control methods are
// moved from the iterator onto the task, in the order given.
std::expected<JSObjectRef, script::ScriptError> create_task(JSContextRef ctx, JSObjectRef progress_iterator,
    JSValueRef result, std::vector<std::string_view> const& control_methods);

// Callers check a signal while reading their options, before any work starts: nothing, or an
// object with a boolean `aborted` and callable `addEventListener` and `removeEventListener`;
// anything else is E_INVALID_ARG "signal must be an AbortSignal".
std::expected<void, script::ScriptError> validate_abort_signal(JSContextRef ctx, JSValueRef signal);

// Makes an abort of the signal call the task's `cancel` once. An already aborted signal
// cancels at once, during the binding. The listener goes when `result` settles either way.
// A null or undefined signal binds nothing.
std::expected<void, script::ScriptError> bind_abort_signal(JSContextRef ctx, JSValueRef signal, JSObjectRef task);

}
