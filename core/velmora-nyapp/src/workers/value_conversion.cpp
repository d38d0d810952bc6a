#include <velmora/nyapp/workers/value_conversion.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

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

// The most arguments and the longest name a plain call takes the direct way; and how many
// forms (one for each name and argument count) a context keeps.
constexpr std::size_t MAX_PLAIN_ARGUMENTS = 8;
constexpr std::size_t MAX_PLAIN_NAME = 64;
constexpr std::size_t MAX_CALL_FORMS = 32;

// Names a plain call never takes the direct way: words the grammar reserves (`typeof(1)` is no
// call) and names that resolve otherwise inside the evaluation (`undefined`, `arguments`, and
// `eval`, whose call is a direct eval); nor names starting "$$", which the call form uses.
constexpr std::string_view UNCALLABLE_NAMES[] = { "arguments", "async", "await", "break", "case", "catch", "class",
    "const", "continue", "debugger", "default", "delete", "do", "else", "enum", "eval", "export", "extends", "false",
    "finally", "for", "function", "if", "implements", "import", "in", "instanceof", "interface", "let", "new", "null",
    "package", "private", "protected", "public", "return", "static", "super", "switch", "this", "throw", "true", "try",
    "typeof", "undefined", "var", "void", "while", "with", "yield" };

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

// Reads JSON text the way a script reads the same characters as a literal, from `at`; false for
// anything else, and for the few texts whose two readings differ or might: an object key
// "__proto__" (a literal sets the prototype with it) or any escaped key, and a string holding
// U+2028 or U+2029.
class LiteralScanner {
public:
    explicit LiteralScanner(std::string_view text)
        : m_text(text)
    {
    }
    std::size_t at = 0;

    void skip_space()
    {
        while (at < m_text.size() && is_json_space(m_text[at]))
            ++at;
    }
    bool take(char c)
    {
        if (at >= m_text.size() || m_text[at] != c)
            return false;
        ++at;
        return true;
    }
    // The members of a list from its opening character up to `close`, each read by `member`.
    template<typename Member>
    bool members(char close, Member member)
    {
        ++at;
        skip_space();
        if (take(close))
            return true;
        do {
            skip_space();
            if (!member())
                return false;
            skip_space();
        } while (take(','));
        return take(close);
    }
    bool value(int depth = 0)
    {
        if (at >= m_text.size() || depth > MAX_DEPTH)
            return false;
        switch (m_text[at]) {
        case '"': return string(nullptr);
        case '[': return array(depth);
        case '{': return object(depth);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }

private:
    static constexpr int MAX_DEPTH = 64;

    bool word(std::string_view expected)
    {
        if (m_text.substr(at, expected.size()) != expected)
            return false;
        at += expected.size();
        return true;
    }
    bool digits()
    {
        auto const start = at;
        while (at < m_text.size() && is_digit(m_text[at]))
            ++at;
        return at > start;
    }
    bool number()
    {
        (void)take('-');
        if (take('0')) {
            if (at < m_text.size() && is_digit(m_text[at]))
                return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                (void)take('-');
            if (!digits())
                return false;
        }
        return true;
    }
    // `escaped` is set when the string has an escape.
    bool string(bool* escaped)
    {
        ++at;
        while (at < m_text.size()) {
            auto const c = static_cast<unsigned char>(m_text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == 0xE2 && m_text.substr(at + 1, 1) == "\x80" && at + 2 < m_text.size()
                && (m_text[at + 2] == '\xA8' || m_text[at + 2] == '\xA9'))
                return false;
            if (c == '\\') {
                if (escaped)
                    *escaped = true;
                if (++at >= m_text.size())
                    return false;
                char const kind = m_text[at];
                if (kind == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (++at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[at])))
                            return false;
                } else if (std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos) {
                    return false;
                }
            }
            ++at;
        }
        return false;
    }
    bool array(int depth)
    {
        return members(']', [&] { return value(depth + 1); });
    }
    bool object(int depth)
    {
        return members('}', [&] {
            auto const start = at;
            bool escaped = false;
            if (at >= m_text.size() || m_text[at] != '"' || !string(&escaped) || escaped
                || m_text.substr(start, at - start) == "\"__proto__\"")
                return false;
            skip_space();
            if (!take(':'))
                return false;
            skip_space();
            return value(depth + 1);
        });
    }

    std::string_view m_text;
};

// A snippet that is a call of a name with JSON arguments and nothing else: `f(17)`,
// `show("a", [1, 2], {"b": null})`.
struct PlainCall {
    std::string_view name;
    std::array<std::string_view, MAX_PLAIN_ARGUMENTS> arguments;
    std::size_t count = 0;
};

