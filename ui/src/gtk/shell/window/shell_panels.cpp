// The shell window's panels: the workspace's panels and their collapsed handles, the mini-apps in
// asides with their own chrome, the terminal panel, and where pop-ups of a mini-app are placed.

#include "shell_window.h"

#include "gtk/desktop/windows/window_scheme.h"
#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/navigation_toolbar.h"
#include "gtk/nyapp/nyapp_context.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/surface_exports.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>

#include <velmora/ui/terminal/log.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace velmora::ui::gtk {

using workspace::PanelPosition;

namespace {

GtkWidget* first_web_view(GtkWidget* widget);

// Marks the native components of the page a mini-app shows in the panel, when one lives there.
template <typename Asides>
void mark_aside_components(Asides const& asides, std::string const& panel_id, nyapp::gtk::NativePageMark mark)
{
    for (auto const& [app_id, aside] : asides) {
        if (aside.panel_id != panel_id)
            continue;
        if (auto view = aside.controller ? aside.controller->active_web_view() : nullptr)
            nyapp::gtk::mark_native_components_page(*view, mark);
        return;
    }
}

}

void GtkNyAppShell::show_panel(std::string const& id, bool animated)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    debug("showPanel start id=" + id + " windowFrame=" + window_frame_text());
    m_keeper->preserve_window_frame_during_panel_layout("showPanel:" + id, [&] { m_workspace->show_panel(id, animated); });
    // The mini-app in the panel plays again what its hiding paused.
    mark_aside_components(m_asides, id, nyapp::gtk::NativePageMark::Active);
    apply_content_card();
    debug("showPanel end id=" + id + " windowFrame=" + window_frame_text());
}

void GtkNyAppShell::hide_panel(std::string const& id, bool animated, bool update_card_edges)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    debug("hidePanel start id=" + id + " windowFrame=" + window_frame_text());
    // Before the panel goes: a video of the mini-app in it stops with it, and its other native
    // views go off the screen.
    mark_aside_components(m_asides, id, nyapp::gtk::NativePageMark::Inactive);
    m_keeper->preserve_window_frame_during_panel_layout(
        "hidePanel:" + id, [&] { m_workspace->hide_panel(id, animated, update_card_edges); });
    apply_content_card();
    debug("hidePanel end id=" + id + " windowFrame=" + window_frame_text());
}

void GtkNyAppShell::set_panel_fullscreen(std::string const& id, bool enabled)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    std::string flag = enabled ? "true" : "false";
    debug("setPanelFullscreen start id=" + id + " enabled=" + flag);
    m_keeper->preserve_window_frame_during_panel_layout("setPanelFullscreen:" + id + ":" + flag, [&] {
        m_workspace->set_panel_fullscreen(id, enabled, false);
        // The main content card steps back while a full-screen panel covers the work area.
        gtk_widget_set_visible(m_overlay->content_card(), !m_workspace->has_visible_fullscreen_panel());
    });
    apply_chrome_style();
    apply_content_card();
    debug("setPanelFullscreen end id=" + id + " enabled=" + flag);
}

void GtkNyAppShell::unregister_panel(std::string const& id)
{
    VELMORA_ASSERT_ON_THREAD(*this);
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
        terminal::terminal_runtime_log(fmt::format("runtime.closeTerminalWorkspace surface={} windowFrame={}", id, window_frame_text()));
        if (auto container = m_workspace->panel_container(id))
            container->remove_content(terminal->second->widget());
        m_terminals.erase(terminal);
    }
    std::erase_if(m_collapsed, [&](auto const& handle) { return handle.kind == id; });
    m_keeper->preserve_window_frame_during_panel_layout("unregisterPanel:" + id, [&] { m_workspace->unregister_panel(id); });
    apply_collapsed_handles();
    apply_content_card();
}

