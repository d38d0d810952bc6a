#include <velmora/surface/host_hooks.h>

#include <velmora/nyapp/app/nyapp.h>

#include <nlohmann/json.hpp>

#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>
#include <velmora/surface/page_chrome.h>
#include <velmora/webview/webview.h>

namespace velmora::surface {

nyapp::ResolvedAppearance resolve_appearance(app_context::AppearancePreference preference)
{
    bool dark = false;
    switch (preference) {
    case app_context::AppearancePreference::Light:
        dark = false;
        break;
    case app_context::AppearancePreference::Dark:
        dark = true;
        break;
    case app_context::AppearancePreference::Auto:
        dark = host_appearance_service()->host_appearance_dark();
        break;
    }
    return dark ? nyapp::ResolvedAppearance::Dark : nyapp::ResolvedAppearance::Light;
}

nyapp::NyAppHostHooks surface_host_hooks()
{
    nyapp::NyAppHostHooks hooks;
    hooks.display_language = [] { return display_language(); };
    hooks.resolve_appearance = &resolve_appearance;
    hooks.page_chrome_bootstrap_script = [](nyapp::ResolvedAppearance appearance) {
        return page_chrome_bootstrap_script(appearance == nyapp::ResolvedAppearance::Dark);
    };
    return hooks;
}

void publish_to_running_apps(std::string const& event, json::Value const& payload)
{
    auto manager = nyapp::registry_manager();
    if (!manager || !manager->services().logic)
        return;
    for (auto const& app : manager->live_apps())
        (void)manager->services().logic->publish_app_event(app->appid(), event, std::optional<json::Value>(payload));
}

void run_in_every_web_view(std::string const& script)
{
    for (auto const& tag : webview::list_webviews())
        if (auto view = webview::find_webview(tag))
            (void)view->eval_js(script);
}

}
