#include "ny_bindings.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/value.h>
#include <velmora/log/log_builder.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::logic::detail {

namespace {

script::ScriptError refusal(script::CallArgs const& call, Binding const& binding)
{
    if (!call.context)
        return i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext");
    if (binding.route) {
        if (auto admitted = authorization::require(*call.context, *binding.route); !admitted)
            return admitted.error();
    } else if (auto app = current_app(*call.context); !app) {
        return app.error();
    }
    return i18n::host_error_from_business_code_with_detail(
        i18n::CODE_FEATURE_NOT_SUPPORTED, fmt::format("{} is not supported on this host yet", binding.path));
}

std::expected<JSValueRef, script::ScriptError> rejected(JSContextRef ctx, script::ScriptError error)
{
    auto made = VELMORA_TRY(script::Deferred::create(ctx));
    made.second.reject(std::move(error));
    return made.first;
}

// A given argument as the author wrote it: its type, and a short form of a text or number.
std::string described(JSContextRef ctx, JSValueRef value)
{
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return "undefined";
    case kJSTypeNull: return "null";
    case kJSTypeBoolean: return JSValueToBoolean(ctx, value) ? "the boolean true" : "the boolean false";
    case kJSTypeNumber: return fmt::format("the number {}", JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: {
        auto text = script::to_string(ctx, value);
        return text ? fmt::format("the string {}", json::Value(base::excerpt(*text, 40)).dump()) : "a string";
    }
    case kJSTypeSymbol: return "a symbol";
    default: return JSValueIsArray(ctx, value) ? "an array" : "an object";
    }
}

// Where the script called from: an error made now takes its place from the nearest frame of
// script, the native call itself having none.
std::string call_site(JSContextRef ctx)
{
    JSObjectRef probe = JSObjectMakeError(ctx, 0, nullptr, nullptr);
    if (!probe)
        return {};
    auto line = script::get_property(ctx, probe, "line");
    if (!line || !JSValueIsNumber(ctx, *line))
        return {};
    std::string where = fmt::format(" at line {}", JSValueToNumber(ctx, *line, nullptr));
    if (auto url = script::get_property(ctx, probe, "sourceURL"); url && JSValueIsString(ctx, *url))
        if (auto file = script::to_string(ctx, *url); file && !file->empty())
            where = fmt::format(" at {}:{}", base::excerpt(*file, 200), JSValueToNumber(ctx, *line, nullptr));
    if (auto column = script::get_property(ctx, probe, "column"); column && JSValueIsNumber(ctx, *column))
        where += fmt::format(":{}", JSValueToNumber(ctx, *column, nullptr));
    return where;
}

// The words the author needs beside the error's own: which argument and what it must be.
std::string what_was_wrong(script::CallArgs const& call, script::ScriptError const& error)
{
    auto must_be = [&](std::string_view kind, bool (*is)(JSContextRef, JSValueRef)) -> std::string {
        for (std::size_t i = 0; i < call.args.size(); ++i)
            if (!is(call.ctx, call.args[i]))
                return fmt::format("argument {} must be {}, not {}", i + 1, kind, described(call.ctx, call.args[i]));
        return fmt::format("an argument must be {}", kind);
    };
    if (error.message == "Not JS Object")
        return must_be("an object", [](JSContextRef ctx, JSValueRef value) { return JSValueIsObject(ctx, value); });
    if (error.message == "Not JS Array")
        return must_be("an array", [](JSContextRef ctx, JSValueRef value) { return JSValueIsArray(ctx, value); });
    return error.message;
}

// An argument the member cannot take throws at the call with the error its callers compare;
// the app's log says beside it which member, which argument and what it must be, and where the
// script made the call.
void note_argument_error(script::CallArgs const& call, std::string_view path, script::ScriptError const& error)
{
    auto const what = what_was_wrong(call, error);
    auto const code = error.code.value_or("");
    auto line = what == error.message ? fmt::format("{}: {} ({}){}", path, what, code, call_site(call.ctx))
                                      : fmt::format("{}: {} ({} {}){}", path, what, code, error.message, call_site(call.ctx));
    std::optional<std::string> appid;
    if (call.context)
        if (auto app = current_app(*call.context); app && *app)
            appid = (*app)->appid();
    log::new_log_message(log::LogTag::Native, std::move(line)).with_level(log::LogLevel::Warn).with_appid(appid);
}

bool is_argument_error(script::ScriptError const& error)
{
    return error.name == "TypeError" && (error.code == "E_TYPE" || error.code == "E_INVALID_ARG");
}

script::NativeFunction reporting_argument_errors(std::string_view path, script::NativeFunction body)
{
    return [path, body = std::move(body)](script::CallArgs const& call) mutable -> std::expected<JSValueRef, script::ScriptError> {
        auto outcome = body(call);
        if (!outcome && is_argument_error(outcome.error()))
            note_argument_error(call, path, outcome.error());
        return outcome;
    };
}

}

script::NativeFunction pending_binding(Binding const& binding)
{
    // Copies of static descriptions only: bindings keep no state of their own and reach the
    // mini-app through the context they are called in.
    return [binding](script::CallArgs const& call) -> std::expected<JSValueRef, script::ScriptError> {
        auto error = refusal(call, binding);
        if (binding.shape == Shape::Async)
            return rejected(call.ctx, std::move(error));
        return std::unexpected(std::move(error));
    };
}

std::expected<void, script::ScriptError> define_bindings(JSContextRef ctx, JSObjectRef target,
    std::span<Binding const> bindings, script::PropertyFlags flags)
{
    for (auto const& binding : bindings) {
        auto body = reporting_argument_errors(binding.path, binding.make ? binding.make() : pending_binding(binding));
        auto defined = script::define_function(ctx, target, binding.name(), binding.length, std::move(body), flags);
        VELMORA_TRY_VOID(defined);
    }
    return {};
}

}