void GtkNyAppShell::mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    auto session = m_pages.core->session_id_for(app_id);
    auto container = m_workspace->panel_container(panel_id);
    if (!session || !container) {
        debug("mountAsideNyApp missingSessionOrContainer id=" + panel_id + " appId=" + app_id);
        return;
    }
    auto existing = m_asides.find(app_id);
    if (existing != m_asides.end() && existing->second.panel_id != panel_id)
        if (auto old = m_workspace->panel_container(existing->second.panel_id))
            old->remove_content(existing->second.chrome.get());
    if (existing != m_asides.end()) {
        auto& aside = existing->second;
        aside.panel_id = panel_id;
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
    aside.chrome = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_name(aside.chrome.get(), ("velmora-aside-chrome-" + panel_id).c_str());
    gtk_box_pack_start(GTK_BOX(aside.chrome.get()), aside.toolbar->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(aside.chrome.get()), aside.tab_bar->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(aside.chrome.get()), aside.page_area->widget(), TRUE, TRUE, 0);
    gtk_widget_show(aside.chrome.get());
    gtk_widget_show(aside.page_area->widget());
    // The aside's own toolbar hands the keyboard to the page opened from it.
    aside.page_area->set_keyboard_scope(
        [toolbar = std::make_shared<ui::gtk::GObjectWeak<GtkWidget>>(aside.toolbar->widget())](GtkWidget* focus) {
            auto const held = toolbar->lock();
            return held && gtk_widget_is_ancestor(focus, held.get());
        });
    // Its navigation bar follows the aside's own page, not the main area's.
    auto services = m_pages;
    services.navigation_bar = aside.bar_state.get();
    aside.controller = nyapp::PageViewController::create(services, app_id, path, page_instance_id, *session);
    std::weak_ptr<nyapp::PageViewController> controller = aside.controller;
    aside.page_area->set_size_handler([controller](int width, int height) {
        if (auto live = controller.lock())
            live->viewport_changed(width, height);
    });
    attach_panel_content_view(aside.chrome.get(), *container);
    aside.controller->load(aside.page_area);
    aside.tab_bar->refresh();
    m_asides[app_id] = std::move(aside);
}

void GtkNyAppShell::attach_panel_content_view(void* content, workspace::LoadingContentView& container)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    auto* widget = GTK_WIDGET(content);
    if (gtk_widget_get_parent(widget) == container.native_view()) {
        debug(std::string("attachPanelContentView alreadyAttached contentType=") + G_OBJECT_TYPE_NAME(widget));
        return;
    }
    debug(std::string("attachPanelContentView start contentType=") + G_OBJECT_TYPE_NAME(widget));
    for (auto* view : container.content_subviews())
        container.remove_content(view);
    container.add_content(widget);
    debug(std::string("attachPanelContentView complete contentType=") + G_OBJECT_TYPE_NAME(widget));
}

ShellAsideLayout& shell_aside_layout()
{
    static ShellAsideLayout layout;
    return layout;
}

bool GtkNyAppShell::toggle_nyapp_aside_from_keyboard()
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // The mini-app in the main area, else the mini-app window's active tab, else the mini-app in
    // the aside the last plan showed.
    auto app = attached_main_app_id();
    if (!app)
        if (auto const& active = nyapp::nyapp_context().tabs.active_tab())
            app = active->app_id;
    if (!app && shell_aside_layout().nyapp_aside_child_id)
        app = shell_aside_layout().nyapp_aside_child_id();
    if (!app || app->empty())
        return false;
    auto const answer = bridge::toggle_aside_slot_collapsed(*app, "panel");
    if (answer == 2) {
        // Revealed: once the core's new plan has shown the panel, its page takes the keyboard.
        std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
        m_pages.scheduler->post([weak] {
            auto shell = weak.lock();
            auto const& active = shell_aside_layout().active_nyapp_aside_id;
            auto id = shell && active ? active() : std::nullopt;
            auto content = id ? shell->m_workspace->panel_content_view(*id) : nullptr;
            if (auto* view = content ? first_web_view(GTK_WIDGET(content->native_view())) : nullptr)
                gtk_widget_grab_focus(view);
        });
        return true;
    }
    if (answer == 1) {
        // Collapsed: the keyboard goes back to the workspace's first page.
        if (auto* view = m_overlay ? first_web_view(m_overlay->widget()) : nullptr)
            gtk_widget_grab_focus(view);
        return true;
    }
    return false;
}

bool GtkNyAppShell::open_panel(
    std::string const& app_id, std::string const& path, std::string const& page_instance_id, std::string const& panel_id)
{
    if (panel_id.empty())
        return false;
    if (!m_workspace->is_panel_registered(panel_id))
        m_workspace->register_panel({ panel_id, PanelPosition::right, DEFAULT_ASIDE_SIZE });
    mount_aside_nyapp(panel_id, app_id, path, page_instance_id.empty() ? std::nullopt : std::optional(page_instance_id));
    if (!m_asides.contains(app_id))
        return false;
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    workspace::SlotTabCallbacks callbacks;
    callbacks.on_collapse = [weak, panel_id] {
        if (auto shell = weak.lock())
            shell->collapse_panel(panel_id);
    };
    callbacks.on_close = [weak, panel_id](std::string const&) {
        if (auto shell = weak.lock())
            shell->hide_panel(panel_id, true, true);
    };
    m_workspace->set_slot_tabs(panel_id, { { app_id, app_id, std::nullopt, false } }, app_id, std::move(callbacks), false);
    std::erase_if(m_collapsed, [&](auto const& handle) { return handle.kind == panel_id; });
    apply_collapsed_handles();
    show_panel(panel_id, true);
    return true;
}

