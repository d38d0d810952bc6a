#include "terminal_view.h"

#include "terminal_pane_view.h"
#include "terminal_view_helpers.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/text/strings.h>
#include <velmora/bridge/terminal_exports.h>
#include <velmora/ui/terminal/chrome.h>
#include <velmora/ui/terminal/log.h>
#include <velmora/ui/terminal/settings.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace velmora::ui::gtk {

namespace {

constexpr guint VISUAL_TICK_MS = 50;

std::string fresh_id()
{
    GCharPtr const text(g_uuid_string_random());
    return base::to_ascii_upper(text.get());
}

GtkWidget* named_button(char const* name, char const* label, char const* tooltip)
{
    auto* button = gtk_button_new_with_label(label);
    gtk_widget_set_name(button, name);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    return button;
}

// Dark when the application asks for the dark variant or the theme is a dark one.
bool dark_look()
{
    auto* settings = gtk_settings_get_default();
    if (!settings)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string const name = text_of(GCharPtr(theme));
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

terminal::Colour with_alpha(terminal::Colour colour, float alpha)
{
    colour[3] *= alpha;
    return colour;
}

template<typename F>
void on_clicked(GtkWidget* button, F action)
{
    auto* boxed = new std::function<void()>(std::move(action));
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

}

void load_terminal_settings_at_start()
{
    gboolean dark = FALSE;
    if (auto* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    (void)terminal::TerminalSettings::load(dark != FALSE);
}

TerminalWorkspaceView::TerminalWorkspaceView(std::string surface_id, terminal::Presentation presentation, terminal::TerminalRuntime runtime)
{
    m_root = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_name(m_root.get(), ("velmora-terminal-workspace-" + surface_id).c_str());
    m_rail = std::make_unique<TerminalTabRailView>();
    gtk_box_pack_start(GTK_BOX(m_root.get()), m_rail->widget(), FALSE, FALSE, 0);
    m_content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_content, "velmora-terminal-content");
    gtk_box_pack_start(GTK_BOX(m_root.get()), m_content, TRUE, TRUE, 0);
    gtk_widget_show_all(m_root.get());

    terminal::TerminalWorkspaceHooks hooks;
    hooks.make_id = fresh_id;
    hooks.make_pane = [this, runtime = std::move(runtime)](std::string const& id, std::optional<std::string> const& directory) {
        auto pane = std::make_unique<TerminalPaneView>(id, directory, runtime);
        pane->on_title_changed = [this, id](std::string const& process, std::optional<std::string> const& title) {
            m_model->update_title(process, title, id);
        };
        pane->on_exited = [this, id] { m_model->close_pane(id); };
        pane->on_pane_move_requested = [this, id](std::string const& source, terminal::SplitDirection direction) {
            return m_model->move_pane(source, id, direction);
        };
        pane->on_activated = [this, id] { m_model->activate_pane(id); };
        pane->on_split_requested = [this, id](terminal::SplitDirection direction) {
            m_model->activate_pane(id);
            m_model->split_from_menu(direction);
        };
        pane->on_title_edit_requested = [this, id] {
            if (auto const* tab = m_model->tab_of_pane(id))
                begin_rename(tab->id);
        };
        pane->on_close_requested = [this, id] {
            // The pane goes after its button's signal has run.
            run_later([this, id, alive = std::weak_ptr<bool>(m_alive)] {
                if (!alive.expired())
                    m_model->close_pane(id);
            }, G_PRIORITY_DEFAULT_IDLE);
        };
        m_panes[id] = std::move(pane);
    };
    hooks.destroy_pane = [this](std::string const& id) { m_panes.erase(id); };
    hooks.pane_directory = [this](std::string const& id) -> std::optional<std::string> {
        auto found = m_panes.find(id);
        return found == m_panes.end() ? std::nullopt : found->second->directory();
    };
    hooks.send_input = [this](std::string const& id, std::string const& text) {
        if (auto found = m_panes.find(id); found != m_panes.end())
            found->second->send_input(text);
    };
    hooks.focus_pane = [this](std::string const& id) {
        if (auto found = m_panes.find(id); found != m_panes.end() && gtk_widget_get_mapped(found->second->widget()))
            found->second->focus();
    };
    hooks.pane_geometry = [this](std::string const& id) { return geometry_of(id); };
    hooks.layout_changed = [this] {
        rebuild_content();
        rebuild_rail();
        m_model->publish_snapshot();
    };
    hooks.tabs_changed = [this] { rebuild_rail(); };
    hooks.visible = [this] { return gtk_widget_get_mapped(m_root.get()) != FALSE; };
    hooks.on_toggle_surface_zoom = [this](bool zoomed) {
        if (on_toggle_surface_zoom)
            on_toggle_surface_zoom(zoomed);
    };
    hooks.on_request_close_panel = [this] {
        if (on_request_close_panel)
            on_request_close_panel();
    };
    hooks.on_active_title_changed = [this](std::string const& title) {
        if (on_active_title_changed)
            on_active_title_changed(title);
    };
    m_model = std::make_unique<terminal::TerminalWorkspaceModel>(
        std::move(surface_id), presentation, std::move(hooks), terminal::core_automation_port());
    build_rail();

    apply_chrome();
    m_remove_chrome_listener = terminal::on_chrome_change([this] { apply_chrome(); });
    terminal::reload_chrome(bridge::terminal_surface_chrome());
    m_visual_generation = bridge::terminal_visual_generation();
    m_timer = run_every(std::chrono::milliseconds(VISUAL_TICK_MS), [this] {
        if (!gtk_widget_get_mapped(m_root.get()))
            return true;
        m_model->visual_tick();
        // A new palette from the runtime is re-applied to every view of the surface.
        if (auto generation = bridge::terminal_visual_generation(); generation != m_visual_generation) {
            m_visual_generation = generation;
            terminal::reload_chrome(bridge::terminal_surface_chrome());
        }
        return true;
    });
    m_model->create_tab_and_activate();
    // A hidden or discarded surface takes no more stray keys.
    // What the workspace, its tab rail and its content were laid out at, for a trace of the layout.
    g_signal_connect(m_root.get(), "size-allocate", G_CALLBACK(+[](GtkWidget* root, GdkRectangle* frame, gpointer self) {
        auto* view = static_cast<TerminalWorkspaceView*>(self);
        auto text = [](GtkWidget* widget) {
            GtkAllocation at;
            gtk_widget_get_allocation(widget, &at);
            return fmt::format("{:.0f},{:.0f} {:.0f}x{:.0f}", double(at.x), double(at.y), double(at.width), double(at.height));
        };
        terminal::terminal_log(fmt::format("workspace.layout surface={} frame={} bounds={} toolStrip={} contentHost={}",
            view->m_model->surface_id(), text(root), fmt::format("0,0 {}x{}", frame->width, frame->height),
            text(view->m_rail->widget()), text(view->m_content)));
    }), this);
    g_signal_connect(m_root.get(), "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        static_cast<TerminalWorkspaceView*>(self)->disarm_input();
    }),
        this);
    // The system's look: the runtime hears of a change to light or dark while the workspace shows.
    if (auto* settings = gtk_settings_get_default()) {
        auto changed = +[](GObject*, GParamSpec*, gpointer self) {
            auto* view = static_cast<TerminalWorkspaceView*>(self);
            view->m_model->appearance_changed(gtk_widget_is_toplevel(gtk_widget_get_toplevel(view->m_root.get())) != FALSE, dark_look());
        };
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
    }
    g_signal_connect(m_root.get(), "hierarchy-changed", G_CALLBACK(+[](GtkWidget* root, GtkWidget*, gpointer self) {
        auto* view = static_cast<TerminalWorkspaceView*>(self);
        bool const has_window = GTK_IS_WINDOW(gtk_widget_get_toplevel(root));
        terminal::terminal_log(
            fmt::format("workspace.viewDidMoveToWindow surface={} hasWindow={}", view->m_model->surface_id(), has_window));
        view->attach_monitors();
    }),
        this);
    attach_monitors();
}

