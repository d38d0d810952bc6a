// The shell window's sidebar as a whole: its visibility, width, rail and peek, laid out after each
// change and saved when settled, and the surface width the core hears for the size class.

#include "shell_window.h"

#include "gtk/shell/views/shell_widgets.h"

#include "gtk/browser/docked_browser.h"

#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/pages/entry_points.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

void GtkNyAppShell::apply_sidebar_visibility(bool animated)
{
    auto const& mode = m_configuration.sidebar.value;
    if (auto const* native = std::get_if<shell::NyAppSidebarMode::PlatformNative>(&mode))
        if (!shell::NyAppSidebarRegistry::shared().resolve(native->handle))
            debug("sidebar provider not registered id=" + native->handle.id);
    bool const was_hidden = m_sidebar.state() == shell::SidebarState::hidden;
    m_sidebar.set_visible(!m_configuration.sidebar.is_hidden());
    // Coming or going as a whole takes the visibility's time; a shown sidebar that only changes
    // its width (a rail expanding again) takes the width's.
    bool const whole = was_hidden != (m_sidebar.state() == shell::SidebarState::hidden);
    refresh_sidebar(!animated ? shell::SidebarTransition::immediate
            : whole           ? shell::SidebarTransition::visibility
                              : shell::SidebarTransition::width);
}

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
    bool const peeking = state == shell::SidebarState::peeking;
    // While the peek shows, the button's tooltip would lie over it, under the pointer's way
    // down into the sidebar: it goes, and comes back with the rail.
    bool const had_tooltip = gtk_widget_get_has_tooltip(m_sidebar_rail_expand);
    gtk_widget_set_tooltip_text(m_sidebar_rail_expand, compact || peeking ? nullptr : l10n::text("ny_sidebar_expand").c_str());
    if (had_tooltip && peeking)
        gtk_widget_trigger_tooltip_query(m_sidebar_rail_expand);
    m_overlay->set_sidebar_chrome(state == shell::SidebarState::rail || state == shell::SidebarState::expanded,
        m_sidebar.reveal_button_shown(), peeking ? std::optional(m_sidebar.shown_width()) : m_pinned_peek_width, peeking);
    auto* context = gtk_widget_get_style_context(m_overlay->sidebar_slot());
    if (rail)
        gtk_style_context_add_class(context, "velmora-sidebar-rail");
    else
        gtk_style_context_remove_class(context, "velmora-sidebar-rail");
    apply_sidebar_joins();
    if (m_sidebar_mains)
        shell_widgets::show_row_texts(m_sidebar_mains, !rail);
    if (!rail) {
        close_rail_page_panel();
        m_rail_panel_chosen.reset();
    }
    // The rail shows the groups as their icons alone and the pins as one column.
    for (auto const& [id, widgets] : m_group_widgets)
        apply_group_expansion(id);
    for (auto const& [id, row] : m_browser_row_widgets)
        update_browser_row_look(id);
    show_browser_section_texts();
    refresh_rail_highlight(rail ? std::optional(shell::plan_sidebar_rail(m_sidebar_model, sidebar_render_input().rail)) : std::nullopt);
    layout_pin_tiles();
}

void GtkNyAppShell::persist_sidebar_state()
{
    // A change of size class is never saved, nor any state of the compact and medium classes.
    if (m_applying_size_class)
        return;
    if (auto saved = m_sidebar.settle_for_saving())
        (void)bridge::shell_set_sidebar_chrome(saved->first == shell::SidebarMode::expanded, saved->second);
}

bool GtkNyAppShell::toggle_sidebar()
{
    auto const transition = m_sidebar.toggle_transition();
    if (!m_sidebar.toggle_from_keyboard())
        return false;
    refresh_sidebar(transition);
    return true;
}

