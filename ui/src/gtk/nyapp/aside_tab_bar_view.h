#pragma once

// The tab bar of a mini-app shown in an aside, on GTK: borderless text buttons in a scrolling
// row with the selected one underlined, or a pop-up list when the aside is narrower than 240
// points, and a hairline along its foot. Hidden (no height) unless the mini-app shows a tab bar
// of at least two items. Main thread only.

#include "gtk/common/core/gobject_ptr.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/nyapp/chrome/aside_tab_bar.h>

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ui::nyapp::gtk {

class GtkAsideTabBar {
public:
    GtkAsideTabBar(std::shared_ptr<NyAppCorePort> core, std::string app_id);
    ~GtkAsideTabBar();
    GtkAsideTabBar(GtkAsideTabBar const&) = delete;
    GtkAsideTabBar& operator=(GtkAsideTabBar const&) = delete;

    GtkWidget* widget() const { return m_root.get(); }
    // Reads the core's tab bar again and brings the bar up to date.
    void refresh();
    AsideTabBarModel const& model() const { return m_model; }

private:
    void rebuild();
    void apply_selection();
    void apply_form(int width);
    void clicked(std::int32_t index);
    static void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);

    AsideTabBarModel m_model;
    ui::gtk::GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_scroller;
    GtkWidget* m_row;
    GtkWidget* m_popup;
    ui::gtk::GObjectPtr<GtkCssProvider> m_style;
    std::vector<std::pair<std::int32_t, GtkWidget*>> m_buttons;
    bool m_filling_popup = false;
    bool m_compact = false;
    // Work deferred to the main loop finds the bar gone through this.
    std::shared_ptr<GtkAsideTabBar*> m_alive = std::make_shared<GtkAsideTabBar*>(this);
    void later(std::function<void(GtkAsideTabBar&)> work);
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

}
