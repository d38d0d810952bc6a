#pragma once

// The navigation toolbar on GTK: a header bar with back or home, refresh, the page title and
// the host's action buttons, drawn from a page's navigation bar state. It follows the shared
// state of the page in the main area, or shows only what its owner applies. Presses reach the
// owner as "back", "home" or "refresh", or as the pressed action's id. Main thread only.

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/widgets/shown_items.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/nyapp/chrome/navigation_toolbar.h>
#include <velmora/ui/nyapp/core/subscription.h>

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {
class NavigationBarStateManager;
}

namespace velmora::ui::nyapp::gtk {

class GtkNavigationToolbar {
public:
    // Follows `shared` when given; else shows only what apply() hands it.
    explicit GtkNavigationToolbar(NavigationBarStateManager* shared);
    ~GtkNavigationToolbar();
    GtkNavigationToolbar(GtkNavigationToolbar const&) = delete;
    GtkNavigationToolbar& operator=(GtkNavigationToolbar const&) = delete;

    GtkWidget* widget() const { return m_bar.get(); }

    // As a window's title bar the toolbar never leaves: with nothing to show it keeps the
    // window's title, as the window's title changes, and its controls.
    void use_as_title_bar(GtkWindow* window, std::string window_title);

    void apply(std::optional<bridge::NavigationBarState> state);
    void refresh_current_state();
    void force_hide(bool hidden);
    // Builds the action buttons anew only when the items differ from those they show.
    void update_host_actions(std::vector<NyAppUIActionItem> const& items);

    bool collapses_without_navigation = false;
    std::function<void(std::string const&)> on_navigation_action;
    std::function<void(std::string const&)> on_host_action;

    NavigationToolbarLook const& look() const { return m_look; }
    // The title on show: the page's, else (as a title bar) the window's.
    std::string title() const;
    std::vector<GtkWidget*> host_action_buttons() const
    {
        std::vector<GtkWidget*> buttons;
        for (auto const& button : m_action_buttons)
            buttons.push_back(button.get());
        return buttons;
    }

private:
    void update_from_state(std::optional<bridge::NavigationBarState> const& state);
    void redraw();
    void restyle();
    void set_icon(GtkWidget* button, char const* name, std::uint32_t argb);
    std::optional<bridge::NavigationBarState> current_state() const;

    NavigationBarStateManager* m_shared;
    std::optional<bridge::NavigationBarState> m_owned_state;
    ui::gtk::GObjectPtr<GtkWidget> m_bar;
    ui::gtk::GObjectPtr<GtkWidget> m_back;
    ui::gtk::GObjectPtr<GtkWidget> m_home;
    ui::gtk::GObjectPtr<GtkWidget> m_refresh;
    GtkWidget* m_title;
    GtkWidget* m_actions;
    ui::gtk::GObjectPtr<GtkCssProvider> m_style;
    std::vector<ui::gtk::GObjectPtr<GtkWidget>> m_action_buttons;
    ::velmora::ui::gtk::ShownItems<NyAppUIActionItem> m_action_items;
    NavigationToolbarLook m_look;
    std::optional<bridge::NavigationBarState> m_shown_state;
    bool m_force_hidden = false;
    bool m_title_bar = false;
    std::string m_window_title;
    ::velmora::ui::gtk::GObjectWatch<GtkWindow> m_window;
    gulong m_theme_changed = 0;
    Subscription m_subscription;
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

}
