#pragma once

// Everything the mini-app side of the GTK user interface keeps: the core's port and record, the
// page web views, the mini-app window and its tabs, the controller and the core's requests.
// Created on first use on the main thread; the application's start connects its shell window to
// it. Main thread only.

#include "nyapp_gtk.h"
#include "refresh_view.h"
#include "shell_window_port.h"

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/subscription.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/sessions/appearance_registry.h>
#include <velmora/ui/nyapp/sessions/controller.h>
#include <velmora/ui/nyapp/sessions/core_requests.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/tab_manager.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <memory>

namespace velmora::ui::nyapp {

// What the mini-app layer logs under.
inline constexpr char const* NYAPP_UI_LOG_TAG = "NyAppUI";

// The desktop's colours and locale as the mini-app pages follow them.
std::shared_ptr<HostAppearance> make_gtk_host_appearance();

struct GtkNyAppContext {
    std::shared_ptr<NyAppCorePort> port = bridge_core_port();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(port);
    std::shared_ptr<Scheduler> scheduler = gtk::make_glib_scheduler();
    std::shared_ptr<NyAppAppearanceRegistry> appearance
        = std::make_shared<NyAppAppearanceRegistry>(port, make_gtk_host_appearance());
    std::shared_ptr<WebViewManager> web_views
        = std::make_shared<WebViewManager>(core, gtk::make_core_web_view_source(), appearance);
    std::shared_ptr<gtk::NyAppWindow> window;
    // The shell window around the mini-app window's content, when the bundle declares its user
    // interface.
    std::shared_ptr<gtk::ShellWindowPort> shell;
    std::shared_ptr<NyAppEntryPoints> entries;
    std::shared_ptr<NyAppController> controller;
    std::shared_ptr<NyAppCoreRequests> requests = std::make_shared<NyAppCoreRequests>(core, scheduler);
    NyAppTabManager tabs;
    std::shared_ptr<gtk::GtkPullToRefresh> refresh = std::make_shared<gtk::GtkPullToRefresh>(port, scheduler);
    std::shared_ptr<TabBarUpdateWaiters> tab_bar_waiters = std::make_shared<TabBarUpdateWaiters>(port, scheduler);
    Subscription controller_events;
    bool home_requested = false;
    // The declared user interface handled the launch under way (`reactivate`).
    bool reactivation_handled = false;
    bool home_launched = false;

    GtkNyAppContext();

    // The construction's steps, in their order: the page hooks that reach the core, the
    // mini-app window, the chrome's redraws, the controller and the close requests.
    void connect_page_hooks();
    void build_window();
    void observe_chrome_changes();
    void create_controller();
    void connect_close_requests();
    // What the window does as the controller reports a session's end or start.
    void session_closed(NyAppControllerEvent::DidClose const& closed);
    void session_opened(NyAppControllerEvent::DidOpen const& opened);

    // The Home mini-app's logic starts once its first page is up, after the current main-loop
    // work (an open the core waits for returns first).
    void launch_home_logic();
};

GtkNyAppContext& nyapp_context();

}
