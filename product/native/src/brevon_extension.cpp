/*
 * Builds the `ny.brevon` object for each logic context and publishes it as a property of `ny`.
 * Other components add installers to a locked, process-wide list; init defines setApps for the
 * Control app, runs a snapshot of that list on the new object and attaches the object last. The
 * permission helpers here give setApps and other members the same refusal.
 */
#include <brevon/native/brevon_extension.h>
#include <brevon/native/brevon_members.h>

#include <brevon/product_cli/app.h>

#include <velmora/base/try.h>
#include <velmora/logic/call/capability.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>


#include <mutex>
#include <vector>

namespace brevon::native {

namespace {

using velmora::script::ScriptError;

// Guards the list below; callers of member_installers hold it while they touch the reference.
std::mutex members_lock;
std::vector<BrevonMemberInstaller>& member_installers()
{
    // Built at first use, so it exists whenever the first installer is added.
    static std::vector<BrevonMemberInstaller> installers;
    return installers;
}

// Only an array whose every element is a string converts.
std::expected<std::vector<std::string>, ScriptError> string_list(JSContextRef ctx, JSValueRef value)
{
    // One message serves both refusals: a value that is no array, and an element that is no
    // string.
    auto const refused = [] { return std::unexpected(ScriptError::type_error("setApps expects an array of strings")); };
    if (!JSValueIsArray(ctx, value))
        return refused();
    auto* array = JSValueToObject(ctx, value, nullptr);
    auto length = VELMORA_TRY(velmora::script::get_property(ctx, array, "length"));
    auto const count = static_cast<unsigned>(JSValueToNumber(ctx, length, nullptr));
    std::vector<std::string> ids;
    ids.reserve(count);
    // The first wrong element ends the whole conversion: ["a", 3] is refused at index 1 and "a" is
    // dropped with it. An empty array passes and gives an empty list.
    for (unsigned i = 0; i < count; ++i) {
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
        if (!JSValueIsString(ctx, element))
            return refused();
        auto text = VELMORA_TRY(velmora::script::to_string(ctx, element));
        ids.push_back(std::move(text));
    }
    return ids;
}

std::expected<JSValueRef, ScriptError> set_apps(velmora::script::CallArgs const& call)
{
    // The argument is checked before the promise exists, so a bad list fails the call itself, even
    // outside the Control app. Later failures reject the promise instead.
    auto ids = VELMORA_TRY(string_list(call.ctx, call.arg(0)));
    auto made = VELMORA_TRY(velmora::script::Deferred::create(call.ctx));
    auto& [promise, deferred] = made;
    // Without a context there is nothing to prove the caller is the Control app, so the call is
    // refused.
    if (!call.context) {
        deferred.reject(control_app_only("setApps"));
        return promise;
    }
    if (auto allowed = require_home(*call.context); !allowed) {
        deferred.reject(allowed.error());
        return promise;
    }
    // A failure to store reaches the script as E_ERROR with the store's own text; success resolves
    // with undefined.
    if (auto stored = product_cli::app::register_directory(ids); !stored)
        deferred.reject(ScriptError::with_code("E_ERROR", stored.error()));
    else
        deferred.resolve_undefined();
    return promise;
}

}

void add_brevon_member(BrevonMemberInstaller installer)
{
    std::lock_guard lock(members_lock);
    member_installers().push_back(std::move(installer));
}

ScriptError control_app_only(std::string_view member)
{
    // For "setApps" the message reads "ny.brevon.setApps is only available in the Control app".
    return ScriptError::with_code("E_PERMISSION_DENIED", fmt::format("ny.brevon.{} is only available in the Control app", member));
}

std::expected<void, ScriptError> require_home(velmora::script::Context const& context, std::string_view member)
{
    if (velmora::logic::capability::is_control_app(context))
        return {};
    return std::unexpected(control_app_only(member));
}

std::expected<void, ScriptError> BrevonExtension::init(
    velmora::script::Context& context, std::shared_ptr<velmora::nyapp::NyApp> const& app)
{
    JSContextRef ctx = velmora::script::global_context(context);
    JSObjectRef space = JSObjectMake(ctx, nullptr, nullptr);
    // The framework's own extension may not have described the context yet when this one runs,
    // so the app being set up answers here; every call checks the context itself.
    bool const control = app ? app->session_class() == velmora::nyapp::NyAppSessionClass::ControlApp
                             : require_home(context).has_value();
    // In other apps setApps is left undefined, not defined and refusing.
    if (control) {
        VELMORA_TRY_VOID(velmora::logic::define_member(ctx, space, velmora::logic::extension_member(BREVON_MEMBERS, "ny.brevon.setApps"), set_apps));
    }
    // The list is copied under the lock and run without it, because an installer that called
    // add_brevon_member would otherwise lock the same mutex twice. One added meanwhile counts from
    // the next context on.
    std::vector<BrevonMemberInstaller> installers;
    {
        std::lock_guard lock(members_lock);
        installers = member_installers();
    }
    for (auto const& install : installers) {
        // The first installer that fails ends init with its error, and `ny.brevon` is not
        // published.
        VELMORA_TRY_VOID(install(context, space, app));
    }
    // `ny` must already be an object on the global object; it is not created here.
    auto ny = VELMORA_TRY(velmora::script::get_property(ctx, JSContextGetGlobalObject(ctx), "ny"));
    if (!JSValueIsObject(ctx, ny))
        return std::unexpected(ScriptError::with_code("E_INTERNAL", "ny is not an object"));
    // Attached last, so scripts never see the object with members still to come.
    return velmora::script::set_property(ctx, JSValueToObject(ctx, ny, nullptr), "brevon", space);
}

}
