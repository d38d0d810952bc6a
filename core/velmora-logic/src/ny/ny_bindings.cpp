#include "ny_bindings.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <fmt/format.h>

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
        auto body = binding.make ? binding.make() : pending_binding(binding);
        auto defined = script::define_function(ctx, target, binding.name(), binding.length, std::move(body), flags);
        VELMORA_TRY_VOID(defined);
    }
    return {};
}

}
