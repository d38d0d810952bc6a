#include <velmora/logic/call/namespaces.h>

namespace velmora::logic {

std::expected<JSObjectRef, script::ScriptError> ny_object(JSContextRef ctx)
{
    auto ny = script::get_property(ctx, JSContextGetGlobalObject(ctx), "ny");
    if (!ny)
        return std::unexpected(ny.error());
    if (!JSValueIsObject(ctx, *ny))
        return std::unexpected(script::ScriptError::type_error("ny is not an object"));
    return JSValueToObject(ctx, *ny, nullptr);
}

std::expected<JSObjectRef, script::ScriptError> namespace_member(JSContextRef ctx, JSObjectRef parent,
    std::string_view name)
{
    if (auto member = script::get_property(ctx, parent, name); member && JSValueIsObject(ctx, *member))
        return JSValueToObject(ctx, *member, nullptr);
    JSObjectRef created = JSObjectMake(ctx, nullptr, nullptr);
    if (auto set = script::set_property(ctx, parent, name, created); !set)
        return std::unexpected(set.error());
    return created;
}

std::expected<JSObjectRef, script::ScriptError> ny_namespace(JSContextRef ctx, std::string_view name)
{
    auto ny = ny_object(ctx);
    if (!ny)
        return std::unexpected(ny.error());
    return namespace_member(ctx, *ny, name);
}

std::expected<JSObjectRef, script::ScriptError> sidebar_actions_namespace(JSContextRef ctx)
{
    auto shell = shell_namespace(ctx);
    if (!shell)
        return std::unexpected(shell.error());
    return namespace_member(ctx, *shell, "sidebarActions");
}

}
