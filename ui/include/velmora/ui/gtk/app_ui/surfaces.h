#pragma once

// The GTK side of the core's surface requests and layout plans.

#include <velmora/platform/ui_callbacks.h>

#include <expected>
#include <memory>
#include <string>

namespace velmora::ui::app_ui {
struct NyAppGeneratedBundleConfig;
}

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui {

// Takes over the core's surface requests (present, show, hide and close a surface) and its
// layout plans, and hands every other request to `inner`. Main thread only.
std::shared_ptr<platform::UiCallbacks> make_gtk_surface_ui(std::shared_ptr<platform::UiCallbacks> inner);

// Builds the declared user interface's runtime from the bundle configuration and starts it
// against the running core: the declared surfaces are registered and the initial one opened.
// The error is the declaration's message.
std::expected<void, std::string> start_declared_ui(app_ui::NyAppGeneratedBundleConfig const& bundle);

// Whether a status-bar panel's page is still being opened, or the notice that it did not open
// is on screen: the application does not end unseen meanwhile.
bool panel_failure_pending();

// Hands the declared user interface's runtime the shell window's hooks and refreshes its chrome;
// called when either of them comes up, nothing until both exist.
void connect_declared_ui_shell();
// The layout reconciler activates the mini-app in the main area (raising the window when
// asked); nothing before the surface requests are taken over.
void request_layout_main_activation(std::string const& app_id, bool raise_host);

// The container an embedding host shows a mini-app's pages in (kept weakly; null clears it).
// Without a shell window the core's pop-ups are placed over it, and a page surface that would
// be a window covers the device screen around it: the nearest enclosing widget whose style gives
// it rounded corners (a CSS border-radius above 0), or the container itself.
void set_host_anchor_view(GtkWidget* view);
GtkWidget* host_anchor_view();

}