TerminalWorkspaceView::~TerminalWorkspaceView()
{
    g_signal_handlers_disconnect_by_data(m_root.get(), this);
    if (auto* settings = gtk_settings_get_default())
        g_signal_handlers_disconnect_by_data(settings, this);
    detach_monitors();
    m_timer.cancel();
    m_remove_chrome_listener();
    *m_alive = false;
    m_model.reset();
    m_panes.clear();
    m_rail.reset();
    unparent(m_root.get());
    // The root goes last of the teardown above, before the members are dropped.
    m_root.reset();
}

void TerminalWorkspaceView::apply_chrome()
{
    auto const& palette = terminal::chrome();
    auto css = [](terminal::Colour const& c) {
        return fmt::format("rgba({},{},{},{})", int(c[0] * 255 + 0.5f), int(c[1] * 255 + 0.5f), int(c[2] * 255 + 0.5f), c[3]);
    };
    // The panes' own texts, the state of a session that could not start and the find bar's
    // count, stand on the terminal's surface: they take the palette's text colour, whatever the
    // desktop theme's labels would be.
    // The pane's close button stands on that surface too: drawn in the desktop theme's button
    // ink it all but vanished on the terminal (some 1.1:1 in the light theme) until hovered.
    auto const text = fmt::format("#velmora-terminal-content {{ background-color: {}; }}\n"
                                  "#velmora-terminal-status, #velmora-terminal-input-note, #velmora-terminal-search-status {{ color: {}; }}\n"
                                  "#velmora-terminal-pane-close {{ background: none; border: none; box-shadow: none; color: {}; }}\n"
                                  "#velmora-terminal-pane-close:hover {{ background-color: {}; color: {}; }}\n"
                                  // The line between split panes lies on the terminal's surface on
                                  // both sides: the desktop theme's border colour all but vanished
                                  // there in the dark theme (some 1.2:1).
                                  ".velmora-terminal-split > separator {{ background-image: none; background-color: {}; }}",
        css(palette.surface), css(palette.text), css(with_alpha(palette.text, 0.78f)),
        css(with_alpha(blend(palette.header, palette.text, 0.08f), 0.94f)), css(palette.text),
        css(blend(palette.surface, palette.text, 0.45f)));
    // One style for every terminal surface of the process, as there is one palette.
    static GtkCssProvider* provider = [] {
        auto* made = gtk_css_provider_new();
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(made), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return made;
    }();
    gtk_css_provider_load_from_data(provider, text.c_str(), -1, nullptr);
    if (m_rail)
        m_rail->refresh_chrome_colors();
    for (auto& [id, pane] : m_panes)
        gtk_widget_queue_draw(pane->widget());
}

