// ny.shell.setAppDisplay: the Control app's own display name and icon, kept in the store's app
// display table. The patch is read on the worker; storing the icon and the record (files and the
// database) runs on the blocking pool.

#include "host/host_members.h"
#include "shell_members.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/package/icon_reference.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::logic::host {

namespace {

using authorization::LogicRoute;
using nyapp::app_display::AppDisplayPatch;
using nyapp::app_display::FieldChange;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

// Names the member in every error text here and labels the job on the blocking pool.
constexpr std::string_view SET_APP_DISPLAY = "ny.shell.setAppDisplay";

// A key of the patch as text: undefined, null and the empty text give none.
Result<std::optional<std::string>> display_field(JSContextRef ctx, JSObjectRef patch, std::string_view key)
{
    auto value = VELMORA_TRY(script::get_property(ctx, patch, key));
    // The key was given, so no value here is a request and differs from leaving the key out: {
    // icon: null } and { icon: "" } both clear the icon.
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::nullopt;
    // Nothing is converted: the number 5 is refused and does not become "5".
    if (!JSValueIsString(ctx, value))
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} {} must be a string", SET_APP_DISPLAY, key)));
    auto text = VELMORA_TRY(script::to_string(ctx, value));
    if (text.empty())
        return std::nullopt;
    return text;
}

// Only keys that are present touch the result: { name: "A" } leaves `icon` as a default
// FieldChange. The first bad key or value refuses the whole patch, so no part of it is applied.
Result<AppDisplayPatch> decode_app_display(JSContextRef ctx, JSValueRef argument, nyapp::NyApp const& app)
{
    // An array is an object to the engine, so it has to be excluded by name.
    if (!JSValueIsObject(ctx, argument) || JSValueIsArray(ctx, argument))
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} patch must be an object", SET_APP_DISPLAY)));
    JSObjectRef patch = JSValueToObject(ctx, argument, nullptr);
    // This copy must be released by hand. The names are moved into strings and the list released
    // before the first check, so the early returns below leak nothing.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, patch);
    std::vector<std::string> keys;
    for (std::size_t index = 0; index < JSPropertyNameArrayGetCount(names); ++index)
        keys.push_back(script::string_from_js(JSPropertyNameArrayGetNameAtIndex(names, index)));
    JSPropertyNameArrayRelease(names);
    if (keys.empty())
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} patch must not be empty", SET_APP_DISPLAY)));
    // One unknown key is enough: { name: "A", color: "red" } is refused and the name stays as it
    // was.
    for (auto const& key : keys)
        if (key != "name" && key != "icon")
            return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("unknown {} field '{}'", SET_APP_DISPLAY, key)));

    AppDisplayPatch decoded;
    if (std::ranges::find(keys, "name") != keys.end()) {
        auto name = VELMORA_TRY(display_field(ctx, patch, "name"));
        auto change = nyapp::app_display::name_change_from_input(name);
        if (!change)
            return std::unexpected(i18n::host_error_from_nyapp_error(change.error()));
        decoded.name = std::move(*change);
    }
    if (std::ranges::find(keys, "icon") != keys.end()) {
        auto icon = VELMORA_TRY(display_field(ctx, patch, "icon"));
        if (!icon) {
            decoded.icon = FieldChange<std::filesystem::path>::clear();
        } else {
            // Built once because two tests share it: the text must have the form of an icon
            // reference, and it must resolve to a path this app can reach.
            auto refused = i18n::js_invalid_parameter_error(fmt::format("{} icon '{}' is not an accessible local file", SET_APP_DISPLAY, *icon));
            if (!nyapp::is_declared_icon_reference(*icon))
                return std::unexpected(refused);
            auto path = app.resolve_accessible_path(*icon);
            if (!path)
                return std::unexpected(refused);
            decoded.icon = FieldChange<std::filesystem::path>::set(std::move(*path));
        }
    }
    return decoded;
}

}

script::NativeFunction set_app_display()
{
    // Failures up to the job come back as rejected promises and do not throw at the call. The gate
    // comes first; the context is dereferenced only after it has passed.
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto host = admitted(call, LogicRoute::ShellSetAppDisplay);
        if (!host)
            return rejected_promise(call.ctx, std::move(host).error());
        auto app = current_app(*call.context);
        if (!app)
            return rejected_promise(call.ctx, std::move(app).error());
        if (!*app)
            return rejected_promise(call.ctx, i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
        // Decoded here because it reads script values; the job below captures plain C++ values
        // only.
        auto patch = decode_app_display(call.ctx, call.arg(0), **app);
        if (!patch)
            return rejected_promise(call.ctx, std::move(patch).error());
        return on_blocking_pool(call.ctx, SET_APP_DISPLAY,
            [apply = (*host)->apply_app_display, app_id = (*app)->appid(), patch = std::move(*patch)]() -> Result<std::optional<json::Value>> {
                // The host may have supplied no function for this, which is reported as a runtime
                // that is not ready.
                auto applied = apply ? apply(app_id, patch) : std::unexpected(nyapp::NyAppError::runtime("runtime not ready"));
                if (!applied)
                    return std::unexpected(i18n::host_error_from_nyapp_error(applied.error()));
                // The job succeeded and has no value to give the script.
                return std::nullopt;
            });
    };
}

}
