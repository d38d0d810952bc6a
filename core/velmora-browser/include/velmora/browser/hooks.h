#pragma once

// The process-wide slots through which the browser tells the rest of the system about its tabs
// and asks the host user interface for help. Other components fill them at start-up; a slot
// that holds nothing means nobody listens. Listeners are copied out of their slot and called
// after the slot's lock is released, on the thread of the operation that fires them.

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::browser {

// How browser automation asks the host user interface to bring a tab forward before trusted
// native input.
class BrowserNativeInputHost {
public:
    virtual ~BrowserNativeInputHost() = default;
    // Success, or the reason as text.
    virtual std::expected<void, std::string> prepare_for_input(std::string const& tab_id) = 0;
};

// BROWSER_NATIVE_INPUT_HOST: set once per process; a second setting is ignored (false).
bool set_browser_native_input_host(std::shared_ptr<BrowserNativeInputHost> host);
std::shared_ptr<BrowserNativeInputHost> browser_native_input_host();

using TabsChangedHandler = std::function<void()>;
using TabPresentHandler = std::function<bool(std::string const& tab_id)>;
using TabPageHandler = std::function<void(std::string const& url, std::string const& title)>;

// The listener slots; installing replaces the previous listener.
void install_tabs_changed_handler(TabsChangedHandler handler);   // BROWSER_TABS_CHANGED_HANDLER
void install_tab_present_handler(TabPresentHandler handler);     // BROWSER_TAB_PRESENT_HANDLER
void install_title_changed_handler(TabPageHandler handler);      // BROWSER_TITLE_CHANGED_HANDLER
void install_navigation_finished_handler(TabPageHandler handler); // BROWSER_NAVIGATION_FINISHED_HANDLER

// Calling them: nothing happens without a listener; present_tab answers false then.
void notify_tabs_changed();
bool present_tab(std::string const& tab_id);
void notify_title_changed(std::string const& url, std::string const& title);
void notify_navigation_finished(std::string const& url, std::string const& title);

}
