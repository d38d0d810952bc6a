/*
 * Finds the script objects below the global `ny` and creates missing children on the way. `ny`
 * itself must already exist: without it, the caller gets an error and nothing is created.
 */
#include <velmora/logic/call/namespaces.h>

#include <velmora/base/try.h>

namespace velmora::logic {

std::expected<JSObjectRef, script::ScriptError> ny_object(JSContextRef ctx)
{
    auto ny = VELMORA_TRY(script::get_property(ctx, JSContextGetGlobalObject(ctx), "ny"));
    if (!JSValueIsObject(ctx, ny))
        return std::unexpected(script::ScriptError::type_error("ny is not an object"));
    return JSValueToObject(ctx, ny, nullptr);
}

std::expected<JSObjectRef, script::ScriptError> namespace_member(JSContextRef ctx, JSObjectRef parent,
    std::string_view name)
{
    // A failed read is treated like a missing member, and a value that is not an object is
    // overwritten by a new one. An existing object is returned as it is, so repeated calls add to
    // the same namespace.
    if (auto member = script::get_property(ctx, parent, name); member && JSValueIsObject(ctx, *member))
        return JSValueToObject(ctx, *member, nullptr);
    JSObjectRef created = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, parent, name, created));
    return created;
}

std::expected<JSObjectRef, script::ScriptError> ny_namespace(JSContextRef ctx, std::string_view name)
{
    auto ny = VELMORA_TRY(ny_object(ctx));
    return namespace_member(ctx, ny, name);
}

std::expected<JSObjectRef, script::ScriptError> sidebar_actions_namespace(JSContextRef ctx)
{
    auto shell = VELMORA_TRY(shell_namespace(ctx));
    return namespace_member(ctx, shell, "sidebarActions");
}

}
