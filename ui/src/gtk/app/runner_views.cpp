/*
 * Gives callers a set of free functions over the tab bar, the shell window, the pages' web views
 * and the browser's address handling. Many only forward; the rest build an object in a fixed order
 * or check state before they touch a widget. The shared state lives elsewhere: the core's
 * bookkeeping says which page is current, and the page context holds the web views, the refresh
 * handling and the tab bar waiters. Taking the current page out of its container starts from the
 * same lookup that answers which web view is current.
 */
#include <velmora/ui/gtk/app/runner_views.h>

#include "application_start.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/browser/browser_tab_views.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/nyapp_context.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/nyapp/tab_bar_view.h"
#include "gtk/shell/window/shell_window.h"

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/gtk/app_ui/surfaces.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>
#include <velmora/ui/shell/browser_tab_coordinator.h>
#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/ui/shell/shell_configuration.h>

#include <gtk/gtk.h>

namespace velmora::ui::runner {

std::shared_ptr<nyapp::gtk::GtkTabBarView> make_tab_bar_view(bridge::TabBar const& config, std::string const& app_id,
    std::function<void(std::int32_t, std::string const&)> on_select, std::shared_ptr<nyapp::NyAppCorePort> core)
{
    // A null `core` falls back to the bridge's port, so the view is built with a port chosen here
    // either way.
    auto view = std::make_shared<nyapp::gtk::GtkTabBarView>(core ? std::move(core) : nyapp::bridge_core_port(), app_id, nullptr);
    view->host().initialize(config, app_id);
    view->host().set_listener(std::move(on_select));
    // The selection comes last, once the host has its items and its listener.
    view->host().set_selected_index(config.selected_index, false);
    return view;
}

GtkWidget* tab_bar_widget(nyapp::gtk::GtkTabBarView const& view) { return view.widget(); }

std::optional<std::string> remove_shell_tab(std::string const& app_id) { return nyapp::close_window_tab(app_id); }

std::shared_ptr<shell::NyAppShell> make_surface_shell()
{
    auto const& bookkeeping = NyAppCore::shared();
    // The sidebar starts out hidden; the home rule then has the last word, from the core's
    // capabilities and the home app's id.
    auto configuration = shell::apply_home_sidebar_rule(
        shell::NyAppShellConfiguration::standard({ shell::NyAppSidebarMode::Hidden {} }),
        bookkeeping.capabilities().raw(), bookkeeping.home_nyapp_id());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "velmora-surface-shell");
    GtkWidget* titlebar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titlebar), TRUE);
    // Showing a GTK 3 window does not show its children, so the header bar is shown by itself. The
    // window is not shown in this function.
    gtk_widget_show(titlebar);
    // GTK wants a custom titlebar set before the window is realized, hence before the shell is
    // built around it.
    gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
    auto shell = gtk::GtkNyAppShell::create(
        GTK_WINDOW(window), std::move(configuration), shell::NyAppShellStartupBehavior::manual, nyapp::page_services());
    // Both switches are set before the sessions are connected, so no session event meets the shell
    // with its default behaviour.
    shell->frame_keeper().persists_window_frame = false;
    shell->sessions().auto_reveal_on_close = false;
    nyapp::connect_shell_sessions(shell);
    shell->reconcile_sidebar_auto_hide();
    return shell;
}

void set_traffic_lights_visible(shell::NyAppShell& shell, bool visible) { shell.set_traffic_lights_visible(visible); }

void set_top_accessory(shell::NyAppShell& shell, GtkWidget* view, double height) { shell.set_top_accessory(view, height); }

void set_device_compact_projection_enabled(shell::NyAppShell& shell, bool enabled) { shell.set_device_compact_projection_enabled(enabled); }

void set_browser_root_visible(shell::NyAppShell& shell, bool visible) { shell.set_browser_root_visible(visible); }

void set_browser_page_actions_visible(shell::NyAppShell& shell, bool visible) { shell.set_browser_page_actions_visible(visible); }

std::shared_ptr<nyapp::PageWebView> current_web_view()
{
    auto const& bookkeeping = NyAppCore::shared();
    auto const recorded = bookkeeping.current_web_view();
    auto const& app = bookkeeping.current_app_id();
    auto session = app ? bookkeeping.session_id(*app) : std::nullopt;
    // Without an app there is no session either, so this one test also guards the `*app` below.
    if (recorded == 0 || !session)
        return nullptr;
    // The page the bookkeeping looked the web view up for, while it still shows there.
    auto view = nyapp::nyapp_context().web_views->page_web_view(*app, *session, bookkeeping.current_page_instance_id());
    // With 7 recorded and a page that now shows web view 9, the answer is null rather than the
    // wrong view.
    return view && view->native_id() == recorded ? view : nullptr;
}

void remove_current_from_superview()
{
    auto view = current_web_view();
    auto* web_view = view ? nyapp::gtk::web_view_of(*view) : nullptr;
    if (!web_view)
        return;
    // Pull-to-refresh lets go while the widget still sits in its container; the removal comes
    // last.
    nyapp::nyapp_context().refresh->detach(*view);
    auto* widget = GTK_WIDGET(web_view);
    gtk_widget_hide(widget);
    nyapp::gtk::mark_native_components_page(*view, nyapp::gtk::NativePageMark::Inactive);
    // A web view without a parent is still hidden and marked inactive. Removal drops the
    // container's reference to the widget.
    if (auto* parent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(parent), widget);
}

std::shared_ptr<nyapp::PageWebView> page_web_view(std::string const& app_id, std::optional<std::string> const& page_instance_id)
{
    // Unlike the current-page lookup, this compares nothing with the bookkeeping's recorded id.
    return nyapp::nyapp_context().web_views->page_web_view(app_id, page_instance_id);
}

GtkWidget* web_view_widget(nyapp::PageWebView& view)
{
    auto* web_view = nyapp::gtk::web_view_of(view);
    return web_view ? GTK_WIDGET(web_view) : nullptr;
}

void attach(std::shared_ptr<nyapp::PageWebView> const& view, GtkWidget* container)
{
    nyapp::attach_web_view_to_container(view, container, false);
}

void attach_nyapp(std::shared_ptr<nyapp::PageWebView> const& view, GtkWidget* container)
{
    // The anchor is set first, so it already names this container while the page is being
    // attached.
    set_host_anchor_view(container);
    nyapp::attach_nyapp_web_view(view, container);
}

std::optional<shell::BrowserAddressSubmissionResult> handle_address_submission(
    std::string const& raw_input, std::optional<std::string> const& current_url, std::optional<std::string> const& tab_id)
{
    // Made on the first submission and shared by the later ones.
    static auto const core = gtk::make_browser_core_port();
    return shell::handle_browser_address_submission(*core, raw_input, current_url, tab_id, std::nullopt, false);
}

void update_applied(std::string const& app_id) { nyapp::nyapp_context().tab_bar_waiters->complete(app_id); }

void set_top_inset_provider(std::function<double(GtkWidget* container)> provider)
{
    // An empty function is passed on as null: wrapped in the lambda below it would look like a
    // provider and throw when called.
    if (!provider) {
        nyapp::set_mobile_top_inset_provider(nullptr);
        return;
    }
    nyapp::set_mobile_top_inset_provider(
        [provider = std::move(provider)](void* container) { return provider(static_cast<GtkWidget*>(container)); });
}

GtkWidget* menu_action_item_new(std::string const& title, std::function<void()> handler)
{
    return gtk::menu_item_with_action(title, std::move(handler));
}

}
