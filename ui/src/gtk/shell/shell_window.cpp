/*
 * Builds the main window's sidebar, content card and docked panels and keeps them in step with the
 * core. Sidebar changes go into m_sidebar first and then mostly through refresh_sidebar, which
 * applies width, widgets, panel layout and card frame in that order before saving and reporting.
 * Mini-app asides are held in m_asides by app id and terminals in m_terminals by panel id, both
 * mounted in containers of m_workspace. Callbacks that can run late hold the shell weakly, and
 * work that would rebuild a list from its own click is put off to a later main-loop turn.
 */
#include "shell_window.h"

#include "control_session_indicator.h"
#include "shell_widgets.h"
#include "sidebar_action_views.h"
#include "sidebar_drag.h"
#include "sidebar_toast.h"
#include "update_notice_views.h"
#include "gtk/browser/docked_browser.h"
#include "gtk/common/gobject_ptr.h"
#include "gtk/common/main_loop.h"
#include "gtk/common/menu_popup.h"
#include "gtk/desktop/desktop_settings.h"
#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/navigation_toolbar.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/app_events.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/log/plain.h>
#include <velmora/shell/window_state.h>
#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/nyapp/bookkeeping.h>
#include <velmora/ui/gtk_icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/entry_points.h>
#include <velmora/ui/nyapp/navigation_bar_state.h>
#include <velmora/ui/nyapp/nyapp_core.h>
#include <velmora/ui/nyapp/tab_manager.h>
#include <velmora/ui/shell/host_chrome_sync.h>
#include <velmora/ui/shell/sidebar_peek.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// These are defined here, not inline, because destroying or moving the struct's unique pointers
// needs the toolbar and tab bar types complete, which the includes above provide.
GtkNyAppShell::Aside::Aside() = default;
GtkNyAppShell::Aside::Aside(Aside&&) noexcept = default;
GtkNyAppShell::Aside& GtkNyAppShell::Aside::operator=(Aside&&) noexcept = default;
GtkNyAppShell::Aside::~Aside() = default;

// Building is a second step because build() hands out weak_from_this(), which is still empty while
// the constructor runs. The shell becomes the active one after it is fully built, so a lookup
// through the active reference does not meet a half-built window.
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

// Sets up the objects build() relies on and touches no widget inside the window.
// m_layout_workspace is made from m_workspace, and members are initialised in the order of their
// declaration, so m_workspace has to stay declared before it.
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

// Undoes what would outlive the shell: handlers that carry a raw this pointer, and the style
// provider registered with the screen. A handler left connected would be called with a dangling
// pointer at the next signal.
GtkNyAppShell::~GtkNyAppShell()
{
    if (m_browser)
        m_browser->cleanup();
    if (m_update_card)
        gtk_widget_destroy(m_update_card);
    if (m_chrome_style)
        g_object_unref(m_chrome_style);
    if (m_theme) {
        // GtkSettings belongs to the process, not to this window. Disconnecting by data removes
        // both theme handlers of install_theme in one call, as both were connected with this as
        // their data.
        if (auto* settings = gtk_settings_get_default())
            g_signal_handlers_disconnect_by_data(settings, this);
        // The screen holds its own reference to the provider, so the unref below would not take
        // the rules off the screen; they have to be removed first.
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_theme));
        g_object_unref(m_theme);
    }
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_application)
        g_signal_handler_disconnect(m_application, m_shutdown_handler);
}

void GtkNyAppShell::debug(std::string const& line) const
{
    // Without a debug sink this does nothing, so callers log without testing for one. The line
    // itself is still put together by the caller.
    if (m_log.debug)
        m_log.debug(line);
}

namespace {

// The sidebar's page rows: the selected row's accent bar, a badge's red capsule, a red dot;
// one style for every shell window of the screen.
void install_sidebar_style()
{
    // A function-local static is initialised once, so the first shell window loads and registers
    // the rules and later calls find them in place. The provider is kept for the life of the
    // process, which is why no destructor removes it.
    static GtkCssProvider* sidebar_style = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
            ".velmora-sidebar-accent { background-color: @theme_selected_bg_color; border-radius: 1.5px; }"
            ".velmora-badge { background-color: #FA5151; color: #FFFFFF; border-radius: 7.5px; padding: 0 5px;"
            " font-size: 9.5pt; font-weight: 600; min-width: 5px; }"
            ".velmora-red-dot { background-color: #FA5151; border-radius: 4px; }"
            ".velmora-sidebar-group-header { border-radius: 6px; }"
            ".velmora-sidebar-group-header.velmora-active-group { background-color: alpha(@theme_selected_bg_color, 0.16); }"
            ".velmora-sidebar-group-header.velmora-expanded { border-bottom-left-radius: 0; border-bottom-right-radius: 0; }"
            ".velmora-sidebar-group-rows { border-radius: 0 0 6px 6px; }"
            ".velmora-bookmark-tile { border-radius: 9px; background-color: alpha(@theme_fg_color, 0.07); }"
            ".velmora-bookmark-tile:hover { background-color: alpha(@theme_fg_color, 0.14); }"
            ".velmora-bookmark-letter { font-weight: bold; font-size: 14px; color: alpha(@theme_fg_color, 0.6); }"
            ".velmora-bookmark-tile.velmora-bookmark-focused { box-shadow: inset 0 0 0 1.5px @theme_selected_bg_color; }"
            ".velmora-bookmark-open-dot { background-color: @theme_selected_bg_color; border-radius: 2px; }",
            -1, nullptr);
        // This priority is one below the provider of install_theme, so where both set the same
        // property the application's theme wins over these defaults.
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)sidebar_style;
}

}

// The order matters. The action views are packed into the control row, and the list step packs the
// footer those views made, so controls come before actions and actions before the list.
// connect_workspace ends in a full sidebar refresh that touches the buttons, the list and the
// chrome style, so it follows the steps that create them.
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
        // Removing a child drops the container's reference, which may be the last one. The extra
        // reference carries the content across the gap between the window and the card, and is
        // given back once the card holds its own.
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(m_window.get()), content);
        gtk_box_pack_start(GTK_BOX(m_overlay->content_card()), content, TRUE, TRUE, 0);
        g_object_unref(content);
        m_main_content = content;
    }
    // An embedding host's strip spans the window above the sidebar and the content card; it
    // has no height until the host sets one.
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(root, "velmora-shell-content");
    m_top_accessory = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_top_accessory, "velmora-top-accessory");
    // A gtk_widget_show_all on the window would otherwise bring up the empty strip. It is shown
    // and hidden explicitly in set_top_accessory.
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
    // Packed from the end before anything else, so it stays outermost: the action header that
    // build_sidebar_actions later packs from the same end lands on its inner side.
    gtk_box_pack_end(GTK_BOX(m_sidebar_controls), m_sidebar_collapse, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_sidebar_controls), m_sidebar_rail_expand, FALSE, FALSE, 0);
    // Which of the two buttons shows depends on the sidebar's state, and apply_sidebar_state
    // decides it. Without this flag any show_all above them would show both at once.
    gtk_widget_set_no_show_all(m_sidebar_collapse, TRUE);
    gtk_widget_set_no_show_all(m_sidebar_rail_expand, TRUE);
    gtk_widget_show(m_sidebar_controls);
    gtk_box_pack_start(GTK_BOX(m_overlay->sidebar_slot()), m_sidebar_controls, FALSE, FALSE, 0);
    install_peek_triggers();
    // The overlay keeps these callbacks, so they hold the shell weakly: a strong pointer would
    // form a cycle, as the shell owns the overlay. The ended flag goes on to update_sidebar_width,
    // which follows the pointer while it is false and settles the width once it is true.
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
    // A long list scrolls between the header and the footer rather than pushing them away.
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(scroll, "velmora-sidebar-scroll");
    // With horizontal scrolling off, the list's minimum width becomes the scroller's own. The
    // rows' titles are set to ellipsize, which keeps that minimum small enough for the sidebar to
    // be narrowed.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroll, TRUE);
    m_sidebar_list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_sidebar_list, "velmora-sidebar-list");
    gtk_container_add(GTK_CONTAINER(scroll), m_sidebar_list);
    gtk_box_pack_start(GTK_BOX(m_overlay->sidebar_slot()), scroll, TRUE, TRUE, 0);
    gtk_widget_show(m_sidebar_list);
    // This runs before the pins and the main surfaces are added, so it shows neither of them; the
    // main surfaces are shown on their own below.
    gtk_widget_show_all(scroll);
    // The pins come first, above the main surfaces.
    m_sidebar_pins = gtk_fixed_new();
    gtk_widget_set_name(m_sidebar_pins, "velmora-sidebar-pins");
    gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_sidebar_pins, FALSE, FALSE, 0);
    // The main surfaces the declared user interface lists, under the header.
    m_sidebar_mains = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_name(m_sidebar_mains, "velmora-sidebar-mains");
    gtk_widget_set_margin_top(m_sidebar_mains, 6);
    gtk_widget_set_margin_start(m_sidebar_mains, 6);
    gtk_widget_set_margin_end(m_sidebar_mains, 6);
    gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_sidebar_mains, FALSE, FALSE, 0);
    gtk_widget_show(m_sidebar_mains);
    build_sidebar_reorder();
    // Packed from the end of the slot, the footer keeps its own height, and the expanding scroller
    // takes what is left between it and the control row.
    gtk_box_pack_end(GTK_BOX(m_overlay->sidebar_slot()), m_sidebar_footer, FALSE, FALSE, 0);
    build_browser();
}

void GtkNyAppShell::install_theme()
{
    // The application's theme colours the chrome, above the toolkit theme's own.
    m_theme = gtk_css_provider_new();
    if (auto* screen = gdk_screen_get_default())
        gtk_style_context_add_provider_for_screen(
            screen, GTK_STYLE_PROVIDER(m_theme), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    if (auto* settings = gtk_settings_get_default()) {
        // The handlers get a raw this pointer, which is valid because the destructor disconnects
        // them from the settings object.
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_desktop_theme_changed), this);
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_desktop_theme_changed), this);
    }
    apply_host_theme();
    m_chrome_style = gtk_css_provider_new();
    // A provider added to one widget's style context applies to that widget alone and not to its
    // children, so the page inside the card is untouched. Its priority is above the screen-wide
    // theme, so the configured corner radius and shadow win there.
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_overlay->content_card()),
        GTK_STYLE_PROVIDER(m_chrome_style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
    apply_chrome_style();
}

// Wires the workspace and the overlay to this shell and then brings in the saved sidebar state.
// The handlers are set before the first refresh at the end, so layout changes caused by that
// refresh already reach them.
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
    m_overlay->set_resize_handler([weak] {
        if (auto shell = weak.lock()) {
            // apply_content_card reads its frame from the workspace, so it comes after the
            // relayout here and wherever else the two are paired. Reading it first would leave the
            // card on the frame of the previous layout.
            shell->m_workspace->relayout_panels();
            shell->apply_content_card();
            shell->report_surface_width();
        }
    });
    // While the sidebar's width animates, the content card and the panels beside it follow it.
    m_overlay->set_sidebar_step_handler([weak] {
        // Unlike the resize handler above, an animation step reports no width to the core:
        // refresh_sidebar does that once, in the pass that runs after the animation has arrived.
        if (auto shell = weak.lock()) {
            shell->m_workspace->relayout_panels();
            shell->apply_content_card();
        }
    });
    apply_content_card();
    // The saved state once, then the configuration's sidebar mode; until the sidebar has
    // something to show it stays away.
    m_sidebar.restore(NyAppShellPersistence::sidebar_state());
    // The configuration is applied after the restored state, so a hidden mode wins over a saved
    // expanded sidebar. The reconcile that follows ends in refresh_sidebar, which lays out the
    // sidebar for the first time.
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
    // Loading data into the provider replaces the rules it had, so a change between light and dark
    // needs no new provider and no second registration with the screen.
    auto css = app_ui::host_theme::shell_css(app_ui::host_theme::config(), desktop::prefers_dark());
    gtk_css_provider_load_from_data(m_theme, css.c_str(), -1, nullptr);
}

void GtkNyAppShell::on_desktop_theme_changed(GtkSettings*, GParamSpec*, gpointer data)
{
    static_cast<GtkNyAppShell*>(data)->apply_host_theme();
}

// Copies the workspace's current frame to the card once and does not track it. Whatever moves a
// panel or changes the sidebar's width has to call this afterwards, or the card keeps its former
// frame.
void GtkNyAppShell::apply_content_card() { m_overlay->set_content_card_frame(m_workspace->content_card_frame()); }

gboolean GtkNyAppShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    // Masking leaves just the modifiers that count for shortcuts, so Num Lock or Caps Lock do not
    // get in the way: Ctrl+backslash with Num Lock on still compares equal to GDK_CONTROL_MASK.
    auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Escape is taken only while a peek is up; at other times it falls through to the browser's
    // keys and from there to the focused widget.
    if (event->keyval == GDK_KEY_Escape && modifiers == 0 && self.m_sidebar.state() == shell::SidebarState::peeking) {
        self.end_sidebar_peek();
        return TRUE;
    }
    // The modifiers are compared for equality and not tested bit by bit, so Ctrl+Alt+backslash
    // does not also match the plain Ctrl shortcut below. Both toggles return false when nothing
    // was toggled, which leaves the key to the rest of the window.
    if (event->keyval == GDK_KEY_backslash && modifiers == (GDK_CONTROL_MASK | GDK_MOD1_MASK))
        return self.toggle_nyapp_aside_from_keyboard();
    if (event->keyval == GDK_KEY_backslash && modifiers == GDK_CONTROL_MASK)
        return self.toggle_sidebar();
    return self.handle_browser_key(*event);
}

