#include <velmora/nyapp/workers/value_conversion.h>

#include <velmora/base/strings.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora::nyapp {

namespace {

// The JSON text of a value whose type the caller has already asked the engine for.
std::expected<std::string, NyAppError> json_text_of(JSContextRef ctx, JSValueRef value, JSType type);

NyAppError json_writer_error(std::string what) { return NyAppError::bridge("JSON Processing Error: " + std::move(what)); }

// Keywords that mark a snippet as statements rather than an expression, tested in this order.
constexpr std::array<std::string_view, 10> STATEMENT_STARTS
    = { "return", "const ", "let ", "var ", "if ", "for ", "while ", "try ", "await ", "await(" };

bool looks_like_statements(std::string_view source)
{
    auto const start = source.find_first_not_of(" \t\n\r\f\v");
    auto const trimmed = start == std::string_view::npos ? std::string_view() : source.substr(start);
    for (auto keyword : STATEMENT_STARTS)
        if (trimmed.starts_with(keyword))
            return true;
    return source.find(';') != std::string_view::npos;
}

bool is_syntax_error(script::ScriptError const& error)
{
    return error.kind == script::ErrorKind::Thrown && error.thrown && error.thrown->type == script::ThrownValue::Type::Object
        && error.thrown->name == "SyntaxError";
}

// The expression form of an evaluation, compiled once per context: a function made by a script
// of its own at the top level, so that the snippet, evaluated by a direct `eval` in a fresh arrow
// function, sees what a new top-level program "(async () => { return await eval(...); })()"
// would: the global `this`, no `arguments`, its `var`s local to that call, `await` no keyword.
// The snippet reaches it through the one parameter, named `undefined` after the global it
// shadows; the parameter is reset to undefined before the snippet runs, so the name reads as it
// does at the top level.
//
// The function itself is not async: the snippet's value comes back from the call, and only a
// value that `await` could adopt (an object) is awaited afterwards, the way `await` resolves it.
// A primitive is what the awaited form would give one microtask later, and the engine drains
// the snippet's own microtasks before the call returns, so the answer is the same without a
// promise, a reaction and two more entries into the engine.
constexpr char const* EXPRESSION_FORM = "(undefined) => eval([undefined, undefined = void 0][0])";

class ExpressionEvaluator final : public script::ContextService {
public:
    script::Protected function;
    // The script string of the last short snippet: a caller that polls sends the same one
    // again and again, and it then reaches the function without a new engine string.
    static constexpr std::size_t MAX_KEPT_SOURCE = 4096;
    std::string last_source;
    script::Protected last_argument;

    JSValueRef argument(JSContextRef ctx, std::string_view source)
    {
        if (last_argument && source == last_source)
            return last_argument.get();
        JSValueRef const made = script::make_string(ctx, source);
        if (source.size() > MAX_KEPT_SOURCE)
            return made;
        last_source.assign(source);
        last_argument = script::Protected(ctx, made);
        return made;
    }
};

std::expected<ExpressionEvaluator*, script::ScriptError> expression_evaluator(script::Context& context)
{
    if (context.is_shutting_down())
        return std::unexpected(script::ScriptError::context_closed());
    if (auto made = context.service<ExpressionEvaluator>())
        return made.get();
    auto const ctx = script::global_context(context);
    auto function = script::evaluate(ctx, EXPRESSION_FORM);
    if (!function)
        return std::unexpected(std::move(function).error());
    auto made = std::make_shared<ExpressionEvaluator>();
    made->function = script::Protected(ctx, *function);
    if (!context.set_service(made))
        return std::unexpected(script::ScriptError::context_closed());
    // The context's services keep it until the context ends.
    return made.get();
}

void finish(JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result, EvalDone& done)
{
    if (result)
        done(js_value_to_json_string(ctx, *result));
    else
        done(std::unexpected(eval_error_from_runtime_error(result.error())));
}

}

std::expected<std::string, NyAppError> js_value_to_json_string(JSContextRef ctx, JSValueRef value)
{
    return json_text_of(ctx, value, JSValueGetType(ctx, value));
}

