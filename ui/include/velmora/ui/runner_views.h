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
}
namespace velmora::ui::nyapp::gtk {
class GtkTabBarView;
}
namespace velmora::ui::shell {
class NyAppShell;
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

// A menu item with that title that runs `handler` when chosen.
GtkWidget* menu_action_item_new(std::string const& title, std::function<void()> handler);

}