void GtkNyAppShell::show_panel(std::string const& id, bool animated)
{
    debug("showPanel start id=" + id + " windowFrame=" + window_frame_text());
    // The layout change runs inside the keeper's call, so m_keeper has to exist before the first
    // panel is shown. The card's frame is applied after that call has returned, when the panel is
    // already part of the layout.
    m_keeper->preserve_window_frame_during_panel_layout("showPanel:" + id, [&] { m_workspace->show_panel(id, animated); });
    apply_content_card();
    debug("showPanel end id=" + id + " windowFrame=" + window_frame_text());
}

void GtkNyAppShell::hide_panel(std::string const& id, bool animated, bool update_card_edges)
{
    debug("hidePanel start id=" + id + " windowFrame=" + window_frame_text());
    m_keeper->preserve_window_frame_during_panel_layout(
        "hidePanel:" + id, [&] { m_workspace->hide_panel(id, animated, update_card_edges); });
    apply_content_card();
    debug("hidePanel end id=" + id + " windowFrame=" + window_frame_text());
}

void GtkNyAppShell::set_panel_fullscreen(std::string const& id, bool enabled)
{
    std::string flag = enabled ? "true" : "false";
    debug("setPanelFullscreen start id=" + id + " enabled=" + flag);
    m_keeper->preserve_window_frame_during_panel_layout("setPanelFullscreen:" + id + ":" + flag, [&] {
        // The card's visibility is asked of the whole workspace after the change, not taken from
        // the enabled flag: when one panel leaves full screen while another still covers the area,
        // the card stays hidden.
        m_workspace->set_panel_fullscreen(id, enabled, false);
        // The main content card steps back while a full-screen panel covers the work area.
        gtk_widget_set_visible(m_overlay->content_card(), !m_workspace->has_visible_fullscreen_panel());
    });
    // The card's shadow depends on the same full-screen test, so the style is rebuilt together
    // with the frame.
    apply_chrome_style();
    apply_content_card();
    debug("setPanelFullscreen end id=" + id + " enabled=" + flag);
}

// Takes the panel's contents out before the panel itself goes: panel_container is asked by id, and
// the widgets have to leave their container before their owners in m_asides and m_terminals are
// erased. The collapsed handle goes as well, or it would offer to restore a panel that is no
// longer registered.
void GtkNyAppShell::unregister_panel(std::string const& id)
{
    // The map is keyed by app id, so the panel is looked for in all entries, and more than one may
    // match. erase returns the next iterator, which is why the loop header advances nothing
    // itself.
    for (auto it = m_asides.begin(); it != m_asides.end();) {
        if (it->second.panel_id != id) {
            ++it;
            continue;
        }
        if (auto container = m_workspace->panel_container(id))
            container->remove_content(it->second.chrome.get());
        it = m_asides.erase(it);
    }
    if (auto terminal = m_terminals.find(id); terminal != m_terminals.end()) {
        if (auto container = m_workspace->panel_container(id))
            container->remove_content(terminal->second->widget());
        m_terminals.erase(terminal);
    }
    std::erase_if(m_collapsed, [&](auto const& handle) { return handle.kind == id; });
    m_keeper->preserve_window_frame_during_panel_layout("unregisterPanel:" + id, [&] { m_workspace->unregister_panel(id); });
    apply_collapsed_handles();
    apply_content_card();
}

// Shows a mini-app in a panel's container in one of two ways. An app that already has an aside
// keeps its controller, toolbar and tab bar and is moved to the given panel; a new one gets a set
// of its own. Without a session or a container nothing changes except a debug line.
void GtkNyAppShell::mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id)
{
    auto session = m_pages.core->session_id_for(app_id);
    auto container = m_workspace->panel_container(panel_id);
    if (!session || !container) {
        debug("mountAsideNyApp missingSessionOrContainer id=" + panel_id + " appId=" + app_id);
        return;
    }
    auto existing = m_asides.find(app_id);
    // A GTK widget has one parent at a time, so the chrome leaves its former panel before it is
    // added to the new one. This has to happen before panel_id is overwritten, because that field
    // is what names the former panel.
    if (existing != m_asides.end() && existing->second.panel_id != panel_id)
        if (auto old = m_workspace->panel_container(existing->second.panel_id))
            old->remove_content(existing->second.chrome.get());
    if (existing != m_asides.end()) {
        auto& aside = existing->second;
        aside.panel_id = panel_id;
        // A session id of 0 is not handed over; the controller then goes on with the one it has,
        // which is also the id used for showing the page below.
        if (*session != 0)
            aside.controller->update_session_id(*session);
        attach_panel_content_view(aside.chrome.get(), *container);
        aside.controller->update_navigation_bar(app_id, path);
        aside.tab_bar->refresh();
        aside.controller->show_when_web_view_ready(app_id, page_instance_id, aside.controller->session_id(), nyapp::NyAppAnimation::None);
        return;
    }
    Aside aside;
    aside.panel_id = panel_id;
    aside.page_area = std::make_shared<nyapp::gtk::GtkPageContainer>();
    aside.bar_state = std::make_unique<nyapp::NavigationBarStateManager>(m_pages.core->shared_port());
    aside.toolbar = std::make_unique<nyapp::gtk::GtkNavigationToolbar>(aside.bar_state.get());
    aside.tab_bar = std::make_unique<nyapp::gtk::GtkAsideTabBar>(m_pages.core->shared_port(), app_id);
    // A new widget starts with a floating reference. Sinking it makes the aside an owner of its
    // chrome, so taking the chrome out of a container does not destroy it and it can be moved
    // between panels.
    aside.chrome.reset(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))));
    gtk_widget_set_name(aside.chrome.get(), ("velmora-aside-chrome-" + panel_id).c_str());
    gtk_box_pack_start(GTK_BOX(aside.chrome.get()), aside.toolbar->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(aside.chrome.get()), aside.tab_bar->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(aside.chrome.get()), aside.page_area->widget(), TRUE, TRUE, 0);
    gtk_widget_show(aside.chrome.get());
    gtk_widget_show(aside.page_area->widget());
    // Its navigation bar follows the aside's own page, not the main area's.
    auto services = m_pages;
    services.navigation_bar = aside.bar_state.get();
    aside.controller = nyapp::PageViewController::create(services, app_id, path, page_instance_id, *session);
    // The controller is given this same page area when it loads. A strong pointer in the area's
    // size handler would let the two keep each other alive after the aside is erased.
    std::weak_ptr<nyapp::PageViewController> controller = aside.controller;
    aside.page_area->set_size_handler([controller](int width, int height) {
        if (auto live = controller.lock())
            live->viewport_changed(width, height);
    });
    attach_panel_content_view(aside.chrome.get(), *container);
    aside.controller->load(aside.page_area);
    aside.tab_bar->refresh();
    // Entered last, once everything is built and loading. open_panel takes the entry's presence as
    // the sign that mounting worked.
    m_asides[app_id] = std::move(aside);
}

void GtkNyAppShell::attach_panel_content_view(void* content, workspace::LoadingContentView& container)
{
    auto* widget = GTK_WIDGET(content);
    // Content that already sits in this container is left alone; taking it out and adding it again
    // would unmap the page or terminal for nothing.
    if (gtk_widget_get_parent(widget) == container.native_view()) {
        debug(std::string("attachPanelContentView alreadyAttached contentType=") + G_OBJECT_TYPE_NAME(widget));
        return;
    }
    debug(std::string("attachPanelContentView start contentType=") + G_OBJECT_TYPE_NAME(widget));
    // A container shows one content at a time here, so whatever it held is taken out before the
    // new widget goes in. The removed widgets belong to their asides or terminals, which keep them
    // for a later mount.
    for (auto* view : container.content_subviews())
        container.remove_content(view);
    container.add_content(widget);
    debug(std::string("attachPanelContentView complete contentType=") + G_OBJECT_TYPE_NAME(widget));
}

// Picks the app whose aside is toggled: the core's current mini-app, or the first entry of
// m_asides when there is none. With neither, false leaves the key unhandled.
bool GtkNyAppShell::toggle_nyapp_aside_from_keyboard()
{
    auto app = m_pages.core->current_app_id();
    if (!app && !m_asides.empty())
        app = m_asides.begin()->first;
    if (!app)
        return false;
    auto answer = bridge::toggle_aside_slot_collapsed(*app, "panel");
    // Just the answers 1 and 2 count as a handled key; any other answer lets the key press travel
    // on.
    return answer == 1 || answer == 2;
}

// Registers the panel if needed, mounts the app, names the slot's tab, clears a collapsed handle
// and then shows the panel. Each step relies on the one before: the mount needs the registered
// panel's container, and showing comes last so the panel opens with its content and tab in place.
bool GtkNyAppShell::open_panel(
    std::string const& app_id, std::string const& path, std::string const& page_instance_id, std::string const& panel_id)
{
    if (panel_id.empty())
        return false;
    if (!m_workspace->is_panel_registered(panel_id))
        m_workspace->register_panel({ panel_id, PanelPosition::right, DEFAULT_ASIDE_SIZE });
    mount_aside_nyapp(panel_id, app_id, path, page_instance_id.empty() ? std::nullopt : std::optional(page_instance_id));
    // mount_aside_nyapp returns nothing, so a missing entry is how this method learns that there
    // was no session or container for a new aside.
    if (!m_asides.contains(app_id))
        return false;
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    workspace::SlotTabCallbacks callbacks;
    callbacks.on_collapse = [weak, panel_id] {
        if (auto shell = weak.lock())
            shell->collapse_panel(panel_id);
    };
    // Closing from the tab hides the panel and leaves the entry in m_asides, so the page's
    // controller lives on and a later mount reuses it. drop_aside_nyapp, in contrast, erases the
    // entry.
    callbacks.on_close = [weak, panel_id](std::string const&) {
        if (auto shell = weak.lock())
            shell->hide_panel(panel_id, true, true);
    };
    m_workspace->set_slot_tabs(panel_id, { { app_id, app_id, std::nullopt, false } }, app_id, std::move(callbacks), false);
    // A panel that opens can no longer be a collapsed one. Without this its handle would stay at
    // the edge beside the open panel.
    std::erase_if(m_collapsed, [&](auto const& handle) { return handle.kind == panel_id; });
    apply_collapsed_handles();
    show_panel(panel_id, true);
    return true;
}

bool GtkNyAppShell::open_terminal_panel(std::string const& panel_id, PanelPosition position)
{
    if (panel_id.empty())
        return false;
    if (!m_workspace->is_panel_registered(panel_id))
        m_workspace->register_panel({ panel_id, position, DEFAULT_ASIDE_SIZE });
    auto container = m_workspace->panel_container(panel_id);
    // Tested before m_terminals is indexed, because operator[] creates an entry: a failed open
    // leaves no empty one behind.
    if (!container)
        return false;
    // A reference to the map's slot: on the first open it holds null and is filled in place, later
    // opens find the view with its tabs and callbacks and skip the setup.
    auto& terminal = m_terminals[panel_id];
    if (!terminal) {
        terminal = std::make_unique<TerminalWorkspaceView>(panel_id, terminal::Presentation::aside);
        std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
        // The last tab's close hides the surface; opening it again brings a fresh tab.
        terminal->on_request_close_panel = [weak, panel_id] {
            if (auto shell = weak.lock())
                shell->hide_panel(panel_id, true, true);
        };
        terminal->on_toggle_surface_zoom = [weak, panel_id](bool zoomed) {
            if (auto shell = weak.lock())
                shell->set_panel_fullscreen(panel_id, zoomed);
        };
    }
    // Run on each open and not just the first, as the view outlives its last tab: closing that tab
    // hides the panel, and the next open would otherwise show a view without one.
    terminal->model().ensure_open_tab();
    attach_panel_content_view(terminal->widget(), *container);
    show_panel(panel_id, true);
    // Focus is asked for after the panel is shown, since a widget that is not on screen cannot
    // usefully take the keyboard.
    terminal->focus_active_terminal();
    return true;
}

// Hides a panel and leaves a handle to bring it back. For an aside the handle carries the app id
// as title and app; for a terminal no aside matches, so the panel id becomes the title and the app
// stays empty. An unknown panel is ignored.
void GtkNyAppShell::collapse_panel(std::string const& panel_id)
{
    auto position = m_workspace->panel_position(panel_id);
    if (!position)
        return;
    std::string app_id;
    for (auto const& [app, aside] : m_asides)
        if (aside.panel_id == panel_id)
            app_id = app;
    hide_panel(panel_id, true, true);
    // Any handle of the same panel is removed before the new one is added, so collapsing a panel
    // twice leaves one handle and moves it to the end of the list.
    std::erase_if(m_collapsed, [&](auto const& handle) { return handle.kind == panel_id; });
    m_collapsed.push_back({ panel_id, *position, app_id.empty() ? panel_id : app_id, app_id });
    apply_collapsed_handles();
}

void GtkNyAppShell::restore_panel(std::string const& panel_id)
{
    std::erase_if(m_collapsed, [&](auto const& handle) { return handle.kind == panel_id; });
    apply_collapsed_handles();
    show_panel(panel_id, true);
}

// Hands over the complete list each time, so callers edit m_collapsed first and then call this. A
// click on a handle comes back with its kind, which is the panel's id.
void GtkNyAppShell::apply_collapsed_handles()
{
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_workspace->set_collapsed_aside_handles(m_collapsed, [weak](workspace::CollapsedAsideHandle const& handle) {
        if (auto shell = weak.lock())
            shell->restore_panel(handle.kind);
    });
}

// Removes a mini-app's aside for good and returns the id of the panel it was in, or nothing when
// the app has no aside. The panel stays registered and is hidden, so it can be opened again for
// another app.
std::optional<std::string> GtkNyAppShell::drop_aside_nyapp(std::string const& app_id)
{
    auto found = m_asides.find(app_id);
    if (found == m_asides.end())
        return std::nullopt;
    // A copy, because the entry it comes from is erased before the panel is hidden and the id
    // returned.
    auto panel_id = found->second.panel_id;
    // The page is marked while its controller and web view still exist; after the erase below
    // there would be no view left to ask for.
    if (auto view = found->second.controller ? found->second.controller->active_web_view() : nullptr)
        nyapp::gtk::mark_native_components_page(*view, nyapp::gtk::NativePageMark::Destroyed);
    if (auto container = m_workspace->panel_container(panel_id))
        container->remove_content(found->second.chrome.get());
    m_asides.erase(found);
    hide_panel(panel_id, true, true);
    return panel_id;
}