void TerminalWorkspaceView::attach_monitors()
{
    auto* toplevel = gtk_widget_get_toplevel(m_root.get());
    if (!GTK_IS_WINDOW(toplevel))
        toplevel = nullptr;
    if (toplevel == m_toplevel)
        return;
    detach_monitors();
    if (!toplevel)
        return;
    m_toplevel = toplevel;
    terminal::terminal_log(fmt::format("workspace.installMouseEventMonitor surface={}", m_model->surface_id()));
    // Presses are seen on their way down to the widget under the pointer, which still gets them.
    m_press_monitor = GObjectPtr<GtkGesture>::adopt(gtk_gesture_multi_press_new(m_toplevel));
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(m_press_monitor.get()), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(m_press_monitor.get()), GTK_PHASE_CAPTURE);
    g_signal_connect(m_press_monitor.get(), "pressed", G_CALLBACK(+[](GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y, gpointer self) {
        static_cast<TerminalWorkspaceView*>(self)->local_mouse_down(GTK_GESTURE(gesture), x, y);
    }),
        this);
    terminal::terminal_log(fmt::format("workspace.installKeyEventMonitor surface={}", m_model->surface_id()));
    // The window's own handler, which hands keys to the focused widget, runs after this one.
    m_key_monitor = g_signal_connect(m_toplevel, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        return static_cast<TerminalWorkspaceView*>(self)->local_key_down(event);
    }),
        this);
    // The focus moving to a widget outside the workspace (by Tab, a shortcut, a click) takes
    // the keyboard from the terminal; a focus that went nowhere leaves it armed.
    m_focus_monitor = g_signal_connect(m_toplevel, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* focus, gpointer self) {
        auto* view = static_cast<TerminalWorkspaceView*>(self);
        if (focus && focus != view->m_root.get() && !gtk_widget_is_ancestor(focus, view->m_root.get()))
            view->m_model->focus_left_workspace();
    }),
        this);
}

void TerminalWorkspaceView::detach_monitors()
{
    if (m_press_monitor.get()) {
        g_signal_handlers_disconnect_by_data(m_press_monitor.get(), this);
        m_press_monitor.reset();
    }
    if (m_toplevel) {
        g_signal_handler_disconnect(m_toplevel, m_key_monitor);
        g_signal_handler_disconnect(m_toplevel, m_focus_monitor);
        m_toplevel.reset();
    }
    m_key_monitor = 0;
    m_focus_monitor = 0;
}

void TerminalWorkspaceView::local_mouse_down(GtkGesture* gesture, double x, double y)
{
    auto within = [&](GtkWidget* widget) {
        int wx = 0, wy = 0;
        if (!widget || !m_toplevel || !gtk_widget_get_mapped(widget)
            || !gtk_widget_translate_coordinates(m_toplevel, widget, int(std::floor(x)), int(std::floor(y)), &wx, &wy))
            return false;
        return wx >= 0 && wy >= 0 && wx < gtk_widget_get_allocated_width(widget) && wy < gtk_widget_get_allocated_height(widget);
    };
    terminal::LocalMouseDown where;
    where.inside = within(m_root.get());
    where.on_rail = where.inside && within(m_rail->widget());
    if (auto const* tab = m_model->active_tab(); where.inside && tab && tab->activePaneID)
        if (auto found = m_panes.find(*tab->activePaneID); found != m_panes.end())
            where.on_search_bar = within(found->second->shown_search_bar());
    where.secondary = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)) == GDK_BUTTON_SECONDARY;
    m_model->local_mouse_down(where);
}

