// A terminal surface as the shell window's main: its workspace takes the main area from the
// mini-app and the browser, and gives it back when another main comes forward. The same
// workspace, with its tabs, moves between the main area and its panel.

#include "shell_window.h"

#include "gtk/terminal/terminal_view.h"

namespace velmora::ui::gtk {

std::optional<app_ui::AppUiShell::TerminalMain> GtkNyAppShell::present_terminal_main(
    std::string const& surface_id, std::function<void(std::string const& title)> on_title)
{
    if (surface_id.empty())
        return std::nullopt;
    auto& terminal = m_terminals[surface_id];
    if (!terminal)
        terminal = std::make_unique<TerminalWorkspaceView>(surface_id, terminal::Presentation::main);
    // An aside before: its panel leaves full screen and the screen, and lets the workspace go.
    if (m_workspace->is_panel_registered(surface_id)) {
        set_panel_fullscreen(surface_id, false);
        hide_panel(surface_id, true, true);
        if (auto container = m_workspace->panel_container(surface_id))
            container->remove_content(terminal->widget());
    }
    terminal->model().set_presentation(terminal::Presentation::main);
    terminal->on_request_close_panel = nullptr;
    terminal->on_toggle_surface_zoom = nullptr;
    terminal->on_active_title_changed = std::move(on_title);
    terminal->model().ensure_open_tab();

    if (m_terminal_main && *m_terminal_main != surface_id)
        leave_terminal_main();
    if (on_main_will_switch && m_terminal_main != surface_id)
        on_main_will_switch();
    if (m_browser && m_browser->active_tab_id()) {
        m_browser->deactivate();
        update_sidebar_browser_rows(m_browser->sidebar_items(), std::nullopt);
    }
    if (m_main_content)
        gtk_widget_hide(m_main_content);
    auto* widget = terminal->widget();
    auto* card = m_overlay->content_card();
    if (auto* parent = gtk_widget_get_parent(widget); parent != card) {
        if (parent)
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_box_pack_start(GTK_BOX(card), widget, TRUE, TRUE, 0);
    }
    gtk_widget_show(widget);
    m_terminal_main = surface_id;
    // Its row is the sidebar's selection now.
    render_sidebar();
    terminal->focus_active_terminal();
    return app_ui::AppUiShell::TerminalMain { terminal->model().active_title() };
}

void GtkNyAppShell::leave_terminal_main()
{
    if (!m_terminal_main)
        return;
    auto const id = *std::exchange(m_terminal_main, std::nullopt);
    if (auto found = m_terminals.find(id); found != m_terminals.end()) {
        auto* widget = found->second->widget();
        found->second->on_active_title_changed = nullptr;
        if (gtk_widget_get_parent(widget) == m_overlay->content_card())
            gtk_container_remove(GTK_CONTAINER(m_overlay->content_card()), widget);
    }
    render_sidebar();
}

}