namespace {

std::expected<std::string, NyAppError> json_text_of(JSContextRef ctx, JSValueRef value, JSType type)
{
    switch (type) {
    case kJSTypeUndefined:
    case kJSTypeNull:
        return "null";
    case kJSTypeBoolean:
        return JSValueToBoolean(ctx, value) ? "true" : "false";
    case kJSTypeNumber: {
        JSValueRef exception = nullptr;
        double const number = JSValueToNumber(ctx, value, &exception);
        if (exception)
            return std::unexpected(nyapp_error_from_script_runtime_error(script::error_from_exception(ctx, exception)));
        if (!std::isfinite(number))
            return std::unexpected(NyAppError::runtime("eval returned invalid number"));
        // What the JSON writer gives for a finite double.
        return json::format_float(number);
    }
    case kJSTypeString: {
        auto text = script::to_string(ctx, value);
        if (!text)
            return std::unexpected(nyapp_error_from_script_runtime_error(text.error()));
        // The engine's text is whole UTF-8 (a lone surrogate reads as U+FFFD), which the
        // project's writer escapes as the JSON writer does, in one pass and without a value.
        std::string literal;
        literal.reserve(text->size() + 2);
        if (json::append_string(literal, *text))
            return literal;
        try {
            return json::Value(std::move(*text)).dump();
        } catch (nlohmann::json::exception const& error) {
            return std::unexpected(json_writer_error(error.what()));
        }
    }
    case kJSTypeObject: {
        auto text = script::json_stringify(ctx, value);
        if (!text)
            return std::unexpected(nyapp_error_from_script_runtime_error(text.error()));
        // A function, or an object whose toJSON gives undefined, has no JSON form; callers
        // expect JSON text, so it reads as null.
        return text->value_or("null");
    }
    default:
        return "null";
    }
}

}

std::expected<std::string, std::string> js_value_to_json_str(JSContextRef ctx, JSValueRef value)
{
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
        return "null";
    case kJSTypeBoolean:
        return JSValueToBoolean(ctx, value) ? "true" : "false";
    case kJSTypeNumber: {
        double const number = JSValueToNumber(ctx, value, nullptr);
        if (!std::isfinite(number))
            return std::unexpected(std::string("Invalid number"));
        return json::format_float(number);
    }
    case kJSTypeString: {
        auto text = script::to_string(ctx, value);
        if (!text)
            return std::unexpected(text.error().text());
        try {
            return json::Value(std::move(*text)).dump();
        } catch (nlohmann::json::exception const& error) {
            return std::unexpected(json_writer_error(error.what()).to_string());
        }
    }
    case kJSTypeObject: {
        auto text = script::json_stringify(ctx, value);
        if (!text)
            return std::unexpected(text.error().text());
        if (!*text)
            return std::unexpected(std::string("JSON.stringify did not return a string"));
        return std::move(**text);
    }
    default:
        return std::unexpected(std::string("Unsupported JS return type"));
    }
}

JSValueRef json_text_to_js_value(JSContextRef ctx, std::string_view text)
{
    JSStringRef string = JSStringCreateWithUTF8CString(std::string(text).c_str());
    JSValueRef value = JSValueMakeFromJSONString(ctx, string);
    JSStringRelease(string);
    return value;
}

NyAppError nyapp_error_from_script_runtime_error(script::ScriptError const& error)
{
    return NyAppError::from(to_host_script_error(error));
}

NyAppError eval_error_from_runtime_error(script::ScriptError const& error)
{
    // The error carries the snapshot of the thrown value, taken the way script reads it: a
    // property that exists reads as its string conversion, inherited ones included.
    if (error.kind != script::ErrorKind::Thrown || !error.thrown)
        return nyapp_error_from_script_runtime_error(error);
    auto const& thrown = *error.thrown;
    if (thrown.type == script::ThrownValue::Type::String)
        return NyAppError(NyAppError::Kind::ScriptRuntime, thrown.text);
    if (thrown.type != script::ThrownValue::Type::Object || !thrown.message)
        return nyapp_error_from_script_runtime_error(error);
    auto message = thrown.name.value_or("Error") + ": " + *thrown.message;
    if (!thrown.code)
        return NyAppError(NyAppError::Kind::ScriptRuntime, std::move(message));
    std::optional<json::Value> data;
    if (thrown.data && !thrown.data->is_null())
        data = *thrown.data;
    return NyAppError::script_runtime_host(*thrown.code, std::move(message), std::move(data));
}