bool TerminalWorkspaceView::local_key_down(GdkEventKey* event)
{
    // Every key of the window passes here: the cheap conditions come first.
    if (!m_model->input_armed() || !m_toplevel)
        return false;
    auto const* tab = m_model->active_tab();
    auto found = tab && tab->activePaneID ? m_panes.find(*tab->activePaneID) : m_panes.end();
    if (found == m_panes.end())
        return false;
    auto* focus = gtk_window_get_focus(GTK_WINDOW(m_toplevel.get()));
    terminal::LocalKeyDown key;
    key.same_window = gtk_widget_get_mapped(m_root.get()) && gtk_widget_get_toplevel(m_root.get()) == m_toplevel;
    key.rail_editing = m_rail->editing_id().has_value();
    key.pane_owns_focus = found->second->owns_focus(focus);
    key.other_has_focus = focus && !key.pane_owns_focus;
    if (!m_model->key_fallback_pane(key))
        return false;
    // No widget has the focus: the pane takes it back with the key, so the keys after it, and
    // those that move the focus on, start from the pane.
    found->second->focus();
    bool const consumed = found->second->consume_key_down(event, "workspace.fallback");
    terminal::terminal_log(fmt::format("workspace.keyDownFallback surface={} pane={} keyCode={} consumed={} firstResponder={}",
        m_model->surface_id(), found->first, event->hardware_keycode, consumed, focus ? G_OBJECT_TYPE_NAME(focus) : "nil"));
    return consumed;
}

void TerminalWorkspaceView::focus_active_terminal()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_model->ensure_open_tab();
    auto const* tab = m_model->active_tab();
    auto found = tab && tab->activePaneID ? m_panes.find(*tab->activePaneID) : m_panes.end();
    if (found == m_panes.end()) {
        terminal::terminal_log("workspace.focusActiveTerminal no-active-pane surface=" + m_model->surface_id(), terminal::LogType::error);
        return;
    }
    found->second->focus();
    terminal::terminal_log(fmt::format("workspace.focusActiveTerminal surface={} tab={} pane={} inWindow={}", m_model->surface_id(),
        tab->id, found->first, gtk_widget_get_toplevel(m_root.get()) != m_root.get() && gtk_widget_is_toplevel(gtk_widget_get_toplevel(m_root.get()))));
}

terminal::PaneGeometry TerminalWorkspaceView::geometry_of(std::string const& pane_id) const
{
    terminal::PaneGeometry geometry;
    auto found = m_panes.find(pane_id);
    if (found == m_panes.end())
        return geometry;
    auto* widget = found->second->widget();
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int x = 0, y = 0;
    if (gtk_widget_get_mapped(widget))
        gtk_widget_translate_coordinates(widget, m_content, 0, 0, &x, &y);
    geometry.visible = gtk_widget_get_mapped(widget) && allocation.width > 1 && allocation.height > 1;
    geometry.x = x;
    geometry.y = y;
    geometry.width = allocation.width;
    geometry.height = allocation.height;
    geometry.grid = found->second->grid_snapshot();
    return geometry;
}