void GtkNyAppShell::refresh_sidebar(shell::SidebarTransition transition)
{
    double const duration = shell::transition_duration(transition);
    if (duration > 0) {
        // The width, the content card's leading edge and the panels beside the sidebar move
        // together frame by frame; the settled state is saved and reported once it arrived.
        std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
        m_overlay->animate_sidebar_width(m_sidebar.width(), duration, [weak] {
            if (auto shell = weak.lock())
                shell->refresh_sidebar();
        });
        apply_sidebar_state();
        m_workspace->relayout_panels();
        apply_content_card();
        return;
    }
    m_overlay->set_sidebar_width(m_sidebar.width());
    apply_sidebar_state();
    m_workspace->relayout_panels();
    apply_content_card();
    persist_sidebar_state();
    report_surface_width();
}

void GtkNyAppShell::reconcile_sidebar_auto_hide()
{
    shell::SidebarContent content;
    content.suppressed = m_sidebar_suppressed;
    content.host_actions = !m_last_sidebar_host_actions.empty();
    content.header_actions = !app_ui::merge_settings_header(
        m_last_sidebar_header_actions, m_static_settings_source, m_static_settings_label, [](std::string const&) { })
                                  .empty();
    if (auto app = attached_main_app_id(); app && !app->empty())
        if (auto bar = bridge::get_tab_bar(*app))
            content.active_app_has_tab_bar = bar->items_count > 0;
    std::map<std::string, std::string> managed_by_app;
    std::set<std::string> managed_ids;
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
    std::optional<double> pinned;
    if (m_sidebar.state() == shell::SidebarState::peeking && m_sidebar.size_class() != "compact")
        pinned = m_sidebar.shown_width();
    m_sidebar.show();
    if (pinned && m_sidebar.state() == shell::SidebarState::expanded) {
        // The peek is pinned: its overlay stays, no longer dismissable, while the sidebar grows
        // to the same width beneath it, and goes without animation once that is done.
        m_pinned_peek_width = pinned;
        std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
        m_pinned_peek_removal = m_pages.scheduler->after(
            std::chrono::milliseconds(static_cast<long>(shell::PINNED_PEEK_REMOVAL_SECONDS * 1000)), [weak] {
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
    std::function<void(GtkWidget*)> connect = [&](GtkWidget* widget) {
        if (GTK_IS_BUTTON(widget)) {
            // A button kept across renders is connected once.
            if (g_object_get_data(G_OBJECT(widget), "velmora-ends-peek"))
                return;
            g_object_set_data(G_OBJECT(widget), "velmora-ends-peek", GINT_TO_POINTER(1));
            auto* holder = new std::weak_ptr<GtkNyAppShell>(weak);
            g_signal_connect_data(widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                if (auto shell = static_cast<std::weak_ptr<GtkNyAppShell>*>(data)->lock())
                    shell->end_sidebar_peek();
            }),
                holder, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkNyAppShell>*>(data); },
                G_CONNECT_AFTER);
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

void GtkNyAppShell::apply_surface_layout_projection(std::string const& size_class)
{
    VELMORA_ASSERT_ON_THREAD(*this);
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
    m_sidebar.apply_size_class(size_class);
    refresh_sidebar();
    m_applying_size_class = false;
    report_surface_width();
}

void GtkNyAppShell::set_device_compact_projection_enabled(bool enabled)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    if (enabled == m_device_compact_projection_enabled)
        return;
    m_device_compact_projection_enabled = enabled;
    bool const compact = enabled && m_surface_size_class == "compact";
    if (m_browser)
        m_browser->set_compact_projection(compact);
    set_docked_browsers_compact_projection(compact);
}

void GtkNyAppShell::set_main_area(std::shared_ptr<nyapp::NyAppEntryPoints> entries)
{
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
    if (!(width > 0) || !gtk_widget_get_realized(m_overlay->widget()))
        return;
    double const sidebar = m_sidebar.chrome_enabled() ? std::max(0.0, m_sidebar.width()) : 0;
    debug(fmt::format("reportSurfaceWidth appId={} width={:.0f} sidebarWidth={:.0f}", *app_id, width, sidebar));
    (void)bridge::set_surface_layout_metrics(*app_id, width, sidebar);
}

}
