#include "shell_window.h"

#include "gtk/shell/views/control_session_indicator.h"
#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/sidebar_action_views.h"
#include "gtk/shell/views/sidebar_drag.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/desktop/services/desktop_settings.h"
#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/navigation_toolbar.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/surface_exports.h>
#include <velmora/log/plain.h>
#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/shell/host_chrome_sync.h>
#include <velmora/ui/shell/sidebar_peek.h>

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

using shell::NyAppShellPersistence;
using workspace::format_rect;
using workspace::PanelPosition;
using workspace::Rect;

using shell::NyAppShellPersistence;

using workspace::format_rect;

using workspace::PanelPosition;

using workspace::Rect;

GtkNyAppShell::Aside::Aside() = default;

GtkNyAppShell::Aside::Aside(Aside&&) noexcept = default;

GtkNyAppShell::Aside& GtkNyAppShell::Aside::operator=(Aside&&) noexcept = default;

GtkNyAppShell::Aside::~Aside() = default;

std::shared_ptr<GtkNyAppShell> GtkNyAppShell::create(GtkWindow* window, shell::NyAppShellConfiguration configuration,
    shell::NyAppShellStartupBehavior behavior, nyapp::PageViewController::Services pages)
{
    auto shell = std::shared_ptr<GtkNyAppShell>(new GtkNyAppShell(window, std::move(configuration), behavior, std::move(pages)));
    shell->build();
    shell::set_active_shell_ref(shell);
    // The mini-app layer below finds the active shell window through the shell windows.
    nyapp::gtk::set_active_shell_lookup([] { return std::dynamic_pointer_cast<GtkNyAppShell>(shell::active_shell_ref()); });
    return shell;
}

GtkNyAppShell::GtkNyAppShell(GtkWindow* window, shell::NyAppShellConfiguration configuration,
    shell::NyAppShellStartupBehavior behavior, nyapp::PageViewController::Services pages)
    : m_window(window)
    , m_behavior(behavior)
    , m_pages(std::move(pages))
    , m_overlay(std::make_shared<GtkWorkspaceOverlay>())
    , m_workspace(workspace::WorkspaceManager::create(std::make_shared<shell::PersistedPanelSizes>(), shell::workspace_log()))
    , m_layout_workspace(app_ui::managed_workspace(m_workspace))
{
    m_configuration = std::move(configuration);
}

GtkNyAppShell::~GtkNyAppShell()
{
    VELMORA_ASSERT_ON_THREAD(*this);
    if (m_browser)
        m_browser->cleanup();
    if (m_update_card)
        gtk_widget_destroy(m_update_card);
    // The styles go here, in this order and between these steps, before the members.
    m_chrome_style.reset();
    if (m_theme) {
        if (auto* settings = gtk_settings_get_default())
            g_signal_handlers_disconnect_by_data(settings, this);
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_theme.get()));
        m_theme.reset();
    }
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_application)
        g_signal_handler_disconnect(m_application, m_shutdown_handler);
}

void GtkNyAppShell::debug(std::string const& line) const
{
    if (m_log.debug)
        m_log.debug(line);
}