void GtkNyAppShell::set_session_ports(shell::ShellSessionPorts ports) { m_sessions->set_ports(std::move(ports)); }

// Rows of managed surfaces are closed by whoever declared them, through the callback, and end here
// even if no close callback is set. The remaining rows are taken as sessions and closed directly.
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
    // The frame is saved first, before the hooks and the closing tabs can change the window and
    // before it is hidden.
    m_keeper->save_window_frame();
    if (on_window_will_close)
        on_window_will_close();
    // The browser's tabs stay open in the core.
    if (m_browser)
        m_browser->close_all_tabs(false);
    show_main_content();
    // The active reference is cleared only if it still points at this shell, so closing an older
    // window does not take away a newer one's place.
    if (shell::active_shell_ref().get() == this)
        shell::set_active_shell_ref(nullptr);
    debug("closeWindow windowFrame=" + window_frame_text());
    // The window is hidden and not destroyed. The shell's remaining owners can therefore still
    // reach its widgets after this call.
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
}

std::shared_ptr<nyapp::PageViewController> GtkNyAppShell::aside_view_controller(std::string const& app_id) const
{
    auto found = m_asides.find(app_id);
    return found == m_asides.end() ? nullptr : found->second.controller;
}

void GtkNyAppShell::update_configuration(shell::NyAppShellConfiguration configuration)
{
    // The new configuration is stored before anything is applied, because the apply methods read
    // m_configuration. The former value is kept just for the comparison, so unchanged parts cause
    // no layout or animation.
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

void GtkNyAppShell::apply_sidebar_visibility(bool animated)
{
    auto const& mode = m_configuration.sidebar.value;
    if (auto const* native = std::get_if<shell::NyAppSidebarMode::PlatformNative>(&mode))
        if (!shell::NyAppSidebarRegistry::shared().resolve(native->handle))
            debug("sidebar provider not registered id=" + native->handle.id);
    // Read before set_visible, as the transition depends on the state on both sides. From hidden
    // to expanded the two tests differ and the visibility transition is used; from rail to
    // expanded neither state is hidden, so the width transition is used.
    bool const was_hidden = m_sidebar.state() == shell::SidebarState::hidden;
    m_sidebar.set_visible(!m_configuration.sidebar.is_hidden());
    // Coming or going as a whole takes the visibility's time; a shown sidebar that only changes
    // its width (a rail expanding again) takes the width's.
    bool const whole = was_hidden != (m_sidebar.state() == shell::SidebarState::hidden);
    refresh_sidebar(!animated ? shell::SidebarTransition::immediate
            : whole           ? shell::SidebarTransition::visibility
                              : shell::SidebarTransition::width);
}

namespace {

// In the rail the sidebar's rows show their icons only: titles, values and close buttons go.
void show_row_texts(GtkWidget* widget, bool shown)
{
    // The walk ends at a label or at one of the named buttons and otherwise goes down through the
    // containers. A badge is a label too, so it is switched together with the titles.
    if (GTK_IS_LABEL(widget)) {
        gtk_widget_set_visible(widget, shown);
        return;
    }
    // A header's buttons come back with the pointer, not with the texts.
    std::string_view const name = gtk_widget_get_name(widget);
    if (name.starts_with("velmora-sidebar-main-close-") || name.starts_with("velmora-sidebar-group-menu-button-")) {
        if (!shown)
            gtk_widget_set_visible(widget, FALSE);
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
        show_row_texts(GTK_WIDGET(child->data), shown);
    g_list_free(children);
}

}

// Carries the state of m_sidebar over to the widgets without saving or reporting anything. It runs
// both when an animation starts and when it has settled, and during a drag, so it has to give the
// same result when it is repeated.
void GtkNyAppShell::apply_sidebar_state()
{
    auto const state = m_sidebar.state();
    // A pinned peek ends as soon as the sidebar is anything but expanded.
    if (state != shell::SidebarState::expanded)
        m_pinned_peek_width.reset();
    // A sidebar on its way out stays on screen until its width has gone.
    gtk_widget_set_visible(m_overlay->sidebar_slot(), state != shell::SidebarState::hidden || m_overlay->sidebar_animating());
    bool const rail = state == shell::SidebarState::rail;
    bool const compact = m_sidebar.size_class() == "compact";
    gtk_widget_set_visible(m_sidebar_collapse, state == shell::SidebarState::expanded && !compact);
    // A peek keeps the rail's expand button, whose click ends it in compact.
    gtk_widget_set_visible(m_sidebar_rail_expand, rail || state == shell::SidebarState::peeking);
    gtk_widget_set_tooltip_text(m_sidebar_rail_expand, compact ? nullptr : l10n::text("ny_sidebar_expand").c_str());
    bool const peeking = state == shell::SidebarState::peeking;
    // The optional width belongs to the sidebar drawn over the content. A peek passes its own
    // shown width and can be dismissed; a pinned peek passes the stored width and cannot; in other
    // states there is none and the sidebar lies beside the content.
    m_overlay->set_sidebar_chrome(state == shell::SidebarState::rail || state == shell::SidebarState::expanded,
        m_sidebar.reveal_button_shown(), peeking ? std::optional(m_sidebar.shown_width()) : m_pinned_peek_width, peeking);
    auto* context = gtk_widget_get_style_context(m_overlay->sidebar_slot());
    if (rail)
        gtk_style_context_add_class(context, "velmora-sidebar-rail");
    else
        gtk_style_context_remove_class(context, "velmora-sidebar-rail");
    apply_sidebar_joins();
    if (m_sidebar_mains)
        show_row_texts(m_sidebar_mains, !rail);
    // The page panel opens from a header in the rail, so it has no place once the sidebar is
    // anything else.
    if (!rail)
        close_rail_page_panel();
    // The rail shows the groups as their icons alone and the pins as one column.
    for (auto const& [id, widgets] : m_group_widgets)
        apply_group_expansion(id);
    for (auto const& [id, row] : m_browser_row_widgets)
        update_browser_row_look(id);
    show_browser_section_texts();
    // Outside the rail an empty plan is passed, which takes away a highlight left from an earlier
    // rail state.
    refresh_rail_highlight(rail ? std::optional(shell::plan_sidebar_rail(m_sidebar_model, sidebar_render_input().rail)) : std::nullopt);
    layout_pin_tiles();
}

void GtkNyAppShell::persist_sidebar_state()
{
    // A change of size class is never saved, nor any state of the compact and medium classes.
    if (m_applying_size_class)
        return;
    // An empty result means there is nothing to save. Otherwise the pair holds the mode and the
    // width, and the mode goes out as a flag that is true for an expanded sidebar.
    if (auto saved = m_sidebar.settle_for_saving())
        (void)bridge::shell_set_sidebar_chrome(saved->first == shell::SidebarMode::expanded, saved->second);
}

// Only the Hidden mode hides the toolbar. Any other mode passes false, which also lifts an earlier
// Hidden. A native provider that is not registered is logged, and the toolbar stays as it is.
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
    // The radius is made fit for CSS: a negative value, a NaN and an infinity all give 0px, while
    // 8 stays 8px. Without the finite test an infinity would be printed as a word and spoil the
    // rule. The doubled braces are fmt's way of writing single ones.
    auto css = fmt::format(".velmora-content-card {{ border-radius: {}px; box-shadow: {}; }}",
        std::max(0.0, std::isfinite(m_configuration.chrome.corner_radius) ? m_configuration.chrome.corner_radius : 0.0),
        shadow ? "0 0 8px rgba(0, 0, 0, 0.15)" : "none");
    gtk_css_provider_load_from_data(m_chrome_style, css.c_str(), -1, nullptr);
}

bool GtkNyAppShell::toggle_sidebar()
{
    // The transition is asked for before the toggle, since it describes the change from the
    // present state. A refused toggle returns false without a refresh, and the key press goes on.
    auto const transition = m_sidebar.toggle_transition();
    if (!m_sidebar.toggle_from_keyboard())
        return false;
    refresh_sidebar(transition);
    return true;
}

// Brings the screen in line with m_sidebar. With a duration it starts an animation, applies the
// state for its beginning and returns; the animation's end calls this method again for the settled
// pass, which is the one that saves and reports. Without a duration the settled pass runs at once.
void GtkNyAppShell::refresh_sidebar(shell::SidebarTransition transition)
{
    double const duration = shell::transition_duration(transition);
    if (duration > 0) {
        // The width, the content card's leading edge and the panels beside the sidebar move
        // together frame by frame; the settled state is saved and reported once it arrived.
        std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
        // Started before apply_sidebar_state, which asks the overlay whether it is animating: that
        // is what keeps a sidebar on its way out visible. In the other order it would vanish at
        // once instead of shrinking.
        m_overlay->animate_sidebar_width(m_sidebar.width(), duration, [weak] {
            if (auto shell = weak.lock())
                shell->refresh_sidebar();
        });
        apply_sidebar_state();
        m_workspace->relayout_panels();
        apply_content_card();
        return;
    }
    // The width is set first because the panels and the card are laid out beside it. Saving and
    // reporting come last, when the sidebar has its final width.
    m_overlay->set_sidebar_width(m_sidebar.width());
    apply_sidebar_state();
    m_workspace->relayout_panels();
    apply_content_card();
    persist_sidebar_state();
    report_surface_width();
}

// Counts what the sidebar would have to show and lets m_sidebar decide from that whether it stays.
// Call it after any change to actions, tabs, pins or browser rows; it always ends in a refresh,
// even when the decision is the same as before.
void GtkNyAppShell::reconcile_sidebar_auto_hide()
{
    shell::SidebarContent content;
    content.suppressed = m_sidebar_suppressed;
    content.host_actions = !m_last_sidebar_host_actions.empty();
    // Merged the same way as for display, so a lone Settings item counts as content. The message
    // callback is empty because update_sidebar_header_actions already logs the merge's messages.
    content.header_actions = !app_ui::merge_settings_header(
        m_last_sidebar_header_actions, m_static_settings_source, m_static_settings_label, [](std::string const&) { })
                                  .empty();
    if (auto app = attached_main_app_id(); app && !app->empty())
        if (auto bar = bridge::get_tab_bar(*app))
            content.active_app_has_tab_bar = bar->items_count > 0;
    std::map<std::string, std::string> managed_by_app;
    std::set<std::string> managed_ids;
    // Gathers the ids of the managed surfaces and, for those with a mini-app inside, which surface
    // shows which app. emplace keeps the first surface when two show the same app.
    for (auto const& item : m_main_items) {
        managed_ids.insert(item.id);
        if (item.content_app_id)
            managed_by_app.emplace(*item.content_app_id, item.id);
    }
    content.browser_items = m_browser_items;
    content.browser_root_visible = m_sidebar_model.browser_root_visible();
    content.shell_pins = m_shell_pins.size();
    content.main_entries = shell::count_main_entries(m_window_tabs ? m_window_tabs() : std::vector<shell::SidebarTab> {},
        managed_by_app, managed_ids);
    // Remembered just for the log: a line is written when the outcome flips, not on each of the
    // many calls.
    bool const was = m_sidebar.chrome_enabled();
    m_sidebar.reconcile_auto_hide(content);
    if (was != m_sidebar.chrome_enabled())
        debug(std::string("reconcileSidebarAutoHide chromeEnabled=") + (m_sidebar.chrome_enabled() ? "true" : "false"));
    refresh_sidebar();
}

void GtkNyAppShell::set_sidebar_suppressed(bool suppressed)
{
    m_sidebar_suppressed = suppressed;
    reconcile_sidebar_auto_hide();
}

void GtkNyAppShell::show_sidebar()
{
    // The peek's width has to be taken before show(), which ends the peeking state. In compact
    // nothing is pinned.
    std::optional<double> pinned;
    if (m_sidebar.state() == shell::SidebarState::peeking && m_sidebar.size_class() != "compact")
        pinned = m_sidebar.shown_width();
    m_sidebar.show();
    // Pinned only if show() really led to an expanded sidebar. A peek 240 wide then keeps its
    // overlay at 240 while the sidebar beneath grows to that width, so the rows do not move, and
    // the overlay goes when the timer fires.
    if (pinned && m_sidebar.state() == shell::SidebarState::expanded) {
        // The peek is pinned: its overlay stays, no longer dismissable, while the sidebar grows
        // to the same width beneath it, and goes without animation once that is done.
        m_pinned_peek_width = pinned;
        std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
        m_pinned_peek_removal = m_pages.scheduler->after(
            std::chrono::milliseconds(static_cast<long>(shell::PINNED_PEEK_REMOVAL_SECONDS * 1000)), [weak] {
                // apply_sidebar_state drops the pinned width as soon as the sidebar leaves the
                // expanded state. If that happened before the timer fired, there is no overlay
                // left to remove.
                auto shell = weak.lock();
                if (!shell || !shell->m_pinned_peek_width)
                    return;
                shell->m_pinned_peek_width.reset();
                shell->apply_sidebar_state();
            });
    }
    refresh_sidebar(shell::SidebarTransition::width);
}

void GtkNyAppShell::collapse_sidebar_to_rail()
{
    // The sidebar's hide request means nothing in compact, where it is a rail already.
    if (m_sidebar.size_class() == "compact")
        return;
    bool const chrome = m_sidebar.chrome_enabled();
    m_sidebar.collapse_to_rail();
    // Without chrome the sidebar goes away as a whole instead.
    refresh_sidebar(chrome ? shell::SidebarTransition::width : shell::SidebarTransition::visibility);
}

void GtkNyAppShell::begin_sidebar_peek()
{
    m_sidebar.begin_peek();
    refresh_sidebar();
}

void GtkNyAppShell::end_sidebar_peek()
{
    // Each row button calls this after its click, mostly with no peek up. Without the test every
    // such click would cause a layout pass and a save.
    if (m_sidebar.state() != shell::SidebarState::peeking)
        return;
    m_sidebar.end_peek();
    refresh_sidebar();
}

void GtkNyAppShell::update_sidebar_width(double width, bool ended)
{
    if (ended)
        m_sidebar.end_drag(width);
    else
        m_sidebar.drag_width(width);
    // While the edge is dragged the layout follows at once; only the settled width is saved,
    // after the sidebar eased into it (the rail, or the limits of an expanded sidebar).
    if (!ended) {
        // The same steps as a settled refresh but without saving and reporting, so a drag does not
        // send the core a new width with each movement of the pointer.
        m_overlay->set_sidebar_width(m_sidebar.width());
        apply_sidebar_state();
        m_workspace->relayout_panels();
        apply_content_card();
        return;
    }
    refresh_sidebar(shell::SidebarTransition::width);
}

void GtkNyAppShell::end_sidebar_peek_on_clicks(GtkWidget* rows)
{
    // A choice made in a peek ends it, after the choice's own handler ran.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    // Walks down to the buttons and stops there, not searching inside them. The function object
    // calls itself by reference and lives for this call alone; the signal handlers do not use it
    // but each own a weak pointer on the heap, freed together with the handler.
    std::function<void(GtkWidget*)> connect = [&](GtkWidget* widget) {
        if (GTK_IS_BUTTON(widget)) {
            // A button kept across renders is connected once.
            if (g_object_get_data(G_OBJECT(widget), "velmora-ends-peek"))
                return;
            // The mark sits on the widget and goes with it, so a rebuilt button starts unmarked
            // and gets connected. Without it a kept button would gain one more handler with each
            // render.
            g_object_set_data(G_OBJECT(widget), "velmora-ends-peek", GINT_TO_POINTER(1));
            auto* holder = new std::weak_ptr<GtkNyAppShell>(weak);
            g_signal_connect_data(widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                if (auto shell = static_cast<std::weak_ptr<GtkNyAppShell>*>(data)->lock())
                    shell->end_sidebar_peek();
            }),
                holder, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkNyAppShell>*>(data); },
                G_CONNECT_AFTER);
            // G_CONNECT_AFTER above places this handler behind the ordinary ones, so the row's
            // choice is acted on first and the peek ends afterwards.
            return;
        }
        if (!GTK_IS_CONTAINER(widget))
            return;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next)
            connect(GTK_WIDGET(child->data));
        g_list_free(children);
    };
    connect(rows);
}