std::optional<PlainCall> plain_call_of(std::string_view source)
{
    LiteralScanner scan(source);
    scan.skip_space();
    auto const name_start = scan.at;
    if (name_start >= source.size() || !is_name_start(source[name_start]))
        return std::nullopt;
    while (scan.at < source.size() && (is_name_start(source[scan.at]) || is_digit(source[scan.at])))
        ++scan.at;
    PlainCall call;
    call.name = source.substr(name_start, scan.at - name_start);
    if (call.name.size() > MAX_PLAIN_NAME || call.name.starts_with("$$")
        || std::ranges::find(UNCALLABLE_NAMES, call.name) != std::end(UNCALLABLE_NAMES))
        return std::nullopt;
    scan.skip_space();
    if (scan.at >= source.size() || source[scan.at] != '(')
        return std::nullopt;
    bool const listed = scan.members(')', [&] {
        auto const start = scan.at;
        if (call.count == MAX_PLAIN_ARGUMENTS || !scan.value())
            return false;
        call.arguments[call.count++] = source.substr(start, scan.at - start);
        return true;
    });
    if (!listed)
        return std::nullopt;
    scan.skip_space();
    if (scan.at != source.size())
        return std::nullopt;
    return call;
}

// The direct form of a plain call of `name` with `count` arguments, run in place of evaluating
// the snippet's text: a function made once by a script of its own at the top level, where the
// name resolves as it does inside the evaluation (the evaluation's own scope holds nothing
// else a plain call can name). In one entry into the engine it reads `eval` and the name once
// each, in that order, as the evaluation does, and calls what the name holds with the
// arguments the caller made from their JSON and `this` undefined. Whenever the evaluation
// would not come to that call, it does what the evaluation does with the values it already
// read, so that no getter runs twice: a global `eval` that is not the realm's own is called
// with the snippet as the expression form calls it; a value that is not a function is called
// in a direct eval of the snippet itself, which throws the engine's own error with the
// snippet's text in it. Only those ask for the snippet's text (`$$source()`), which the
// common call never makes into an engine string.
std::string call_form_text(std::string_view name, std::size_t count)
{
    std::string parameters, arguments;
    for (std::size_t i = 0; i < count; ++i) {
        parameters += fmt::format(", $${}", i);
        arguments += fmt::format("{}$${}", i ? ", " : "", i);
    }
    // The snippet, called as the expression form calls it, by the `eval` given.
    constexpr std::string_view as_evaluated = "eval([undefined, undefined = void 0][0])";
    return fmt::format("($$eval, $$source{0}) => {{\n"
                       "    const $$read = eval;\n"
                       "    if ($$read !== $$eval)\n"
                       "        return ((eval, undefined) => {3})($$read, $$source());\n"
                       "    const $$callee = {2};\n"
                       "    if (typeof $$callee === 'function')\n"
                       "        return $$callee({1});\n"
                       "    return ((eval, undefined, {2}) => {3})($$read, $$source(), $$callee);\n"
                       "}}",
        parameters, arguments, name, as_evaluated);
}

class ExpressionEvaluator final : public script::ContextService {
public:
    script::Protected function;

    struct CallForm {
        std::string name;
        std::size_t count;
        script::Protected function;
    };
    std::vector<CallForm> call_forms;
    // The text of the plain call being made, which the forms' `$$source` answers.
    std::shared_ptr<std::string_view> calling = std::make_shared<std::string_view>();
    script::Protected source_function;

    JSValueRef source_of_call(JSContextRef ctx)
    {
        if (source_function)
            return source_function.get();
        auto answer = [calling = calling](script::CallArgs const& call) {
            return std::expected<JSValueRef, script::ScriptError>(script::make_string(call.ctx, *calling));
        };
        source_function = script::Protected(ctx, script::make_function(ctx, "source", 0, std::move(answer)));
        return source_function.get();
    }

    // The direct form for the call, made on first use; none once the context keeps as many
    // forms as it may, or when it cannot be made.
    JSValueRef call_form(JSContextRef ctx, PlainCall const& call)
    {
        for (auto const& form : call_forms)
            if (form.count == call.count && form.name == call.name)
                return form.function.get();
        if (call_forms.size() == MAX_CALL_FORMS)
            return nullptr;
        auto made = script::evaluate(ctx, call_form_text(call.name, call.count));
        if (!made || !JSValueIsObject(ctx, *made))
            return nullptr;
        call_forms.push_back({ std::string(call.name), call.count, script::Protected(ctx, *made) });
        return *made;
    }
    // The script string of a short snippet sent twice in a row: a caller that polls sends the
    // same one again and again, and from its second message on it reaches the function without
    // a new engine string. A snippet seen once is only remembered: keeping its string alive in
    // the engine costs more than making it, which every message that is new, as most are, would
    // pay for nothing.
    static constexpr std::size_t MAX_KEPT_SOURCE = 4096;
    std::string last_source;
    script::Protected last_argument;