namespace {

// The sidebar's page rows: the selected row's accent bar, a badge's red capsule, a red dot;
// one style for every shell window of the screen.
void install_sidebar_style()
{
    static GtkCssProvider* sidebar_style = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
            ".velmora-sidebar-accent { background-color: @theme_selected_bg_color; border-radius: 1.5px; }"
            ".velmora-badge { background-color: #FA5151; color: #FFFFFF; border-radius: 7.5px; padding: 0 5px;"
            " font-size: 9.5pt; font-weight: 600; min-width: 5px; }"
            ".velmora-red-dot { background-color: #FA5151; border-radius: 4px; }"
            ".velmora-sidebar-group-header { border-radius: 6px; }"
            // A header's menu, close and chevron buttons are 16-point squares and its title
            // starts 8 points in, so that at the sidebar's narrowest width the title still
            // reads beside them; the rail keeps its icons where they were.
            ".velmora-sidebar-header-control { padding: 0; min-width: 16px; min-height: 16px; border-radius: 8px; }"
            "#velmora-sidebar-slot:not(.velmora-sidebar-rail) .velmora-sidebar-header-button { padding-left: 2px; padding-right: 2px; }"
            ".velmora-sidebar-group-header.velmora-active-group { background-color: alpha(@theme_selected_bg_color, 0.16); }"
            ".velmora-sidebar-group-header.velmora-expanded { border-bottom-left-radius: 0; border-bottom-right-radius: 0; }"
            ".velmora-sidebar-group-rows { border-radius: 0 0 6px 6px; }"
            ".velmora-bookmark-tile { border-radius: 9px; background-color: alpha(@theme_fg_color, 0.07); }"
            ".velmora-bookmark-tile:hover { background-color: alpha(@theme_fg_color, 0.14); }"
            ".velmora-bookmark-letter { font-weight: bold; font-size: 14px; color: alpha(@theme_fg_color, 0.6); }"
            ".velmora-bookmark-tile.velmora-bookmark-focused { box-shadow: inset 0 0 0 1.5px @theme_selected_bg_color; }"
            ".velmora-bookmark-open-dot { background-color: @theme_selected_bg_color; border-radius: 2px; }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)sidebar_style;
}

}

void GtkNyAppShell::build()
{
    adopt_window_content();
    build_sidebar_controls();
    build_sidebar_actions();
    build_sidebar_list();
    install_theme();
    connect_workspace();
    connect_drops();
    connect_window();
}

void GtkNyAppShell::adopt_window_content()
{
    // What the window showed (the mini-app page areas) becomes the main content card.
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(m_window.get()))) {
        {
            // Kept alive between leaving the window and joining the card.
            auto const held = GObjectPtr<GtkWidget>::ref(content);
            gtk_container_remove(GTK_CONTAINER(m_window.get()), content);
            gtk_box_pack_start(GTK_BOX(m_overlay->content_card()), content, TRUE, TRUE, 0);
        }
        m_main_content = content;
    }
    // An embedding host's strip spans the window above the sidebar and the content card; it
    // has no height until the host sets one.
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(root, "velmora-shell-content");
    m_top_accessory = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_top_accessory, "velmora-top-accessory");
    gtk_widget_set_no_show_all(m_top_accessory, TRUE);
    gtk_box_pack_start(GTK_BOX(root), m_top_accessory, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), m_overlay->widget(), TRUE, TRUE, 0);
    gtk_widget_show(root);
    gtk_container_add(GTK_CONTAINER(m_window.get()), root);
}

