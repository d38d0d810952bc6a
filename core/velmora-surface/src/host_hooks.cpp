/*
 * Connects the surface component to its host: it supplies the hooks mini-apps use to read language
 * and appearance, and pushes events, scripts and chrome updates out to running apps and web views.
 * The push functions do nothing while there is no app manager or web view to reach.
 */
#include <velmora/surface/host_hooks.h>

#include <velmora/nyapp/app/nyapp.h>

#include <nlohmann/json.hpp>

#include <velmora/base/threads/host_executor.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/platform/platform.h>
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
    // Auto is resolved on each call, so the answer follows the host as it changes.
    case app_context::AppearancePreference::Auto:
        dark = host_appearance_service()->host_appearance_dark();
        break;
    }
    return dark ? nyapp::ResolvedAppearance::Dark : nyapp::ResolvedAppearance::Light;
}

// The hooks look values up when called rather than capturing them now, so one set of hooks stays
// current after a language or appearance change.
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
    // Results are dropped so that a failure for one app does not keep the event from the others.
    for (auto const& app : manager->live_apps())
        (void)manager->services().logic->publish_app_event(app->appid(), event, std::optional<json::Value>(payload));
}

void run_in_every_web_view(std::string const& script)
{
    for (auto const& tag : webview::list_webviews())
        if (auto view = webview::find_webview(tag))
            (void)view->eval_js(script);
}

// Relabels tab bars in app state first, then asks the platform to redraw. An app with neither a
// usable tab bar nor an open page gets no task.
void refresh_running_apps_chrome()
{
    auto manager = nyapp::registry_manager();
    if (!manager)
        return;
    auto const language = display_language();
    for (auto const& app : manager->live_apps()) {
        bool tab_bar_changed = false;
        bool has_page = false;
        {
            // Both locks end with this block, so neither is held when the host task is queued. The
            // state lock is taken before the page stack lock.
            auto guard = app->lock_state();
            auto& tab_bar = guard.state.tab_bar;
            if (tab_bar && tab_bar->has_item_count_in_range()) {
                for (auto& item : tab_bar->items)
                    item.localize_for(language);
                // Set whether or not a label really changed, so the tab bar is redrawn either way.
                tab_bar_changed = true;
            }
            std::lock_guard stack(guard.state.page_stack.mutex);
            has_page = !guard.state.page_stack.value.empty();
        }
        if (!tab_bar_changed && !has_page)
            continue;
        // Captures plain values instead of the app, so a waiting task does not keep the app alive.
        // The platform is looked up when the task runs and may be absent by then.
        base::spawn_host_task([app_id = app->appid(), tab_bar_changed, has_page] {
            auto platform = nyapp::runtime_registry::get_platform();
            if (!platform)
                return;
            if (has_page)
                (void)platform->update_navbar_ui(app_id);
            if (tab_bar_changed)
                platform->update_tabbar_ui_async(app_id, [](std::expected<void, platform::PlatformError>) {});
        });
    }
}

}
