// The actions of the shell window's chrome: the sidebar's header and footer actions from the
// core and the Settings item, and the titlebar's accessory strip.

#include "shell_window.h"

#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/sidebar_action_views.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/bridge/entry.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/ui/app_ui/chrome_actions.h>

#include <utility>

namespace velmora::ui::gtk {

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

void GtkNyAppShell::set_runtime_sidebar_actions(std::vector<platform::SidebarAction> actions)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    if (actions == m_runtime_sidebar_actions)
        return;
    m_runtime_sidebar_actions = std::move(actions);
    // The header puts the application's Settings item before these.
    update_sidebar_header_actions(app_ui::runtime_sidebar_action_items(m_runtime_sidebar_actions, "header"));
    update_sidebar_host_actions(app_ui::runtime_sidebar_action_items(m_runtime_sidebar_actions, "footer"));
}

void GtkNyAppShell::update_sidebar_header_actions(std::vector<app_ui::NyAppUIActionItem> const& runtime_items)
{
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
    if (items.empty() || !titlebar || !GTK_IS_HEADER_BAR(titlebar)) {
        if (m_titlebar_strip)
            gtk_widget_destroy(m_titlebar_strip);
        return;
    }
    if (!m_titlebar_strip)
        m_titlebar_items.forget();
    if (!m_titlebar_items.replace(items))
        return;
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
        gtk_button_set_image(GTK_BUTTON(button), shell_widgets::action_image(*item));
        gtk_widget_set_size_request(button, 20, 20);
        gtk_widget_set_sensitive(button, !item->disabled);
        // The action runs after the click's signal: performing it can rebuild this strip, and
        // with it the button whose signal is being emitted.
        shell_widgets::on_clicked(button, weak, [id = item->id](GtkNyAppShell& shell) {
            if (!shell.titlebar_host_action_handler)
                return;
            run_later([handler = shell.titlebar_host_action_handler, id] { handler(id); });
        });
        gtk_box_pack_start(GTK_BOX(m_titlebar_strip.get()), button, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(m_titlebar_strip);
}

void GtkNyAppShell::configure_static_settings_source(
    std::optional<app_ui::NyAppStaticSettingsSource> const& source, std::string label)
{
    m_static_settings_source = source;
    m_static_settings_label = std::move(label);
    update_sidebar_header_actions(m_last_sidebar_header_actions);
}

}