namespace {

std::string allocation_frame(GtkWidget* widget)
{
    if (!widget)
        return workspace::format_rect({});
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    return workspace::format_rect({ double(at.x), double(at.y), double(at.width), double(at.height) });
}

std::string allocation_bounds(GtkWidget* widget)
{
    if (!widget)
        return workspace::format_rect({});
    return workspace::format_rect({ 0, 0, double(gtk_widget_get_allocated_width(widget)), double(gtk_widget_get_allocated_height(widget)) });
}

constexpr auto DELAYED_FOCUS = std::chrono::milliseconds(50);

}

bool GtkNyAppShell::open_terminal_panel(std::string const& panel_id, PanelPosition position)
{
    if (panel_id.empty())
        return false;
    auto const reused = m_terminals.contains(panel_id);
    terminal::terminal_runtime_log(fmt::format("runtime.openTerminal surface={} position={} reused={} defaultHeight={:.1f} windowFrameBefore={}",
        panel_id, workspace::raw_value(position), reused ? "true" : "false", DEFAULT_ASIDE_SIZE, window_frame_text()));
    if (!m_workspace->is_panel_registered(panel_id))
        m_workspace->register_panel({ panel_id, position, DEFAULT_ASIDE_SIZE });
    auto container = m_workspace->panel_container(panel_id);
    if (!container)
        return false;
    auto& terminal = m_terminals[panel_id];
    if (!terminal)
        terminal = std::make_unique<TerminalWorkspaceView>(panel_id, terminal::Presentation::aside);
    // A main before: the main area gives the workspace up to the panel.
    if (m_terminal_main == panel_id)
        show_main_content();
    terminal->model().set_presentation(terminal::Presentation::aside);
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    // The last tab's close hides the surface; opening it again brings a fresh tab.
    terminal->on_request_close_panel = [weak, panel_id] {
        terminal::terminal_runtime_log("runtime.workspaceRequestedClose surface=" + panel_id);
        if (auto shell = weak.lock())
            shell->hide_panel(panel_id, true, true);
    };
    terminal->on_toggle_surface_zoom = [weak, panel_id](bool zoomed) {
        terminal::terminal_runtime_log(fmt::format("runtime.toggleSurfaceZoom surface={} enabled={}", panel_id, zoomed ? "true" : "false"));
        if (auto shell = weak.lock())
            shell->set_panel_fullscreen(panel_id, zoomed);
    };
    terminal->model().ensure_open_tab();
    auto const frames = [this, panel_id](std::string_view step) {
        auto found = m_terminals.find(panel_id);
        auto* widget = found == m_terminals.end() ? nullptr : found->second->widget();
        terminal::terminal_runtime_log(fmt::format("runtime.{} surface={} workspaceFrame={} workspaceBounds={} windowFrame={}", step,
            panel_id, allocation_frame(widget), allocation_bounds(widget), window_frame_text()));
    };
    frames("beforeShowPanel");
    attach_panel_content_view(terminal->widget(), *container);
    show_panel(panel_id, true);
    frames("afterShowPanel");
    terminal->focus_active_terminal();
    // Once the panel has come on screen the keyboard goes to the terminal again, should the
    // layout have taken it away; a focus someone gave meanwhile (a tab being renamed) stays.
    auto* window = m_window.get() ? GTK_WINDOW(m_window.get()) : nullptr;
    run_later(DELAYED_FOCUS, [weak, panel_id, focused = window ? gtk_window_get_focus(window) : nullptr] {
        auto shell = weak.lock();
        auto found = shell ? shell->m_terminals.find(panel_id) : decltype(shell->m_terminals.end()) {};
        bool const live = shell && found != shell->m_terminals.end();
        auto* widget = live ? found->second->widget() : nullptr;
        terminal::terminal_runtime_log(fmt::format("runtime.delayedFocusTerminal surface={} workspaceFrame={} workspaceBounds={} windowFrame={}",
            panel_id, allocation_frame(widget), allocation_bounds(widget), shell ? shell->window_frame_text() : workspace::format_rect({})));
        auto* window = live && shell->m_window.get() ? GTK_WINDOW(shell->m_window.get()) : nullptr;
        if (window && gtk_window_get_focus(window) == focused)
            found->second->focus_active_terminal();
    });
    return true;
}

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