    JSValueRef argument(JSContextRef ctx, std::string_view source)
    {
        bool const again = source == last_source;
        if (again && last_argument)
            return last_argument.get();
        JSValueRef const made = script::make_string(ctx, source);
        if (source.size() > MAX_KEPT_SOURCE)
            return made;
        if (again) {
            last_argument = script::Protected(ctx, made);
        } else {
            last_source.assign(source);
            last_argument.reset();
        }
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
    auto function = VELMORA_TRY(script::evaluate(ctx, EXPRESSION_FORM));
    auto made = std::make_shared<ExpressionEvaluator>();
    made->function = script::Protected(ctx, function);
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

std::string script_error_place(script::ScriptError const& error)
{
    std::istringstream frames(error.stack);
    for (std::string frame; std::getline(frames, frame);)
        if (auto const at = frame.find('@');
            at != std::string::npos && at + 1 < frame.size() && frame.substr(at + 1) != "[native code]")
            return " at " + frame.substr(at + 1);
    return {};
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

namespace {

// The value of one JSON argument of a plain call. The commonest ones are made at once, as the
// engine's JSON reading makes them: a string without escapes is its characters, a number its
// nearest double; the engine reads the others (and numbers beyond the range of a double).
JSValueRef argument_value(JSContextRef ctx, std::string_view json)
{
    switch (json.front()) {
    case '"':
        if (json.find('\\') == std::string_view::npos)
            return script::make_string(ctx, json.substr(1, json.size() - 2));
        break;
    case 't': return JSValueMakeBoolean(ctx, true);
    case 'f': return JSValueMakeBoolean(ctx, false);
    case 'n': return JSValueMakeNull(ctx);
    case '[':
    case '{': break;
    default: {
        double number = 0;
        auto const [end, error] = std::from_chars(json.data(), json.data() + json.size(), number);
        if (error == std::errc() && end == json.data() + json.size())
            return JSValueMakeNumber(ctx, number);
    }
    }
    return script::parse_json(ctx, json);
}

// The value of a plain call by its direct form; none when the snippet is no plain call or the
// form cannot take it (its arguments are then made and dropped, which nothing can see).
std::optional<std::expected<JSValueRef, script::ScriptError>> call_directly(
    script::Context& context, ExpressionEvaluator& evaluator, std::string_view source)
{
    auto const call = plain_call_of(source);
    if (!call)
        return std::nullopt;
    auto const ctx = script::global_context(context);
    JSValueRef const form = evaluator.call_form(ctx, *call);
    JSValueRef const own_eval = script::intrinsic_eval(context);
    if (!form || !own_eval)
        return std::nullopt;
    std::array<JSValueRef, 2 + MAX_PLAIN_ARGUMENTS> arguments {};
    arguments[0] = own_eval;
    arguments[1] = evaluator.source_of_call(ctx);
    for (std::size_t i = 0; i < call->count; ++i)
        if (!(arguments[2 + i] = argument_value(ctx, call->arguments[i])))
            return std::nullopt;
    // A call the callee makes from inside may be a plain call of its own.
    auto const outer = std::exchange(*evaluator.calling, source);
    std::span<JSValueRef const> const passed(arguments.data(), 2 + call->count);
    auto value = script::call_function(ctx, form, nullptr, passed);
    *evaluator.calling = outer;
    return value;
}

void evaluate_snippet(script::Context& context, std::string_view source, EvalDone done, bool direct_calls)
{
    // The snippet must be text the JSON writer accepts (valid UTF-8): its error is the answer.
    bool const valid = base::is_valid_utf8(source);
    if (!valid) {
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
    // A plain call needs no new script for every message: the text `f(17)` the engine would
    // compile is a call it can make with the values at once.
    auto value = direct_calls && valid ? call_directly(context, **evaluator, source) : std::nullopt;
    if (!value) {
        JSValueRef const argument = (*evaluator)->argument(ctx, source);
        value = script::call_function(ctx, (*evaluator)->function.get(), nullptr, std::span<JSValueRef const>(&argument, 1));
    }
    if (!*value)
        return settle(ctx, std::string(source), std::move(*value), done);
    // One question to the engine decides both whether the value is awaited and how it reads.
    if (auto const type = JSValueGetType(ctx, **value); type != kJSTypeObject)
        return done(json_text_of(ctx, **value, type));
    // A promise, a thenable or a plain object: resolved as `await` resolves it.
    script::await_value(ctx, **value,
        [source = std::string(source), done = std::move(done)](
            JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) mutable {
            settle(ctx, source, std::move(result), done);
        });
}

}

void eval_logic_script_inner(script::Context& context, std::string_view source, EvalDone done)
{
    evaluate_snippet(context, source, std::move(done), true);
}

void eval_logic_script_as_text(script::Context& context, std::string_view source, EvalDone done)
{
    evaluate_snippet(context, source, std::move(done), false);
}

bool is_plain_call(std::string_view source) { return base::is_valid_utf8(source) && plain_call_of(source).has_value(); }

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