ScriptError to_host_script_error(script::ScriptError const& error)
{
    if (error.kind == script::ErrorKind::Native && error.code) {
        std::optional<ErrorData> data;
        if (error.data)
            data = error_data_from_json(*error.data);
        return ScriptError { ScriptError::Host { *error.code, error.message, std::move(data) } };
    }
    return ScriptError { ScriptError::Other { error.text() } };
}

script::ScriptError to_script_error(ScriptError const& error)
{
    if (auto const* host = std::get_if<ScriptError::Host>(&error.value)) {
        auto converted = script::ScriptError::with_code(host->code, host->message);
        if (host->data)
            converted.data = std::make_shared<json::Value const>(error_data_to_json(*host->data));
        return converted;
    }
    return script::ScriptError::error(std::get<ScriptError::Other>(error.value).text);
}

ErrorData error_data_from_json(json::Value const& value)
{
    switch (value.type()) {
    case json::Value::value_t::boolean: return { value.get<bool>() };
    case json::Value::value_t::string: return { value.get<std::string>() };
    case json::Value::value_t::number_integer: return { value.get<std::int64_t>() };
    case json::Value::value_t::number_unsigned: {
        // The reader keeps every non-negative integer unsigned; only one past the signed range
        // stays so.
        auto const number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return { static_cast<std::int64_t>(number) };
        return { number };
    }
    case json::Value::value_t::number_float: return { value.get<double>() };
    case json::Value::value_t::array: {
        ErrorData::List list;
        for (auto const& element : value)
            list.push_back(error_data_from_json(element));
        return { std::move(list) };
    }
    case json::Value::value_t::object: {
        ErrorData::Map map;
        for (auto const& [key, member] : value.items())
            map.insert_or_assign(key, error_data_from_json(member));
        return { std::move(map) };
    }
    default: return {};
    }
}

namespace {

// The answer to an evaluation that did not give a plain value at once: a snippet the expression
// form refused with a syntax error and that reads as statements runs again as an async function
// body; anything else is the answer.
void settle(JSContextRef ctx, std::string const& source, std::expected<JSValueRef, script::ScriptError> result,
    EvalDone& done)
{
    if (result || !looks_like_statements(source) || !is_syntax_error(result.error())) {
        finish(ctx, std::move(result), done);
        return;
    }
    script::evaluate_async(ctx, "(async () => {\n" + source + "\n})()", {},
        [done = std::move(done)](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> second) mutable {
            finish(ctx, std::move(second), done);
        });
}

}

void eval_logic_script_inner(script::Context& context, std::string_view source, EvalDone done)
{
    // The snippet must be text the JSON writer accepts (valid UTF-8): its error is the answer.
    if (!base::is_valid_utf8(source)) {
        try {
            (void)json::Value(std::string(source)).dump();
        } catch (nlohmann::json::exception const& error) {
            done(std::unexpected(json_writer_error(error.what())));
            return;
        }
    }
    auto const ctx = script::global_context(context);
    auto evaluator = expression_evaluator(context);
    if (!evaluator)
        return settle(ctx, std::string(source), std::unexpected(std::move(evaluator).error()), done);
    JSValueRef const argument = (*evaluator)->argument(ctx, source);
    auto value = script::call_function(ctx, (*evaluator)->function.get(), nullptr, std::span<JSValueRef const>(&argument, 1));
    if (!value)
        return settle(ctx, std::string(source), std::move(value), done);
    // One question to the engine decides both whether the value is awaited and how it reads.
    if (auto const type = JSValueGetType(ctx, *value); type != kJSTypeObject)
        return done(json_text_of(ctx, *value, type));
    // A promise, a thenable or a plain object: resolved as `await` resolves it.
    script::await_value(ctx, *value,
        [source = std::string(source), done = std::move(done)](
            JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) mutable {
            settle(ctx, source, std::move(result), done);
        });
}

void evaluate_for_task(std::shared_ptr<ContextTask> const& task, std::string script,
    std::move_only_function<void(std::expected<std::string, NyAppError>)> answer)
{
    if (!task->running())
        return;
    eval_logic_script_inner(*task->context(), script,
        [weak_task = std::weak_ptr<ContextTask>(task), answer = std::move(answer)](auto result) mutable {
            auto task = weak_task.lock();
            if (!task || !task->running())
                return;
            answer(std::move(result));
        });
}

}