void GtkNyAppShell::build_sidebar_controls()
{
    // The sidebar's own controls: collapse the expanded sidebar to its rail, expand the rail.
    std::weak_ptr<GtkNyAppShell> weak_shell = weak_from_this();
    m_sidebar_controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(m_sidebar_controls, "velmora-sidebar-controls");
    // The header row is 28 points high; the hide button 24 square, 8 in from the trailing edge.
    gtk_widget_set_size_request(m_sidebar_controls, -1, 28);
    gtk_widget_set_margin_start(m_sidebar_controls, 6);
    gtk_widget_set_margin_end(m_sidebar_controls, 8);
    m_sidebar_collapse = gtk_button_new_from_icon_name("go-previous-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(m_sidebar_collapse, "velmora-sidebar-collapse");
    gtk_button_set_relief(GTK_BUTTON(m_sidebar_collapse), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(m_sidebar_collapse, l10n::text("ny_sidebar_collapse").c_str());
    gtk_widget_set_size_request(m_sidebar_collapse, 24, 24);
    gtk_widget_set_valign(m_sidebar_collapse, GTK_ALIGN_CENTER);
    shell_widgets::on_clicked(m_sidebar_collapse, weak_shell, [](GtkNyAppShell& shell) { shell.collapse_sidebar_to_rail(); });
    m_sidebar_rail_expand = gtk_button_new_from_icon_name("go-next-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(m_sidebar_rail_expand, "velmora-sidebar-rail-expand");
    gtk_button_set_relief(GTK_BUTTON(m_sidebar_rail_expand), GTK_RELIEF_NONE);
    // In compact, where the sidebar stays a rail, the button shows the whole sidebar over the
    // content instead.
    shell_widgets::on_clicked(m_sidebar_rail_expand, weak_shell, [](GtkNyAppShell& shell) {
        if (shell.m_sidebar.size_class() != "compact")
            shell.show_sidebar();
        else if (shell.m_sidebar.state() == shell::SidebarState::peeking)
            shell.end_sidebar_peek();
        else
            shell.begin_sidebar_peek();
    });
    gtk_box_pack_end(GTK_BOX(m_sidebar_controls), m_sidebar_collapse, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_sidebar_controls), m_sidebar_rail_expand, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(m_sidebar_collapse, TRUE);
    gtk_widget_set_no_show_all(m_sidebar_rail_expand, TRUE);
    gtk_widget_show(m_sidebar_controls);
    gtk_box_pack_start(GTK_BOX(m_overlay->sidebar_slot()), m_sidebar_controls, FALSE, FALSE, 0);
    install_peek_triggers();
    m_overlay->install_sidebar_chrome({
        .on_drag = [weak_shell](double width, bool ended) {
            if (auto shell = weak_shell.lock())
                shell->update_sidebar_width(width, ended);
        },
        .on_reveal = [weak_shell] {
            if (auto shell = weak_shell.lock())
                shell->show_sidebar();
        },
    });
}

void GtkNyAppShell::build_sidebar_actions()
{
    std::weak_ptr<GtkNyAppShell> weak_shell = weak_from_this();
    // The sidebar's header buttons (before the hide button) and footer cells of the actions
    // mini-apps put there through the core.
    m_action_views = std::make_unique<SidebarActionViews>([weak_shell](std::string const& placement, std::string const& id) {
        if (auto shell = weak_shell.lock())
            shell->sidebar_action_clicked(placement, id);
    });
    m_sidebar_header = m_action_views->header();
    m_sidebar_footer = m_action_views->footer();
    gtk_widget_set_margin_end(m_sidebar_header, 2);
    gtk_box_pack_end(GTK_BOX(m_sidebar_controls), m_sidebar_header, FALSE, FALSE, 0);
}

void GtkNyAppShell::build_sidebar_list()
{
    install_sidebar_style();
    build_sidebar_row_callbacks();
    // A long list scrolls between the header and the footer rather than pushing them away.
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(scroll, "velmora-sidebar-scroll");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroll, TRUE);
    m_sidebar_list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_sidebar_list, "velmora-sidebar-list");
    gtk_container_add(GTK_CONTAINER(scroll), m_sidebar_list);
    gtk_box_pack_start(GTK_BOX(m_overlay->sidebar_slot()), scroll, TRUE, TRUE, 0);
    gtk_widget_show(m_sidebar_list);
    gtk_widget_show_all(scroll);
    // The pins come first, above the main surfaces. Their grid takes as many columns as the
    // sidebar's width holds whole, and sits on a layout, which asks for no width: a fixed would
    // widen the list under the content card, rows and their buttons with it.
    m_sidebar_pins = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_name(m_sidebar_pins, "velmora-sidebar-pins");
    gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_sidebar_pins, FALSE, FALSE, 0);
    watch_pin_grid_width();
    // The main surfaces the declared user interface lists, under the header.
    m_sidebar_mains = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_name(m_sidebar_mains, "velmora-sidebar-mains");
    gtk_widget_set_margin_top(m_sidebar_mains, 6);
    gtk_widget_set_margin_start(m_sidebar_mains, 6);
    gtk_widget_set_margin_end(m_sidebar_mains, 6);
    gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_sidebar_mains, FALSE, FALSE, 0);
    gtk_widget_show(m_sidebar_mains);
    build_sidebar_reorder();
    gtk_box_pack_end(GTK_BOX(m_overlay->sidebar_slot()), m_sidebar_footer, FALSE, FALSE, 0);
    build_browser();
}

