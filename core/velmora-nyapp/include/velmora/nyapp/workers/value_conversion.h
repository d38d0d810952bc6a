#pragma once

// Conversions between the script runtime and the mini-app runtime: script values to JSON text,
// JSON text to script values, script-runtime errors to NyAppError and back, and the evaluation
// of a snippet in an app's logic context with its JSON result. All of it runs on the thread of
// the context's runtime (the app's logic worker).

#include <velmora/json/value.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/script/engine/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The engine's handle types, as its C API declares them; spelled out so that this header does
// not pull the engine in.
typedef const struct OpaqueJSContext* JSContextRef;
typedef const struct OpaqueJSValue* JSValueRef;

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

class ContextTask;

// A script value as JSON text: undefined and null (and symbols, big integers) "null"; numbers in
// the JSON writer's form (42 is "42.0"), non-finite ones a Runtime error "eval returned invalid
// number"; strings as JSON literals; objects through the engine's JSON.stringify ("null" when it
// gives no text), whose exception becomes the general conversion below.
std::expected<std::string, NyAppError> js_value_to_json_string(JSContextRef ctx, JSValueRef value);

// A script value as JSON text for a page's view, where a value without a faithful JSON form is
// a failure rather than a quiet null: undefined and null "null"; numbers as above, NaN and the
// infinities failing with "Invalid number"; strings as JSON literals; objects (arrays included)
// through the engine's JSON.stringify, failing with the engine's error text when it throws and
// with "JSON.stringify did not return a string" for a function or an object whose toJSON gives
// nothing; symbols and big integers fail with "Unsupported JS return type". A failure is the
// message of a BRIDGE_INTERNAL_ERROR.
std::expected<std::string, std::string> js_value_to_json_str(JSContextRef ctx, JSValueRef value);

// The general conversion: a thrown script value becomes ScriptRuntime with the error's display
// text; a native error with a code becomes ScriptRuntimeHost {code, message, data}; anything
// else ScriptRuntime with its text.
NyAppError nyapp_error_from_script_runtime_error(script::ScriptError const& error);

// An error thrown by evaluated script, read as the evaluation reports it: a thrown string is
// ScriptRuntime with that text; an object with a readable message gives "{name}: {message}"
// (name "Error" when unreadable) as ScriptRuntimeHost when it also has a readable `code` (with
// its non-null `data`), else as ScriptRuntime; everything else the general conversion.
NyAppError eval_error_from_runtime_error(script::ScriptError const& error);

// Where a thrown error came from, " at {file}:{line}:{column}", for a log line: the innermost
// frame of its stack ("function@file:line:column") that is no native code. Empty without one.
std::string script_error_place(script::ScriptError const& error);

// The host error form shared with the package layer, and back into a script error: a host error
// keeps its code, message and data; any other failure travels as its text.
ScriptError to_host_script_error(script::ScriptError const& error);
script::ScriptError to_script_error(ScriptError const& error);
ErrorData error_data_from_json(json::Value const& value);

// Evaluates a snippet in the logic context and calls `done` with the JSON text of its value:
// first as an expression ("(async () => { return await eval(<snippet as a JSON literal>); })()"),
// and, when that is a SyntaxError and the snippet looks like statements (it starts with
// return/const/let/var/if/for/while/try/await, or has a semicolon), once more as the body of an
// async function, whose `return` gives the value. `done` may run before this returns; it is
// dropped uncalled when the context shuts down first.
//
// A snippet that is only a call of a name with JSON arguments (`f(17)`, `show("a", [1], {})`,
// see `is_plain_call`) is not compiled as a new script: the name's value is called with the
// arguments made from their JSON, with the same answer, errors and effects as the evaluation.
using EvalDone = std::move_only_function<void(std::expected<std::string, NyAppError>)>;
void eval_logic_script_inner(script::Context& context, std::string_view source, EvalDone done);
// The same evaluation with every snippet compiled as text, plain calls too: what the call of a
// plain call must equal.
void eval_logic_script_as_text(script::Context& context, std::string_view source, EvalDone done);
// Whether the evaluation calls the snippet without compiling it: a name that is no reserved
// word nor `eval`, `undefined` or `arguments`, then up to 8 JSON values in parentheses, with
// JSON white space around the parts; not for an object key "__proto__", an escaped key, or a
// string holding U+2028 or U+2029.
bool is_plain_call(std::string_view source);

// The evaluation of an EvalAppService request, as a context task runs it: evaluates `script` in
// the task's context and answers unless the task was aborted meanwhile (the requester then sees
// its reply channel close). Has the shape of the worker pool's evaluator.
void evaluate_for_task(std::shared_ptr<ContextTask> const& task, std::string script,
    std::move_only_function<void(std::expected<std::string, NyAppError>)> answer);

}
