#pragma once

// The namespaces of the `ny` object. Each accessor returns `ny.<name>` as an object, creating
// it when it is missing or not an object; an existing object is returned as it is, so a
// script's own additions to a namespace survive another installation.

#include <velmora/script/engine/engine.h>

#include <string_view>

namespace velmora::logic {

// The global `ny`, read afresh; a TypeError when it is missing or not an object.
std::expected<JSObjectRef, script::ScriptError> ny_object(JSContextRef ctx);
// `parent[name]` as an object, made and assigned when absent or not an object.
std::expected<JSObjectRef, script::ScriptError> namespace_member(JSContextRef ctx, JSObjectRef parent,
    std::string_view name);
// `ny[name]` by the same rule.
std::expected<JSObjectRef, script::ScriptError> ny_namespace(JSContextRef ctx, std::string_view name);

inline std::expected<JSObjectRef, script::ScriptError> env_namespace(JSContextRef ctx) { return ny_namespace(ctx, "env"); }
inline std::expected<JSObjectRef, script::ScriptError> app_namespace(JSContextRef ctx) { return ny_namespace(ctx, "host"); }
inline std::expected<JSObjectRef, script::ScriptError> clipboard_namespace(JSContextRef ctx) { return ny_namespace(ctx, "clipboard"); }
inline std::expected<JSObjectRef, script::ScriptError> surface_namespace(JSContextRef ctx) { return ny_namespace(ctx, "surface"); }
inline std::expected<JSObjectRef, script::ScriptError> navbar_namespace(JSContextRef ctx) { return ny_namespace(ctx, "navigationBar"); }
inline std::expected<JSObjectRef, script::ScriptError> tabbar_namespace(JSContextRef ctx) { return ny_namespace(ctx, "tabBar"); }
inline std::expected<JSObjectRef, script::ScriptError> shell_namespace(JSContextRef ctx) { return ny_namespace(ctx, "shell"); }
inline std::expected<JSObjectRef, script::ScriptError> tray_namespace(JSContextRef ctx) { return ny_namespace(ctx, "tray"); }
inline std::expected<JSObjectRef, script::ScriptError> fs_namespace(JSContextRef ctx) { return ny_namespace(ctx, "fs"); }
// `ny.shell.sidebarActions`.
std::expected<JSObjectRef, script::ScriptError> sidebar_actions_namespace(JSContextRef ctx);

// The environment values: the roots of a mini-app's own data and cache for the file API, and
// the build environment ("dev" only when the loaded configuration says so).
inline constexpr std::string_view USER_DATA_PATH = "ny://userdata";
inline constexpr std::string_view USER_CACHE_PATH = "ny://usercache";

}
