/*
 * Builds script errors and renders them as text. The other factories start from of_class and add a
 * code or a kind, which a caller can test without parsing the message.
 */
#include <velmora/script/engine/error.h>

namespace velmora::script {

std::string ScriptError::text() const
{
    if (thrown) {
        // A value with nothing to read, such as `throw undefined` or `throw {}`, still says
        // what happened rather than showing an empty text or a made-up class name.
        bool const silent = thrown->type == ThrownValue::Type::Object ? !thrown->name && !thrown->message
                                                                      : thrown->type == ThrownValue::Type::Undefined
                || thrown->type == ThrownValue::Type::Null || thrown->text.empty();
        if (silent)
            return std::string(NO_TEXT);
        // A thrown object that has a name or a message is described by the error's own fields
        // below; any other value is shown as its text alone, with no class name in front.
        if (thrown->type != ThrownValue::Type::Object)
            return thrown->text;
    }
    if (name.empty())
        return message;
    if (message.empty())
        return name;
    // "TypeError" and "x is not set" give "TypeError: x is not set"; the returns above keep a
    // missing part from leaving a stray colon.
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