// Takes a size class from the core and ignores names other than the three it knows. The browser
// projections are set on each call, while the sidebar is touched only when the class has changed.
void GtkNyAppShell::apply_surface_layout_projection(std::string const& size_class)
{
    if (size_class != "compact" && size_class != "medium" && size_class != "expanded")
        return;
    // Every plan sets the browser's projection, the same size class again included.
    bool const compact = m_device_compact_projection_enabled && size_class == "compact";
    if (m_browser)
        m_browser->set_compact_projection(compact);
    set_docked_browsers_compact_projection(compact);
    if (size_class == m_surface_size_class)
        return;
    debug("surfaceSizeClass " + m_surface_size_class + " -> " + size_class);
    m_surface_size_class = size_class;
    // The sidebar settles first; the core then hears one width, not one per step.
    m_applying_size_class = true;
    // While the flag is set, persist_sidebar_state and report_surface_width return at once, so the
    // refresh neither saves the state nor reports it. The flag has to be cleared before the report
    // below, or that one would be swallowed too.
    m_sidebar.apply_size_class(size_class);
    refresh_sidebar();
    m_applying_size_class = false;
    report_surface_width();
}

void GtkNyAppShell::set_device_compact_projection_enabled(bool enabled)
{
    if (enabled == m_device_compact_projection_enabled)
        return;
    m_device_compact_projection_enabled = enabled;
    // The projection needs both the device's permission and the compact class. Switching the
    // permission on in an expanded window changes nothing visible until a compact class arrives,
    // when apply_surface_layout_projection makes the same test.
    bool const compact = enabled && m_surface_size_class == "compact";
    if (m_browser)
        m_browser->set_compact_projection(compact);
    set_docked_browsers_compact_projection(compact);
}

void GtkNyAppShell::set_main_area(std::shared_ptr<nyapp::NyAppEntryPoints> entries)
{
    // From here on attached_main_app_id answers from these entry points and no longer from the
    // core's current mini-app.
    m_entries = std::move(entries);
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_entries->set_main_shown_handler([weak](std::string const&) {
        if (auto shell = weak.lock()) {
            // Another main may bring a tab bar, or leave the sidebar with nothing to show.
            shell->reconcile_sidebar_auto_hide();
            shell->report_surface_width();
        }
    });
}

void GtkNyAppShell::report_surface_width()
{
    if (m_applying_size_class)
        return;
    auto app_id = attached_main_app_id();
    if (!app_id || app_id->empty())
        return;
    // The content view is the workspace overlay: the window's width below its header bar.
    double const width = gtk_widget_get_allocated_width(m_overlay->widget());
    // An overlay that is not realized has no real size yet, so nothing is reported for it; a later
    // resize or refresh reports the width instead.
    if (!(width > 0) || !gtk_widget_get_realized(m_overlay->widget()))
        return;
    // The two widths go out separately and are not subtracted here: an overlay 1200 wide with a
    // 240 wide sidebar is reported as 1200 and 240. Without sidebar chrome the second is 0.
    double const sidebar = m_sidebar.chrome_enabled() ? std::max(0.0, m_sidebar.width()) : 0;
    debug(fmt::format("reportSurfaceWidth appId={} width={:.0f} sidebarWidth={:.0f}", *app_id, width, sidebar));
    (void)bridge::set_surface_layout_metrics(*app_id, width, sidebar);
}

namespace {

// The first web view that is shown, depth first.
GtkWidget* first_web_view(GtkWidget* widget)
{
    // A hidden widget ends the search for everything below it, so a web view behind a hidden tab
    // or page is passed over even if its own visible flag is set.
    if (!widget || !gtk_widget_get_visible(widget))
        return nullptr;
    // Tested before the container case, as a WebKit view is a GTK container itself and would
    // otherwise be searched for children instead of being returned.
    if (WEBKIT_IS_WEB_VIEW(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = first_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

}

void GtkNyAppShell::aside_slot_maximize_did_change(bool maximized, std::optional<std::string> const& panel_id)
{
    // After the plan's panel changes were applied: the keyboard goes to the page in front.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_pages.scheduler->post([weak, maximized, panel_id] {
        auto shell = weak.lock();
        if (!shell)
            return;
        GtkWidget* area = nullptr;
        if (maximized) {
            // Without a panel id, or when the panel has no content, the focus stays where it is.
            // On leaving the maximised state the search starts from the main card instead.
            auto content = panel_id ? shell->m_workspace->panel_content_view(*panel_id) : nullptr;
            if (!content)
                return;
            area = GTK_WIDGET(content->native_view());
        } else {
            area = shell->m_overlay->content_card();
        }
        if (auto* view = first_web_view(area))
            gtk_widget_grab_focus(view);
    });
}

std::optional<std::string> GtkNyAppShell::attached_main_app_id() const
{
    // The mini-app whose page the main area shows; the core's current mini-app until the page
    // host's main area is known.
    if (m_entries)
        return m_entries->active_app();
    return m_pages.core->current_app_id();
}

void GtkNyAppShell::mount_nyapp_main(std::string const& app_id)
{
    // The browser steps back first, so the main area is free before the mini-app is mounted. The
    // switch hook runs only when another app takes over; mounting the app that is already there
    // skips it but still mounts.
    leave_browser();
    if (on_main_will_switch && attached_main_app_id() != app_id)
        on_main_will_switch();
    if (m_mount_main)
        m_mount_main(app_id);
}

void GtkNyAppShell::select_sidebar_nyapp(std::string const& app_id, std::string const&)
{
    debug("selectSidebarNyApp appId=" + app_id);
    // Only a tab's group can become the selected tab here; an id that stands for a managed surface
    // alone is ignored. An unchanged selection causes no render.
    if (!is_tab_group(app_id) || m_tab_active_id == app_id)
        return;
    m_tab_active_id = app_id;
    render_sidebar();
}

void GtkNyAppShell::raise()
{
    if (m_window)
        gtk_window_present(m_window);
}

namespace {

void send_app_event(bridge::AppUiEventType event)
{
    (void)bridge::on_app_event(static_cast<std::int32_t>(event), "");
}


// The update callout sits 6 points above the sidebar's footer while the sidebar is on screen
// (above its bottom while the footer has nothing to show), else 54 points above the bottom of
// the window's content.
void place_update_callout(GtkWidget* callout, GtkWidget* footer)
{
    // The result is the callout's distance from the content's bottom. With content 700 high and
    // the footer's top at 660, it is 700 - 660 + 6 = 46. With an unmapped footer the sidebar's
    // lower edge is used instead: at 700 it gives 6. If neither is on screen the value stays 54.
    auto* content = gtk_widget_get_parent(callout);
    auto* sidebar = footer ? gtk_widget_get_parent(footer) : nullptr;
    int bottom = 54, x = 0, top = 0;
    if (content && footer && gtk_widget_get_mapped(footer) && gtk_widget_translate_coordinates(footer, content, 0, 0, &x, &top))
        bottom = gtk_widget_get_allocated_height(content) - top + 6;
    else if (content && sidebar && gtk_widget_get_mapped(sidebar)
        && gtk_widget_translate_coordinates(sidebar, content, 0, gtk_widget_get_allocated_height(sidebar), &x, &top))
        bottom = gtk_widget_get_allocated_height(content) - top + 6;
    // Setting a margin queues a new layout, and a layout can bring the footer's size-allocate and
    // with it this function again. Writing only a changed value lets that circle come to rest.
    if (gtk_widget_get_margin_bottom(callout) != bottom)
        gtk_widget_set_margin_bottom(callout, bottom);
}

// The footer moves with the sidebar's contents, the window's height and the sidebar coming and
// going; the callout follows on the next idle turn, not inside the layout pass that moved it.
void schedule_update_callout_placement(GtkWidget* footer, gpointer callout)
{
    // Both widgets are held weakly, because either may be destroyed before the idle turn comes.
    // Without the callout there is nothing to do; without the footer place_update_callout falls
    // back to its default distance.
    run_later([callout = GObjectWeak<GtkWidget>(GTK_WIDGET(callout)), footer = GObjectWeak<GtkWidget>(footer)] {
        auto shown = callout.lock();
        auto below = footer.lock();
        if (shown)
            place_update_callout(shown.get(), below.get());
    }, G_PRIORITY_DEFAULT_IDLE);
}

void follow_sidebar_footer(GtkWidget* callout, GtkWidget* footer)
{
    // g_signal_connect_object ties each handler to the callout as well as to the footer. When a
    // callout is replaced, its handlers go with it and the footer does not collect them.
    g_signal_connect_object(footer, "map", G_CALLBACK(schedule_update_callout_placement), callout, G_CONNECT_AFTER);
    g_signal_connect_object(footer, "unmap", G_CALLBACK(schedule_update_callout_placement), callout, G_CONNECT_AFTER);
    // The sidebar coming and going moves it too while the footer has nothing to show.
    if (auto* sidebar = gtk_widget_get_parent(footer)) {
        // This handler receives the sidebar and not the footer, so it looks the footer up among
        // the sidebar's children by its widget name. Renaming that widget would stop the callout
        // from following.
        auto place = +[](GtkWidget* sidebar, gpointer callout) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(sidebar));
            GtkWidget* footer = nullptr;
            for (GList* child = children; child && !footer; child = child->next)
                if (std::string_view(gtk_widget_get_name(GTK_WIDGET(child->data))) == "velmora-sidebar-footer-actions")
                    footer = GTK_WIDGET(child->data);
            g_list_free(children);
            if (footer)
                schedule_update_callout_placement(footer, callout);
        };
        g_signal_connect_object(sidebar, "map", G_CALLBACK(place), callout, G_CONNECT_AFTER);
        g_signal_connect_object(sidebar, "unmap", G_CALLBACK(place), callout, G_CONNECT_AFTER);
    }
    // size-allocate passes the allocation as an extra argument, so it needs this small adapter;
    // map and unmap have the two arguments the scheduling function takes and connect to it
    // directly.
    g_signal_connect_object(footer, "size-allocate", G_CALLBACK(+[](GtkWidget* footer, GdkRectangle*, gpointer callout) {
        schedule_update_callout_placement(footer, callout);
    }), callout, G_CONNECT_AFTER);
}

}

void GtkNyAppShell::present_update_ready_callout(std::string const& app_name, shell::UpdateCalloutState state)
{
    if (!m_window)
        return;
    // One callout exists at a time: a new state replaces the former widget, and with it the click
    // handler that had captured the former state.
    if (m_update_callout)
        gtk_widget_destroy(m_update_callout);
    GtkWidget* callout = make_update_callout(app_name, state, [weak = weak_from_this(), state] {
        auto shell = weak.lock();
        if (!shell)
            return;
        switch (shell::update_callout_click(state)) {
        case shell::UpdateCalloutClick::install:
            send_app_event(bridge::AppUiEventType::UpdateInstallClick);
            break;
        case shell::UpdateCalloutClick::openCard:
            // The update's details are read from the shell at the time of the click, so the card
            // shows the latest ones and not those known when the callout appeared.
            shell->present_update_ready_card(shell->pending_update_info_json);
            break;
        case shell::UpdateCalloutClick::restart:
            send_app_event(bridge::AppUiEventType::UpdateRestartClick);
            break;
        }
    });
    gtk_widget_set_halign(callout, GTK_ALIGN_START);
    gtk_widget_set_valign(callout, GTK_ALIGN_END);
    gtk_widget_set_margin_start(callout, 12);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay->widget()), callout);
    // Placed once right away, because the handlers connected next run only on later changes and
    // would leave the callout without its distance until then.
    place_update_callout(callout, m_sidebar_footer);
    if (m_sidebar_footer)
        follow_sidebar_footer(callout, m_sidebar_footer);
    gtk_widget_show_all(callout);
    m_update_callout = callout;
    debug("presentUpdateReadyCallout appName=" + app_name);
}

