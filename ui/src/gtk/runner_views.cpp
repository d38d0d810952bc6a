#include <velmora/ui/runner_views.h>

#include "tab_bar_view.h"

#include <velmora/ui/nyapp/core_port.h>
#include <velmora/ui/nyapp/gtk_nyapp.h>

#include <gtk/gtk.h>

namespace velmora::ui::runner {

std::shared_ptr<nyapp::gtk::GtkTabBarView> make_tab_bar_view(bridge::TabBar const& config, std::string const& app_id,
    std::function<void(std::int32_t, std::string const&)> on_select, std::shared_ptr<nyapp::NyAppCorePort> core)
{
    auto view = std::make_shared<nyapp::gtk::GtkTabBarView>(core ? std::move(core) : nyapp::bridge_core_port(), app_id, nullptr);
    view->host().initialize(config, app_id);
    view->host().set_listener(std::move(on_select));
    view->host().set_selected_index(config.selected_index, false);
    return view;
}

GtkWidget* tab_bar_widget(nyapp::gtk::GtkTabBarView const& view) { return view.widget(); }

std::optional<std::string> remove_shell_tab(std::string const& app_id) { return nyapp::close_window_tab(app_id); }

GtkWidget* menu_action_item_new(std::string const& title, std::function<void()> handler)
{
    auto* item = gtk_menu_item_new_with_label(title.c_str());
    auto* kept = new std::function<void()>(std::move(handler));
    g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto const& fire = *static_cast<std::function<void()>*>(data);
        if (fire)
            fire();
    }), kept, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    return item;
}

}
