// The navigation toolbar as the declared user interface drives it: its action buttons are the
// toolbar activators, and it shows only while a mini-app is the main.

#include "shell_window.h"

#include "gtk/nyapp/navigation_toolbar.h"

namespace velmora::ui::gtk {

void GtkNyAppShell::update_toolbar_host_actions(std::vector<app_ui::NyAppUIActionItem> const& items)
{
    if (!m_toolbar)
        return;
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_toolbar->on_host_action = [weak](std::string const& id) {
        if (auto shell = weak.lock(); shell && shell->toolbar_host_action_handler)
            shell->toolbar_host_action_handler(id);
    };
    std::vector<nyapp::NyAppUIActionItem> buttons;
    for (auto const& item : items) {
        std::optional<std::string> icon;
        if (item.icon_url)
            icon = item.icon_url->string();
        buttons.push_back({ item.id, item.label, std::move(icon) });
    }
    m_toolbar->update_host_actions(buttons);
}

void GtkNyAppShell::set_managed_navigation_toolbar_visible(bool visible)
{
    if (m_behavior != shell::NyAppShellStartupBehavior::managedByAppUI || !m_toolbar)
        return;
    m_toolbar->force_hide(!visible);
}

}