void GtkNyAppShell::present_control_session_indicator()
{
    if (m_control_session_indicator || !m_window)
        return;
    auto indicator = std::make_unique<ControlSessionIndicator>([] { send_app_event(bridge::AppUiEventType::ControlSessionStopClick); });
    // Around the main area's card, the workspace's content.
    if (indicator->show(m_window, m_overlay ? m_overlay->content_card() : nullptr))
        m_control_session_indicator = std::move(indicator);
}

void GtkNyAppShell::dismiss_control_session_indicator() { m_control_session_indicator.reset(); }

void GtkNyAppShell::present_update_ready_card(std::string const& info_json)
{
    // A card still on screen is taken down first, so a second request replaces it instead of
    // putting another one on top.
    if (m_update_card)
        gtk_widget_destroy(m_update_card);
    // The restart choice asks the core to apply the staged update (or open the store); Later
    // does nothing more than close the card.
    m_update_card = make_update_card(
        shell::UpdateReadyInfo::read(info_json), m_window, [] { send_app_event(bridge::AppUiEventType::UpdateRestartClick); },
        [] { });
}

namespace {

// A 14-point image of the item's icon file, else of its built-in symbol.
GtkWidget* action_image(app_ui::NyAppUIActionItem const& item) { return sidebar_action_image(item, 14, nullptr); }


}

void GtkNyAppShell::run_sidebar_action(app_ui::SidebarActionSource source, std::uint64_t generation, std::string const& id)
{
    app_ui::run_sidebar_action(source, generation, id, m_static_settings_source.has_value(),
        {
            // The core refuses a stale generation or a disabled action on its own.
            .activate = [](std::uint64_t generation, std::string const& id) { (void)bridge::shell_activate(generation, id); },
            .resolve_settings_destination = [] { return bridge::resolve_settings_destination_for_host(); },
            .log_error = m_log.error,
        });
}

void GtkNyAppShell::set_runtime_sidebar_actions(std::string const& json)
{
    auto actions = app_ui::ResolvedRuntimeSidebarAction::read_list(json);
    // A payload that cannot be read leaves the present actions in place. A list equal to the
    // present one returns without touching the widgets, so repeated messages cost no rebuild.
    if (!actions) {
        if (m_log.error)
            m_log.error("setSidebarActions: bad payload");
        return;
    }
    if (*actions == m_runtime_sidebar_actions)
        return;
    // Stored before the two updates, since both halves are drawn from this one list: items placed
    // in the header and items placed in the footer. An empty half clears its place.
    m_runtime_sidebar_actions = std::move(*actions);
    // The header puts the application's Settings item before these.
    update_sidebar_header_actions(app_ui::runtime_sidebar_action_items(m_runtime_sidebar_actions, "header"));
    update_sidebar_host_actions(app_ui::runtime_sidebar_action_items(m_runtime_sidebar_actions, "footer"));
}

void GtkNyAppShell::update_sidebar_header_actions(std::vector<app_ui::NyAppUIActionItem> const& runtime_items)
{
    // Kept even when there are no views yet, because the auto-hide decision counts it and
    // configure_static_settings_source merges it anew. That method passes this very member, so the
    // line can assign the vector to itself, which std::vector allows.
    m_last_sidebar_header_actions = runtime_items;
    if (!m_action_views)
        return;
    m_action_views->set_header_items(app_ui::merge_settings_header(runtime_items, m_static_settings_source,
        m_static_settings_label, [](std::string const& message) { bridge::forward_host_log(3, "Sidebar", "", "", message); }));
    apply_sidebar_joins();
    // Actions alone keep the sidebar shown.
    reconcile_sidebar_auto_hide();
}

void GtkNyAppShell::update_sidebar_host_actions(std::vector<app_ui::NyAppUIActionItem> const& items)
{
    // Kept before the test for the same reason as the header's items: reconcile_sidebar_auto_hide
    // looks at this list and not at the widgets.
    m_last_sidebar_host_actions = items;
    if (!m_action_views)
        return;
    m_action_views->set_footer_items(items);
    apply_sidebar_joins();
    reconcile_sidebar_auto_hide();
}

void GtkNyAppShell::update_titlebar_accessory_actions(std::vector<app_ui::NyAppUIActionItem> const& items)
{
    if (!m_window)
        return;
    GtkWidget* titlebar = gtk_window_get_titlebar(m_window);
    // Without items, or in a window that has no GTK header bar, the strip goes away altogether. It
    // is created again when items come back.
    if (items.empty() || !titlebar || !GTK_IS_HEADER_BAR(titlebar)) {
        if (m_titlebar_strip)
            gtk_widget_destroy(m_titlebar_strip);
        return;
    }
    if (!m_titlebar_strip) {
        m_titlebar_strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
        gtk_widget_set_name(m_titlebar_strip, "velmora-titlebar-actions");
        gtk_widget_set_valign(m_titlebar_strip, GTK_ALIGN_CENTER);
        gtk_header_bar_pack_end(GTK_HEADER_BAR(titlebar), m_titlebar_strip);
    }
    shell_widgets::clear_children(m_titlebar_strip);
    gtk_widget_set_size_request(m_titlebar_strip, int(app_ui::titlebar_strip_width(items.size())), 22);
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    // From the last item to the first, so the first sits at the right end, next to the edge.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        GtkWidget* button = gtk_button_new();
        gtk_widget_set_name(button, ("velmora-titlebar-action-" + item->id).c_str());
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(button, item->label.c_str());
        gtk_button_set_image(GTK_BUTTON(button), action_image(*item));
        gtk_widget_set_size_request(button, 20, 20);
        gtk_widget_set_sensitive(button, !item->disabled);
        // The action runs after the click's signal: performing it can rebuild this strip, and
        // with it the button whose signal is being emitted.
        shell_widgets::on_clicked(button, weak, [id = item->id](GtkNyAppShell& shell) {
            if (!shell.titlebar_host_action_handler)
                return;
            // The handler is copied into the deferred call, so it can still run if the shell's
            // handler is replaced or the shell goes away before that turn.
            run_later([handler = shell.titlebar_host_action_handler, id] { handler(id); });
        });
        gtk_box_pack_start(GTK_BOX(m_titlebar_strip.get()), button, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(m_titlebar_strip);
}

void GtkNyAppShell::schedule_host_chrome_sync(std::string const& app_id, bool tab_bar_changed)
{
    m_chrome_sync->schedule(app_id, tab_bar_changed);
}

// Works through the batch one mini-app at a time, from the sidebar to the aside's own bars, then
// the selection, the auto-hide and the waiters. Without a tab bar change only the selection step
// applies.
void GtkNyAppShell::flush_host_chrome_sync(std::vector<std::pair<std::string, bool>> const& batch)
{
    for (auto const& [app_id, tab_bar_changed] : batch) {
        // Every group that lists the mini-app's pages shows them anew, its tab's and those of the
        // managed items that show its content; the other groups keep their widgets.
        std::vector<std::string> listing;
        // Only groups with widgets on screen are gathered. When none lists the app, the list stays
        // empty and the sidebar is not rendered for it.
        if (tab_bar_changed && m_sidebar_mains)
            std::ranges::copy_if(m_sidebar_model.groups_showing(app_id), std::back_inserter(listing),
                [&](std::string const& id) { return m_group_widgets.contains(id); });
        if (!listing.empty()) {
            // The core's tab bar says which page is selected now.
            if (m_sidebar_page_choice && std::ranges::find(listing, m_sidebar_page_choice->first) != listing.end())
                m_sidebar_page_choice.reset();
            // Marking the groups stale makes render_sidebar_mains rebuild them even though the
            // items themselves are equal; it would otherwise return early and keep the former page
            // rows.
            m_stale_groups.insert(listing.begin(), listing.end());
            render_sidebar();
        }
        if (tab_bar_changed) {
            refresh_navigation_bar(app_id);
            if (auto aside = m_asides.find(app_id); aside != m_asides.end())
                aside->second.tab_bar->refresh();
        }
        // The sidebar follows the app in the main area, but not while a browser tab is in front,
        // whose row is then the selected one.
        if (!browser_tab_active() && attached_main_app_id() == app_id)
            select_sidebar_nyapp(app_id, app_id);
        if (tab_bar_changed)
            reconcile_sidebar_auto_hide();
        // Answered after the chrome was redrawn.
        if (tab_bar_changed && m_tab_bar_waiters)
            m_tab_bar_waiters->complete(app_id);
    }
}

void GtkNyAppShell::refresh_navigation_bar(std::string const& app_id)
{
    // A mini-app in an aside has its own bar there; the main area's toolbar is not its.
    if (auto aside = m_asides.find(app_id); aside != m_asides.end()) {
        auto const& controller = aside->second.controller;
        controller->update_navigation_bar(app_id, controller->current_path());
        return;
    }
    if (attached_main_app_id() != app_id)
        return;
    auto controller = m_main_view_controller ? m_main_view_controller(app_id) : nullptr;
    if (!controller)
        return;
    controller->update_navigation_bar(app_id, controller->current_path());
    if (m_toolbar)
        m_toolbar->refresh_current_state();
    // Comes after the toolbar's refresh, so the configured mode has the last word on whether the
    // toolbar is hidden.
    apply_toolbar_mode();
    // A toolbar that came or went changes the content's height in the same pass.
    gtk_widget_queue_resize(m_overlay->widget());
}

// Puts a host's widget into the strip above the sidebar and the content. Taking a view out drops
// the strip's reference to it, so a host that wants to show it again has to hold one of its own.
// No view, or a height of zero or less, empties and hides the strip.
void GtkNyAppShell::set_top_accessory(void* view, double height)
{
    // The host's views are taken out, not destroyed: the host may show them again.
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_top_accessory));
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(GTK_CONTAINER(m_top_accessory), GTK_WIDGET(child->data));
    g_list_free(children);
    if (view && height > 0) {
        gtk_box_pack_start(GTK_BOX(m_top_accessory), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_widget_show(GTK_WIDGET(view));
        // The height is cut to whole pixels: 40.8 becomes 40.
        gtk_widget_set_size_request(m_top_accessory, -1, int(height));
        gtk_widget_show(m_top_accessory);
    } else {
        gtk_widget_set_size_request(m_top_accessory, -1, 0);
        gtk_widget_hide(m_top_accessory);
    }
    gtk_widget_queue_resize(m_overlay->widget());
}

void GtkNyAppShell::set_traffic_lights_visible(bool visible)
{
    if (!m_window)
        return;
    GtkWidget* titlebar = gtk_window_get_titlebar(m_window);
    // A window with a GTK header bar loses just the bar's buttons. Without one the window
    // manager's whole decoration is switched, since its buttons cannot be hidden alone.
    if (titlebar && GTK_IS_HEADER_BAR(titlebar))
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titlebar), visible);
    else
        gtk_window_set_decorated(m_window, visible);
    // The window's buttons sit in the header bar above the sidebar, never over its controls,
    // so the sidebar's control row stays where it is; its state is redrawn all the same.
    apply_sidebar_state();
    debug(std::string("setTrafficLightsVisible visible=") + (visible ? "true" : "false"));
}

void GtkNyAppShell::configure_static_settings_source(
    std::optional<app_ui::NyAppStaticSettingsSource> const& source, std::string label)
{
    m_static_settings_source = source;
    // The header is merged again from the last runtime items, so a Settings source that arrives
    // late or changes shows without waiting for new runtime actions.
    m_static_settings_label = std::move(label);
    update_sidebar_header_actions(m_last_sidebar_header_actions);
}

void GtkNyAppShell::update_managed_main_surfaces(std::vector<app_ui::NyAppUIActionItem> const& items,
    std::optional<std::string> const& active_id, app_ui::ManagedMainSurfaceCallbacks callbacks)
{
    // Replaced before the early return below, so new callbacks take effect even when the list is
    // unchanged. The shared pointer lets close_main_area_rows hold on to one set while a callback
    // brings in the next.
    m_main_callbacks = std::make_shared<app_ui::ManagedMainSurfaceCallbacks>(std::move(callbacks));
    if (m_tabs) {
        std::vector<std::pair<std::string, std::optional<std::string>>> surfaces;
        for (auto const& item : items)
            surfaces.emplace_back(item.id, item.content_app_id);
        m_tabs->set_managed_main_surfaces(surfaces);
    }
    // The rows are drawn again only if the items or the active one changed. Before the list is
    // built nothing is stored here, which leaves the comparison to a later update.
    if (!m_sidebar_mains || (items == m_main_items && active_id == m_main_active_id))
        return;
    m_main_items = items;
    m_main_active_id = active_id;
    render_sidebar();
}

// Turns the model's groups into rows. A managed group takes its declared item as it is, and is
// left out when no item has its id. A mini-app's group gets an item made from the app's name and
// icon, with the app id as label when the name is empty.
std::vector<app_ui::NyAppUIActionItem> GtkNyAppShell::sidebar_items() const
{
    // In the model's order (the user's, where groups were dragged): each tab group, and each
    // managed surface no tab stands for.
    std::vector<app_ui::NyAppUIActionItem> items;
    std::set<std::string> seen;
    for (auto const& group : m_sidebar_model.app_groups()) {
        // insert reports false for an id already seen, so a group listed twice gives one row, at
        // its first place.
        if (!seen.insert(group.app_id).second)
            continue;
        if (group.managed()) {
            if (auto item = std::ranges::find(m_main_items, group.app_id, &app_ui::NyAppUIActionItem::id); item != m_main_items.end())
                items.push_back(*item);
            continue;
        }
        app_ui::NyAppUIActionItem item;
        item.id = group.app_id;
        auto const info = bridge::get_nyapp_info(group.app_id);
        item.label = info.app_name.empty() ? group.app_id : info.app_name;
        auto const icon = bridge::get_nyapp_display_icon(group.app_id);
        if (!icon.path.empty())
            item.icon_url = icon.path;
        item.content_app_id = group.app_id;
        item.shows_nyapp_tab_bar = true;
        items.push_back(std::move(item));
    }
    return items;
}