void GtkNyAppShell::apply_collapsed_handles()
{
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_workspace->set_collapsed_aside_handles(m_collapsed, [weak](workspace::CollapsedAsideHandle const& handle) {
        if (auto shell = weak.lock())
            shell->restore_panel(handle.kind);
    });
}

std::optional<std::string> GtkNyAppShell::drop_aside_nyapp(std::string const& app_id)
{
    auto found = m_asides.find(app_id);
    if (found == m_asides.end())
        return std::nullopt;
    auto panel_id = found->second.panel_id;
    if (auto view = found->second.controller ? found->second.controller->active_web_view() : nullptr)
        nyapp::gtk::mark_native_components_page(*view, nyapp::gtk::NativePageMark::Destroyed);
    if (auto container = m_workspace->panel_container(panel_id))
        container->remove_content(found->second.chrome.get());
    m_asides.erase(found);
    hide_panel(panel_id, true, true);
    return panel_id;
}

namespace {

// The first web view that is shown, depth first.
GtkWidget* first_web_view(GtkWidget* widget)
{
    if (!widget || !gtk_widget_get_visible(widget))
        return nullptr;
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

// The keyboard's focus goes into a part of the window: onto its page, which takes it itself,
// or to the first of its widgets that takes it, as Tab would find it.
bool focus_into(GtkWidget* region)
{
    if (auto* page = first_web_view(region)) {
        gtk_widget_grab_focus(page);
        return gtk_widget_has_focus(page);
    }
    return gtk_widget_child_focus(region, GTK_DIR_TAB_FORWARD);
}

// Rings the main card, in the margin around it, while the page in it has the keyboard and the
// window shows where the focus is: drawn on the window's background rather than over the page,
// whose colours are the page's own, it stands out in the light and the dark theme alike.
gboolean draw_page_focus_ring(GtkWidget* overlay, cairo_t* cr, gpointer card_data)
{
    auto* card = GTK_WIDGET(card_data);
    auto* window = gtk_widget_get_toplevel(overlay);
    GtkWidget* focus = GTK_IS_WINDOW(window) ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
    int x = 0, y = 0;
    if (!focus || !WEBKIT_IS_WEB_VIEW(focus) || !gtk_widget_is_ancestor(focus, card) || !gtk_widget_is_drawable(card)
        || !gtk_window_get_focus_visible(GTK_WINDOW(window)) || !gtk_widget_translate_coordinates(card, overlay, 0, 0, &x, &y))
        return FALSE;
    // The colour of the sidebar's and the header's focus: the selection colour halfway to the
    // text's, of the scheme the window is drawn in (the theme's named colours are the desktop's,
    // which on a window pinned light drew the dark theme's pale ring on the light band).
    auto const ring = desktop::focus_ring_colour(overlay);
    cairo_set_source_rgb(cr, ring.red, ring.green, ring.blue);
    double const width = 3;
    cairo_set_line_width(cr, width);
    cairo_rectangle(cr, x - 1 - width / 2, y - 1 - width / 2, gtk_widget_get_allocated_width(card) + 2 + width,
        gtk_widget_get_allocated_height(card) + 2 + width);
    cairo_stroke(cr);
    return FALSE;
}

// The ring lies beside the card, in its parent's drawing.
void redraw_card(gpointer card)
{
    if (auto* parent = gtk_widget_get_parent(GTK_WIDGET(card)))
        gtk_widget_queue_draw(parent);
}

}

bool GtkNyAppShell::cycle_focus_region(bool forward)
{
    if (!m_window || !m_overlay)
        return false;
    // The page, the panels beside it (a docked terminal among them) in the order they stand,
    // the sidebar and the header.
    std::vector<GtkWidget*> regions { m_overlay->content_card() };
    for (auto const position : { PanelPosition::left, PanelPosition::right, PanelPosition::top, PanelPosition::bottom })
        for (auto const& id : m_workspace->visible_order(position))
            if (auto container = m_workspace->panel_container(id))
                regions.push_back(GTK_WIDGET(container->native_view()));
    regions.push_back(m_overlay->sidebar_slot());
    regions.push_back(gtk_window_get_titlebar(m_window));
    // A terminal takes the keyboard in its active pane, where it types, rather than on the first
    // of its tab strip's buttons.
    auto const enter = [this](GtkWidget* region) {
        for (auto const& [id, terminal] : m_terminals) {
            GtkWidget* workspace = terminal->widget();
            if ((workspace == region || gtk_widget_is_ancestor(workspace, region)) && gtk_widget_is_drawable(workspace)) {
                terminal->focus_active_terminal();
                GtkWidget* focus = gtk_window_get_focus(m_window);
                return focus && gtk_widget_is_ancestor(focus, workspace);
            }
        }
        return focus_into(region);
    };
    int const count = int(regions.size());
    GtkWidget* focus = gtk_window_get_focus(m_window);
    int current = -1;
    for (int i = 0; i < count; ++i)
        if (focus && regions[i] && (focus == regions[i] || gtk_widget_is_ancestor(focus, regions[i])))
            current = i;
    // From nowhere forwards the page comes first, backwards the header.
    for (int step = 1; step < count + (current < 0 ? 1 : 0); ++step) {
        int const at = current < 0 ? (forward ? step - 1 : count - step) : (current + (forward ? step : count - step)) % count;
        GtkWidget* region = regions[at];
        if (!region || !gtk_widget_is_drawable(region) || !enter(region))
            continue;
        gtk_window_set_focus_visible(m_window, TRUE);
        debug(fmt::format("focusRegion {} focus={}", at, gtk_widget_get_name(gtk_window_get_focus(m_window))));
        return true;
    }
    // F6 stays the window's with nowhere else to go.
    return true;
}

void GtkNyAppShell::install_page_focus_ring()
{
    GtkWidget* card = m_overlay ? m_overlay->content_card() : nullptr;
    if (!card || !m_window)
        return;
    // The ring follows the focus, and shows only once the keyboard is being used.
    g_signal_connect_object(m_window, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget*, gpointer card) { redraw_card(card); }), card,
        GConnectFlags(0));
    g_signal_connect_object(m_window, "notify::focus-visible", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer card) { redraw_card(card); }),
        card, GConnectFlags(0));
    // The page draws no focus of its own.
    g_signal_connect_after(m_overlay->widget(), "draw", G_CALLBACK(draw_page_focus_ring), card);
}