GtkWidget* TerminalWorkspaceView::node_widget(terminal::PaneNode const& node, terminal::TerminalTab const& tab)
{
    if (node.is_pane()) {
        auto found = m_panes.find(node.pane);
        if (found == m_panes.end())
            return nullptr;
        auto* widget = found->second->widget();
        unparent(widget);
        // A zoomed pane fills the tab: the others take no room while it is zoomed.
        gtk_widget_set_visible(widget, !tab.zoomedPaneID || *tab.zoomedPaneID == node.pane);
        return widget;
    }
    auto* paned = gtk_paned_new(node.horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
    gtk_widget_set_name(paned, node.horizontal ? "velmora-terminal-split-horizontal" : "velmora-terminal-split-vertical");
    gtk_style_context_add_class(gtk_widget_get_style_context(paned), "velmora-terminal-split");
    std::vector<GtkWidget*> children;
    for (auto const& child : node.children)
        if (auto* widget = node_widget(*child, tab))
            children.push_back(widget);
    // A split of more than two nests the rest on the second side.
    GtkWidget* second = nullptr;
    for (std::size_t i = children.size(); i-- > 1;) {
        if (!second) {
            second = children[i];
            continue;
        }
        auto* nested = gtk_paned_new(node.horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
        gtk_style_context_add_class(gtk_widget_get_style_context(nested), "velmora-terminal-split");
        gtk_paned_pack1(GTK_PANED(nested), children[i], TRUE, FALSE);
        gtk_paned_pack2(GTK_PANED(nested), second, TRUE, FALSE);
        gtk_widget_show(nested);
        second = nested;
    }
    if (!children.empty())
        gtk_paned_pack1(GTK_PANED(paned), children[0], TRUE, FALSE);
    if (second)
        gtk_paned_pack2(GTK_PANED(paned), second, TRUE, FALSE);
    gtk_widget_show(paned);
    return paned;
}

void TerminalWorkspaceView::rebuild_content()
{
    // The pane widgets stay with their panes; the splits around them are made anew.
    for (auto& [id, pane] : m_panes)
        unparent(pane->widget());
    auto* children = gtk_container_get_children(GTK_CONTAINER(m_content));
    for (auto* child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    auto const* tab = m_model->active_tab();
    if (!tab || !tab->root)
        return;
    if (auto* widget = node_widget(*tab->root, *tab))
        gtk_box_pack_start(GTK_BOX(m_content), widget, TRUE, TRUE, 0);
    bool const controls = tab->panes.size() > 1 && !tab->zoomedPaneID;
    for (auto const& id : tab->panes)
        if (auto found = m_panes.find(id); found != m_panes.end())
            found->second->set_controls_enabled(controls);
}

void TerminalWorkspaceView::build_rail()
{
    m_rail->on_select = [this](std::string const& id) { m_model->activate_tab(id, true); };
    m_rail->on_rename_request = [this](std::string const& id) { begin_rename(id); };
    m_rail->on_close = [this](std::string const& id) { m_model->close_tab(id); };
    m_rail->on_new_tab = [this] { m_model->create_tab_and_activate(); };
    m_rail->on_toggle_surface_zoom = [this] { m_model->set_surface_zoom_enabled(!m_model->surface_zoomed(), true); };
    m_rail->on_commit_title = [this](std::string const& id, std::string const& title) {
        m_model->update_manual_title(title, id);
        m_model->activate_tab(id, true);
    };
    // The panes' own buttons sit at the rail's right end, before the zoom of the surface.
    struct Action {
        char const* name;
        char const* icon;
        char const* fallback;
        char const* tooltip;
        std::function<void()> run;
    };
    std::vector<Action> actions {
        { "velmora-terminal-split-right", "view-dual-symbolic", "\xE2\x97\xAB", "Split Right",
            [this] { m_model->split_active_pane(terminal::SplitDirection::right); } },
        { "velmora-terminal-split-down", "view-paged-symbolic", "\xE2\x8A\x9F", "Split Down",
            [this] { m_model->split_active_pane(terminal::SplitDirection::down); } },
        { "velmora-terminal-zoom-pane", "zoom-fit-best-symbolic", "\xE2\xA4\xA2", "Zoom Pane",
            [this] {
                if (auto const* tab = m_model->active_tab(); tab && tab->activePaneID)
                    m_model->toggle_pane_zoom(*tab->activePaneID);
            } },
    };
    for (auto& action : actions) {
        auto* button = named_button(action.name, "", action.tooltip);
        gtk_widget_set_size_request(button, 22, 22);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        gtk_widget_set_focus_on_click(button, FALSE);
        if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), action.icon)) {
            gtk_button_set_label(GTK_BUTTON(button), nullptr);
            gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(action.icon, GTK_ICON_SIZE_MENU));
        } else {
            gtk_button_set_label(GTK_BUTTON(button), action.fallback);
        }
        on_clicked(button, std::move(action.run));
        gtk_box_pack_start(GTK_BOX(m_rail->accessories()), button, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(m_rail->accessories());
}

void TerminalWorkspaceView::rebuild_rail()
{
    std::vector<terminal::TabRailItem> items;
    for (auto const& tab : m_model->tabs())
        items.push_back({ tab.id, tab.displayTitle(), tab.displaySubtitle(), m_model->active_tab_id() == tab.id });
    m_rail->set_items(std::move(items));
    m_rail->set_shows_surface_zoom_control(m_model->presentation() == terminal::Presentation::aside);
    m_rail->set_zoomed(m_model->surface_zoomed());
}

void TerminalWorkspaceView::begin_rename(std::string const& tab_id)
{
    // The tab shows without taking the keyboard from where the rename puts it.
    m_model->activate_tab(tab_id, false);
    m_rail->begin_editing(tab_id);
}

}
