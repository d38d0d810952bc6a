#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/hooks.h>

#include <velmora/browser/hooks.h>
#include <velmora/browser/tabs.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/platform/main_thread.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/surface/display_language.h>
#include <velmora/update/registry_listeners.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

namespace velmora::bridge {

namespace {

platform::BrowserTabList browser_tab_list()
{
    platform::BrowserTabList list;
    for (auto& tab : browser::browser_tabs()) {
        auto const place = browser::is_aside_tab(tab.tab_id) ? platform::BrowserTabPlace::Aside
            : browser::is_standalone_tab(tab.tab_id)         ? platform::BrowserTabPlace::Docked
                                                             : platform::BrowserTabPlace::Main;
        list.tabs.push_back({ std::move(tab.tab_id), place });
    }
    auto current = browser::browser_current_tab();
    if (current && !browser::is_aside_tab(current->tab_id) && !browser::is_standalone_tab(current->tab_id))
        list.current_tab_id = std::move(current->tab_id);
    return list;
}

// The list last handed to the user interface; main thread only.
std::optional<platform::BrowserTabList>& announced_browser_tabs()
{
    static std::optional<platform::BrowserTabList> s_announced;
    return s_announced;
}

// The list is read on the main thread as it goes to the user interface, a main-loop turn after
// the change: a list read when the change happened could arrive after a tab the window opened
// since and take it away, and a change made on the main thread inside a call of the window's
// must not come back into the window before that call returned. The browser tells of every
// move of a tab's page too, which the user interface hears from the tab's web view: a list
// that came out as the last one is not handed over again, so a page that moves on and on costs
// the window nothing here.
void announce_browser_tabs()
{
    platform::post_to_main([] {
        auto list = browser_tab_list();
        auto& announced = announced_browser_tabs();
        if (announced == list)
            return;
        announced = list;
        platform::ui_callbacks().browser_tabs_changed(list);
    });
}

}

std::expected<void, std::string> AppleBrowserNativeInputHost::prepare_for_input(std::string const& tab_id)
{
    if (platform::ui_callbacks().prepare_internal_browser_tab_for_input(tab_id))
        return {};
    return std::unexpected(fmt::format("failed to prepare browser tab for input: {}", tab_id));
}

bool present_internal_browser_tab(std::string const& tab_id)
{
    return platform::ui_callbacks().present_internal_browser_tab(tab_id);
}

std::string_view registry_status_word(provider::NyAppStatus status)
{
    switch (status) {
    case provider::NyAppStatus::Unknown:
        break;
    case provider::NyAppStatus::Published:
        return "published";
    case provider::NyAppStatus::Maintain:
        return "maintain";
    case provider::NyAppStatus::Delisted:
        return "delisted";
    case provider::NyAppStatus::Suspended:
        return "suspended";
    }
    return "unknown";
}

void install_browser_native_input_host()
{
    browser::set_browser_native_input_host(std::make_shared<AppleBrowserNativeInputHost>());
    install_bookmark_change_listener();
    // A tab's menu offers to unpin a page that a pinned bookmark already stands for.
    install_browser_bookmark_hooks({ .is_pinned_page = [](std::string const& url) { return browser_bookmark_state(url).pinned(); } });
    platform::post_to_main([] { announced_browser_tabs().reset(); });
    browser::install_tabs_changed_handler(announce_browser_tabs);
}

void install_browser_present_handler()
{
    browser::install_tab_present_handler([](std::string const& tab_id) { return present_internal_browser_tab(tab_id); });
}

void install_ui_hooks(std::shared_ptr<surface::DisplayLanguageService> const& display_language)
{
    // The tab pages an activation creates ahead follow the host class the user interface
    // simulates.
    nyapp::pages::install_simulated_host_source(
        [] { return nyapp::pages::SimulatedHost { simulated_host_class(), pad() }; });
    install_browser_native_input_host();
    install_browser_present_handler();
    if (display_language)
        display_language->add_listener(
            [](surface::DisplayLanguageState const&) { platform::ui_callbacks().display_language_changed(); });
    update::registry::set_change_listener([] { platform::ui_callbacks().nyapp_registry_changed(); });
    update::registry::set_open_blocked_listener([](provider::NyAppStatus status) {
        platform::ui_callbacks().show_nyapp_unavailable(std::string(registry_status_word(status)));
    });
}

PageBindingResult page_binding_of(std::shared_ptr<nyapp::PageInstance> const& page)
{
    if (!page)
        return {};
    PageBindingResult binding { .page_instance_id = page->instance_id(), .path = page->path() };
    nyapp::LazyRuntimeOps runtime;
    if (auto operations = runtime.operations())
        (void)operations->touch_page_instance_by_id(binding.page_instance_id);
    if (page->has_webview())
        if (auto view = webview::find_webview(page->webtag()))
            binding.webview_ptr = static_cast<std::uintptr_t>(view->native_id());
    return binding;
}

}