void GtkNyAppShell::aside_slot_maximize_did_change(bool maximized, std::optional<std::string> const& panel_id)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    // After the plan's panel changes were applied: the keyboard goes to the page in front.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_pages.scheduler->post([weak, maximized, panel_id] {
        auto shell = weak.lock();
        if (!shell)
            return;
        GtkWidget* area = nullptr;
        if (maximized) {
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

std::optional<app_ui::DetachedMainNyApp> GtkNyAppShell::detach_main_nyapp_for_aside(std::string const& app_id)
{
    auto detached = m_detach_main ? m_detach_main(app_id) : std::nullopt;
    debug("detachMainNyAppForAside appId=" + app_id + (detached ? " path=" + detached->path : " (not in the main area)"));
    return detached;
}

std::optional<app_ui::DetachedMainNyApp> GtkNyAppShell::adopt_promoted_aside_nyapp(std::string const& app_id)
{
    auto found = m_asides.find(app_id);
    if (found == m_asides.end())
        return std::nullopt;
    auto const panel_id = found->second.panel_id;
    app_ui::DetachedMainNyApp page { found->second.controller->current_path(), found->second.controller->current_page_instance_id() };
    if (auto container = m_workspace->panel_container(panel_id))
        container->remove_content(found->second.chrome.get());
    m_asides.erase(found);
    debug("adoptPromotedAsideNyApp appId=" + app_id + " panel=" + panel_id);
    if (auto runtime = app_ui::NyAppAppUIRuntime::active())
        runtime->forget_promoted_aside(panel_id);
    unregister_panel(panel_id);
    return page;
}

namespace {

// Whether a view can hold pop-ups: in a window, shown with all its ancestors, and not empty.
bool usable_region(GtkWidget* view)
{
    return view && gtk_widget_is_toplevel(gtk_widget_get_toplevel(view)) && gtk_widget_is_drawable(view)
        && gtk_widget_get_allocated_width(view) > 0 && gtk_widget_get_allocated_height(view) > 0;
}

}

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

}
