#pragma once

// The runner front's parts that need the GTK user interface: a mini-app's tab bar as a view of
// the embedding host's own, the window's mini-app tabs, the shell window's switches, and menu
// items that run a closure.
// Main thread only.

#include <velmora/bridge/chrome_exports.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui::nyapp {
class NyAppCorePort;
class PageWebView;
}
namespace velmora::ui::nyapp::gtk {
class GtkTabBarView;
}
namespace velmora::ui::shell {
class NyAppShell;
struct BrowserAddressSubmissionResult;
}

namespace velmora::ui::runner {

// A tab bar of the app drawn from `config`, its record's selection set without a report; a
// chosen tab reaches `on_select` (index, page path). The caller places tab_bar_widget() and
// keeps the view as long as it is shown. The items come from `core` (the core itself when null).
std::shared_ptr<nyapp::gtk::GtkTabBarView> make_tab_bar_view(bridge::TabBar const& config, std::string const& app_id,
    std::function<void(std::int32_t index, std::string const& page_path)> on_select,
    std::shared_ptr<nyapp::NyAppCorePort> core = nullptr);
GtkWidget* tab_bar_widget(nyapp::gtk::GtkTabBarView const& view);

// Closes the app's tab in the mini-app window; the app of the tab active afterwards, if any.
std::optional<std::string> remove_shell_tab(std::string const& app_id);

// A desktop shell window with the runner's defaults, not shown: the standard configuration
// with no sidebar, or the Home mini-app's own when the browser is built in and there is a Home
// mini-app; the host drives it (nothing opens by itself), and its frame, read from the saved
// one, is never saved. It becomes the active shell.
std::shared_ptr<shell::NyAppShell> make_surface_shell();

// The embedding host's switches on a shell window: its own close, minimise and maximise
// buttons, and a strip of its own (`view`, `height` tall) across the window above the sidebar
// and the content; none or a height of 0 takes the strip away.
void set_traffic_lights_visible(shell::NyAppShell& shell, bool visible);
void set_top_accessory(shell::NyAppShell& shell, GtkWidget* view, double height);
// Whether the shell's compact size class also gives its browser the compact bar.
void set_device_compact_projection_enabled(shell::NyAppShell& shell, bool enabled);
// Whether the shell's sidebar shows the browser as a root of its own: a header over its tabs.
void set_browser_root_visible(shell::NyAppShell& shell, bool visible);
// Whether the shell's browser offers its page actions: the bookmark and pin buttons, the
// bookmarks button and the page menu.
void set_browser_page_actions_visible(shell::NyAppShell& shell, bool visible);

// The page web views an embedding host shows in containers of its own (GtkWidget containers).
// The current page's web view as the bookkeeping recorded it; none without one.
std::shared_ptr<nyapp::PageWebView> current_web_view();
// Takes the current page's web view off the screen (its pull-down refresh and native components
// stop with it); the record of it is kept.
void remove_current_from_superview();
// The page web view of an app's page instance (the app's current page without one).
std::shared_ptr<nyapp::PageWebView> page_web_view(std::string const& app_id, std::optional<std::string> const& page_instance_id);
// The web view's widget, for a host that places it itself.
GtkWidget* web_view_widget(nyapp::PageWebView& view);
// Puts a web view into the container, filling it.
void attach(std::shared_ptr<nyapp::PageWebView> const& view, GtkWidget* container);
// Puts a mini-app's page into the container, which becomes the surfaces' host anchor: the
// core's pop-ups are placed over it and its full-screen pages cover its device screen.
void attach_nyapp(std::shared_ptr<nyapp::PageWebView> const& view, GtkWidget* container);

// What text typed into an address field means: the address to load and the text to show, or
// none.
std::optional<shell::BrowserAddressSubmissionResult> handle_address_submission(std::string const& raw_input,
    std::optional<std::string> const& current_url, std::optional<std::string> const& tab_id);

// The host applied the app's tab bar: the core's waiting tab-bar updates of that app are
// answered done.
void update_applied(std::string const& app_id);

// Where the mobile pull-down refresh's spinner strip starts below a container's top (a
// simulated status bar, say); none clears it.
void set_top_inset_provider(std::function<double(GtkWidget* container)> provider);

// A menu item with that title that runs `handler` when chosen.
GtkWidget* menu_action_item_new(std::string const& title, std::function<void()> handler);

}
