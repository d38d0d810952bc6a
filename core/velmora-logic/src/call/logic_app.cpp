/*
 * Ties a script context to the app it runs for, and fills the tables of host functions from the
 * process-wide services. logic_app_info gathers the app's identity and its feature callbacks,
 * bind_logic_app stores the result as a service of the context, and logic_app and current_app read
 * it back. Binding has to come first: until then logic_app gives null and current_app an internal
 * error. The process_wide tables hold functions rather than values, so a service is asked when an
 * entry is called, not when the table is built.
 */
#include <velmora/logic/call/logic_app.h>

#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/service_env.h>
#include <velmora/app_context/update_policy.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/platform/banners.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/platform/update_install.h>
#include <velmora/script/engine/context.h>
#include <velmora/service/host_app_update_service.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/service/navigation_service.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>

namespace velmora::logic {

namespace {

// Wraps the info so that it can be stored among the context's services, which are looked up by
// type. The type is local to this file, so other code goes through bind_logic_app, logic_app and
// current_app.
class LogicAppBinding final : public script::ContextService {
public:
    explicit LogicAppBinding(LogicAppInfo info)
        : info(std::move(info))
    {
    }
    LogicAppInfo info;
};

}

HostFacts HostFacts::process_wide()
{
    // The device kind is left unset here: its entry returns an empty optional, which callers must
    // be ready for.
    return {
        .app_config = [] { return app_context::app_config(); },
        .host_build = [] { return app_context::host_build(); },
        .installed_from_store = [] { return platform::installed_from_store(); },
        .autostart_is_supported = [] { return platform::ui_callbacks().autostart_is_supported(); },
        .device_kind = [] { return std::optional<std::string>(); },
    };
}

HostServices HostServices::process_wide()
{
    // Entries that hand out a reference spell out their return type, because a lambda without one
    // would return by value and try to copy the service.
    return {
        .exit_app = [] { return platform::ui_callbacks().exit_app(); },
        .autostart_is_enabled = [] { return platform::ui_callbacks().autostart_is_enabled(); },
        .autostart_set_enabled = [](bool enabled) { return platform::ui_callbacks().autostart_set_enabled(enabled); },
        .service_env = []() -> app_context::ServiceEnv& { return app_context::service_env_state(); },
        .display_language = [] { return surface::display_language_service(); },
        .host_appearance = []() -> std::shared_ptr<surface::HostAppearance> { return surface::host_appearance_service(); },
        .app_appearance = [](script::Context& context) -> std::expected<AppAppearance, script::ScriptError> {
            auto app = VELMORA_TRY(current_app(context));
            // A bound context may still yield a null app, since current_app reports a missing
            // lookup as success. That case gets the same error as an unbound context, and the app
            // is not dereferenced below.
            if (!app)
                return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
            auto state = nyapp::appearance_state(*app);
            return AppAppearance { state.revision, state.dark };
        },
        .ui = []() -> platform::UiCallbacks& { return platform::ui_callbacks(); },
        .intents = [] { return service::navigation::intent::intent_store(); },
        .validate_target = [](service::navigation::NavigationTarget const& target) {
            return service::navigation::dispatch::validate(target);
        },
        .app_open = [](std::string const& app_id) { return nyapp::runtime_registry::open_region(app_id).has_value(); },
        .cache_usage_bytes = [] { return nyapp::cache::usage_bytes(); },
        .cache_clear = [] { return nyapp::cache::clear(); },
        .app_windows = [] { return platform::desktop_services().windows; },
        .host_update = []() -> std::shared_ptr<service::HostAppUpdateService> {
            return service::host_update::host_app_update_service();
        },
        .check_host_update = [](update::AppUpdateHost& host, update::AppUpdateCheckDone done) {
            update::check_app_update(host, std::move(done));
        },
        .restart_app = [](std::string const& app_id) -> std::optional<std::expected<void, nyapp::NyAppError>> {
            auto app = nyapp::runtime_registry::try_get(app_id);
            auto manager = std::dynamic_pointer_cast<nyapp::NyApps>(nyapp::runtime_registry::get_nyapps_manager());
            // An empty optional means that no restart was attempted, because the app is not
            // registered or the manager is absent or of another type. A restart that was tried and
            // failed comes back as an error inside the optional, so callers have two levels to
            // check.
            if (!app || !manager)
                return std::nullopt;
            return manager->restart(app);
        },
        .banners = []() -> platform::DesktopBanners& { return platform::desktop_banners(); },
        .display_icon_file = [](std::string const& app_id) { return nyapp::app_display::display_icon(app_id).file(); },
        .apply_app_display = [](std::string const& app_id, nyapp::app_display::AppDisplayPatch const& patch) {
            return nyapp::app_display::AppDisplay::shared()->apply_patch(app_id, patch);
        },
    };
}

// The app must not be null, as it is dereferenced at once. The lookup may be empty; current_app
// then answers with a null app.
LogicAppInfo logic_app_info(std::shared_ptr<nyapp::NyApp> const& app, LogicAppInfo::AppLookup current_app)
{
    LogicAppInfo info;
    info.app_id = app->appid();
    info.session_id = app->session().id();
    info.session_class = app->session_class();
    info.current_app = std::move(current_app);
    // The two callbacks hold the app weakly, so an info stored in a context does not prolong the
    // app's life. Once the app is gone, both do nothing.
    std::weak_ptr<nyapp::NyApp> weak = app;
    info.record_features = [weak](std::string const& id, std::vector<std::string> const& features) {
        if (auto live = weak.lock())
            live->set_logic_features(id, features);
    };
    info.forget_features = [weak](std::string const& id) {
        if (auto live = weak.lock())
            live->remove_logic_features(id);
    };
    return info;
}

// Returns null for a context that was never bound, so callers test the pointer before reading from
// it.
LogicAppInfo const* logic_app(script::Context const& context)
{
    auto binding = context.service<LogicAppBinding>();
    // The binding lives as long as the context's services; callers use it within one call.
    return binding ? &binding->info : nullptr;
}

bool bind_logic_app(script::Context& context, LogicAppInfo info)
{
    return context.set_service(std::make_shared<LogicAppBinding>(std::move(info)));
}

std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> current_app(script::Context& context)
{
    auto binding = context.service<LogicAppBinding>();
    if (!binding)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    // No lookup is not an error: the result is a success holding a null pointer. Callers must
    // check the pointer as well as the expected.
    if (!binding->info.current_app)
        return std::shared_ptr<nyapp::NyApp>();
    return binding->info.current_app(context);
}

}
