#pragma once

// The bridge's adapters in the core's single hooks: each forwards one event of a core component
// to the user-interface function that shows it.

#include <velmora/browser/hooks.h>
#include <velmora/provider/provider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class PageInstance;
}
namespace velmora::surface {
class DisplayLanguageService;
}

namespace velmora::bridge {

// The browser automation's way to the user interface before trusted native input.
class AppleBrowserNativeInputHost final : public browser::BrowserNativeInputHost {
public:
    // Success when the user interface brought the tab forward; else "failed to prepare browser
    // tab for input: {tab id}".
    std::expected<void, std::string> prepare_for_input(std::string const& tab_id) override;
};

// Asks the user interface to present the internal browser tab; its answer.
bool present_internal_browser_tab(std::string const& tab_id);

// The word of a registry status: "unknown", "published", "maintain", "delisted", "suspended".
std::string_view registry_status_word(provider::NyAppStatus status);

// The native input host (set once per process) and the tabs-changed listener (replaced).
void install_browser_native_input_host();
// The tab-present listener (replaced).
void install_browser_present_handler();

// Every hook of the bridge, in order: the source of the host class the pages simulate (read
// from the chrome's and the entry's switches, replaced), the two browser routines above, then a
// listener appended to `display_language` (when there is one), then the registry's change and
// open-blocked listeners (replaced). The initialisation entry calls it before the core starts, so events
// raised during start-up already reach the user interface.
void install_ui_hooks(std::shared_ptr<surface::DisplayLanguageService> const& display_language);

// What the user interface needs to bind a page to its web view.
struct PageBindingResult {
    std::string page_instance_id;
    std::string path;
    std::uintptr_t webview_ptr = 0; // the native id of the page's web view; 0 when it has none
    bool operator==(PageBindingResult const&) const = default;
};

// The binding of a page (none: empty texts and 0). Marks the page recently used first; a
// failure to do so is ignored.
PageBindingResult page_binding_of(std::shared_ptr<nyapp::PageInstance> const& page);

}