bool GtkNyAppShell::is_tab_group(std::string const& id) const
{
    // A tab's group stands in for a managed surface of the same id.
    return std::ranges::any_of(m_tab_groups, [&](auto const& tab) { return tab.app_id == id; });
}

void GtkNyAppShell::update_sidebar_tabs(std::vector<shell::SidebarTabInput> tabs, std::optional<std::string> const& active_app_id)
{
    // Tabs count as unchanged when they have the same apps and aside surfaces in the same order; a
    // mere reordering is a change and renders.
    bool const same = tabs.size() == m_tab_groups.size()
        && std::ranges::equal(tabs, m_tab_groups, [](auto const& a, auto const& b) {
               return a.app_id == b.app_id && a.aside_surface_id == b.aside_surface_id;
           });
    // No active tab leaves the selection as it was.
    auto const active = active_app_id ? active_app_id : m_tab_active_id;
    // An example: with the same tabs and no active app given, active falls back to
    // m_tab_active_id, the comparison holds and nothing is drawn.
    if (same && active == m_tab_active_id)
        return;
    m_tab_groups = std::move(tabs);
    m_tab_active_id = active;
    if (m_sidebar_mains)
        render_sidebar();
}

namespace {

// One style of its own for a widget, replacing the one it had.
void set_widget_css(GtkWidget* widget, std::string const& css)
{
    // The provider goes on this widget's own context, so a rule written for every element still
    // reaches this widget alone. An empty string takes the former style away and adds none.
    auto* context = gtk_widget_get_style_context(widget);
    if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(widget), "velmora-own-css")))
        gtk_style_context_remove_provider(context, old);
    if (css.empty()) {
        g_object_set_data(G_OBJECT(widget), "velmora-own-css", nullptr);
        return;
    }
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The reference from gtk_css_provider_new passes to the widget's data here. Storing a new
    // provider, or destroying the widget, runs the unref on the stored one, so no caller has to
    // free it.
    g_object_set_data_full(G_OBJECT(widget), "velmora-own-css", provider, g_object_unref);
}

// The header's hover: its menu and close buttons show while the pointer is over the header,
// never in the rail.
struct HeaderHover {
    std::weak_ptr<GtkNyAppShell> shell;
    GtkWidget* menu = nullptr;
    GtkWidget* close = nullptr;
    bool home = false;
    bool closable = false;
    // In the rail: the group's id and mini-app, for its page panel.
    std::string id;
    std::optional<std::string> app_id;
    std::string label;
};

void apply_header_hover(HeaderHover const& hover, bool hovered, bool rail)
{
    // In the rail hovering counts for nothing, so the header's buttons stay hidden there. A null
    // pointer stands for a header built without that button.
    auto const controls = shell::sidebar_header_controls(hovered && !rail, hover.home, hover.closable);
    if (hover.menu)
        gtk_widget_set_visible(hover.menu, controls.menu);
    if (hover.close)
        gtk_widget_set_visible(hover.close, controls.close);
}

}

// Rebuilds the list of headers and page rows, reusing the widgets of groups that have not changed.
// It sets up structure and handlers; open or closed state and the selected page are left to
// apply_group_expansion and mark_group_page.
void GtkNyAppShell::render_sidebar_mains()
{
    auto const items = sidebar_items();
    // Unchanged groups keep their widgets: the selection pass that follows marks them.
    if (items == m_rendered_items && m_stale_groups.empty())
        return;
    // Has to come before clear_children, which destroys whatever is still in the list, and before
    // m_group_widgets is emptied. The kept groups are packed again in their new places below.
    auto kept = keep_unchanged_groups(items);
    m_stale_groups.clear();
    m_rendered_items = items;
    auto const& active_id = m_main_active_id;
    shell_widgets::clear_children(m_sidebar_mains);
    m_group_widgets.clear();
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    auto const home_id = NyAppCore::shared().home_nyapp_id();
    // Each group drags by its header into another place of the list.
    std::vector<SidebarReorder::Entry> reorder;
    auto reorder_entry = [&](std::string const& id, GtkWidget* header) {
        // The group's page rows are looked up in m_group_widgets, so an entry is made after the
        // group is repacked or built. A header without pages has no rows and gets null.
        auto const group = m_group_widgets.find(id);
        auto* source = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(header), "velmora-reorder-button"));
        reorder.push_back({ source, header, group != m_group_widgets.end() ? group->second.rows : nullptr });
    };
    for (auto const& item : items) {
        if (auto* kept_header = repack_kept_group(kept, item.id)) {
            reorder_entry(item.id, kept_header);
            continue;
        }
        bool const tab_group = is_tab_group(item.id);
        // The header: the row's button and its controls on one plate the pointer lights up.
        GtkWidget* header = gtk_event_box_new();
        gtk_widget_set_name(header, ("velmora-sidebar-group-header-" + item.id).c_str());
        // The header is an event box because a plain box has no window of its own to receive
        // pointer events; the mask then asks for the enter, leave and motion events the hover
        // needs.
        gtk_widget_add_events(header, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
        gtk_style_context_add_class(gtk_widget_get_style_context(header), "velmora-sidebar-group-header");
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
        gtk_container_add(GTK_CONTAINER(header), row);
        GtkWidget* button = gtk_button_new();
        gtk_widget_set_name(button, ("velmora-sidebar-main-" + item.id).c_str());
        // A kept header keeps its button as the place its drag starts.
        g_object_set_data(G_OBJECT(header), "velmora-reorder-button", button);
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(button, item.label.c_str());
        if (item.active || item.id == active_id)
            gtk_style_context_add_class(gtk_widget_get_style_context(button), "velmora-active");
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(content), action_image(item), FALSE, FALSE, 0);
        GtkWidget* title = gtk_label_new(item.label.c_str());
        gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
        gtk_label_set_xalign(GTK_LABEL(title), 0);
        gtk_box_pack_start(GTK_BOX(content), title, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(button), content);
        shell_widgets::on_clicked(button, weak, [id = item.id](GtkNyAppShell& shell) {
            // The header of the group already shown opens or closes its pages (while the browser
            // covers the main area it brings the group back instead).
            if (auto group = shell.m_group_expansion.find(id);
                group != shell.m_group_expansion.end() && !shell.browser_tab_active() && group->second.header_clicked()) {
                // header_clicked has already changed the group's state when it returns true, so
                // just the widgets need to follow. If it returns false the click falls through and
                // activates the row.
                shell.apply_group_expansion(id);
                return;
            }
            // Going back to a main gives it the area a maximised aside took.
            if (shell.on_restore_maximized_aside)
                (void)shell.on_restore_maximized_aside();
            shell.activate_sidebar_row(id);
        });
        // Both the right-click and the menu button get a Menu of their own, freed when their
        // handler goes, so neither depends on the other's lifetime.
        struct Menu {
            std::weak_ptr<GtkNyAppShell> shell;
            std::string id;
            bool tab_group = false;
        };
        g_signal_connect_data(button, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
                return FALSE;
            auto const& menu = *static_cast<Menu*>(data);
            auto shell = menu.shell.lock();
            // True ends the handling of the press when a menu was opened. Without a shell or a
            // menu the press goes on to the button's default handling.
            return shell && shell->open_row_menu(menu.id, menu.tab_group, reinterpret_cast<GdkEvent*>(event));
        }),
            new Menu { weak, item.id, tab_group }, [](gpointer data, GClosure*) { delete static_cast<Menu*>(data); }, GConnectFlags(0));
        // A mini-app's header carries it to the main area's edge, where it goes into an aside;
        // the Home mini-app's stays where it is.
        bool const home = item.content_app_id && home_id == *item.content_app_id;
        if (item.content_app_id && !home) {
            // The same-app flag keeps other programs from accepting the drag. The array is static
            // because it is shared by all headers and never changes.
            static GtkTargetEntry const sidebar_main[] = { { const_cast<gchar*>(shell::NY_SIDEBAR_MAIN), GTK_TARGET_SAME_APP, 0 } };
            gtk_drag_source_set(button, GDK_BUTTON1_MASK, sidebar_main, 1, GDK_ACTION_MOVE);
            g_signal_connect_data(button, "drag-data-get",
                G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer text) {
                    // The payload was written when the header was built and belongs to this
                    // handler, so the drag needs neither the item nor the shell.
                    auto const& bytes = *static_cast<std::string*>(text);
                    gtk_selection_data_set(data, gdk_atom_intern_static_string(shell::NY_SIDEBAR_MAIN), 8,
                        reinterpret_cast<guchar const*>(bytes.data()), static_cast<gint>(bytes.size()));
                }),
                new std::string(shell::SidebarMainDragPayload { *item.content_app_id }.write()),
                +[](gpointer text, GClosure*) { delete static_cast<std::string*>(text); }, GConnectFlags(0));
        }
        gtk_box_pack_start(GTK_BOX(row), button, TRUE, TRUE, 0);
        // The struct is shared by the enter, motion and leave handlers. The app id is filled only
        // for items that show a tab bar, so other headers open no page panel in the rail.
        auto* hover = new HeaderHover { weak, nullptr, nullptr, home, item.closable, item.id,
            item.shows_nyapp_tab_bar ? item.content_app_id : std::nullopt, item.label };
        if (item.closable) {
            GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
            gtk_widget_set_name(close, ("velmora-sidebar-main-close-" + item.id).c_str());
            gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
            gtk_widget_set_no_show_all(close, TRUE);
            // The close runs after the click's signal: it rebuilds this list.
            shell_widgets::on_clicked(close, weak, [id = item.id, weak](GtkNyAppShell&) {
                run_later([weak, id] {
                    if (auto shell = weak.lock())
                        shell->app_close_requested(id);
                });
            });
            gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
            hover->close = close;
        }
        GtkWidget* more = gtk_button_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(more, ("velmora-sidebar-group-menu-button-" + item.id).c_str());
        gtk_button_set_relief(GTK_BUTTON(more), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(more, "More actions");
        gtk_widget_set_no_show_all(more, TRUE);
        g_signal_connect_data(more, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto const& menu = *static_cast<Menu*>(data);
            // GTK returns a copy of the event, freed below. It may be null, for instance when the
            // click was not caused by an event, and the menu is then placed at the header instead
            // of the pointer.
            GdkEvent* event = gtk_get_current_event();
            if (auto shell = menu.shell.lock())
                (void)shell->open_row_menu(menu.id, menu.tab_group, event);
            if (event)
                gdk_event_free(event);
        }),
            new Menu { weak, item.id, tab_group }, [](gpointer data, GClosure*) { delete static_cast<Menu*>(data); }, GConnectFlags(0));
        gtk_box_pack_end(GTK_BOX(row), more, FALSE, FALSE, 0);
        hover->menu = more;
        auto on_enter = +[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
            auto const& shown = *static_cast<HeaderHover*>(data);
            auto shell = shown.shell.lock();
            if (!shell)
                return FALSE;
            bool const rail = shell->sidebar().state() == shell::SidebarState::rail;
            apply_header_hover(shown, true, rail);
            // In the rail a group's pages open in a panel beside it.
            if (rail && shown.app_id)
                shell->show_rail_page_panel(shown.id, *shown.app_id, shown.label, widget);
            return FALSE;
        };
        g_signal_connect(header, "enter-notify-event", G_CALLBACK(on_enter), hover);
        // Motion does the same as entering, so the buttons also appear when a header was rebuilt
        // under the pointer and got no enter event. The rail is asked for anew each time, as the
        // sidebar may have changed since the header was made.
        g_signal_connect(header, "motion-notify-event", G_CALLBACK(on_enter), hover);
        g_signal_connect_data(header, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
            // Going into one of the header's own buttons is no leaving.
            if (event->detail == GDK_NOTIFY_INFERIOR)
                return FALSE;
            auto const& shown = *static_cast<HeaderHover*>(data);
            apply_header_hover(shown, false, false);
            if (auto shell = shown.shell.lock())
                shell->schedule_rail_panel_dismiss();
            return FALSE;
        }),
            hover, [](gpointer data, GClosure*) { delete static_cast<HeaderHover*>(data); }, GConnectFlags(0));
        gtk_box_pack_start(GTK_BOX(m_sidebar_mains), header, FALSE, FALSE, 0);
        // Called right after the header is packed, because build_sidebar_group adds its rows to
        // the end of the same list and they have to land directly beneath their header.
        if (item.content_app_id && item.shows_nyapp_tab_bar)
            build_sidebar_group(item, row);
        reorder_entry(item.id, header);
    }
    if (m_group_reorder)
        m_group_reorder->set_entries(std::move(reorder));
    // The open or closed state survives a rebuild for groups that are still listed and is dropped
    // for those that have gone. A group that comes back later starts afresh.
    std::erase_if(m_group_expansion, [&](auto const& entry) { return !m_group_widgets.contains(entry.first); });
    gtk_widget_show_all(m_sidebar_mains);
    // The show_all above made every title visible again, so the rail's icon-only look has to be
    // restored after it, not before.
    show_row_texts(m_sidebar_mains, m_sidebar.state() != shell::SidebarState::rail);
    end_sidebar_peek_on_clicks(m_sidebar_mains);
}

std::optional<app_ui::DetachedMainNyApp> GtkNyAppShell::detach_main_nyapp_for_aside(std::string const& app_id)
{
    auto detached = m_detach_main ? m_detach_main(app_id) : std::nullopt;
    debug("detachMainNyAppForAside appId=" + app_id + (detached ? " path=" + detached->path : " (not in the main area)"));
    return detached;
}

