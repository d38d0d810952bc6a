#pragma once

// The mini-app side of the GTK user interface: the core's mini-app requests (open, close,
// navigate, page readiness, capsule, refresh indicator, browser tabs, appearance) answered by
// the mini-app controller and window, and the activation that opens the Home mini-app. Main
// thread only, as the core's main-thread hop delivers the requests.

#include <velmora/ui/nyapp/pages/page_view_controller.h>
#include <velmora/ui/nyapp/sessions/tab_manager.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace velmora::platform {
class UiCallbacks;
}

namespace velmora::ui::nyapp {

// Takes over the mini-app requests and hands every other one to `inner`.
std::shared_ptr<platform::UiCallbacks> make_gtk_nyapp_ui(std::shared_ptr<platform::UiCallbacks> inner);

// The application's main window (a GtkWindow) becomes the mini-app window; called once, before
// it is first shown.
void adopt_main_window(void* gtk_window);

// Closes the app's tab in the mini-app window; the app of the tab active afterwards, if any.
std::optional<std::string> close_window_tab(std::string const& app_id);

// The mini-app window's tab of the app: whether there is one, bringing it forward.
bool has_window_tab(std::string const& app_id);
void select_window_tab(std::string const& app_id);
// The mini-app tabs in order (an aside's with its surface) and the active one.
std::vector<NyAppTab> window_tabs();
std::optional<NyAppTab> active_window_tab();
// The shell window: an active one comes to the front; otherwise the application window's shell
// (its window closed when it had nothing left to show) becomes the active shell again and is
// shown, opening the Home mini-app as its first tab when it has none. Nothing in runner mode,
// whose main window is the mini-app window.
void open_shell_window();

// What shows mini-app pages, for pages shown outside the mini-app window (status-bar panels).
PageViewController::Services page_services();

// The user interface's one way to the page web views the core lends out.
std::shared_ptr<WebViewManager> web_view_manager();
// Puts a mini-app's page web view into `container` (a GtkContainer of the caller's) in place of
// the pages it showed before, with its pull-down refresh, its native components and the core
// told that the page is shown.
void attach_nyapp_web_view(std::shared_ptr<PageWebView> const& view, GtkWidget* container);
// Puts any other web view into `container`, filling it, and shows it; the core hears that its
// page is shown only when `reports_page_show`. What else the container holds stays.
void attach_web_view_to_container(std::shared_ptr<PageWebView> const& view, GtkWidget* container, bool reports_page_show);

// Opens the Home mini-app in the mini-app window through the active controller, once the
// runtime has started; without a started runtime it logs and does nothing. Later calls bring
// the window forward, unless `reactivate` handled the launch just before.
void activate_home();

// A later launch or activation of the running application, before anything is brought forward:
// the declared user interface handles it when it runs. True when it did; the application then
// brings no window forward itself.
bool reactivate();

// Whether the first launch puts the main window on screen: not when the declared user interface
// starts with a status-bar float alone, which opens as a panel of its own.
bool launch_shows_main_window();

}