void GtkNyAppShell::install_theme()
{
    // The application's theme colours the chrome, above the toolkit theme's own.
    m_theme = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    if (auto* screen = gdk_screen_get_default())
        gtk_style_context_add_provider_for_screen(
            screen, GTK_STYLE_PROVIDER(m_theme.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    if (auto* settings = gtk_settings_get_default()) {
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_desktop_theme_changed), this);
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_desktop_theme_changed), this);
    }
    apply_host_theme();
    m_chrome_style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_overlay->content_card()),
        GTK_STYLE_PROVIDER(m_chrome_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
    apply_chrome_style();
}

void GtkNyAppShell::connect_workspace()
{
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_chrome_sync = std::make_shared<shell::HostChromeSync>(m_pages.scheduler, [weak](shell::HostChromeSync::Batch const& batch) {
        if (auto shell = weak.lock())
            shell->flush_host_chrome_sync(batch);
    });

    m_workspace->configure(m_overlay, workspace::WorkspaceManager::PADDING, [weak](workspace::CardEdges const&) {
        if (auto shell = weak.lock())
            shell->apply_content_card();
    });
    // Called inside the workspace's allocation: the frames now, what the core hears of the new
    // width once the allocation is over.
    m_overlay->set_resize_handler([weak] {
        if (auto shell = weak.lock()) {
            shell->m_workspace->relayout_panels();
            shell->apply_content_card();
            run_later([weak] {
                if (auto shell = weak.lock())
                    shell->report_surface_width();
            }, G_PRIORITY_HIGH_IDLE);
        }
    });
    // While the sidebar's width animates, the content card and the panels beside it follow it.
    m_overlay->set_sidebar_step_handler([weak] {
        if (auto shell = weak.lock()) {
            shell->m_workspace->relayout_panels();
            shell->apply_content_card();
        }
    });
    apply_content_card();
    // The saved state once, then the configuration's sidebar mode; until the sidebar has
    // something to show it stays away.
    m_sidebar.restore(NyAppShellPersistence::sidebar_state());
    m_sidebar.set_visible(!m_configuration.sidebar.is_hidden());
    reconcile_sidebar_auto_hide();
}

void GtkNyAppShell::connect_drops()
{
    // An aside tab dropped on the sidebar goes to the main area; a mini-app dragged from the
    // sidebar onto the main area's right edge goes into an aside there. The core decides both.
    m_overlay->set_aside_tab_drop_handler([](shell::AsideTabDragPayload const& payload) {
        return shell::promote_aside_tab(
            payload, [](std::string const& app_id) { return bridge::promote_aside_nyapp_to_main(app_id); }, nullptr);
    });
    m_overlay->install_main_aside_drop_zone([](shell::SidebarMainDragPayload const& payload, std::string const& edge) {
        return bridge::demote_main_nyapp_to_aside(payload.app_id, edge);
    });
}

void GtkNyAppShell::apply_host_theme()
{
    auto css = app_ui::host_theme::shell_css(app_ui::host_theme::config(), desktop::prefers_dark());
    gtk_css_provider_load_from_data(m_theme.get(), css.c_str(), -1, nullptr);
}

void GtkNyAppShell::on_desktop_theme_changed(GtkSettings*, GParamSpec*, gpointer data)
{
    static_cast<GtkNyAppShell*>(data)->apply_host_theme();
}

void GtkNyAppShell::apply_content_card() { m_overlay->set_content_card_frame(m_workspace->content_card_frame()); }

gboolean GtkNyAppShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Escape && modifiers == 0 && self.m_sidebar.state() == shell::SidebarState::peeking) {
        self.end_sidebar_peek();
        return TRUE;
    }
    // A page that Tab leaves hands the keyboard on by itself and then gives the same key back to
    // the window as one it did not use; moving the focus for it again would pass over the
    // control after the page (the sidebar's first one), which only F6 would then reach. The
    // engine marks its view to pass on the next key it gets, which it expects to be this one:
    // the view is given the key, which it then leaves alone, or it would pass on the next Tab
    // the page should have had, out of the page from the control the keyboard came back to.
    if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab) {
        GtkWidget* focus = self.m_window ? gtk_window_get_focus(self.m_window) : nullptr;
        if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
            self.m_page_tab = ShellPageTab { event->time, event->keyval, ui::gtk::GObjectWeak<GtkWidget>(focus) };
        } else if (self.m_page_tab && self.m_page_tab->time == event->time && self.m_page_tab->keyval == event->keyval) {
            auto const view = std::exchange(self.m_page_tab, std::nullopt)->view.lock();
            if (view)
                gtk_widget_event(view.get(), reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        }
    }
    // Before the page or the terminal has the key: F6 is the window's way out of either.
    if (event->keyval == GDK_KEY_F6 && (modifiers == 0 || modifiers == GDK_SHIFT_MASK))
        return self.cycle_focus_region(modifiers == 0);
    if (event->keyval == GDK_KEY_backslash && modifiers == (GDK_CONTROL_MASK | GDK_MOD1_MASK))
        return self.toggle_nyapp_aside_from_keyboard();
    if (event->keyval == GDK_KEY_backslash && modifiers == GDK_CONTROL_MASK)
        return self.toggle_sidebar();
    return self.handle_browser_key(*event);
}