// Ends an aside whose mini-app moves to the main area and returns the path and page it was on, so
// the main area can go on from there. Returns nothing when the app has no aside.
std::optional<app_ui::DetachedMainNyApp> GtkNyAppShell::adopt_promoted_aside_nyapp(std::string const& app_id)
{
    auto found = m_asides.find(app_id);
    if (found == m_asides.end())
        return std::nullopt;
    auto const panel_id = found->second.panel_id;
    // Read while the controller is still held: the entry is erased a few lines below, after which
    // the path and page could no longer be asked for.
    app_ui::DetachedMainNyApp page { found->second.controller->current_path(), found->second.controller->current_page_instance_id() };
    if (auto container = m_workspace->panel_container(panel_id))
        container->remove_content(found->second.chrome.get());
    m_asides.erase(found);
    debug("adoptPromotedAsideNyApp appId=" + app_id + " panel=" + panel_id);
    // The runtime forgets the panel before it is unregistered, so it does not go on counting a
    // panel that no longer exists.
    if (auto runtime = app_ui::NyAppAppUIRuntime::active())
        runtime->forget_promoted_aside(panel_id);
    unregister_panel(panel_id);
    return page;
}

void GtkNyAppShell::connect_tabs(nyapp::NyAppTabManager& tabs, shell::ShellTabPorts ports)
{
    m_tabs = std::make_shared<shell::ShellTabs>(std::move(ports));
    m_tabs->connect(tabs);
}

std::vector<app_ui::MainAreaRow> GtkNyAppShell::main_area_rows() const
{
    std::vector<app_ui::MainAreaRow> rows;
    // The managed mains in the order the sidebar shows them, then the browser's tabs.
    for (auto const& row : m_sidebar_model.main_area_rows())
        rows.push_back({ row.id, row.closable });
    return rows;
}

// The plan is made once from the list as it stands and then carried out. Each id is closed by its
// owner, the browser for a tab and the callback for a managed surface; an id that belongs to
// neither is passed over. An empty plan changes nothing.
void GtkNyAppShell::close_main_area_rows(std::string const& around, bool below)
{
    auto const selected = browser_tab_active() ? m_browser->active_tab_id() : m_main_active_id;
    auto plan = app_ui::main_area_rows_to_close(main_area_rows(), around, below, selected);
    if (!plan)
        return;
    // The browser's tabs among them close through the browser; closing changes the list.
    auto const tabs = m_browser_tab_urls;
    auto const is_tab = [&](std::string const& id) { return std::ranges::any_of(tabs, [&](auto const& tab) { return tab.first == id; }); };
    if (m_browser) {
        for (auto const& id : plan->close)
            if (is_tab(id))
                m_browser->close_tab(id, true);
        if (is_tab(plan->select))
            m_browser->select_tab(plan->select);
    }
    // Each close refreshes the list and its callbacks: the ones taken here finish the work.
    auto callbacks = m_main_callbacks;
    // The managed ids are gathered before the first callback for the same reason: a close can
    // replace m_main_items, and the row to select is tested against this set at the very end.
    std::set<std::string> managed;
    for (auto const& item : m_main_items)
        managed.insert(item.id);
    debug(fmt::format("closeMainAreaRows around={} below={} closing={}", around, below, plan->close.size()));
    for (auto const& id : plan->close)
        if (managed.contains(id) && callbacks && callbacks->on_close)
            callbacks->on_close(id);
    if (managed.contains(plan->select) && callbacks && callbacks->on_activate)
        callbacks->on_activate(plan->select);
}

// Adds a mini-app's pages under its header and puts a chevron and an attention dot into the
// header's row. It is called again whenever the group is rebuilt, so the page rows and their
// colours are read anew from the tab bar each time.
void GtkNyAppShell::build_sidebar_group(
    app_ui::NyAppUIActionItem const& item, GtkWidget* row)
{
    auto const& app_id = *item.content_app_id;
    // try_emplace leaves an existing entry alone, so a rebuild keeps whether the user had opened
    // or closed the group.
    auto& group = m_group_expansion.try_emplace(item.id, app_id).first->second;
    std::vector<bridge::TabBarItem> pages;
    bool tab_bar_visible = true;
    // Without a tab bar there are no pages and the bar counts as visible; a page that cannot be
    // read is skipped. The expansion gets the number of pages actually read, which may be less
    // than items_count.
    if (auto bar = bridge::get_tab_bar(app_id)) {
        tab_bar_visible = !bar->is_api_hidden;
        for (std::int32_t index = 0; index < bar->items_count; ++index)
            if (auto page = bridge::get_tab_bar_item(app_id, index))
                pages.push_back(*page);
    }
    group.apply_rows(pages.size(), tab_bar_visible);
    auto const bar = bridge::get_tab_bar(app_id);
    auto const colours = bar ? shell::sidebar_group_colours(bar->styled_mask, bar->color, bar->selected_color,
                                   bar->background_color, bar->border_style)
                             : shell::SidebarGroupColours {};
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    auto activate = [id = item.id](GtkNyAppShell& shell) { shell.activate_sidebar_row(id); };

    GtkWidget* chevron = gtk_button_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(chevron, ("velmora-sidebar-group-chevron-" + item.id).c_str());
    gtk_button_set_relief(GTK_BUTTON(chevron), GTK_RELIEF_NONE);
    shell_widgets::on_clicked(chevron, weak, [id = item.id, activate](GtkNyAppShell& shell) {
        auto found = shell.m_group_expansion.find(id);
        if (found == shell.m_group_expansion.end())
            return;
        // Selecting the group opens it; the list the activation rebuilds keeps that.
        found->second.chevron_clicked([&] {
            // Marked active at once because activate_sidebar_row defers the selection to a later
            // turn. The expansion applied right after this would otherwise still see an inactive
            // group.
            found->second.set_active(true);
            activate(shell);
        });
        shell.apply_group_expansion(id);
    });
    gtk_box_pack_end(GTK_BOX(row), chevron, FALSE, FALSE, 0);
    // The red dot of a collapsed group whose pages want attention.
    GtkWidget* dot = gtk_event_box_new();
    gtk_widget_set_name(dot, ("velmora-sidebar-group-dot-" + item.id).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(dot), "velmora-red-dot");
    gtk_widget_set_size_request(dot, 6, 6);
    gtk_widget_set_valign(dot, GTK_ALIGN_START);
    gtk_widget_set_margin_top(dot, 9);
    // The dot is shown by apply_group_expansion, when the group is closed and one of its pages
    // notifies. show_all would otherwise put a dot on each group.
    gtk_widget_set_no_show_all(dot, TRUE);
    gtk_box_pack_end(GTK_BOX(row), dot, FALSE, FALSE, 0);

    // The rows lie on a plate under the header, a thin line beside them, both in the mini-app's
    // own tab bar colours where it has them.
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(rows, ("velmora-sidebar-group-rows-" + item.id).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(rows), "velmora-sidebar-group-rows");
    if (colours.items_area)
        set_widget_css(rows, "* { background-color: " + shell::css_colour(*colours.items_area) + "; }");
    GtkWidget* attribution = gtk_event_box_new();
    gtk_widget_set_name(attribution, ("velmora-sidebar-group-attribution-" + item.id).c_str());
    gtk_widget_set_size_request(attribution, 1, -1);
    gtk_widget_set_margin_start(attribution, 12);
    gtk_widget_set_margin_top(attribution, 2);
    gtk_widget_set_margin_bottom(attribution, 2);
    // The line takes half of the mini-app's own colour, or half of the theme's border colour when
    // the app sets none.
    set_widget_css(attribution, "* { background-color: "
            + (colours.attribution ? shell::css_colour(*colours.attribution, 0.5) : std::string("alpha(@borders, 0.5)")) + "; }");
    gtk_box_pack_start(GTK_BOX(rows), attribution, FALSE, FALSE, 0);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    gtk_widget_set_margin_end(lines, 8);
    gtk_box_pack_start(GTK_BOX(rows), lines, TRUE, TRUE, 0);
    // The header is found as the row's parent, the event box that render_sidebar_mains put around
    // it. A row packed any other way would give the wrong widget to light up.
    SidebarGroupWidgets widgets { rows, chevron, dot, false, gtk_widget_get_parent(row), {}, {} };
    for (auto const& page : pages) {
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // The selected row's accent sits in the gutter left of its plate.
        GtkWidget* accent = gtk_event_box_new();
        gtk_widget_set_name(accent, fmt::format("velmora-sidebar-item-accent-{}-{}", item.id, page.index).c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(accent), "velmora-sidebar-accent");
        gtk_widget_set_size_request(accent, 3, 18);
        gtk_widget_set_valign(accent, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(accent, 4);
        gtk_widget_set_margin_end(accent, 8);
        if (colours.selected_tint)
            set_widget_css(accent, "* { background-color: " + shell::css_colour(*colours.selected_tint) + "; }");
        gtk_widget_set_no_show_all(accent, TRUE);
        gtk_box_pack_start(GTK_BOX(line), accent, FALSE, FALSE, 0);
        GtkWidget* button = gtk_button_new();
        gtk_widget_set_name(button, fmt::format("velmora-sidebar-item-{}-{}", item.id, page.index).c_str());
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_size_request(button, -1, int(shell::SIDEBAR_ROW_HEIGHT));
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        // A missing path and a file that cannot be loaded both end in null, and the row then gets
        // the generic icon at the same 18 pixels, which keeps the titles aligned.
        if (GdkPixbuf* pixbuf = page.icon_path.empty() ? nullptr : gdk_pixbuf_new_from_file_at_scale(page.icon_path.c_str(), 18, 18, TRUE, nullptr)) {
            gtk_box_pack_start(GTK_BOX(content), gtk_image_new_from_pixbuf(pixbuf), FALSE, FALSE, 0);
            g_object_unref(pixbuf);
        } else {
            GtkWidget* image = gtk_image_new_from_icon_name("text-x-generic-symbolic", GTK_ICON_SIZE_MENU);
            gtk_image_set_pixel_size(GTK_IMAGE(image), 18);
            gtk_box_pack_start(GTK_BOX(content), image, FALSE, FALSE, 0);
        }
        GtkWidget* title = gtk_label_new(page.text.c_str());
        gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
        gtk_label_set_xalign(GTK_LABEL(title), 0);
        gtk_box_pack_start(GTK_BOX(content), title, TRUE, TRUE, 0);
        if (auto tint = page.selected ? colours.selected_tint : colours.item_tint)
            set_widget_css(title, "* { color: " + shell::css_colour(*tint) + "; }");
        // One page with a badge or a dot is enough to set this for the whole group; it is what a
        // closed group's header dot stands for.
        widgets.pages_notify = widgets.pages_notify || !page.badge.empty() || page.has_red_dot;
        // A badge wins over the red dot.
        if (!page.badge.empty()) {
            GtkWidget* badge = gtk_label_new(page.badge.c_str());
            gtk_widget_set_name(badge, fmt::format("velmora-sidebar-item-badge-{}-{}", item.id, page.index).c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(badge), "velmora-badge");
            gtk_box_pack_end(GTK_BOX(content), badge, FALSE, FALSE, 0);
        } else if (page.has_red_dot) {
            GtkWidget* dot = gtk_event_box_new();
            gtk_widget_set_name(dot, fmt::format("velmora-sidebar-item-dot-{}-{}", item.id, page.index).c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(dot), "velmora-red-dot");
            gtk_widget_set_size_request(dot, 8, 8);
            gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
            gtk_box_pack_end(GTK_BOX(content), dot, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(button), content);
        shell_widgets::on_clicked(button, weak, [activate, id = item.id, app_id, tab = page.index](GtkNyAppShell& shell) {
            // The choice is remembered and marked before the core hears of it, so the accent moves
            // at once and a rebuild in between can keep it. flush_host_chrome_sync drops it when
            // the app's tab bar arrives with the core's own selection.
            shell.m_sidebar_page_choice = std::pair(id, tab);
            shell.mark_group_page(id, tab);
            activate(shell);
            if (shell.on_page_selected)
                shell.on_page_selected(app_id, tab);
        });
        gtk_box_pack_start(GTK_BOX(line), button, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(lines), line, FALSE, FALSE, 0);
        // The accent is stored with the page's own index and not its place in the list, since the
        // two differ when a page was skipped.
        widgets.pages.emplace_back(page.index, accent);
        if (page.selected)
            widgets.selected_page = page.index;
    }
    gtk_box_pack_start(GTK_BOX(m_sidebar_mains), rows, FALSE, FALSE, 0);
    m_group_widgets[item.id] = std::move(widgets);
}

void GtkNyAppShell::mark_group_page(std::string const& id, std::optional<std::int32_t> tab_index)
{
    auto widgets = m_group_widgets.find(id);
    if (widgets == m_group_widgets.end())
        return;
    // Stored even for a group that is not active, so the page is known when the group becomes
    // active; the accents show only while it is. Without an index the comparison fails for each
    // page and all accents are hidden.
    widgets->second.selected_page = tab_index;
    auto group = m_group_expansion.find(id);
    bool const active = group != m_group_expansion.end() && group->second.active();
    for (auto const& [index, accent] : widgets->second.pages)
        gtk_widget_set_visible(accent, active && tab_index == index);
}

bool GtkNyAppShell::open_row_menu(std::string const& id, bool tab_group, GdkEvent* event)
{
    // The declared user interface's menu for its own rows comes first.
    if (!tab_group && m_main_callbacks && m_main_callbacks->on_context_menu && m_main_callbacks->on_context_menu(id))
        return true;
    return show_sidebar_group_menu(id, event);
}

bool GtkNyAppShell::show_sidebar_group_menu(std::string const& id, GdkEvent* event)
{
    auto item = std::ranges::find(m_rendered_items, id, &app_ui::NyAppUIActionItem::id);
    // The test for the group's widgets also covers the lookup further down, which uses its result
    // without testing it again.
    if (item == m_rendered_items.end() || !item->content_app_id || !m_group_widgets.contains(id))
        return false;
    auto const app_id = *item->content_app_id;
    auto const info = bridge::get_nyapp_info(app_id);
    bool const home = NyAppCore::shared().home_nyapp_id() == app_id;
    bool const pinned = bridge::shell_is_pinned("nyapp", app_id);
    auto const entries = shell::sidebar_group_menu(
        shell::sidebar_group_menu_title(app_id, info.app_name, info.version, info.release_type), home, pinned,
        MoreActionSnapshot::load(app_id));
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, ("velmora-sidebar-group-menu-" + id).c_str());
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    for (auto const& entry : entries) {
        using K = shell::SidebarGroupMenuItem::Kind;
        if (entry.kind == K::separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        // The title and the mini-app's own entries carry finished text; the remaining entries
        // carry a key that is looked up in the translations.
        bool const own_text = entry.kind == K::title || entry.kind == K::more;
        GtkWidget* row = gtk_menu_item_new_with_label(own_text ? entry.text.c_str() : l10n::text(entry.text).c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
        if (entry.kind == K::title) {
            gtk_widget_set_sensitive(row, FALSE);
            continue;
        }
        // Everything the command needs is copied, as the entries and the list row may be gone when
        // it runs. The pinned state is the one the menu was opened with, so the command does the
        // opposite of what the menu offered as present.
        auto* command = new std::function<void()>([weak, app_id, entry, pinned] {
            auto shell = weak.lock();
            if (!shell)
                return;
            switch (entry.kind) {
            case K::toggle_pin:
                // The answer -1 brings up the alert about the pin limit; other answers pass
                // without a word.
                if (bridge::shell_set_pinned("nyapp", app_id, !pinned) == -1)
                    shell->show_pin_limit_alert();
                break;
            case K::open_in_side:
                (void)bridge::demote_main_nyapp_to_aside(app_id, "");
                break;
            case K::more:
                report_more_action(app_id, entry.payload);
                break;
            default:
                if (shell->on_capsule_command)
                    shell->on_capsule_command(app_id, entry.payload);
                break;
            }
        });
        g_signal_connect_data(row, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
        }),
            command, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    }
    gtk_widget_show_all(menu);
    auto row = std::ranges::find_if(m_group_widgets, [&](auto const& entry) { return entry.first == id; });
    gtk_menu_attach_to_widget(GTK_MENU(menu), row->second.chevron, nullptr);
    // The menu goes once it has closed.
    destroy_menu_once_closed(menu);
    // With an event the menu opens at the pointer. Without one its top left corner is set to the
    // header's bottom left corner, so it hangs below the header.
    if (event)
        gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    else
        gtk_menu_popup_at_widget(GTK_MENU(menu), row->second.header, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return true;
}

void GtkNyAppShell::apply_group_expansion(std::string const& id)
{
    auto group = m_group_expansion.find(id);
    auto widgets = m_group_widgets.find(id);
    if (group == m_group_expansion.end() || widgets == m_group_widgets.end())
        return;
    bool const rail = m_sidebar.state() == shell::SidebarState::rail;
    // The page rows need all three: no rail, an open group and at least one row. An open group
    // without pages therefore shows no empty plate, and its header keeps its round lower corners
    // through the same test below.
    gtk_widget_set_visible(widgets->second.rows, !rail && group->second.expanded() && group->second.rows() > 0);
    gtk_widget_set_visible(widgets->second.chevron, !rail && group->second.chevron_visible());
    gtk_button_set_image(GTK_BUTTON(widgets->second.chevron),
        gtk_image_new_from_icon_name(group->second.expanded() ? "pan-down-symbolic" : "pan-end-symbolic", GTK_ICON_SIZE_MENU));
    // The header's dot is offered only outside the rail, and the open state goes into the decision
    // because the pages then show their own badges and dots.
    gtk_widget_set_visible(widgets->second.dot, !rail && shell::sidebar_group_dot_shown(group->second.expanded(), widgets->second.pages_notify));
    // The selected group's header is lit; an open group's header and plate read as one card.
    if (auto* header = widgets->second.header) {
        auto* style = gtk_widget_get_style_context(header);
        auto set_class = [&](char const* name, bool on) {
            if (on)
                gtk_style_context_add_class(style, name);
            else
                gtk_style_context_remove_class(style, name);
        };
        set_class("velmora-active-group", group->second.active());
        set_class("velmora-expanded", !rail && group->second.expanded() && group->second.rows() > 0);
    }
}

void GtkNyAppShell::activate_sidebar_row(std::string const& id)
{
    // Leaving the browser happens within the click, the selection on a later turn. What the id
    // stands for is decided only then, as the tabs may have changed in between.
    leave_browser();
    // After the click's signal: the activation rebuilds the list the click came from.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    run_later([weak, id] {
        auto shell = weak.lock();
        if (!shell)
            return;
        if (shell->is_tab_group(id)) {
            if (shell->on_tab_group_selected)
                shell->on_tab_group_selected(id);
        } else if (shell->m_main_callbacks && shell->m_main_callbacks->on_activate) {
            shell->m_main_callbacks->on_activate(id);
        }
    });
}

void GtkNyAppShell::begin_managed_rename(std::string const& surface_id)
{
    auto item = std::ranges::find(m_main_items, surface_id, &app_ui::NyAppUIActionItem::id);
    if (item == m_main_items.end() || !m_sidebar_mains)
        return;
    auto const name = "velmora-sidebar-main-" + surface_id;
    // Each row's button sits in its header, one level under the list.
    GtkWidget* button = nullptr;
    GList* headers = gtk_container_get_children(GTK_CONTAINER(m_sidebar_mains));
    for (GList* header = headers; header && !button; header = header->next) {
        // The path to the button is list, event box, row, button. The plates with the page rows
        // lie in the same list but are boxes and not GtkBins, so they are passed over.
        GtkWidget* row = GTK_IS_BIN(header->data) ? gtk_bin_get_child(GTK_BIN(header->data)) : nullptr;
        if (!row || !GTK_IS_CONTAINER(row))
            continue;
        GList* cells = gtk_container_get_children(GTK_CONTAINER(row));
        for (GList* cell = cells; cell && !button; cell = cell->next)
            if (name == gtk_widget_get_name(GTK_WIDGET(cell->data)))
                button = GTK_WIDGET(cell->data);
        g_list_free(cells);
    }
    g_list_free(headers);
    // While a rename is running the row's button is hidden, so a second request for the same row
    // ends here and no second entry is added.
    if (!button || !gtk_widget_get_visible(button))
        return;
    GtkWidget* row = gtk_widget_get_parent(button);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_name(entry, ("velmora-sidebar-main-rename-" + surface_id).c_str());
    gtk_entry_set_text(GTK_ENTRY(entry), item->label.c_str());
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    // The entry takes the first place in the row, which is where the hidden button sits, so the
    // title is edited in place.
    gtk_box_reorder_child(GTK_BOX(row), entry, 0);
    gtk_widget_hide(button);
    gtk_widget_show(entry);
    gtk_widget_grab_focus(entry);

    // The entry ends once, whichever way: the row's button comes back, and a new title goes to
    // the callback after the entry's signal (the callback rebuilds the list).
    struct Rename {
        std::weak_ptr<GtkNyAppShell> shell;
        std::string id;
        // The row may go (the list rebuilt) with the entry still up: the button is watched.
        GObjectWatch<GtkWidget> button;
        bool ended = false;
    };
    auto* rename = new Rename { weak_from_this(), surface_id };
    rename->button = button;
    // The entry owns the state: it is deleted with the widget, whichever way that goes. The three
    // handlers fetch it from there and need no data of their own.
    g_object_set_data_full(G_OBJECT(entry), "velmora-rename", rename, [](gpointer data) { delete static_cast<Rename*>(data); });
    static constexpr auto end = [](GtkWidget* entry, bool commit) {
        auto* rename = static_cast<Rename*>(g_object_get_data(G_OBJECT(entry), "velmora-rename"));
        if (!rename || rename->ended)
            return;
        // Ending a rename can cause a second end: after Enter or Escape, destroying the focused
        // entry can bring a focus-out, which would call this again. The flag makes that call do
        // nothing.
        rename->ended = true;
        std::optional<std::string> title;
        if (commit)
            title = gtk_entry_get_text(GTK_ENTRY(entry));
        if (rename->button)
            gtk_widget_show(rename->button);
        // The text was copied above because the entry is destroyed before the callback runs. The
        // extra reference keeps the entry's memory valid until this turn, even if a rebuilt list
        // destroyed it in the meantime, and is released here.
        run_later([shell = rename->shell, id = rename->id, title, entry = GTK_WIDGET(g_object_ref(entry))] {
            gtk_widget_destroy(entry);
            g_object_unref(entry);
            auto shown = shell.lock();
            if (title && shown && shown->m_main_callbacks && shown->m_main_callbacks->on_rename)
                shown->m_main_callbacks->on_rename(id, *title);
        });
    };
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer) { end(GTK_WIDGET(entry), true); }), nullptr);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget* entry, GdkEventKey* event, gpointer) -> gboolean {
        if (event->keyval != GDK_KEY_Escape)
            return FALSE;
        end(entry, false);
        return TRUE;
    }), nullptr);
    // Losing the focus cancels the rename and does not save it. FALSE lets the entry's own focus
    // handling run as well.
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(+[](GtkWidget* entry, GdkEvent*, gpointer) -> gboolean {
        end(entry, false);
        return FALSE;
    }), nullptr);
}

