#pragma once

// The script runtime's error: where a failure came from, and a snapshot of a value script code
// threw.

#include <velmora/json/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::script {

// Where an error came from. Callers that map script failures onto their own error types need
// to tell a value thrown by script code apart from the runtime refusing or stopping the work.
enum class ErrorKind : unsigned char {
    Native,        // built by host code: a native function's failure, or a runtime fault
    Thrown,        // script code threw this value, or a promise was rejected with it
    Terminated,    // a termination request stopped the running script
    ContextClosed, // the context was shut down before the work could run or finish
};

// A snapshot of a value that script code threw, taken on the thread that caught it so that the
// error can travel as plain data. Object properties are read the way script reads them
// (inherited ones included) and converted with the engine's string conversion.
struct ThrownValue {
    enum class Type : unsigned char { Undefined, Null, Boolean, Number, String, Symbol, BigInt, Object };
    Type type = Type::Undefined;
    // The engine's string conversion of the value ("[object Object]", "TypeError: x", ...).
    std::string text;
    // For objects: `name`, `message` and `code` when the property exists and reads as text.
    std::optional<std::string> name;
    std::optional<std::string> message;
    std::optional<std::string> code;
    // For objects: `data` as JSON; null when it is missing, null, undefined or not convertible.
    std::shared_ptr<json::Value const> data;
};

// The error type of the script runtime, and the native form of a script `Error`. Turning it
// into a script value builds an instance of the global constructor `name` with `message`, and
// gives it non-enumerable `name` and `code` and an enumerable `data`; a thrown script error
// comes back with the same fields, so the conversion round-trips.
struct ScriptError {
    ErrorKind kind = ErrorKind::Native;
    std::string name = "Error";
    std::string message;
    std::optional<std::string> code;
    // Null when the error carries no data; shared and immutable so that errors copy cheaply.
    std::shared_ptr<json::Value const> data;
    std::string stack;
    // Set exactly when kind is Thrown.
    std::optional<ThrownValue> thrown;

    // "name: message", as the script's Error.prototype.toString shows it; a thrown value that
    // is not an object shows as its string conversion. A thrown value with no text of its own
    // (undefined, null, an empty string, an object with neither name nor message) shows as
    // NO_TEXT.
    std::string text() const;
    static constexpr std::string_view NO_TEXT = "JavaScript threw a value";

    // An error of the given script class (an "Error", "TypeError", ... constructor name).
    static ScriptError of_class(std::string_view name, std::string message);
    static ScriptError error(std::string message) { return of_class("Error", std::move(message)); }
    static ScriptError type_error(std::string message) { return of_class("TypeError", std::move(message)); }
    static ScriptError range_error(std::string message) { return of_class("RangeError", std::move(message)); }
    // A plain host error: name "Error", the kind text as `code`, no data.
    static ScriptError with_code(std::string_view code, std::string message);
    static ScriptError terminated();
    static ScriptError context_closed();
};

}
