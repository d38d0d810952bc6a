/*
 * Builds script errors and renders them as text; the other factories start from of_class and then
 * set a code or a kind.
 */
#include <velmora/script/error.h>

namespace velmora::script {

// A thrown primitive reads as its own text, so a thrown 5 gives "5". Otherwise name and message
// are joined, as in "TypeError: bad", and an empty part is dropped along with the colon.
std::string ScriptError::text() const
{
    if (thrown && thrown->type != ThrownValue::Type::Object)
        return thrown->text;
    if (name.empty())
        return message;
    if (message.empty())
        return name;
    return name + ": " + message;
}

ScriptError ScriptError::of_class(std::string_view name, std::string message)
{
    ScriptError error;
    error.name = std::string(name);
    error.message = std::move(message);
    return error;
}

ScriptError ScriptError::with_code(std::string_view code, std::string message)
{
    ScriptError error = of_class("Error", std::move(message));
    error.code = std::string(code);
    return error;
}

ScriptError ScriptError::terminated()
{
    ScriptError error = of_class("Error", "script execution was terminated");
    error.kind = ErrorKind::Terminated;
    return error;
}

ScriptError ScriptError::context_closed()
{
    ScriptError error = of_class("Error", "script context is closed");
    error.kind = ErrorKind::ContextClosed;
    return error;
}

}