namespace {

// Whether a view can hold pop-ups: in a window, shown with all its ancestors, and not empty.
bool usable_region(GtkWidget* view)
{
    // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, hence the
    // extra test on its result. Drawable means visible and mapped, so a view in a hidden panel
    // does not pass.
    return view && gtk_widget_is_toplevel(gtk_widget_get_toplevel(view)) && gtk_widget_is_drawable(view)
        && gtk_widget_get_allocated_width(view) > 0 && gtk_widget_get_allocated_height(view) > 0;
}

}

// Looks for the place where an app's pop-ups belong: its aside's container if that is usable, else
// the main content card, else the window's child. An app in a collapsed or hidden aside thus gets
// the main area.
GtkWidget* GtkNyAppShell::presentation_region_view(std::optional<std::string> const& app_id) const
{
    if (app_id)
        if (auto aside = m_asides.find(*app_id); aside != m_asides.end())
            if (auto container = m_workspace->panel_container(aside->second.panel_id))
                if (auto* view = GTK_WIDGET(container->native_view()); usable_region(view))
                    return view;
    if (auto* card = m_overlay ? m_overlay->content_card() : nullptr)
        return card;
    return m_window ? gtk_bin_get_child(GTK_BIN(m_window.get())) : nullptr;
}

// Applies a declared window plan. A title, size or limit the plan leaves out keeps its present
// value, while resizable, level, pager and background dragging are set on each call.
void GtkNyAppShell::apply_managed_window_presentation(app_ui::ManagedWindowPlan const& plan)
{
    if (!m_window)
        return;
    if (plan.title)
        gtk_window_set_title(m_window, plan.title->c_str());
    m_uses_panel_presentation = plan.uses_panel_presentation;
    // A window the user cannot resize keeps its default size whatever it is asked: the declared
    // size is both.
    if (plan.content_size) {
        gtk_window_set_default_size(m_window, int(plan.content_size->first), int(plan.content_size->second));
        gtk_window_resize(m_window, int(plan.content_size->first), int(plan.content_size->second));
    }
    // GTK reads only those fields of the geometry whose flag is in hints, so the unset ones may
    // stay zero.
    GdkGeometry geometry {};
    int hints = 0;
    if (plan.minimum_size) {
        geometry.min_width = int(plan.minimum_size->first);
        geometry.min_height = int(plan.minimum_size->second);
        hints |= GDK_HINT_MIN_SIZE;
    }
    // An unbounded maximum is the absence of one.
    if (plan.maximum_size) {
        geometry.max_width = int(plan.maximum_size->first);
        geometry.max_height = int(plan.maximum_size->second);
        hints |= GDK_HINT_MAX_SIZE;
    }
    // An unbounded maximum makes the call even without any flag, which clears limits from an
    // earlier plan. With a minimum of 400 by 300 and an unbounded maximum just the minimum flag is
    // passed, and a former maximum is gone. A plan with no limits at all leaves the former ones.
    if (hints || plan.unbounded_maximum)
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_resizable(m_window, plan.resizable);
    set_traffic_lights_visible(!plan.traffic_lights_hidden);
    // GTK has no window levels: keeping the window above the others is its floating level, and
    // leaving it out of the pager is the nearest to a transient window.
    gtk_window_set_keep_above(m_window, plan.level == app_ui::ManagedWindowPlan::Level::floating);
    gtk_window_set_skip_pager_hint(m_window, plan.transient);
    m_movable_by_background = plan.movable_by_background;
    // Connected at most once for the window's life, since each further connection would start
    // another drag for the same press. Turning the feature off just clears
    // m_movable_by_background, which the handler tests at each press.
    if (m_movable_by_background && !m_background_drag_connected) {
        m_background_drag_connected = true;
        // A press that no view inside took reaches the window: its background moves it.
        g_signal_connect(m_window, "button-press-event", G_CALLBACK(+[](GtkWidget* window, GdkEventButton* event, gpointer data) -> gboolean {
            auto* shell = static_cast<GtkNyAppShell*>(data);
            // Only a single press of the primary button counts; the second press of a double click
            // also arrives as an event type of its own and is let through.
            if (!shell->m_movable_by_background || event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
                return FALSE;
            gtk_window_begin_move_drag(GTK_WINDOW(window), int(event->button), int(event->x_root), int(event->y_root), event->time);
            return TRUE;
        }), this);
    }
    debug(fmt::format("applyManagedWindowPresentation resizable={} level={} panel={}", plan.resizable,
        plan.level == app_ui::ManagedWindowPlan::Level::floating ? "floating" : "normal", plan.uses_panel_presentation));
}

}