void GtkNyAppShell::set_session_ports(shell::ShellSessionPorts ports) { m_sessions->set_ports(std::move(ports)); }

void GtkNyAppShell::app_close_requested(std::string const& row_id)
{
    if (m_tabs && m_tabs->is_managed_main_surface(row_id)) {
        if (m_main_callbacks && m_main_callbacks->on_close)
            m_main_callbacks->on_close(row_id);
        return;
    }
    close_session(row_id, true, true, true);
}

void GtkNyAppShell::close_window()
{
    if (!m_window)
        return;
    // The active-shell reference may be the last owner of this shell.
    auto const keep = shared_from_this();
    m_keeper->save_window_frame();
    if (on_window_will_close)
        on_window_will_close();
    // The browser's tabs stay open in the core.
    if (m_browser)
        m_browser->close_all_tabs(false);
    show_main_content();
    if (shell::active_shell_ref().get() == this)
        shell::set_active_shell_ref(nullptr);
    debug("closeWindow windowFrame=" + window_frame_text());
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
}

void GtkNyAppShell::update_configuration(shell::NyAppShellConfiguration configuration)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    auto old = std::exchange(m_configuration, std::move(configuration));
    if (old.sidebar != m_configuration.sidebar)
        apply_sidebar_visibility(true);
    if (old.toolbar != m_configuration.toolbar)
        apply_toolbar_mode();
    // A NaN differs from everything, itself included.
    if (old.chrome != m_configuration.chrome)
        apply_chrome_style();
    VELMORA_LOG_INFO("NyAppShell", "Shell configuration updated");
}

void GtkNyAppShell::set_navigation_toolbar(nyapp::gtk::GtkNavigationToolbar* toolbar)
{
    m_toolbar = toolbar;
    apply_toolbar_mode();
}

void GtkNyAppShell::apply_toolbar_mode()
{
    if (!m_toolbar)
        return;
    auto const& mode = m_configuration.toolbar.value;
    if (auto const* native = std::get_if<nyapp::NyAppToolbarMode::NativeProvider>(&mode))
        if (!nyapp::NyAppToolbarRegistry::shared().resolve(native->handle))
            debug("toolbar provider not registered id=" + native->handle.id);
    m_toolbar->force_hide(std::holds_alternative<nyapp::NyAppToolbarMode::Hidden>(mode));
}

void GtkNyAppShell::apply_chrome_style()
{
    if (!m_chrome_style)
        return;
    // The content card's shadow steps back while a full-screen panel covers the work area.
    bool shadow = m_configuration.chrome.has_shadow && !m_workspace->has_visible_fullscreen_panel();
    auto css = fmt::format(".velmora-content-card {{ border-radius: {}px; box-shadow: {}; }}",
        std::max(0.0, std::isfinite(m_configuration.chrome.corner_radius) ? m_configuration.chrome.corner_radius : 0.0),
        shadow ? "0 0 8px rgba(0, 0, 0, 0.15)" : "none");
    gtk_css_provider_load_from_data(m_chrome_style.get(), css.c_str(), -1, nullptr);
}

void GtkNyAppShell::raise()
{
    VELMORA_ASSERT_ON_THREAD(*this);
    if (m_window)
        gtk_window_present(m_window);
}

}
